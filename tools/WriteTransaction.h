// WriteTransaction: one change of the registry under its lock, committed in
// one step or not at all.
//
// The constructor takes the registry lock (waiting for another process or
// thread that holds it, unless told not to) and opens a transaction; commit()
// stores the collected puts and deletes. Leaving without commit() drops
// them: the destructor unlocks, which discards everything not committed.
// Every failure is thrown as a ToolError (registry failure, exit 3).
//
// Single-threaded use: one transaction per command.
#pragma once

#include "RegistrySession.h"

namespace corvane_tool {

class WriteTransaction {
public:
    // `wait` false: a lock held elsewhere is a ToolError (exit 3) at once.
    WriteTransaction(zemlo::corvane::IBucketManager& manager, bool wait);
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
