// The library allocator.
//
// Every registry object and every buffer that crosses the library boundary is
// allocated and freed here, so that memory always returns to the heap it came
// from. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <new>

namespace zemlo {
namespace dovel {

// malloc(size); throws std::bad_alloc when the heap cannot supply it.
void* dllAlloc(std::size_t size);
// malloc(size); returns null when the heap cannot supply it.
void* dllAllocNoThrow(std::size_t size) noexcept;
// realloc(ptr, size); throws std::bad_alloc on failure unless size is 0.
void* dllRealloc(void* ptr, std::size_t size);
// free(ptr); null is ignored.
void dllFree(void* ptr) noexcept;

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
