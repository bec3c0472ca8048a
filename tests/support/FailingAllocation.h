// Allocation failures on demand, for the tests of exhausted memory: while
// corvane_test::g_failAllocation counts down, the allocation that brings it
// to 0 throws std::bad_alloc. Only std:: containers and plain new allocate
// through these operators; that is where the registry keeps its state.
//
// Replaces the global operators: include it in exactly one source file of a
// test program.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace corvane_test {
inline std::atomic<int> g_failAllocation{0};
}  // namespace corvane_test

#if defined(__GNUC__) && !defined(__clang__)
// The replacements below pair malloc with free; g++ cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Every form is replaced, so that each allocation and its release meet.
void* operator new(std::size_t size) {
    if (corvane_test::g_failAllocation.load() > 0 && corvane_test::g_failAllocation.fetch_sub(1) == 1)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
