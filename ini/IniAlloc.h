// The allocator of the INI reader: malloc, calloc, realloc and free.
//
// Every allocation of the reader goes through these functions, so that
// tests can make allocations fail and check that exhausted memory is
// reported as kIniOutOfMemory and leaves a handle as it was. The failure
// countdown is an atomic process-wide setting; it is meant for tests only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zemlo {
namespace dovel {

void* iniMalloc(size_t size);
void* iniCalloc(size_t count, size_t size);
// Like realloc: on failure the old block stays allocated and null is returned.
void* iniRealloc(void* block, size_t size);
void iniFree(void* block);

// Lets the next `count` allocations succeed and fails every one after that;
// a negative count (the default) never fails. Returns the number of
// allocations made since the previous call.
int32_t iniSetAllocationFailureAfter(int32_t count);

}  // namespace dovel
}  // namespace zemlo
