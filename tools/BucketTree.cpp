#include "BucketTree.h"

#include <set>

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
std::vector<std::pair<WStr, Digest>> childReferences(IBucketManager& manager, IBucket& bucket) {
    std::vector<std::pair<WStr, Digest>> children;
    const WStr name = bucket.getFullName();
    StatusChain status;
    int32_t handle = bucket.allocateIteratorHandle();
    WStr key;
    SmartPtr<IBucketValue> value;
    for (bool more = bucket.getFirst(key, value, handle, status); more;
         more = bucket.getNext(key, value, handle, status)) {
        if (value.isNull() || value->getValueType() != kDIGEST) continue;
        StatusChain valueStatus;
        const Digest digest = value->getDigestValue(valueStatus);
        if (digest == Digest(key) && manager.calculateParentName(key) == name) children.emplace_back(key, digest);
    }
    bucket.freeIteratorHandle(handle);
    return children;
}

void walk(RegistrySession& session, RegistrySession::BucketPtr bucket, int depth, std::set<Digest>& visited,
          std::vector<TreeEntry>& out) {
    out.push_back(TreeEntry{fromWStr(bucket->getFullName()), depth, bucket});
    for (const auto& child : childReferences(session.manager(), *bucket)) {
        if (!visited.insert(child.second).second) continue;
        StatusChain status;
        RegistrySession::BucketPtr found = session.manager().getBucket(child.second, status);
        if (status.isFatal()) throw registryFailure(status.getCode(), "reading a child bucket");
        if (found.isNull()) {
            out.push_back(TreeEntry{fromWStr(child.first), depth + 1, RegistrySession::BucketPtr()});
            continue;
        }
        walk(session, found, depth + 1, visited, out);
    }
}

}  // namespace

ToolError childReferenceKey(const std::u16string& name, const std::u16string& key) {
    return registryFailure(kChildReferenceKey, "key " + quoteUnits(key) + " of bucket " + quoteUnits(name) +
                                                   " links its child bucket " + quoteUnits(key) +
                                                   ", which only a change of that bucket changes (rm " +
                                                   quoteUnits(key) + " removes it with its subtree)");
}

std::vector<TreeEntry> walkTree(RegistrySession& session, const std::u16string& name) {
    RegistrySession::BucketPtr top = session.requireBucket(toWStr(name));
    std::set<Digest> visited{top->getDigest()};
    std::vector<TreeEntry> out;
    walk(session, top, 0, visited, out);
    return out;
}

}  // namespace corvane_tool
