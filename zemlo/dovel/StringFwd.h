// Forward declarations of the registry's two string types, for headers that
// only hold pointers or references to them.
#pragma once

namespace zemlo {
namespace dovel {

template <typename Char, typename Other, typename Wide>
class StringBase;

// Wide string: 16-bit code units kept in wchar_t elements.
using WStr = StringBase<wchar_t, char, wchar_t>;
// Narrow string: bytes.
using AStr = StringBase<char, wchar_t, wchar_t>;

}  // namespace dovel
}  // namespace zemlo
