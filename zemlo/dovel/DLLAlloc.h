// The library allocator.
//
// Every registry object and every buffer that crosses the library boundary is
// allocated and freed here, so that memory always returns to the heap it came
// from. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "zemlo/dovel/Export.h"

namespace zemlo {
namespace dovel {

// malloc(size); throws std::bad_alloc when the heap cannot supply it.
CORVANE_EXPORT void* dllAlloc(std::size_t size);
// malloc(size); returns null when the heap cannot supply it.
CORVANE_EXPORT void* dllAllocNoThrow(std::size_t size) noexcept;
// realloc(ptr, size); throws std::bad_alloc on failure unless size is 0.
CORVANE_EXPORT void* dllRealloc(void* ptr, std::size_t size);
// free(ptr); null is ignored.
CORVANE_EXPORT void dllFree(void* ptr) noexcept;

// The bytes of `count` elements of `elementSize` bytes each in `bytes`, or
// false (and `bytes` unchanged) when the product does not fit size_t, as
// for large counts on a 32-bit host.
constexpr bool arrayBytes(uint64_t count, std::size_t elementSize, std::size_t& bytes) noexcept {
    if (elementSize != 0 && count > SIZE_MAX / elementSize) return false;
    bytes = static_cast<std::size_t>(count) * elementSize;
    return true;
}
// dllAlloc and dllRealloc for `count` elements of `elementSize` bytes; a
// size beyond size_t throws std::bad_alloc, as a heap that cannot supply it.
CORVANE_EXPORT void* dllAllocArray(uint64_t count, std::size_t elementSize);
CORVANE_EXPORT void* dllReallocArray(void* ptr, uint64_t count, std::size_t elementSize);

// A base without data whose objects are created and freed through the
// library allocator.
class DLLAlloced {
public:
    static void* operator new(std::size_t size) { return dllAlloc(size); }
    static void* operator new[](std::size_t size) { return dllAlloc(size); }
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return dllAllocNoThrow(size); }
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* ptr) noexcept { dllFree(ptr); }
    static void operator delete[](void* ptr) noexcept { dllFree(ptr); }
    static void operator delete(void* ptr, const std::nothrow_t&) noexcept { dllFree(ptr); }
    static void operator delete(void*, void*) noexcept {}
};

}  // namespace dovel
}  // namespace zemlo
