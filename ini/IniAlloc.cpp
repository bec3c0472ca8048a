/*
 * Puts a countdown in front of the C allocator so that requests can be refused on demand.
 * Allocating and resizing pass one shared check, which counts refused requests too; freeing
 * bypasses it.
 */
#include "ini/IniAlloc.h"

#include <atomic>
#include <cstdlib>

namespace zemlo {
namespace dovel {
namespace {

std::atomic<int32_t> g_AllocationsLeft{-1};
std::atomic<int32_t> g_AllocationsMade{0};

bool allocationAllowed() {
    g_AllocationsMade.fetch_add(1, std::memory_order_relaxed);
    int32_t left = g_AllocationsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return false;
        // A failed exchange reloads `left`, so the loop tests for 0 again and two threads cannot
        // both take the last allowed request.
        if (g_AllocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
    }
    return true;
}

}  // namespace

void* iniMalloc(size_t size) { return allocationAllowed() ? std::malloc(size) : nullptr; }

void* iniCalloc(size_t count, size_t size) { return allocationAllowed() ? std::calloc(count, size) : nullptr; }

void* iniRealloc(void* block, size_t size) { return allocationAllowed() ? std::realloc(block, size) : nullptr; }

void iniFree(void* block) { std::free(block); }

int32_t iniSetAllocationFailureAfter(int32_t count) {
    g_AllocationsLeft.store(count < 0 ? -1 : count, std::memory_order_relaxed);
    return g_AllocationsMade.exchange(0, std::memory_order_relaxed);
}

}  // namespace dovel
}  // namespace zemlo
