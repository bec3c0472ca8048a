// BufferedRecordSource: a CommitRecordReader::Source that reads another
// source through two windows of consecutive bytes, so that the many small
// reads of a walk over the records (trailers, heads, directories, block
// length fields) and the streaming of their bytes cost a few large reads.
//
// A read that misses both windows reloads the one used less recently:
// ending at the bytes asked for when they begin before the window used last
// (a walk backwards from the end of the file, record by record: a record
// that reaches into that window is then read whole into the new one),
// starting at them otherwise. Two windows let a large record's head and its
// directory, at its two ends, stay while its bytes stream through. view()
// hands out bytes in place; viewPair() two ranges at once, one per window
// when they lie apart.
//
// Owns its windows; borrows the source. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "CommitRecordReader.h"

namespace zemlo {
namespace corvane {

class BufferedRecordSource : public CommitRecordReader::Source {
public:
    static constexpr int32_t kDefaultWindow = 1 << 20;

    // Two windows of `window` bytes over `source`. Throws std::bad_alloc.
    explicit BufferedRecordSource(CommitRecordReader::Source& source, int32_t window = kDefaultWindow);

    // As the source's readAt; requests larger than a window go to the
    // source directly.
    int32_t readAt(uint8_t* buffer, int32_t count, int64_t position) override;
    // A window's bytes when all `count` of them can be there; null when
    // `count` exceeds a window or the source cannot supply them all.
    const uint8_t* view(int64_t position, int32_t count) override;
    // Both views, each as view() gives it: the second view's reload, if any,
    // replaces the window the first one did not use.
    bool viewPair(int64_t positionA, int32_t countA, int64_t positionB, int32_t countB, const uint8_t*& a,
                  const uint8_t*& b) override;

private:
    struct Window {
        std::unique_ptr<uint8_t[]> bytes;
        int64_t start = 0;
        int32_t size = 0;  // bytes held

        bool holds(int64_t position, int32_t count) const noexcept {
            return position >= start && position + count <= start + size;
        }
    };

    // The window that holds [position, position + count), loading one so
    // that it holds as much of it as the source has; null when the source
    // failed.
    Window* windowFor(int64_t position, int32_t count);

    CommitRecordReader::Source& source_;
    int32_t capacity_;
    Window windows_[2];
    int lastUsed_ = 0;
};

}  // namespace corvane
}  // namespace zemlo
