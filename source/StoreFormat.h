// StoreFormat: the names, numbers and small encodings of the store folder.
//
// The store folder holds one append-only store file ("registry.bin") of
// commit records and a commit marker file whose name counts the commits and
// whose text is the committed length of the store file. This header fixes
// the file names, the fixed sizes of a record's parts, the big-endian byte
// helpers used for every framing field, the record digest and the marker
// text. Whole records are built by CommitRecordBuilder and read back by
// CommitRecordReader.
//
// Everything here is stateless and may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Digest.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

// File names inside the store folder.
constexpr const wchar_t* kStoreFileName = L"registry.bin";         // the committed registry
constexpr const wchar_t* kCompactionFileName = L"registry.bin.1";  // a compaction's new file
constexpr const wchar_t* kPreviousFileName = L"registry.bin.2";    // the old file during a switch
constexpr const wchar_t* kNewMarkerName = L"newCommitmark";        // marker of registry.bin.1
constexpr const wchar_t* kOldMarkerName = L"oldCommitmark";        // marker of registry.bin.2
constexpr const wchar_t* kMarkerPrefix = L"commitmark";            // commitmark.<N>
constexpr const wchar_t* kMarkerPattern = L"commitmark.*";
// A marker's text is written here first, synced, then renamed to its name,
// so that no marker is ever seen half-written. Must not match kMarkerPattern.
constexpr const wchar_t* kMarkerTempName = L"pendingCommitmark";

// The 16 bytes closing every record (no terminator is stored).
constexpr char SFBS_EOB_MARK[] = "@@@@SFBSMARK@@@@";
constexpr uint32_t kEndMarkSize = 16;

// Fixed sizes of a record's parts, in bytes.
constexpr uint32_t kRecordHeadSize = 16;      // trailer position u64, directory position u64
constexpr uint32_t kBlockHeaderSize = 8;      // block length u64
constexpr uint32_t kDirectoryHeadSize = 16;   // previous directory u64, puts u32, deletes u32
constexpr uint32_t kDirectoryTailSize = 8;    // directory position again u64
constexpr uint32_t kPutEntrySize = 40;        // digest, data block position u64
constexpr uint32_t kDeleteEntrySize = 32;     // digest
constexpr uint32_t kTrailerSize = 56;         // record digest, record start u64, end mark
// The record-start field and the end mark close a record: the head's trailer
// position names that field, this many bytes before the record's end.
constexpr uint32_t kRecordStartFromEnd = 8 + kEndMarkSize;
constexpr uint32_t kMinimumRecordSize = kRecordHeadSize + kDirectoryHeadSize + kDirectoryTailSize + kTrailerSize;

// The store addresses its file with signed 32-bit offsets.
constexpr int64_t kMaxStoreFileSize = 0x7FFFFFFF;

// Big-endian numbers, assembled byte by byte so the host's order never
// matters. Requires: `at` has room for (or holds) 8 or 4 bytes.
void putU64(uint8_t* at, uint64_t value) noexcept;
void putU32(uint8_t* at, uint32_t value) noexcept;
uint64_t getU64(const uint8_t* at) noexcept;
uint32_t getU32(const uint8_t* at) noexcept;

// Where the parts of one record lie, all absolute positions. With S the
// start, D the data size, P puts and E deletes:
//   directory = S + 16 + D, directoryEnd (A) = directory + 24 + 40·P + 32·E,
//   trailer   = A + 32 (the record-start field), end = A + 56.
struct RecordLayout {
    int64_t start = 0;
    int64_t dataStart = 0;
    int64_t directory = 0;
    int64_t directoryEnd = 0;
    int64_t trailer = 0;
    int64_t end = 0;
    uint64_t dataSize = 0;
    uint32_t putCount = 0;
    uint32_t deleteCount = 0;

    int64_t length() const noexcept { return end - start; }
};

// The layout of a record at `start` with `dataSize` bytes of data blocks.
// Throws OutOfRange when `start` is negative or the record would end beyond
// kMaxStoreFileSize.
RecordLayout layoutRecord(int64_t start, uint64_t dataSize, uint32_t putCount, uint32_t deleteCount);

// The record digest: the hash of the record's bytes from its start up to but
// not including the last byte of the directory (`count` = A − 1 − S bytes at
// `recordStart`); the digest of no bytes when `count` is 0 or less.
Digest recordDigest(const uint8_t* recordStart, int64_t count) noexcept;

// The file name of commit marker `number`: "commitmark.<number>".
dovel::WStr markerName(int64_t number);

// The number of a marker file from its path: the file name's text after its
// last "." when that text is wholly decimal digits (0 included: a new store's
// commitmark.0); kNotAMarker when it is empty or holds anything else (such a
// file is no marker: never read, never deleted); kMarkerNumberTooLarge when the
// number does not fit 64 bits.
constexpr int64_t kNotAMarker = -1;
constexpr int64_t kMarkerNumberTooLarge = -2;
int64_t markerNumberOfPath(const dovel::WStr& path);

// A marker's content: the decimal text of `length`, no sign, no line end.
dovel::AStr formatMarkerText(int64_t length);

// Parses a marker's content as read by TextFile::readLine (one "\n" at its
// end is dropped). True and `length` set when the text is one or more
// decimal digits and nothing else and fits a signed 64-bit value; false
// otherwise (an empty text, "12a", a sign, a space), `length` untouched.
bool parseMarkerText(const dovel::AStr& line, int64_t& length) noexcept;

}  // namespace corvane
}  // namespace zemlo
