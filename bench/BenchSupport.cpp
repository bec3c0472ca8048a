/*
 * Gives the benchmarks their scratch folders, bucket names, configuration file, raw file access
 * and memory readings. Folder paths start from rootFolder, and freshFolder builds on it to give
 * eachInFreshFolder an empty folder per iteration. System call failures go through check, which
 * throws; eachInFreshFolder catches exceptions and marks the benchmark as failed.
 */
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Benchmarks.h"

namespace bench {

namespace fs = std::filesystem;

// Reads errno when it throws, so call it right after the system call it judges.
void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string rootFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to /tmp, so the root is an absolute path.
    std::string root = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    if (root.back() != '/') root += '/';
    return root;
}

std::string freshFolder(const std::string& tag) {
    // Shared by all tags, so no two calls in one process get the same name; removeTree clears what
    // an earlier process left under it.
    static int counter = 0;
    const std::string path = rootFolder() + "bench-" + tag + "-" + std::to_string(++counter) + "/";
    removeTree(path);
    fs::create_directories(path);
    return path;
}

void removeTree(const std::string& path) {
    // The error_code overload reports failure without throwing, so a missing folder is fine here.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

bool eachInFreshFolder(benchmark::State& state, const std::string& tag,
                       const std::function<void(const std::string& folder)>& iteration) {
    try {
        for (auto _ : state) {
            state.PauseTiming();
            const std::string folder = freshFolder(tag);
            iteration(folder);
            removeTree(folder);
            state.ResumeTiming();
        }
    } catch (const std::exception& e) {
        failBenchmark(state, e.what());
        return false;
    }
    return true;
}

void copyTree(const std::string& from, const std::string& to) {
    // fs::copy without an overwrite option fails on existing files, so the target goes first.
    removeTree(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

std::string bucketName(int index) {
    char name[64];
    // Integer division picks the group: 712 / 100 gives g007. Zero padding keeps text order equal
    // to index order.
    std::snprintf(name, sizeof name, "/bench/g%03d/b%05d", index / kBucketsPerGroup, index);
    return name;
}

void writeCorvaneOptions(int32_t readCacheKB, int32_t diskLimitKB) {
    const std::string store = rootFolder() + "Corvane";
    const std::string config = store + "/config";
    fs::create_directories(config);
    // Set explicitly because create_directories applies the umask and leaves existing folders'
    // modes alone.
    check(::chmod(store.c_str(), 0700) == 0, "chmod " + store);
    check(::chmod(config.c_str(), 0700) == 0, "chmod " + config);
    const std::string file = config + "/Corvane.ini";
    {
        std::ofstream out(file, std::ios::trunc);
        out << "[Corvane]\n"
            << "MemoryCacheSizeLimitKB=" << readCacheKB << "\n"
            << "DiskMaxRegistryFileSizeKB=" << diskLimitKB << "\n";
        check(static_cast<bool>(out), "write " + file);
    }
    check(::chmod(file.c_str(), 0600) == 0, "chmod " + file);
}

std::vector<uint8_t> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "open " + path);
    struct stat info;
    check(::fstat(fd, &info) == 0, "stat " + path);
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // read may return fewer bytes than asked, so it repeats until the size from fstat is reached;
    // an empty file skips the loop.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            check(false, "read " + path);
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return bytes;
}

void syncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0, "open " + path);
    // Kept in a variable so that the descriptor is closed before check can throw.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    check(ok, "fsync " + path);
}

namespace {

int64_t statusField(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        // The field includes its colon; atoll skips the blanks after it and stops at the unit, so
        // "VmRSS:   5120 kB" gives 5120.
        if (line.compare(0, length, field) == 0) return std::atoll(line.c_str() + length);
    }
    return 0;
}

}  // namespace

int64_t peakResidentKB() { return statusField("VmHWM:"); }
int64_t residentKB() { return statusField("VmRSS:"); }

}  // namespace bench
