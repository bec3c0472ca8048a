// PowerLossModel: a file-system seam that keeps a model of what of one folder
// would survive a power loss, and passes every call on to the seam installed
// before it (the operating system when there is none), so that it can sit on
// top of a fault-injecting seam.
//
// The model holds the contents of each file as of its last successful sync,
// the folder's entries as of the folder's last successful sync, and the entry
// changes (creates, renames, deletes) made since then. Until the folder is
// synced nothing orders those changes on the disk, so a power loss may keep
// any subset of them; a folder sync that fails leaves them so. A power loss
// keeps every file's contents as of its last sync.
//
// The object installs itself for its lifetime and puts back what was
// installed before. Not thread-safe: one thread uses files while it is
// installed. Its own look-ups go to the system directly, never through a seam.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "StoreFolderImage.h"

namespace store_test {

class PowerLossModel : public zemlo::dovel::osdep::FileSystemOps {
public:
    // Up to this many pending entry changes every subset is tried; beyond it
    // a fixed sample of subsets.
    static constexpr std::size_t kAllSubsetsUpTo = 6;

    // Takes the folder as it is now as durable.
    explicit PowerLossModel(const std::string& folder) : folder_(folder) {
        for (const auto& entry : snapshot(folder_)) {
            const uint64_t id = idOfPath(folder_ + entry.first, true);
            durableContent_[id] = entry.second;
            durableEntries_[entry.first] = id;
        }
        struct stat info;
        if (::stat(folder_.c_str(), &info) == 0) folderIno_ = info.st_ino;
        previous_ = zemlo::dovel::osdep::setFileSystemOps(this);
    }
    ~PowerLossModel() override { zemlo::dovel::osdep::setFileSystemOps(previous_); }

    std::size_t pendingEntryChanges() const { return pending_.size(); }

    // After a power loss that keeps none of the pending entry changes: the
    // folder as the disk would show it.
    void applyPowerLoss() const { restore(folder_, imageKeeping(std::vector<bool>(pending_.size(), false))); }

    // Every folder a power loss may leave now, each distinct one once: the
    // durable entries with any subset of the pending entry changes.
    std::vector<Folder> powerLossImages() const {
        const std::size_t n = pending_.size();
        std::vector<std::vector<bool>> subsets;
        if (n <= kAllSubsetsUpTo) {
            for (uint32_t mask = 0; mask < (1u << n); ++mask) {
                std::vector<bool> keep(n);
                for (std::size_t i = 0; i < n; ++i) keep[i] = (mask >> i & 1u) != 0;
                subsets.push_back(keep);
            }
        } else {
            // None, all, every prefix, every change alone and every change
            // left out alone, and a fixed pseudo-random sample.
            for (std::size_t i = 0; i <= n; ++i) {
                std::vector<bool> prefix(n, false), single(n, false), allBut(n, true);
                for (std::size_t j = 0; j < i; ++j) prefix[j] = true;
                subsets.push_back(prefix);
                if (i < n) {
                    single[i] = true;
                    allBut[i] = false;
                    subsets.push_back(single);
                    subsets.push_back(allBut);
                }
            }
            uint32_t seed = 12345;
            for (int sample = 0; sample < 64; ++sample) {
                std::vector<bool> keep(n);
                for (std::size_t i = 0; i < n; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    keep[i] = (seed >> 16 & 1u) != 0;
                }
                subsets.push_back(keep);
            }
        }
        std::set<Folder> images;
        for (const auto& keep : subsets) images.insert(imageKeeping(keep));
        return std::vector<Folder>(images.begin(), images.end());
    }

    int open(const char* path, int flags, mode_t mode) override {
        struct stat before;
        const bool existed = ::stat(path, &before) == 0;
        const int fd = next().open(path, flags, mode);
        struct stat info;
        if (fd >= 0 && !existed && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            inoToId_.erase(info.st_ino);  // a new file, even on a reused inode
            const std::string name = nameInFolder(path);
            if (!name.empty()) pending_.push_back({EntryChange::kCreate, "", name, idOfIno(info.st_ino)});
        }
        return fd;
    }
    int fsync(int fd) override { return noteSync(fd, next().fsync(fd)); }
    int fdatasync(int fd) override { return noteSync(fd, next().fdatasync(fd)); }
    int rename(const char* from, const char* to) override {
        const uint64_t id = idOfPath(from, false);
        const int result = next().rename(from, to);
        const std::string fromName = nameInFolder(from), toName = nameInFolder(to);
        if (result == 0 && id != 0 && !toName.empty()) pending_.push_back({EntryChange::kRename, fromName, toName, id});
        return result;
    }
    int unlink(const char* path) override {
        const uint64_t id = idOfPath(path, false);
        const int result = next().unlink(path);
        const std::string name = nameInFolder(path);
        if (result == 0 && id != 0 && !name.empty()) pending_.push_back({EntryChange::kDelete, name, "", id});
        return result;
    }

