// CommitRecordReader: reads one commit record of the store file from its end.
//
// Given the end R of a record (first the committed length M, then each
// record's start), read() fetches the trailer, the record head and the
// directory, checks every position against the record and the committed
// length, and returns the record's fields and entries. The checks: R ≤ M;
// the record is at least 96 bytes and ends with the end mark; its start S
// satisfies 0 ≤ S < R; the head's trailer position is R − 24; the directory
// G lies inside the record after the head, its entry counts fit between G
// and the trailer, and it ends with G again; the previous directory position
// lies in [0, S]; every data block position lies in [S, R]. No check can
// wrap: every field is compared, as an unsigned 64-bit number, with a limit
// derived from R (never through a sum that holds the field), so a field near
// 2^64 is corrupt, never a read at a wrapped position. read() does not
// compare the record digest; verifyDigest() does, and notes the block length
// fields it passes on the way.
//
// The reader holds nothing; it reads through the Source it is given. Not
// thread-safe beyond what the Source allows.
#pragma once

#include <cstdint>
#include <vector>

#include "Digest.h"

namespace zemlo {
namespace corvane {

class CommitRecordReader {
public:
    // Random-access bytes of the store file.
    class Source {
    public:
        virtual ~Source() = default;
        // Reads up to `count` bytes at `position`; returns the number read
        // (fewer at the end of the file) or -1 on failure.
        virtual int32_t readAt(uint8_t* buffer, int32_t count, int64_t position) = 0;
        // The `count` bytes at `position` in place, valid until the next call
        // on the source; null when the source does not hold them that way
        // (then readAt() tells what there is).
        virtual const uint8_t* view(int64_t position, int32_t count) {
            (void)position;
            (void)count;
            return nullptr;
        }
        // Two ranges in place at once, both valid until the next call on the
        // source; false when the source does not hold them that way.
        virtual bool viewPair(int64_t positionA, int32_t countA, int64_t positionB, int32_t countB,
                              const uint8_t*& a, const uint8_t*& b) {
            (void)positionA;
            (void)countA;
            (void)positionB;
            (void)countB;
            a = b = nullptr;
            return false;
        }
    };

    struct PutEntry {
        Digest digest;
        int64_t dataPosition = 0;
        // The 8-byte length field at dataPosition, once a reader has seen it.
        bool lengthKnown = false;
        uint64_t blockLength = 0;
    };
    // The block length of `put` as an index entry keeps it: 0 when it is not
    // known or does not fit.
    static uint32_t blockLengthOf(const PutEntry& put) noexcept {
        return put.lengthKnown && put.blockLength <= UINT32_MAX ? static_cast<uint32_t>(put.blockLength) : 0;
    }

    struct Record {
        int64_t start = 0;
        int64_t end = 0;
        int64_t trailerPosition = 0;  // the head's first field
        int64_t directory = 0;
        int64_t previousDirectory = 0;
        uint32_t putCount = 0;
        uint32_t deleteCount = 0;
        Digest storedDigest;
        std::vector<PutEntry> puts;     // in file order
        std::vector<Digest> deletes;    // in file order
    };

    // Whether the data block of `put` is whole in the data area of `record`,
    // [S + 16, G): its length field was read (lengthKnown) and the L > 0
    // bucket bytes after it end at or before the directory. A put whose block
    // is not whole (of length 0 or of a length beyond 63 bits, or reaching
    // past the data area) makes its record corrupt on every path: it neither
    // removes its bucket nor lets an older version of it through.
    static bool blockIsWhole(const Record& record, const PutEntry& put) noexcept;

    // Reads the record ending at `end` of a file committed up to
    // `committedLength` into `record`. Returns 0 on success, kStoreCorrupt for
    // a check that fails or bytes missing from the file,
    // kStoreDeserializationError when the record digest cannot be read, and
    // kOSError when the source fails. Requires: end > 0. Throws std::bad_alloc.
    static int32_t read(Source& source, int64_t end, int64_t committedLength, Record& record);

    // Checks that the stored record digest of `record` (as read by read())
    // is the digest of the record's bytes, and that every put's block is
    // whole (blockIsWhole). Reads the record in chunks of at most
    // `chunkSize` bytes (in place when the source offers them so), and notes
    // the length field of every put whose field lies inside the bytes
    // covered by the digest. Returns 0 when both hold, kStoreCorrupt when
    // one does not or bytes are missing, kOSError when the source fails.
    // Throws std::bad_alloc.
    static int32_t verifyDigest(Source& source, Record& record, uint32_t chunkSize = 1u << 20);
    // verifyDigest() of `first`, then, when it returns 0, of `second`: the
    // first code that is not 0. Where the source holds both records in place
    // at once, their digests are computed together. Throws std::bad_alloc.
    static int32_t verifyDigests(Source& source, Record& first, Record& second);
    // read(), then verifyDigest(): the record ending at `end` whole, or the
    // code of the first check it fails.
    static int32_t readWhole(Source& source, int64_t end, int64_t committedLength, Record& record);
    // The record that starts at `start` of a file of `size` bytes, when it is
    // whole there: its trailer lies within the file, its end mark is there,
    // its digest matches its bytes and it starts at `start`. Returns 0 with
    // `record` filled; kStoreCorrupt when it is not whole (a walk over the
    // whole records ends there); kOSError when the source fails, which is a
    // failure of the walk, never its end. Throws std::bad_alloc.
    static int32_t readWholeAt(Source& source, int64_t start, int64_t size, Record& record);
    // Reads the length field of every put of `records` that has none yet and
    // whose field lies inside its record, in ascending position order.
    // Returns 0, or kOSError when the source fails (a field cut off by the
    // end of the file stays unknown). Throws std::bad_alloc.
    static int32_t readBlockLengths(Source& source, std::vector<Record>& records);
};

}  // namespace corvane
}  // namespace zemlo
