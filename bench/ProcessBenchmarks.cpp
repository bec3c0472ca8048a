// Workload 6: two processes on one store. One-bucket commits alternate
// between this process and a child: every commit takes the registry lock,
// finds the other process's last record, reads just that record into its
// index and commits on top. The time is per commit (two per iteration).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "Benchmarks.h"
#include "CorvaneClient.h"
#include "Workload.h"

namespace bench {

namespace {

using zemlo::dovel::Guid;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

// One locked transaction that sets "counter" of `name` to `counter`.
void commitOne(zemlo::corvane::IBucketManager& manager, const WStr& name, int32_t counter) {
    StatusChain status;
    Guid token;
    manager.lock(token, status);
    manager.beginTransaction(token, status);
    CorvaneClient::BucketPtr bucket = manager.createBucket(name, true, status, true);
    if (bucket) bucket->storeValueAtKey(WStr(L"counter"), counter, status, true);
    if (bucket) manager.putBucket(bucket, zemlo::corvane::IBucket::kMergeOverwrite, token, status);
    manager.commit(token, status);
    const bool failed = status.isFatal() || !bucket;
    manager.unlock(token, status);
    if (failed) throw std::runtime_error("alternating commit failed");
}

void commitAlternating(benchmark::State& state) {
    const std::string folder = freshFolder("alternating");
    useDefaultCorvaneOptions();
    int toChild[2], toParent[2];
    check(::pipe(toChild) == 0 && ::pipe(toParent) == 0, "pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 0;
        try {
            CorvaneClient client(folder);
            char c;
            for (int32_t n = 0; ::read(toChild[0], &c, 1) == 1 && c == 'g'; ++n) {
                commitOne(client.manager(), WStr(L"/alternating/child"), n);
                (void)!::write(toParent[1], "d", 1);
            }
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    bool childFailed = false;
    {
        CorvaneClient client(folder);
        int32_t n = 0;
        for (auto _ : state) {
            commitOne(client.manager(), WStr(L"/alternating/parent"), n++);
            char c = 0;
            if (::write(toChild[1], "g", 1) != 1 || ::read(toParent[0], &c, 1) != 1) {
                childFailed = true;
                break;
            }
        }
    }
    (void)!::write(toChild[1], "q", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
    if (childFailed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failBenchmark(state, "the child process failed");
    state.SetItemsProcessed(state.iterations() * 2);
    removeTree(folder);
}

}  // namespace

void registerProcessBenchmarks() {
    benchmark::RegisterBenchmark("commit-alternating/corvane", commitAlternating)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
