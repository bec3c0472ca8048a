/*
 * Defines the shared terminators that strings without a buffer point to, and the stream output of
 * both widths.
 */
#include "zemlo/dovel/StringBase.h"

#include <ostream>

#include "zemlo/dovel/WideToUtf8.h"

namespace zemlo {
namespace dovel {

template <>
wchar_t StringBase<wchar_t, char, wchar_t>::emptyBuffer_[1] = {0};
template <>
char StringBase<char, wchar_t, wchar_t>::emptyBuffer_[1] = {0};

std::ostream& operator<<(std::ostream& out, const WStr& text) {
    const AStr utf8 = WideToUtf8(text);
    // Writing by length keeps zero units inside the text.
    return out.write(utf8.c_str(), utf8.length());
}

std::ostream& operator<<(std::ostream& out, const AStr& text) { return out.write(text.c_str(), text.length()); }

}  // namespace dovel
}  // namespace zemlo
