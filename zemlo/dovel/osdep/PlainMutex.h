// PlainMutex: a small non-recursive in-process lock without priority
// inheritance, for the state of one object.
//
// Use it where a lock is held only for a short stretch of computation, never
// across a wait (no I/O, no waiting for another thread's work beyond another
// such short stretch), and taken by the holder once: there a priority-
// inheriting recursive section (CriticalSection) costs a heap record and a
// system-call set-up per object for nothing. The mutex lives inside the
// object (no allocation) and needs no initialisation call.
//
// A thread must not enter a PlainMutex it holds. PlainMutex::Guard enters it
// for the length of a scope and leaves it on every path out. All operations
// are thread-safe.
#pragma once

#include <mutex>

namespace zemlo {
namespace dovel {
namespace osdep {

class PlainMutex {
public:
    PlainMutex() noexcept = default;
    PlainMutex(const PlainMutex&) = delete;
    PlainMutex& operator=(const PlainMutex&) = delete;

    // Throws std::system_error when the system refuses.
    void enter() { mutex_.lock(); }
    // Requires: the calling thread holds the mutex.
    void leave() noexcept { mutex_.unlock(); }

    class Guard {
    public:
        explicit Guard(PlainMutex& mutex) : mutex_(mutex) { mutex_.enter(); }
        ~Guard() { mutex_.leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        PlainMutex& mutex_;
    };

private:
    std::mutex mutex_;
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
