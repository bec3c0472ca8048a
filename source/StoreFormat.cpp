/*
 * Encodes and decodes the byte-level pieces of a commit record and the names and texts of commit
 * markers. layoutRecord fixes every position of a record before any byte is written; the put and
 * get helpers are inverses for the framing numbers. Marker names and texts are likewise written by
 * one function and parsed back by another that accepts decimal digits only. Nothing here touches a
 * file or keeps state.
 */
#include "StoreFormat.h"

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/osdep/IntegerToString.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::WStr;

// Fills from the last byte backwards, so the lowest byte lands last: 258 ends in 01 02.
void putU64(uint8_t* at, uint64_t value) noexcept {
    for (int i = 7; i >= 0; --i) {
        at[i] = static_cast<uint8_t>(value & 0xFFu);
        value >>= 8;
    }
}

void putU32(uint8_t* at, uint32_t value) noexcept {
    for (int i = 3; i >= 0; --i) {
        at[i] = static_cast<uint8_t>(value & 0xFFu);
        value >>= 8;
    }
}

uint64_t getU64(const uint8_t* at) noexcept {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | at[i];
    return value;
}

uint32_t getU32(const uint8_t* at) noexcept {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | at[i];
    return value;
}

RecordLayout layoutRecord(int64_t start, uint64_t dataSize, uint32_t putCount, uint32_t deleteCount) {
    if (start < 0 || start > kMaxStoreFileSize || dataSize > static_cast<uint64_t>(kMaxStoreFileSize))
        throw dovel::exception::OutOfRange();
    // Every term is below 2^38, so the sums cannot overflow 64 bits.
    const uint64_t directoryEnd = static_cast<uint64_t>(start) + kRecordHeadSize + dataSize + kDirectoryHeadSize +
                                  uint64_t{kPutEntrySize} * putCount + uint64_t{kDeleteEntrySize} * deleteCount +
                                  kDirectoryTailSize;
    // The trailer counts towards the limit; a record ending exactly at it is accepted. An empty
    // record at 0 has directory 16, directoryEnd 40 and end 96.
    if (directoryEnd + kTrailerSize > static_cast<uint64_t>(kMaxStoreFileSize)) throw dovel::exception::OutOfRange();

    RecordLayout layout;
    layout.start = start;
    layout.dataStart = start + kRecordHeadSize;
    layout.directory = layout.dataStart + static_cast<int64_t>(dataSize);
    layout.directoryEnd = static_cast<int64_t>(directoryEnd);
    // Skips the 32-byte digest that opens the trailer; the start field and end mark fill the other
    // 24 bytes.
    layout.trailer = layout.directoryEnd + 32;
    layout.end = layout.directoryEnd + kTrailerSize;
    layout.dataSize = dataSize;
    layout.putCount = putCount;
    layout.deleteCount = deleteCount;
    return layout;
}

Digest recordDigest(const uint8_t* recordStart, int64_t count) noexcept {
    Digest digest;
    Digest::Hasher hasher;
    // A negative count must not reach the cast, which would turn it into a huge size.
    if (count > 0) hasher.add(recordStart, static_cast<std::size_t>(count));
    hasher.finish(digest);
    return digest;
}

// The number is not padded, so commitmark.10 sorts before commitmark.9 as text; compare the parsed
// numbers instead.
WStr markerName(int64_t number) {
    WStr name(kMarkerPrefix);
    name += L'.';
    name += dovel::osdep::IntegerToString<int64_t>(number);
    return name;
}

int64_t markerNumberOfPath(const WStr& path) {
    const WStr name = dovel::osdep::getFileNamePart(path);
    const uint32_t dot = name.rfind(L'.');
    if (dot == WStr::npos) return kNotAMarker;
    // Only "commitmark." and digits up to the end name a marker: an editor's
    // "commitmark.3~" or a "commitmark.x1" must never decide the committed length.
    if (dot + 1 == name.length()) return kNotAMarker;
    int64_t number = 0;
    for (uint32_t i = dot + 1; i < name.length(); ++i) {
        const uint32_t unit = static_cast<uint32_t>(name[i]);
        if (unit < '0' || unit > '9') return kNotAMarker;
        const int64_t digit = static_cast<int64_t>(unit - '0');
        // Tested before multiplying, since signed overflow is undefined: after 922337203685477580
        // a digit 7 still fits, an 8 does not.
        if (number > (INT64_MAX - digit) / 10) return kMarkerNumberTooLarge;
        number = number * 10 + digit;
    }
    return number;
}

AStr formatMarkerText(int64_t length) { return dovel::osdep::IntegerToString<int64_t, AStr>(length); }

bool parseMarkerText(const AStr& line, int64_t& length) noexcept {
    uint32_t count = line.length();
    // Drops one line end only: a second fails the digit test, and a lone one leaves an empty text.
    if (count > 0 && line[count - 1] == '\n') --count;
    if (count == 0) return false;
    int64_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') return false;
        const int64_t digit = c - '0';
        if (value > (INT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Assigned only after every character passed, which keeps the caller's value on failure.
    length = value;
    return true;
}

}  // namespace corvane
}  // namespace zemlo
