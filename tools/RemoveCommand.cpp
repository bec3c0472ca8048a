// corvane rm BUCKET [KEY]: removes one key, or a bucket with its whole
// subtree, in one committed transaction.
//
// A key goes by putting the bucket back without it in mode kReplaceAll (a
// merge never removes keys). A bucket goes together with every bucket below
// it: deleting only the bucket would leave its descendants stored but
// unreachable.
#include "BucketTree.h"
#include "Commands.h"
#include "RegistryValues.h"
#include "TextCodec.h"
#include "WriteTransaction.h"

namespace corvane_tool {

using namespace zemlo::corvane;
using zemlo::dovel::StatusChain;
using zemlo::dovel::Vector;
using zemlo::dovel::WStr;

namespace {

void removeKey(RegistrySession& session, const std::u16string& name, const std::u16string& key, bool wait) {
    WriteTransaction transaction(session.manager(), wait);
    RegistrySession::BucketPtr bucket = session.requireBucket(toWStr(name));
    StatusChain status;
    if (!bucket->deleteKeyValue(toWStr(key), status)) {
        if (status.getCode() == kChildReferenceKey) throw childReferenceKey(name, key);
        throw ToolError(kExitNotFound, "no key " + quoteUnits(key) + " in bucket " + quoteUnits(name));
    }
    if (!transaction.put(bucket, IBucket::kReplaceAll))
        throw ToolError(kExitRegistryFailure,
                        "the registry did not take bucket " + quoteUnits(name) + " back without key " + quoteUnits(key));
    transaction.commit();
}

void removeBucket(RegistrySession& session, const std::u16string& name, bool wait) {
    // The tree is walked under the lock, so that no child another writer
    // adds meanwhile is left behind.
    WriteTransaction transaction(session.manager(), wait);
    Vector<WStr> names;
    for (const TreeEntry& entry : walkTree(session, name))
        if (!entry.bucket.isNull()) names.push_back(toWStr(entry.name));
    StatusChain status;
    session.manager().deleteBuckets(names, transaction.owner(), status);
    if (status.isFatal()) throw registryFailure(status, "deleting " + quoteUnits(name));
    transaction.commit();
}

}  // namespace

int runRemove(const ToolArguments& arguments) {
    const std::u16string name = bucketArgument(arguments.bucket);
    const std::u16string key = arguments.hasKey ? argumentUnits(arguments.key, "key") : std::u16string();
    if (!arguments.hasKey && name == u"/") throw ValueError("the root bucket \"/\" cannot be removed");
    RegistrySession session(arguments.store);
    if (arguments.hasKey) removeKey(session, name, key, !arguments.noWait);
    else removeBucket(session, name, !arguments.noWait);
    return 0;
}

}  // namespace corvane_tool
