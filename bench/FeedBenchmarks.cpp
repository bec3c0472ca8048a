// Workload 7: the change feed across processes.
//
// feed-latency: this process commits one bucket; a child process subscribed
// to it waits on the subscription's descriptor and, when next() returns the
// commit, sends the monotonic time back. The latency is that time less the
// time the commit returned (the system's monotonic clock is one for all
// processes). It is often negative: the subscriber is woken when the commit
// is published, before commit() has returned to its caller. The iteration
// time is the latency, 0 when negative; the counters are the median and the
// 99th percentile of the latency itself, and the share of commits the
// subscriber had before commit() returned.
//
// commit-subscribers/N: one-bucket commits while N child processes each
// follow the whole store with a subscription (0 for the same commits without
// any): the writer does not know the subscribers exist.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Benchmarks.h"
#include "CorvaneClient.h"
#include "Workload.h"

namespace bench {

namespace {

using zemlo::corvane::IBucketSubscription;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

int64_t monotonicNanoseconds() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A child process that follows `name` (with its subtree) on `folder`: after
// each commit it saw, it writes the time next() returned to `report` (when
// not -1). Ends when the parent closes `stop`'s write end. Writes "r" to
// `ready` once subscribed.
pid_t follow(const std::string& folder, const WStr& name, int ready, int report, const int (&stopPipe)[2]) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::close(stopPipe[1]);
    const int stop = stopPipe[0];
    int code = 0;
    try {
        CorvaneClient client(folder);
        StatusChain status;
        SmartPtr<IBucketSubscription> subscription = client.manager().subscribe(name, true, status);
        if (!subscription || status.isFatal()) throw std::runtime_error("subscribe");
        (void)!::write(ready, "r", 1);
        struct pollfd fds[2] = {{subscription->descriptor(), POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            ::poll(fds, 2, -1);
            if (fds[1].revents != 0) break;
            IBucketSubscription::Commit commit;
            while (subscription->next(commit, status)) {
                const int64_t seen = monotonicNanoseconds();
                if (report != -1 && ::write(report, &seen, sizeof seen) != static_cast<ssize_t>(sizeof seen))
                    throw std::runtime_error("report");
            }
            if (status.isFatal()) throw std::runtime_error("next");
        }
    } catch (...) {
        code = 1;
    }
    ::_exit(code);
}

struct Followers {
    std::vector<pid_t> children;
    int stop[2] = {-1, -1};

    Followers() { check(::pipe(stop) == 0, "pipe"); }
    // Ends the children; false when one failed.
    bool end() {
        ::close(stop[1]);
        bool ok = true;
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        ::close(stop[0]);
        return ok;
    }
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
    return values[at];
}

void feedLatency(benchmark::State& state) {
    const std::string folder = freshFolder("feed-latency");
    useDefaultCorvaneOptions();
    std::vector<double> latencies;
    bool failed = false;
    {
        CorvaneClient client(folder);
        std::vector<CorvaneClient::BucketPtr> buckets = client.makeBuckets(0, 1, 0);
        client.commit(buckets, 0);
        const WStr name = buckets[0]->getFullName();
        int ready[2], report[2];
        check(::pipe(ready) == 0 && ::pipe(report) == 0, "pipe");
        Followers followers;
        followers.children.push_back(follow(folder, name, ready[1], report[1], followers.stop));
        char c;
        check(::read(ready[0], &c, 1) == 1, "the subscriber did not start");
        int32_t counter = 0;
        for (auto _ : state) {
            client.commit(buckets, ++counter);
            const int64_t committed = monotonicNanoseconds();
            int64_t seen = 0;
            if (::read(report[0], &seen, sizeof seen) != static_cast<ssize_t>(sizeof seen)) {
                failed = true;
                break;
            }
            const double seconds = static_cast<double>(seen - committed) / 1e9;
            state.SetIterationTime(std::max(seconds, 0.0));
            latencies.push_back(seconds * 1e6);
        }
        failed = !followers.end() || failed;
        for (int fd : {ready[0], ready[1], report[0], report[1]}) ::close(fd);
    }
    if (failed) failBenchmark(state, "the subscriber failed");
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    const auto early = std::count_if(latencies.begin(), latencies.end(), [](double us) { return us < 0; });
    state.counters["before_return"] = latencies.empty() ? 0 : static_cast<double>(early) / latencies.size();
    removeTree(folder);
}

void commitWithSubscribers(benchmark::State& state) {
    const int subscribers = static_cast<int>(state.range(0));
    const std::string folder = freshFolder("commit-subscribers");
    useDefaultCorvaneOptions();
    bool failed = false;
    {
        CorvaneClient client(folder);
        std::vector<CorvaneClient::BucketPtr> buckets = client.makeBuckets(0, 1, 0);
        client.commit(buckets, 0);
        int ready[2];
        check(::pipe(ready) == 0, "pipe");
        Followers followers;
        for (int i = 0; i < subscribers; ++i)
            followers.children.push_back(follow(folder, WStr(L"/"), ready[1], -1, followers.stop));
        for (int i = 0; i < subscribers; ++i) {
            char c;
            check(::read(ready[0], &c, 1) == 1, "a subscriber did not start");
        }
        int32_t counter = 0;
        for (auto _ : state) client.commit(buckets, ++counter);
        failed = !followers.end();
        ::close(ready[0]);
        ::close(ready[1]);
    }
    if (failed) failBenchmark(state, "a subscriber failed");
    state.counters["subscribers"] = subscribers;
    removeTree(folder);
}

}  // namespace

void registerFeedBenchmarks() {
    benchmark::RegisterBenchmark("feed-latency/corvane", feedLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("commit-subscribers/corvane", commitWithSubscribers)
        ->Arg(0)
        ->Arg(10)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
