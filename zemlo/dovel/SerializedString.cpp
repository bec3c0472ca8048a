/*
 * Converts wide strings to and from length-prefixed UTF-8. The checked serialize() measures the
 * text, tests the room and hands over to serializeUnchecked(); deserialize() locates the bytes
 * through readSerializedUtf8() and then decodes them. Both readers advance a local cursor and
 * store it back last, so a throw leaves the caller's unchanged.
 */
#include "zemlo/dovel/SerializedString.h"

#include <cstddef>

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/Utf8ToWide.h"
#include "zemlo/dovel/WideToUtf8.h"

namespace zemlo {
namespace dovel {

uint32_t serializationSize(const WStr& text) {
    // The 64-bit sum cannot wrap: N = 0xFFFFFFFC gives 0x100000000, which is rejected below.
    const uint64_t size = 4u + static_cast<uint64_t>(WideToUtf8Length(text.c_str(), text.length()));
    if (size > 0xFFFFFFFFu) throw exception::OutOfRange();
    return static_cast<uint32_t>(size);
}

void serialize(const WStr& text, uint8_t*& cursor, const uint8_t* end) {
    const uint32_t n = WideToUtf8Length(text.c_str(), text.length());
    if (cursor > end || static_cast<uint64_t>(end - cursor) < 4u + static_cast<uint64_t>(n))
        throw exception::BufferOverflow();
    serializeUnchecked(text.c_str(), text.length(), cursor);
}

void serializeUnchecked(const wchar_t* units, uint32_t count, uint8_t*& cursor) noexcept {
    uint8_t* lengthField = cursor;
    const uint32_t n = WideToUtf8Unchecked(units, count, cursor + 4);
    serialize(n, lengthField, lengthField + 4);
    // serialize() has already moved lengthField past the 4 length bytes, so only n is added here.
    cursor = lengthField + n;
}

const uint8_t* readSerializedUtf8(const uint8_t*& cursor, const uint8_t* end, uint32_t& bytes) {
    const uint8_t* p = cursor;
    uint32_t n = 0;
    deserialize(n, p, end);
    if (n != 0 && static_cast<uint64_t>(end - p) < n) throw exception::DeserializationError();
    bytes = n;
    cursor = p + n;
    return p;
}

void deserialize(WStr& text, const uint8_t*& cursor, const uint8_t* end) {
    const uint8_t* p = cursor;
    uint32_t n = 0;
    const uint8_t* utf8 = readSerializedUtf8(p, end, n);
    const uint32_t units = Utf8ToWideLength(utf8, n);
    // Emptied first so that resize() has no old content to carry into a new buffer.
    text.clear();
    text.resize(units);
    if (units != 0) Utf8ToWide(utf8, n, text.data(), text.data() + units);
    cursor = p;
}

}  // namespace dovel
}  // namespace zemlo
