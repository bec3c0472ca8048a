// Single faults while a subscription reads the store folder: a failing system
// call or exhausted memory makes next() fail with its code, and the next
// call reports the commit, exactly once: never lost, never repeated.
#include <cerrno>
#include <string>
#include <vector>

#include "BucketManager.h"
#include "StoreTestSupport.h"
#include "support/FailingAllocation.h"
#include "support/FaultOps.h"
#include "support/ManagerCommit.h"

namespace {

using zemlo::corvane::BucketManager;
using zemlo::corvane::IBucketSubscription;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

using corvane_test::FaultOps;
using store_test::narrow;

// A fault armed for one call of next(): the n-th system call of a kind, or
// the n-th allocation.
struct Fault {
    const char* what;
    int kind;  // a FaultOps kind, or -1 for an allocation
};

class BucketSubscriptionFaultsTest : public corvane_test::TmpdirTest {};

// The text of the status's first link, or "(no link)".
std::string firstLinkText(const StatusChain& status) {
    const auto* chain = status.getChain();
    if (chain == nullptr || chain->size() == 0 || (*chain)[0].detail == nullptr) return "(no link)";
    return narrow(*(*chain)[0].detail);
}

TEST_F(BucketSubscriptionFaultsTest, AFaultDelaysACommitButNeverLosesOrRepeatsIt) {
    const std::vector<Fault> faults = {{"read", FaultOps::kRead},   {"open", FaultOps::kOpen},
                                       {"seek", FaultOps::kSeek},   {"fstat", FaultOps::kFstat},
                                       {"allocation", -1}};
    for (bool compacts : {false, true}) {
        for (const Fault& fault : faults) {
            bool reached = true;
            for (int n = 1; reached; ++n) {
                const std::string where =
                    std::string(fault.what) + " " + std::to_string(n) + (compacts ? ", compacting" : "");
                StatusChain status;
                SmartPtr<BucketManager> manager(new BucketManager(WStr(), status));
                ASSERT_TRUE(corvane_test::commitValues(*manager, {"/app/b"}, 0)) << where;
                SmartPtr<IBucketSubscription> feed = manager->subscribe(WStr(L"/app"), true, status);
                ASSERT_TRUE(feed) << where;
                ASSERT_TRUE(corvane_test::commitValues(*manager, {"/app/b"}, n)) << where;
                // Compacting: another manager's open compacts the two
                // records into a new store file.
                if (compacts) SmartPtr<BucketManager>(new BucketManager(WStr(), status));

                std::vector<IBucketSubscription::Commit> seen;
                IBucketSubscription::Commit commit;
                StatusChain faulty;
                bool got = false;
                if (fault.kind < 0) {
                    corvane_test::g_failAllocation = n;
                    got = feed->next(commit, faulty);
                    reached = corvane_test::g_failAllocation.exchange(0) == 0;
                } else {
                    FaultOps ops(static_cast<FaultOps::Kind>(fault.kind), n, EIO);
                    got = feed->next(commit, faulty);
                    reached = ops.fired();
                    // A failed system call names its file (by the name the
                    // feed opened it under: a store file switched out since
                    // is still "registry.bin") and the errno.
                    if (faulty.getCode() == zemlo::corvane::kOSError) {
                        const std::string failed = ops.failedCall();
                        const char* file =
                            failed.find("/registryLock") != std::string::npos ? "registryLock" : "registry.bin";
                        EXPECT_EQ(std::string(file) + ": Input/output error", firstLinkText(faulty))
                            << where << " (" << failed << ")";
                    }
                }
                if (got) seen.push_back(commit);
                StatusChain after;
                while (feed->next(commit, after)) seen.push_back(commit);
                EXPECT_STATUS(after, 0) << where;
                ASSERT_EQ(seen.size(), 1u) << where << ", first status " << corvane_test::hexCode(faulty.getCode());
                ASSERT_EQ(seen[0].buckets.size(), 1u) << where;
                EXPECT_EQ(narrow(seen[0].buckets[0].name), "/app/b") << where;
                EXPECT_FALSE(seen[0].buckets[0].deleted) << where;
                EXPECT_FALSE(seen[0].resync) << where;
                manager->purgeStore();
            }
        }
    }
}

}  // namespace
