// Child processes for the tests that run several processes on one store.
//
// Header-only. A child runs a function and exits with its result, without
// returning into the test framework.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace corvane_test {

// Runs `body` in a child process; its result is the child's exit code.
inline pid_t spawn(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // A child left behind by a failed test must not outlive it for long.
        ::alarm(60);
        ::_exit(body());
    }
    return child;
}

// The child's exit code, or 128 + the signal that ended it.
inline int waitFor(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace corvane_test
