// Child processes for the tests that run several processes on one store.
//
// Header-only. A child runs a function and exits with its result, without
// returning into the test framework.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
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

// The second user of the tests that need another user id, and the exit code
// of a child that could not become it.
constexpr uid_t kOtherUser = 65534;
constexpr int kNotTheOtherUser = 10;

// Whether the tests run as root, as giving a file away or becoming another
// user needs.
inline bool runningAsRoot() { return ::geteuid() == 0; }

// Runs `body` in a child process, as spawn does, as the second user with
// `group` as its only group (needs root).
inline pid_t spawnAsOtherUser(gid_t group, const std::function<int()>& body) {
    return spawn([group, &body] {
        if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(kOtherUser) != 0) return kNotTheOtherUser;
        return body();
    });
}

// Whether `child` ends within `seconds`; when it does not, it is killed. The
// child is left to be reaped either way. A guard against a hang, not a
// measure of speed.
inline bool endsWithin(pid_t child, int seconds) {
    for (int waited = 0; waited < seconds * 100; ++waited) {
        siginfo_t info = {};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            return true;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    return false;
}

// The child's exit code as waitFor gives it, or -1 when it has not ended
// within `seconds` (it is then killed and reaped).
inline int exitWithin(pid_t child, int seconds) {
    const bool ended = endsWithin(child, seconds);
    const int code = waitFor(child);
    return ended ? code : -1;
}

// A pipe on which a child tells the parent that it reached a point.
class Signal {
public:
    Signal() { (void)!::pipe(fds_); }
    ~Signal() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void raise() { (void)!::write(fds_[1], "x", 1); }
    // Waits until `child` raises the signal (true) or ends (false; the child
    // is then reaped).
    bool raisedBy(pid_t child) {
        for (;;) {
            struct pollfd ready = {fds_[0], POLLIN, 0};
            if (::poll(&ready, 1, 10) == 1) return wait();
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) return false;
        }
    }
    bool wait() {
        char c;
        return ::read(fds_[0], &c, 1) == 1;
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace corvane_test