    // Everything else passes on unchanged.
    int close(int fd) override { return next().close(fd); }
    ssize_t read(int fd, void* buffer, size_t count) override { return next().read(fd, buffer, count); }
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
        return next().pread(fd, buffer, count, offset);
    }
    ssize_t write(int fd, const void* buffer, size_t count) override { return next().write(fd, buffer, count); }
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
        return next().pwrite(fd, buffer, count, offset);
    }
    off_t lseek(int fd, off_t offset, int whence) override { return next().lseek(fd, offset, whence); }
    int ftruncate(int fd, off_t length) override { return next().ftruncate(fd, length); }
    int fstat(int fd, struct stat* info) override { return next().fstat(fd, info); }
    int stat(const char* path, struct stat* info) override { return next().stat(path, info); }
    int lstat(const char* path, struct stat* info) override { return next().lstat(path, info); }
    int mkdir(const char* path, mode_t mode) override { return next().mkdir(path, mode); }
    int rmdir(const char* path) override { return next().rmdir(path); }
    DirHandle openDir(const char* path) override { return next().openDir(path); }
    const char* readDir(DirHandle dir) override { return next().readDir(dir); }
    int closeDir(DirHandle dir) override { return next().closeDir(dir); }

private:
    // One change of the folder's entries, not yet made durable by a folder
    // sync. `id` is the file the entry names.
    struct EntryChange {
        enum What { kCreate, kRename, kDelete } what;
        std::string from, to;
        uint64_t id;
    };

    FileSystemOps& next() {
        static FileSystemOps posix;
        return previous_ != nullptr ? *previous_ : posix;
    }

    // The folder after the durable entries and the pending changes marked in
    // `keep`, applied in the order they were made, with the contents of each
    // file as of its last sync.
    Folder imageKeeping(const std::vector<bool>& keep) const {
        std::map<std::string, uint64_t> entries = durableEntries_;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (!keep[i]) continue;
            const EntryChange& change = pending_[i];
            if (change.what != EntryChange::kCreate) {
                // The entry the change removes, when it still names that file.
                auto from = entries.find(change.from);
                if (from != entries.end() && from->second == change.id) entries.erase(from);
            }
            if (change.what != EntryChange::kDelete) entries[change.to] = change.id;
        }
        Folder image;
        for (const auto& entry : entries) {
            auto content = durableContent_.find(entry.second);
            image[entry.first] = content == durableContent_.end() ? Bytes() : content->second;
        }
        return image;
    }

    // The name of `path` when it names an entry of the folder, else empty.
    std::string nameInFolder(const std::string& path) const {
        if (path.compare(0, folder_.size(), folder_) != 0) return std::string();
        const std::string name = path.substr(folder_.size());
        return name.find('/') == std::string::npos ? name : std::string();
    }

    // Takes in what a sync of `fd` with `result` made durable.
    int noteSync(int fd, int result) {
        struct stat info;
        if (result != 0 || ::fstat(fd, &info) != 0) return result;
        if (S_ISDIR(info.st_mode)) {
            if (info.st_ino != folderIno_) return result;
            durableEntries_.clear();
            pending_.clear();
            for (const auto& entry : snapshot(folder_))
                durableEntries_[entry.first] = idOfPath(folder_ + entry.first, false);
        } else {
            // The descriptor may be write-only: read the file through another.
            durableContent_[idOfIno(info.st_ino)] = readFile("/proc/self/fd/" + std::to_string(fd));
        }
        return result;
    }

    uint64_t idOfIno(ino_t ino) {
        auto found = inoToId_.find(ino);
        if (found != inoToId_.end()) return found->second;
        const uint64_t id = ++nextId_;
        inoToId_[ino] = id;
        return id;
    }
    uint64_t idOfPath(const std::string& path, bool fresh) {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) return 0;
        if (fresh) inoToId_.erase(info.st_ino);
        return idOfIno(info.st_ino);
    }

    std::string folder_;
    ino_t folderIno_ = 0;
    std::map<ino_t, uint64_t> inoToId_;
    std::map<uint64_t, Bytes> durableContent_;
    std::map<std::string, uint64_t> durableEntries_;
    std::vector<EntryChange> pending_;
    uint64_t nextId_ = 0;
    zemlo::dovel::osdep::FileSystemOps* previous_ = nullptr;
};

}  // namespace store_test
