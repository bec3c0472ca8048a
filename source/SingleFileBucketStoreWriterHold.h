// Holds the store folder's writer lock for the length of a scope.
//
// Used under the store's lock only.
#pragma once

#include "SingleFileBucketStore.h"
#include "StoreLockFile.h"

namespace zemlo {
namespace corvane {

class SingleFileBucketStore::WriterHold {
public:
    enum Taken { kAlreadyHeld };
    // Waits for another process to release the lock. Throws PosixError.
    explicit WriterHold(StoreLockFile& file) : file_(file) { file_.acquire(true); }
    // Takes over one acquire() the caller made.
    WriterHold(StoreLockFile& file, Taken) : file_(file) {}
    ~WriterHold() { file_.release(); }
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;

private:
    StoreLockFile& file_;
};

}  // namespace corvane
}  // namespace zemlo
