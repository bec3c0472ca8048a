// The normal form of bucket names: "/" for the root, otherwise "/" before
// each of the name's components, and nothing else. The registry finds a
// bucket by its full name exactly as it was put (ignoring ASCII case), and
// the tool's commands take every name given to them in its normal form, so a
// bucket stored under any other spelling is out of their reach.
//
// Stateless; thread-safe.
#pragma once

#include <string>

namespace corvane_tool {

// "/" followed by the name's non-empty components joined by "/", with "."
// dropped and ".." taking the component before it away, as in a path: a//b/,
// /a/./b and /a/c/../b all give /a/b; "/", "//" and "/.." give "/". The
// registry refuses any other form. Throws ValueError for an empty name.
std::u16string normalBucketName(const std::u16string& name);

// True when `name` is its own normal form (never for the empty name).
bool isNormalBucketName(const std::u16string& name);

}  // namespace corvane_tool
