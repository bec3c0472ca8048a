// StepThread: one thread that runs the steps it is given, one at a time.
//
// Tests use it where one and the same thread must act in several steps of a
// test, with the test's own thread acting in between: the holder of a lock
// that another thread then observes. run() returns when the step has ended;
// the thread ends when finish() is called or the object goes, after the step
// that is running.
//
// run() and finish() are called from one thread (the test's).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane_test {

class StepThread {
public:
    StepThread() : thread_([this] { loop(); }) {}
    ~StepThread() { finish(); }
    StepThread(const StepThread&) = delete;
    StepThread& operator=(const StepThread&) = delete;

    // Runs `step` on the thread and waits until it has ended.
    // Requires: finish() has not been called.
    void run(std::function<void()> step) {
        std::unique_lock<std::mutex> lock(mutex_);
        step_ = std::move(step);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !step_; });
    }

    // Ends the thread and waits for it to end; later calls do nothing.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || step_; });
            if (!step_) return;
            const std::function<void()> step = step_;
            lock.unlock();
            step();
            lock.lock();
            step_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> step_;  // the step to run or running; empty when none
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the fields above exist
};

}  // namespace corvane_test
