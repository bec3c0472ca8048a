// The hierarchy below a bucket, as the tool walks it for `tree`, `rm` and
// `export`.
//
// A pair counts as a child reference only when it is what the registry
// writes for one (Bucket::isChildReference): a kDIGEST value holding the
// digest of its key, the key this bucket's name and one more component, as
// `check` counts it too. A digest that a user stored
// under an ordinary key is a value, not a branch, so removing or exporting
// a subtree never reaches buckets elsewhere through it.
#pragma once

#include <string>
#include <vector>

#include "RegistrySession.h"
#include "ToolError.h"

namespace corvane_tool {

struct TreeEntry {
    std::u16string name;             // the full name (for a missing child: its reference's key)
    int depth = 0;                   // 0 for the bucket the walk started at
    RegistrySession::BucketPtr bucket;  // null when the reference names no stored bucket
};

// The refusal of a store or removal of `key` in the bucket `name` where the
// key is named like a child of that bucket, and so holds only the link to
// that child (kChildReferenceKey): exit 3.
ToolError childReferenceKey(const std::u16string& name, const std::u16string& key);

// The bucket `name` and, depth first in key order, every bucket reachable
// through child references, each once. Throws ToolError (exit 1) when
// `name` does not exist.
std::vector<TreeEntry> walkTree(RegistrySession& session, const std::u16string& name);

}  // namespace corvane_tool
