// A lock-free 32-bit integer.
//
// Every access is atomic and sequentially consistent, so a value stored by one
// thread is seen by every other. Safe to use from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace zemlo {
namespace dovel {
namespace osdep {

class AtomicInt {
public:
    explicit AtomicInt(int32_t value = 0) noexcept : value_(value) {}
    AtomicInt(const AtomicInt&) = delete;
    AtomicInt& operator=(const AtomicInt&) = delete;

    void set(int32_t value) noexcept { value_.store(value, std::memory_order_seq_cst); }
    int32_t get() const noexcept { return value_.load(std::memory_order_seq_cst); }
    bool equals(int32_t value) const noexcept { return get() == value; }

    // Replaces the value with `replacement` when it equals `expected`.
    // Returns the value found.
    int32_t compareExchange(int32_t expected, int32_t replacement) noexcept {
        value_.compare_exchange_strong(expected, replacement, std::memory_order_seq_cst);
        return expected;
    }

    // Both return the new value.
    int32_t increment() noexcept { return add(1); }
    int32_t decrement() noexcept { return add(-1); }

private:
    // Compare-and-swap loop; wraps around like the target's 32-bit registers.
    int32_t add(int32_t delta) noexcept {
        int32_t old = get();
        for (;;) {
            int32_t next = static_cast<int32_t>(static_cast<uint32_t>(old) + static_cast<uint32_t>(delta));
            int32_t found = compareExchange(old, next);
            if (found == old) return next;
            old = found;
        }
    }

    std::atomic<int32_t> value_;
};

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
