#include "BufferedRecordSource.h"

#include <cstring>

namespace zemlo {
namespace corvane {

BufferedRecordSource::BufferedRecordSource(CommitRecordReader::Source& source, int32_t window)
    : source_(source), capacity_(window) {
    for (Window& w : windows_) w.bytes.reset(new uint8_t[static_cast<std::size_t>(window)]);
}

BufferedRecordSource::Window* BufferedRecordSource::windowFor(int64_t position, int32_t count) {
    for (int i = 0; i < 2; ++i) {
        if (windows_[i].holds(position, count)) {
            lastUsed_ = i;
            return &windows_[i];
        }
    }
    // Walks start at the end of the file: the first window ends at the bytes.
    const Window& last = windows_[lastUsed_];
    const bool backwards = last.size == 0 || position < last.start;
    int64_t from = backwards ? position + count - capacity_ : position;
    if (from < 0) from = 0;
    lastUsed_ = 1 - lastUsed_;
    Window& w = windows_[lastUsed_];
    w.size = 0;
    // Fewer bytes only at the end of the file.
    const int32_t got = source_.readAt(w.bytes.get(), capacity_, from);
    if (got < 0) return nullptr;
    w.start = from;
    w.size = got;
    return &w;
}

const uint8_t* BufferedRecordSource::view(int64_t position, int32_t count) {
    if (position < 0 || count < 0 || count > capacity_) return nullptr;
    const Window* w = windowFor(position, count);
    if (w == nullptr || !w->holds(position, count)) return nullptr;
    return w->bytes.get() + (position - w->start);
}

bool BufferedRecordSource::viewPair(int64_t positionA, int32_t countA, int64_t positionB, int32_t countB,
                                    const uint8_t*& a, const uint8_t*& b) {
    a = view(positionA, countA);
    // The window holding a is the one used last: a reload for b spares it.
    b = a != nullptr ? view(positionB, countB) : nullptr;
    return b != nullptr;
}

int32_t BufferedRecordSource::readAt(uint8_t* buffer, int32_t count, int64_t position) {
    if (position < 0 || count < 0) return -1;
    if (count > capacity_) return source_.readAt(buffer, count, position);
    const Window* w = windowFor(position, count);
    if (w == nullptr) return -1;
    // What the window holds of the bytes asked for (fewer at the end of the
    // file); a window loaded for them starts at or before them.
    if (position < w->start || position >= w->start + w->size) return 0;
    const int64_t available = w->start + w->size - position;
    const int32_t n = available < count ? static_cast<int32_t>(available) : count;
    std::memcpy(buffer, w->bytes.get() + (position - w->start), static_cast<std::size_t>(n));
    return n;
}

}  // namespace corvane
}  // namespace zemlo
