#include "CommitRecordReader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "Sha256Pair.h"
#include "StatusCodes.h"
#include "StoreFormat.h"

namespace zemlo {
namespace corvane {

namespace {

// 0, kStoreCorrupt for a short read, kOSError for a failed one.
int32_t readExactly(CommitRecordReader::Source& source, uint8_t* buffer, int64_t count, int64_t position) {
    int64_t done = 0;
    while (done < count) {
        const int64_t chunk = count - done > 0x40000000 ? 0x40000000 : count - done;
        const int32_t got = source.readAt(buffer + done, static_cast<int32_t>(chunk), position + done);
        if (got < 0) return kOSError;
        if (got == 0) return kStoreCorrupt;
        done += got;
    }
    return 0;
}

// The `count` bytes at `position`: in place when the source holds them,
// otherwise read into `copy`. Null with `code` set when they cannot be read.
const uint8_t* fetch(CommitRecordReader::Source& source, std::vector<uint8_t>& copy, int64_t count, int64_t position,
                     int32_t& code) {
    if (count <= INT32_MAX)
        if (const uint8_t* bytes = source.view(position, static_cast<int32_t>(count))) return bytes;
    copy.resize(static_cast<std::size_t>(count));
    code = readExactly(source, copy.data(), count, position);
    return code == 0 ? copy.data() : nullptr;
}

// The bytes after which verifyDigest() picks up the length fields it passed.
constexpr uint32_t kLengthPiece = 64 * 1024;

// The puts whose data position lies in [start, start + count), grouped by
// the chunk of `chunkSize` bytes it falls in (a counting sort): the puts of
// chunk k are order[first[k]] to order[first[k + 1] - 1].
void groupByChunk(const std::vector<CommitRecordReader::PutEntry>& puts, int64_t start, int64_t count,
                  uint32_t chunkSize, std::vector<uint32_t>& first, std::vector<uint32_t>& order) {
    const std::size_t chunks = static_cast<std::size_t>((count + chunkSize - 1) / chunkSize);
    first.assign(chunks + 1, 0);
    auto chunkOf = [&](const CommitRecordReader::PutEntry& put) {
        return static_cast<std::size_t>((put.dataPosition - start) / chunkSize);
    };
    auto inside = [&](const CommitRecordReader::PutEntry& put) {
        return put.dataPosition >= start && put.dataPosition < start + count;
    };
    for (const auto& put : puts)
        if (inside(put)) ++first[chunkOf(put) + 1];
    for (std::size_t k = 0; k < chunks; ++k) first[k + 1] += first[k];
    order.resize(first[chunks]);
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (uint32_t i = 0; i < puts.size(); ++i)
        if (inside(puts[i])) order[next[chunkOf(puts[i])]++] = i;
}

// The number of bytes the record digest covers: [S, A - 1), where A is
// where the trailer begins.
int64_t digestedBytes(const CommitRecordReader::Record& record) {
    return record.end - kTrailerSize - 1 - record.start;
}

// Notes the length field of every put of `record` whose field lies inside
// its `count` digested bytes, which are at `bytes`.
void noteBlockLengths(CommitRecordReader::Record& record, const uint8_t* bytes, int64_t count) {
    for (CommitRecordReader::PutEntry& put : record.puts) {
        const int64_t at = put.dataPosition - record.start;
        if (at < 0 || at + static_cast<int64_t>(kBlockHeaderSize) > count) continue;
        put.blockLength = getU64(bytes + at);
        put.lengthKnown = true;
    }
}

// kStoreCorrupt unless every put of `record` has a whole block.
int32_t checkBlocks(const CommitRecordReader::Record& record) noexcept {
    for (const CommitRecordReader::PutEntry& put : record.puts)
        if (!CommitRecordReader::blockIsWhole(record, put)) return kStoreCorrupt;
    return 0;
}

}  // namespace

bool CommitRecordReader::blockIsWhole(const Record& record, const PutEntry& put) noexcept {
    // The format says L > 0. Limits first, then the length against the room
    // left: nothing here can wrap.
    const int64_t dataStart = record.start + kRecordHeadSize;
    if (!put.lengthKnown || put.blockLength == 0) return false;
    if (put.dataPosition < dataStart || put.dataPosition > record.directory - kBlockHeaderSize) return false;
    return put.blockLength <= static_cast<uint64_t>(record.directory - kBlockHeaderSize - put.dataPosition);
}

int32_t CommitRecordReader::read(Source& source, int64_t end, int64_t committedLength, Record& record) {
    assert(end > 0);
    if (end > committedLength || end < static_cast<int64_t>(kMinimumRecordSize)) return kStoreCorrupt;

    uint8_t trailer[kTrailerSize];
    int32_t code = readExactly(source, trailer, kTrailerSize, end - kTrailerSize);
    if (code == kStoreCorrupt) return kStoreDeserializationError;  // the digest bytes are missing
    if (code != 0) return code;
    if (std::memcmp(trailer + 40, SFBS_EOB_MARK, kEndMarkSize) != 0) return kStoreCorrupt;

    const uint64_t start = getU64(trailer + 32);
    if (start > static_cast<uint64_t>(end - kMinimumRecordSize)) return kStoreCorrupt;
    const int64_t s = static_cast<int64_t>(start);

    const uint8_t* cursor = trailer;
    try {
        record.storedDigest = Digest(cursor, trailer + Digest::kSize);
    } catch (...) {
        return kStoreDeserializationError;
    }

    // The whole record in one read where the source keeps it in place (a
    // record reaching into the bytes read last is read whole, not in parts):
    // its head, directory and digested bytes then come from there.
    if (end - s <= INT32_MAX) (void)source.view(s, static_cast<int32_t>(end - s));

    uint8_t head[kRecordHeadSize];
    if ((code = readExactly(source, head, kRecordHeadSize, s)) != 0) return code;
    // The head names the trailer's record-start field.
    if (getU64(head) != static_cast<uint64_t>(end - kRecordStartFromEnd)) return kStoreCorrupt;
    const uint64_t directory = getU64(head + 8);
    // The directory's head and tail must lie between the record head and the
    // trailer. Every bound is compared by subtraction from a limit that is
    // known to be larger: a field near 2^64 cannot wrap past it.
    const uint64_t directoryLimit = static_cast<uint64_t>(end - kTrailerSize);
    if (directory < start + kRecordHeadSize || directory > directoryLimit - kDirectoryHeadSize - kDirectoryTailSize)
        return kStoreCorrupt;
    const int64_t g = static_cast<int64_t>(directory);

    // The whole directory, with whatever lies before the trailer, in one read.
    std::vector<uint8_t> copy;
    const int64_t directorySize = static_cast<int64_t>(directoryLimit - directory);
    const uint8_t* const directoryBytes = fetch(source, copy, directorySize, g, code);
    if (directoryBytes == nullptr) return code;
    const uint64_t previous = getU64(directoryBytes);
    if (previous > start) return kStoreCorrupt;
    // The directory ends with its own position again.
    if (getU64(directoryBytes + directorySize - kDirectoryTailSize) != directory) return kStoreCorrupt;
    const uint32_t putCount = getU32(directoryBytes + 8);
    const uint32_t deleteCount = getU32(directoryBytes + 12);
    const uint64_t entryBytes = uint64_t{kPutEntrySize} * putCount + uint64_t{kDeleteEntrySize} * deleteCount;
    if (entryBytes > directoryLimit - directory - kDirectoryHeadSize - kDirectoryTailSize) return kStoreCorrupt;

    record.start = s;
    record.end = end;
    record.trailerPosition = end - kRecordStartFromEnd;
    record.directory = g;
    record.previousDirectory = static_cast<int64_t>(previous);
    record.putCount = putCount;
    record.deleteCount = deleteCount;
    record.puts.clear();
    record.deletes.clear();
    record.puts.reserve(putCount);
    record.deletes.reserve(deleteCount);

    const uint8_t* p = directoryBytes + kDirectoryHeadSize;
    const uint8_t* const entriesEnd = p + entryBytes;
    for (uint32_t i = 0; i < putCount; ++i) {
        PutEntry entry;
        entry.digest.deserialize(p, entriesEnd);
        const uint64_t position = getU64(p);
        p += 8;
        if (position < start || position > static_cast<uint64_t>(end)) return kStoreCorrupt;
        entry.dataPosition = static_cast<int64_t>(position);
        record.puts.push_back(entry);
    }
    for (uint32_t i = 0; i < deleteCount; ++i) {
        Digest digest;
        digest.deserialize(p, entriesEnd);
        record.deletes.push_back(digest);
    }
    return 0;
}

int32_t CommitRecordReader::readWhole(Source& source, int64_t end, int64_t committedLength, Record& record) {
    const int32_t code = read(source, end, committedLength, record);
    return code != 0 ? code : verifyDigest(source, record);
}

int32_t CommitRecordReader::readWholeAt(Source& source, int64_t start, int64_t size, Record& record) {
    if (start < 0 || size - start < static_cast<int64_t>(kMinimumRecordSize)) return kStoreCorrupt;
    uint8_t head[kRecordHeadSize];
    const int32_t got = source.readAt(head, kRecordHeadSize, start);
    if (got < 0) return kOSError;
    if (got != static_cast<int32_t>(kRecordHeadSize)) return kStoreCorrupt;
    // The head's first field is the trailer's position; the record ends
    // kRecordStartFromEnd bytes after it.
    const uint64_t trailer = getU64(head);
    if (trailer < static_cast<uint64_t>(start) || trailer > static_cast<uint64_t>(size - kRecordStartFromEnd))
        return kStoreCorrupt;
    const int64_t end = static_cast<int64_t>(trailer) + kRecordStartFromEnd;
    const int32_t code = readWhole(source, end, end, record);
    if (code == kOSError) return code;
    return code != 0 || record.start != start ? kStoreCorrupt : 0;
}

int32_t CommitRecordReader::verifyDigests(Source& source, Record& first, Record& second) {
    const int64_t countA = digestedBytes(first);
    const int64_t countB = digestedBytes(second);
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    if (countA > 0 && countB > 0 && countA <= INT32_MAX && countB <= INT32_MAX &&
        source.viewPair(first.start, static_cast<int32_t>(countA), second.start, static_cast<int32_t>(countB), a,
                        b)) {
        noteBlockLengths(first, a, countA);
        noteBlockLengths(second, b, countB);
        Digest digestA;
        Digest digestB;
        sha256DigestPair(a, static_cast<std::size_t>(countA), b, static_cast<std::size_t>(countB), digestA, digestB);
        if (!(digestA == first.storedDigest) || !(digestB == second.storedDigest)) return kStoreCorrupt;
        const int32_t code = checkBlocks(first);
        return code != 0 ? code : checkBlocks(second);
    }
    const int32_t code = verifyDigest(source, first);
    return code != 0 ? code : verifyDigest(source, second);
}

int32_t CommitRecordReader::verifyDigest(Source& source, Record& record, uint32_t chunkSize) {
    const int64_t count = digestedBytes(record);
    // The length fields are picked up piece by piece right after the hash
    // has passed over them, while they are still in the processor's cache.
    const uint32_t piece = chunkSize < kLengthPiece ? chunkSize : kLengthPiece;
    chunkSize -= chunkSize % piece;
    std::vector<uint32_t> first;
    std::vector<uint32_t> order;
    if (count > 0) groupByChunk(record.puts, record.start, count, piece, first, order);
    Digest::Hasher hasher;
    std::vector<uint8_t> copy;
    // Fields that run from one piece into the next: begun in `tail`, the
    // last bytes of the piece before, which ends at `tailEnd`.
    std::vector<uint32_t> pending;
    uint8_t tail[kBlockHeaderSize];
    int64_t tailEnd = 0;
    std::size_t pieceNumber = 0;
    for (int64_t done = 0; done < count;) {
        const int64_t part = std::min<int64_t>(count - done, chunkSize);
        int32_t code = 0;
        const uint8_t* chunk = fetch(source, copy, part, record.start + done, code);
        if (chunk == nullptr) return code;
        for (int64_t offset = 0; offset < part; offset += piece, ++pieceNumber) {
            const uint8_t* bytes = chunk + offset;
            const int64_t at = record.start + done + offset;
            const int64_t size = std::min<int64_t>(part - offset, piece);
            hasher.add(bytes, static_cast<std::size_t>(size));
            for (uint32_t i : pending) {
                PutEntry& put = record.puts[i];
                const int64_t begun = tailEnd - put.dataPosition;
                if (static_cast<int64_t>(kBlockHeaderSize) - begun > size) continue;
                uint8_t field[kBlockHeaderSize];
                std::memcpy(field, tail + (kBlockHeaderSize - begun), static_cast<std::size_t>(begun));
                std::memcpy(field + begun, bytes, static_cast<std::size_t>(kBlockHeaderSize - begun));
                put.blockLength = getU64(field);
                put.lengthKnown = true;
            }
            pending.clear();
            for (uint32_t k = first[pieceNumber]; k < first[pieceNumber + 1]; ++k) {
                PutEntry& put = record.puts[order[k]];
                if (put.dataPosition + kBlockHeaderSize <= at + size) {
                    put.blockLength = getU64(bytes + (put.dataPosition - at));
                    put.lengthKnown = true;
                } else if (size >= static_cast<int64_t>(kBlockHeaderSize)) {
                    pending.push_back(order[k]);
                }
            }
            if (size >= static_cast<int64_t>(kBlockHeaderSize)) {
                std::memcpy(tail, bytes + size - kBlockHeaderSize, kBlockHeaderSize);
                tailEnd = at + size;
            }
        }
        done += part;
    }
    Digest computed;
    hasher.finish(computed);
    return computed == record.storedDigest ? checkBlocks(record) : kStoreCorrupt;
}

int32_t CommitRecordReader::readBlockLengths(Source& source, std::vector<Record>& records) {
    struct Field {
        int64_t position;
        PutEntry* put;
    };
    std::vector<Field> fields;
    for (Record& record : records)
        for (PutEntry& put : record.puts)
            if (!put.lengthKnown && put.dataPosition + kBlockHeaderSize <= record.end)
                fields.push_back({put.dataPosition, &put});
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.position < b.position; });
    for (const Field& field : fields) {
        uint8_t bytes[kBlockHeaderSize];
        const int32_t code = readExactly(source, bytes, kBlockHeaderSize, field.position);
        if (code == kOSError) return code;
        if (code != 0) continue;
        field.put->blockLength = getU64(bytes);
        field.put->lengthKnown = true;
    }
    return 0;
}

}  // namespace corvane
}  // namespace zemlo
