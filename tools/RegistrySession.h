// RegistrySession: the library object and one bucket manager for the store
// folder a command works on. Changes go through a WriteTransaction.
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

}  // namespace corvane_tool
