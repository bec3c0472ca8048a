// CommitRecordBuilder: one whole commit record of the store file, assembled
// in memory so that it reaches the file with a single write.
//
// A record at start S is laid out as (absolute positions, big-endian):
//   S + 0   u64  trailer position (A + 32)
//   S + 8   u64  directory position G = S + 16 + D
//   S + 16  D    data blocks: u64 length L, then L bucket bytes
//   G + 0   u64  previous directory position
//   G + 8   u32  put count P
//   G + 12  u32  delete count E
//   G + 16       P put entries: 32 digest bytes, u64 data block position
//   ...          E delete entries: 32 digest bytes
//   A - 8   u64  G again (A = G + 24 + 40·P + 32·E)
//   A       32   record digest over [S, A − 1)
//   A + 32  u64  record start S
//   A + 40  16   end mark "@@@@SFBSMARK@@@@"; the record ends at A + 56.
// The sizes are declared up front; blocks, put entries and delete entries are
// then added in any interleaving (data blocks in the order added, entries in
// the order added) and finish() completes the directory and trailer.
//
// The builder owns its buffer. Not thread-safe: one builder per record.
#pragma once

#include <cstdint>
#include <memory>

#include "Digest.h"
#include "StoreFormat.h"

namespace zemlo {
namespace corvane {

class CommitRecordBuilder {
public:
    // A record at `start` with room for exactly `dataSize` bytes of
    // data blocks (their 8-byte length fields included), `putCount` put and
    // `deleteCount` delete entries. Throws OutOfRange when the record would not
    // fit the store file's 32-bit offsets, std::bad_alloc when memory is short.
    CommitRecordBuilder(int64_t start, int64_t previousDirectory, uint64_t dataSize, uint32_t putCount,
                        uint32_t deleteCount);
    CommitRecordBuilder(const CommitRecordBuilder&) = delete;
    CommitRecordBuilder& operator=(const CommitRecordBuilder&) = delete;

    const RecordLayout& layout() const noexcept { return layout_; }

    // Appends a data block for `length` bucket bytes (length > 0): writes its
    // length field, stores the block's absolute position in `position` and
    // returns where the `length` zeroed bucket bytes go. Throws OutOfRange when
    // the block does not fit the declared data size or `length` is 0.
    uint8_t* addBlock(uint32_t length, int64_t& position);
    // Appends a put entry naming the block at `blockPosition`. Throws
    // OutOfRange beyond the declared put count.
    void addPut(const Digest& digest, int64_t blockPosition);
    // Appends a delete entry. Throws OutOfRange beyond the declared count.
    void addDelete(const Digest& digest);

    // Writes the repeated directory position, the record digest, the record
    // start and the end mark. Throws OutOfRange unless every declared byte
    // and entry has been added.
    void finish();

    // The record's bytes, layout().length() of them; complete after finish().
    const uint8_t* data() const noexcept { return bytes_.get(); }
    uint32_t size() const noexcept { return size_; }

private:
    uint8_t* at(int64_t position) noexcept { return bytes_.get() + (position - layout_.start); }

    RecordLayout layout_;
    // Not zero-filled up front: every byte is written by the step that adds
    // it (a block's bytes are zeroed as it is added, while they are about to
    // be written anyway), and finish() checks that every step has run.
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t size_;
    int64_t nextBlock_;   // absolute position of the next data block
    uint32_t putsAdded_ = 0;
    uint32_t deletesAdded_ = 0;
};

}  // namespace corvane
}  // namespace zemlo
