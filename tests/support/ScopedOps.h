// Installs a FileSystemOps for the length of a scope and puts the default
// operations back when the scope ends.
//
// Not thread-safe: the installed operations are process-wide, so a test
// installs them only while no other thread touches files.
#pragma once

#include "zemlo/dovel/osdep/FileSystemOps.h"

namespace corvane_test {

class ScopedOps {
public:
    explicit ScopedOps(zemlo::dovel::osdep::FileSystemOps* ops) { zemlo::dovel::osdep::setFileSystemOps(ops); }
    ~ScopedOps() { zemlo::dovel::osdep::setFileSystemOps(nullptr); }
    ScopedOps(const ScopedOps&) = delete;
    ScopedOps& operator=(const ScopedOps&) = delete;
};

}  // namespace corvane_test
