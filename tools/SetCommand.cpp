// corvane set BUCKET KEY TYPE VALUE...: one value in one committed
// transaction. The type and values are parsed before the store is opened,
// so a bad one leaves the store untouched.
#include "BucketTree.h"
#include "Commands.h"
#include "WriteTransaction.h"
#include "RegistryValues.h"
#include "ValueText.h"

namespace corvane_tool {

using namespace zemlo::corvane;
using zemlo::dovel::StatusChain;

int runSet(const ToolArguments& arguments) {
    const std::u16string name = bucketArgument(arguments.bucket);
    const std::u16string key = argumentUnits(arguments.key, "key");
    const ValueData value = parseValue(parseTypeName(arguments.type), arguments.values);

    RegistrySession session(arguments.store);
    WriteTransaction transaction(session.manager(), !arguments.noWait);
    StatusChain status;
    RegistrySession::BucketPtr bucket = session.manager().createBucket(toWStr(name), true, status, true);
    if (status.isFatal() || bucket.isNull()) throw registryFailure(status, "creating the bucket");
    storeValue(*bucket, toWStr(key), value, status);
    if (status.getCode() == kChildReferenceKey) throw childReferenceKey(name, key);
    if (status.isFatal()) throw registryFailure(status, "storing the value");
    transaction.put(bucket, IBucket::kMergeOverwrite);
    transaction.commit();
    return 0;
}

}  // namespace corvane_tool
