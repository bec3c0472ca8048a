// corvane watch [BUCKET] [--subtree] [--json] [--once]: one line per bucket
// that a commit of any process puts or deletes, as the commits happen:
//   TIME<TAB>GENERATION<TAB>put|delete<TAB>NAME
// (TIME in UTC with milliseconds, when the change was seen), or with --json
// one object per line: {"time":..., "generation":..., "change":..., "name":...,
// "resync":...}. Runs until interrupted; --once exits 0 after the first
// commit that touched the names.
#include <sys/time.h>

#include <ctime>
#include <iostream>

#include "Commands.h"
#include "JsonPath.h"
#include "RegistrySession.h"
#include "RegistryValues.h"
#include "TextCodec.h"
#include "ToolError.h"

namespace corvane_tool {

namespace {

using zemlo::corvane::IBucketSubscription;
using zemlo::dovel::StatusChain;

std::string timeNow() {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    struct tm parts;
    ::gmtime_r(&now.tv_sec, &parts);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof(text) - length, ".%03dZ", static_cast<int>(now.tv_usec / 1000));
    return text;
}

void printCommit(const IBucketSubscription::Commit& commit, bool json) {
    const std::string time = timeNow();
    for (const IBucketSubscription::BucketChange& change : commit.buckets) {
        const std::u16string name = fromWStr(change.name);
        const char* what = change.deleted ? "delete" : "put";
        if (json) {
            Json line = {{"time", time},
                         {"generation", commit.generation},
                         {"change", what},
                         {"name", utf16ToUtf8(name)},
                         {"resync", commit.resync}};
            std::cout << line.dump() << '\n';
        } else {
            std::cout << time << '\t' << commit.generation << '\t' << what << '\t' << displayUnits(name) << '\n';
        }
    }
    // A reader on a pipe sees each commit as it comes.
    std::cout.flush();
}

}  // namespace

int runWatch(const ToolArguments& arguments) {
    const std::u16string name = bucketArgument(arguments.bucket);
    RegistrySession session(arguments.store);
    StatusChain status;
    zemlo::dovel::SmartPtr<IBucketSubscription> subscription =
        session.manager().subscribe(toWStr(name), arguments.subtree, status);
    if (status.isFatal() || subscription.isNull())
        throw registryFailure(status, "watching " + quoteUnits(name));
    for (;;) {
        IBucketSubscription::Commit commit;
        while (subscription->next(commit, status)) {
            printCommit(commit, arguments.json);
            if (arguments.once) return 0;
        }
        if (status.isFatal()) throw registryFailure(status, "reading the commits");
        subscription->wait(-1, status);
        if (status.isFatal()) throw registryFailure(status, "waiting for a commit");
    }
}

}  // namespace corvane_tool
