/*
 * Fills one buffer that mirrors a record of the store file; a file position becomes a buffer
 * offset by subtracting the record's start. The constructor writes the head and the directory's
 * fixed fields, the add methods fill the declared room, and finish() seals the record with its
 * digest. A block is added before the put entry that names it, since addBlock() yields the
 * position.
 */
#include "CommitRecordBuilder.h"

#include <cstring>

#include "zemlo/dovel/Exception.h"

namespace zemlo {
namespace corvane {

CommitRecordBuilder::CommitRecordBuilder(int64_t start, int64_t previousDirectory, uint64_t dataSize,
                                         uint32_t putCount, uint32_t deleteCount)
    : layout_(layoutRecord(start, dataSize, putCount, deleteCount)),
      bytes_(new uint8_t[static_cast<std::size_t>(layout_.length())]),
      size_(static_cast<uint32_t>(layout_.length())),
      nextBlock_(layout_.dataStart) {
    putU64(at(start), static_cast<uint64_t>(layout_.trailer));
    putU64(at(start + 8), static_cast<uint64_t>(layout_.directory));
    putU64(at(layout_.directory), static_cast<uint64_t>(previousDirectory));
    putU32(at(layout_.directory + 8), putCount);
    putU32(at(layout_.directory + 12), deleteCount);
}

uint8_t* CommitRecordBuilder::addBlock(uint32_t length, int64_t& position) {
    // With 30 data bytes declared, blocks of 10 and 4 bytes fit exactly: 18 + 12.
    if (length == 0 || nextBlock_ + kBlockHeaderSize + length > layout_.directory)
        throw dovel::exception::OutOfRange();
    position = nextBlock_;
    putU64(at(position), length);
    nextBlock_ += kBlockHeaderSize + length;
    uint8_t* bytes = at(position + kBlockHeaderSize);
    std::memset(bytes, 0, length);
    return bytes;
}

void CommitRecordBuilder::addPut(const Digest& digest, int64_t blockPosition) {
    if (putsAdded_ >= layout_.putCount) throw dovel::exception::OutOfRange();
    uint8_t* entry = at(layout_.directory + kDirectoryHeadSize + int64_t{kPutEntrySize} * putsAdded_);
    digest.serialize(entry, entry + Digest::kSize);
    // serialize() has moved entry past the 32 digest bytes.
    putU64(entry, static_cast<uint64_t>(blockPosition));
    ++putsAdded_;
}

void CommitRecordBuilder::addDelete(const Digest& digest) {
    if (deletesAdded_ >= layout_.deleteCount) throw dovel::exception::OutOfRange();
    // Offsets use the declared put count, not the puts added so far, so deletes may come first:
    // with 2 puts declared, the first delete lies at G + 96.
    uint8_t* entry = at(layout_.directory + kDirectoryHeadSize + int64_t{kPutEntrySize} * layout_.putCount +
                        int64_t{kDeleteEntrySize} * deletesAdded_);
    digest.serialize(entry, entry + Digest::kSize);
    ++deletesAdded_;
}

void CommitRecordBuilder::finish() {
    if (nextBlock_ != layout_.directory || putsAdded_ != layout_.putCount || deletesAdded_ != layout_.deleteCount)
        throw dovel::exception::OutOfRange();
    const int64_t a = layout_.directoryEnd;
    // Must precede the digest, which covers all but the last byte of this field.
    putU64(at(a - kDirectoryTailSize), static_cast<uint64_t>(layout_.directory));
    uint8_t* trailer = at(a);
    // The digest stops one byte short of the directory's end.
    recordDigest(at(layout_.start), a - 1 - layout_.start).serialize(trailer, trailer + Digest::kSize);
    putU64(trailer, static_cast<uint64_t>(layout_.start));
    std::memcpy(trailer + 8, SFBS_EOB_MARK, kEndMarkSize);
}

}  // namespace corvane
}  // namespace zemlo
