#include "CommitRecordReader.h"

#include <cassert>
#include <cstring>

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

}  // namespace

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

    uint8_t head[kRecordHeadSize];
    if ((code = readExactly(source, head, kRecordHeadSize, s)) != 0) return code;
    const uint64_t directory = getU64(head + 8);
    // The directory's head and tail must lie between the record head and the trailer.
    const uint64_t directoryLimit = static_cast<uint64_t>(end - kTrailerSize);
    if (directory < start + kRecordHeadSize || directory + kDirectoryHeadSize + kDirectoryTailSize > directoryLimit)
        return kStoreCorrupt;
    const int64_t g = static_cast<int64_t>(directory);

    // The whole directory, with whatever lies before the trailer, in one read.
    std::vector<uint8_t> directoryBytes(static_cast<std::size_t>(directoryLimit - directory));
    if ((code = readExactly(source, directoryBytes.data(), static_cast<int64_t>(directoryBytes.size()), g)) != 0)
        return code;
    const uint64_t previous = getU64(directoryBytes.data());
    if (previous > start) return kStoreCorrupt;
    const uint32_t putCount = getU32(directoryBytes.data() + 8);
    const uint32_t deleteCount = getU32(directoryBytes.data() + 12);
    const uint64_t entryBytes = uint64_t{kPutEntrySize} * putCount + uint64_t{kDeleteEntrySize} * deleteCount;
    if (entryBytes > directoryLimit - directory - kDirectoryHeadSize - kDirectoryTailSize) return kStoreCorrupt;

    record.start = s;
    record.end = end;
    record.trailerPosition = static_cast<int64_t>(getU64(head));
    record.directory = g;
    record.previousDirectory = static_cast<int64_t>(previous);
    record.putCount = putCount;
    record.deleteCount = deleteCount;
    record.puts.clear();
    record.deletes.clear();
    record.puts.reserve(putCount);
    record.deletes.reserve(deleteCount);

    const uint8_t* p = directoryBytes.data() + kDirectoryHeadSize;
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

int32_t CommitRecordReader::verifyDigest(Source& source, const Record& record, uint32_t chunkSize) {
    // The digest covers [S, A - 1): A is where the trailer begins.
    const int64_t count = record.end - kTrailerSize - 1 - record.start;
    Digest::Hasher hasher;
    if (count > 0) {
        std::vector<uint8_t> chunk(static_cast<std::size_t>(count < chunkSize ? count : chunkSize));
        for (int64_t done = 0; done < count;) {
            const int64_t part = count - done < static_cast<int64_t>(chunk.size()) ? count - done
                                                                                  : static_cast<int64_t>(chunk.size());
            const int32_t code = readExactly(source, chunk.data(), part, record.start + done);
            if (code != 0) return code;
            hasher.add(chunk.data(), static_cast<std::size_t>(part));
            done += part;
        }
    }
    Digest computed;
    hasher.finish(computed);
    return computed == record.storedDigest ? 0 : kStoreCorrupt;
}

}  // namespace corvane
}  // namespace zemlo
