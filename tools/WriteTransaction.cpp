#include "WriteTransaction.h"

#include "RegistryValues.h"
#include "TextCodec.h"
#include "ToolError.h"

namespace corvane_tool {

using namespace zemlo::corvane;
using zemlo::dovel::Guid;
using zemlo::dovel::StatusChain;

WriteTransaction::WriteTransaction(IBucketManager& manager, bool wait) : manager_(manager), owner_(Guid::null()) {
    StatusChain status;
    const bool locked = wait ? manager_.lock(owner_, status) : manager_.tryLock(owner_, status);
    if (!locked && status.isNotFatal())
        throw ToolError(kExitRegistryFailure, "the registry is locked by another writer (and --no-wait was given)");
    if (!locked || status.isFatal()) throw registryFailure(status, "taking the registry lock");
    locked_ = true;
    if (!manager_.beginTransaction(owner_, status) || status.isFatal())
        throw registryFailure(status, "opening a transaction");
}

WriteTransaction::~WriteTransaction() {
    if (!locked_) return;
    StatusChain status;
    // Runs after commit() too, which leaves locked_ set. The status is dropped because a
    // destructor must not throw.
    manager_.unlock(owner_, status);
}

bool WriteTransaction::put(RegistrySession::BucketPtr& bucket, IBucket::BucketPutMode mode) {
    StatusChain status;
    const bool changed = manager_.putBucket(bucket, mode, owner_, status);
    if (status.isFatal()) throw registryFailure(status, "putting bucket " + quoteUnits(fromWStr(bucket->getFullName())));
    return changed;
}

void WriteTransaction::commit() {
    StatusChain status;
    manager_.commit(owner_, status);
    if (status.isFatal()) throw registryFailure(status, "committing");
}

}  // namespace corvane_tool
