// Reading JSON text as the tool takes it in: strictly one value and nothing
// after it, no comments.
//
// The JSON library alone would end the text at a NUL byte and ignore the
// rest, fail with a library exception on a number beyond the range of a
// double, and build elements nested arbitrarily deep, which then overflow
// the stack when printed or compared. parseJson refuses all three, and
// names in every refusal the path of the element where reading stopped.
//
// Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "JsonPath.h"

namespace corvane_tool {

// Arrays and objects nested deeper than this are refused. An export
// document needs 7 levels.
constexpr std::size_t kMaxJsonDepth = 32;

// The element `text` holds. Throws ValueError ("<path>: <reason>") for text
// that is not JSON, a NUL byte anywhere, a number beyond the range of a
// double, and nesting deeper than kMaxJsonDepth; std::bad_alloc when memory
// runs out.
Json parseJson(const std::string& text);

}  // namespace corvane_tool
