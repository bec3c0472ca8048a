/*
 * Lists a bucket and its descendants by following child references. A bucket's references are
 * collected in one pass, with the iterator handle freed before a child is read, and are kept in a
 * step on an explicit path. The last step decides what is visited next, and one set of digests
 * serves the whole walk.
 */
#include "BucketTree.h"

#include <set>

#include "Bucket.h"
#include "RegistryValues.h"
#include "StatusCodes.h"
#include "TextCodec.h"
#include "ValueData.h"

namespace corvane_tool {

using namespace zemlo::corvane;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

namespace {

// The child references of `bucket`, in key order.
std::vector<std::pair<WStr, Digest>> childReferences(IBucket& bucket) {
    std::vector<std::pair<WStr, Digest>> children;
    const WStr name = bucket.getFullName();
    StatusChain status;
    int32_t handle = bucket.allocateIteratorHandle();
    WStr key;
    SmartPtr<IBucketValue> value;
    for (bool more = bucket.getFirst(key, value, handle, status); more;
         more = bucket.getNext(key, value, handle, status))
        if (!value.isNull() && Bucket::isChildReference(name, key, *value)) children.emplace_back(key, Digest(key));
    bucket.freeIteratorHandle(handle);
    return children;
}

// A bucket on the walk's path and the children it still has to visit.
struct WalkStep {
    int depth;
    std::vector<std::pair<WStr, Digest>> children;
    // Kept while a child's subtree is walked, so the walk resumes at the next sibling.
    std::size_t next = 0;
};

}  // namespace

ToolError childReferenceKey(const std::u16string& name, const std::u16string& key) {
    return registryFailure(kChildReferenceKey, "key " + quoteUnits(key) + " of bucket " + quoteUnits(name) +
                                                   " is reserved for the link to its child bucket " +
                                                   quoteUnits(key) +
                                                   ", which only creating or removing that bucket changes (rm " +
                                                   quoteUnits(key) + " removes it with its subtree)");
}

std::vector<TreeEntry> walkTree(RegistrySession& session, const std::u16string& name) {
    RegistrySession::BucketPtr top = session.requireBucket(toWStr(name));
    std::set<Digest> visited{top->getDigest()};
    std::vector<TreeEntry> out{TreeEntry{fromWStr(top->getFullName()), 0, top}};
    // Depth first without recursion: a name thousands of levels deep needs
    // as many steps, not as many stack frames.
    std::vector<WalkStep> path;
    path.push_back(WalkStep{0, childReferences(*top)});
    // If /a has the children /a/b and /a/c, and /a/b has /a/b/d, out lists /a, /a/b, /a/b/d, /a/c
    // with depths 0, 1, 2, 1.
    while (!path.empty()) {
        WalkStep& step = path.back();
        if (step.next == step.children.size()) {
            path.pop_back();
            continue;
        }
        // Copied, and depth taken from step, before the push_back below, which may reallocate path
        // and leave step dangling.
        const std::pair<WStr, Digest> child = step.children[step.next++];
        const int depth = step.depth + 1;
        // A digest met before is skipped, so a cycle of references cannot keep the walk going.
        if (!visited.insert(child.second).second) continue;
        StatusChain status;
        RegistrySession::BucketPtr found = session.manager().getBucket(child.second, status);
        if (status.isFatal()) throw registryFailure(status, "reading a child bucket");
        // A missing child is still listed, under its reference's key, but gets no step of its own.
        out.push_back(TreeEntry{fromWStr(found.isNull() ? child.first : found->getFullName()), depth, found});
        if (!found.isNull()) path.push_back(WalkStep{depth, childReferences(*found)});
    }
    return out;
}

}  // namespace corvane_tool
