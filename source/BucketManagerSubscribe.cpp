// The change feed of BucketManager: subscriptions follow the store folder on
// their own, beside the manager's store.
#include <new>

#include "BucketManager.h"
#include "BucketSubscription.h"
#include "StatusCodes.h"

namespace zemlo {
namespace corvane {

using dovel::StatusChain;
using dovel::WStr;

IBucketManager::SubscriptionPtr BucketManager::subscribe(const WStr& name, bool subtree, StatusChain& status) {
    // The manager's open store made the folder and its lock file.
    if (!usable(status)) return SubscriptionPtr();
    WStr scope = name;
    // "/example/" names the bucket "/example".
    while (scope.length() > 1 && scope[scope.length() - 1] == L'/') scope = scope.substr(0, scope.length() - 1);
    StatusChain made;
    BucketSubscription* subscription = new (std::nothrow) BucketSubscription(storeLocation, scope, subtree, made);
    if (subscription == nullptr) {
        status.setCode(kOutOfMemory);
        return SubscriptionPtr();
    }
    SubscriptionPtr held(subscription);
    if (made.isFatal()) {
        status.assign(made);
        return SubscriptionPtr();
    }
    return held;
}

}  // namespace corvane
}  // namespace zemlo
