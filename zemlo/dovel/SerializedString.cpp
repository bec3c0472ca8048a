#include "zemlo/dovel/SerializedString.h"

#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/Utf8ToWide.h"
#include "zemlo/dovel/WideToUtf8.h"

namespace zemlo {
namespace dovel {

uint32_t serializationSize(const WStr& text) {
    const uint64_t size = 4u + static_cast<uint64_t>(WideToUtf8Length(text.c_str(), text.length()));
    if (size > 0xFFFFFFFFu) throw exception::OutOfRange();
    return static_cast<uint32_t>(size);
}

void serialize(const WStr& text, uint8_t*& cursor, const uint8_t* end) {
    const uint32_t n = WideToUtf8Length(text.c_str(), text.length());
    if (cursor > end || static_cast<uint64_t>(end - cursor) < 4u + static_cast<uint64_t>(n))
        throw exception::BufferOverflow();
    uint8_t* p = cursor;
    serialize(n, p, end);
    p += WideToUtf8(text.c_str(), text.length(), p, n);
    cursor = p;
}

void deserialize(WStr& text, const uint8_t*& cursor, const uint8_t* end) {
    const uint8_t* p = cursor;
    uint32_t n = 0;
    deserialize(n, p, end);
    if (n != 0 && static_cast<uint64_t>(end - p) < n) throw exception::DeserializationError();
    const uint32_t units = Utf8ToWideLength(p, n);
    text.clear();
    text.resize(units);
    if (units != 0) Utf8ToWide(p, n, text.data(), text.data() + units);
    cursor = p + n;
}

}  // namespace dovel
}  // namespace zemlo
