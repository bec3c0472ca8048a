// RegistrySession: the library object and one bucket manager for the store
// folder a command works on; WriteTransaction: one locked, committed change.
//
// Opening a store recovers and compacts it, so commands that must not touch
// the files (check, digest) never create a session. Every failure is thrown
// as a ToolError (registry failure, exit 3; a missing bucket, exit 1).
//
// Single-threaded use: one session per command.
#pragma once

#include <string>

#include "Corvane.h"

namespace corvane_tool {

class RegistrySession {
public:
    using BucketPtr = zemlo::dovel::SmartPtr<zemlo::corvane::IBucket>;

    // Opens the store at `storeFolder`, or the default store folder when it
    // is empty.
    explicit RegistrySession(const std::string& storeFolder);
    RegistrySession(const RegistrySession&) = delete;
    RegistrySession& operator=(const RegistrySession&) = delete;

    zemlo::corvane::IBucketManager& manager() { return *manager_; }

    // A copy of the committed bucket, or null when there is none.
    BucketPtr findBucket(const zemlo::dovel::WStr& name);
    // As findBucket, but a missing bucket is a ToolError with exit code 1.
    BucketPtr requireBucket(const zemlo::dovel::WStr& name);

private:
    zemlo::dovel::SmartPtr<zemlo::corvane::ICorvane> library_;
    zemlo::dovel::SmartPtr<zemlo::corvane::IBucketManager> manager_;
};

// Takes the registry lock and opens a transaction; commit() stores the
// changes. Leaving without commit() drops them: the destructor unlocks.
class WriteTransaction {
public:
    explicit WriteTransaction(zemlo::corvane::IBucketManager& manager);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    const zemlo::dovel::Guid& owner() const { return owner_; }
    // Puts `bucket` in `mode`; a failure is thrown. Returns what putBucket
    // returned (false: nothing changed).
    bool put(RegistrySession::BucketPtr& bucket, zemlo::corvane::IBucket::BucketPutMode mode);
    // Commits; a failed store commit is thrown.
    void commit();

private:
    zemlo::corvane::IBucketManager& manager_;
    zemlo::dovel::Guid owner_;
    bool locked_ = false;
};

}  // namespace corvane_tool
