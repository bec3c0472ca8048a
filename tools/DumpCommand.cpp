// corvane dump: the text dump of every bucket below "/", in the order and
// form the start-up diagnostic writes to its comparison file.
#include <cstdio>

#include "Bucket.h"
#include "Commands.h"
#include "RegistrySession.h"
#include "ToolError.h"

namespace corvane_tool {

using namespace zemlo::corvane;
using zemlo::dovel::AStr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

// Collects the whole hierarchy before printing any of it, so a failure while reading it throws
// with nothing yet written to standard output.
int runDump(const ToolArguments& arguments) {
    RegistrySession session(arguments.store);
    StatusChain status;
    IBucketManager::CasePtr buckets = session.manager().createCase(status);
    if (buckets.isNull() || status.isFatal()) throw registryFailure(status, "creating a collection");
    // A false result and a fatal status each count as failure.
    if (!session.manager().getBucketHierarchy(WStr(L"/"), buckets, status) || status.isFatal())
        throw registryFailure(status, "reading the hierarchy below \"/\"");
    int32_t handle = buckets->allocateIteratorHandle();
    StatusChain walkStatus;
    for (IBucketCase::BucketPtr bucket = buckets->getFirstBucket(handle); !bucket.isNull();
         bucket = buckets->getNextBucket(handle, walkStatus)) {
        const Bucket* dumped = dynamic_cast<const Bucket*>(bucket.get());
        // dumpText is called on the concrete Bucket, not the interface; a bucket of another class
        // is left out of the dump.
        if (dumped == nullptr) continue;
        const AStr text(dumped->dumpText());
        // Written by length, so a zero character in the text does not end the output early.
        std::fwrite(text.c_str(), 1, text.length(), stdout);
    }
    buckets->freeIteratorHandle(handle);
    return 0;
}

}  // namespace corvane_tool
