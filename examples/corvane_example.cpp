// A first Corvane client: store a few typed values in one bucket, read them
// back, and see what a failing operation reports.
//
// Build it with the installed package:
//   CMake:      find_package(corvane CONFIG REQUIRED)
//               target_link_libraries(your_program PRIVATE corvane::corvane)
//   pkg-config: c++ -std=c++17 corvane_example.cpp $(pkg-config --cflags --libs corvane)
//
// Run it as `corvane_example [STORE_FOLDER]`; without an argument it uses
// the default store folder. Then look at the result with
// `corvane tree` and `corvane get /example/settings`.
#include <cstdio>

#include "Corvane.h"

using zemlo::corvane::IBucket;
using zemlo::corvane::IBucketManager;
using zemlo::corvane::IBucketValue;
using zemlo::corvane::ICorvane;
using zemlo::dovel::AStr;
using zemlo::dovel::Guid;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

// Every operation reports through a StatusChain: negative codes are
// failures, 0 success, positive codes remarks on a success.
static bool failed(const StatusChain& status, const char* what) {
    if (status.isNotFatal()) return false;
    std::fprintf(stderr, "%s failed: status 0x%08X\n", what, static_cast<unsigned>(status.getCode()));
    return true;
}

int main(int argc, char** argv) {
    StatusChain status;

    // 1. The library object, then a manager for the store folder (an empty
    //    name selects the default store folder).
    SmartPtr<ICorvane> library(zemlo::corvane::publicInterface::GetInterface(1, status));
    if (failed(status, "GetInterface")) return 1;
    const WStr storeFolder = argc > 1 ? WStr(argv[1]) : WStr();
    SmartPtr<IBucketManager> manager = library->initialize(storeFolder, status);
    if (failed(status, "initialize")) return 1;

    // 2. Writers lock the registry and receive an owner token, then open a
    //    transaction with it.
    Guid owner = Guid::null();
    manager->lock(owner, status);
    manager->beginTransaction(owner, status);

    // 3. A bucket with a few typed values and an array. Nothing is stored
    //    yet: the bucket is a private object until it is put and committed.
    const WStr name(L"/example/settings");
    SmartPtr<IBucket> bucket = manager->createBucket(name, true, status, true);
    if (failed(status, "createBucket")) return 1;
    const bool overwrite = true;
    bucket->storeValueAtKey(WStr(L"Name"), WStr(L"pump controller"), status, overwrite);
    bucket->storeValueAtKey(WStr(L"Speed"), static_cast<int32_t>(1450), status, overwrite);
    bucket->storeValueAtKey(WStr(L"Ratio"), 0.75, status, overwrite);
    bucket->storeValueAtKey(WStr(L"Enabled"), true, status, overwrite);
    const int32_t limits[] = {10, 200, 3000};
    bucket->storeValueAtKey(WStr(L"Limits"), limits, 3, status, overwrite);

    // 4. Put it (merged over what is stored; missing parents such as
    //    /example are created) and commit: one atomic, durable step.
    manager->putBucket(bucket, IBucket::kMergeOverwrite, owner, status);
    manager->commit(owner, status);
    const bool writeFailed = failed(status, "storing /example/settings");
    StatusChain unlockStatus;
    manager->unlock(owner, unlockStatus);  // also drops anything not committed
    if (writeFailed) return 1;

    // 5. Readers need no lock: they get a private copy of the committed bucket.
    SmartPtr<IBucket> stored = manager->getBucket(name, status);
    if (failed(status, "getBucket") || !stored) return 1;
    std::printf("%s holds %u values:\n", AStr(stored->getFullName()).c_str(), stored->getNumKeys());
    int32_t handle = stored->allocateIteratorHandle();
    WStr key;
    SmartPtr<IBucketValue> value;
    for (bool more = stored->getFirst(key, value, handle, status); more;
         more = stored->getNext(key, value, handle, status))
        std::printf("  %s = %s\n", AStr(key).c_str(), AStr(value->asString()).c_str());
    stored->freeIteratorHandle(handle);
    // Values are read through strictly typed getters.
    SmartPtr<IBucketValue> speed = stored->getBucketValue(WStr(L"Speed"), status);
    if (speed) std::printf("Speed as int32: %d\n", speed->getInt32Value(status));

    // 6. A failing operation: asking for Speed as the wrong type. The status
    //    then holds the failure, and calls made with it do nothing, so clear
    //    it (or use a fresh one) before going on.
    StatusChain wrong;
    if (speed) speed->getUInt32Value(wrong);
    if (wrong.isFatal())
        std::printf("reading Speed as uint32 fails as expected: status 0x%08X\n",
                    static_cast<unsigned>(wrong.getCode()));
    return 0;
}
