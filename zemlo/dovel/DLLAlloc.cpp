/*
 * Wraps the C heap so that failures become exceptions, except in the no-throw variant; the array
 * forms check the byte count before delegating.
 */
#include "zemlo/dovel/DLLAlloc.h"

#include <cstdlib>

namespace zemlo {
namespace dovel {

namespace {

// Allocation failures carry the library's own text; callers catch them as
// std::bad_alloc.
class AllocationFailure : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace

void* dllAlloc(std::size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) throw AllocationFailure();
    return p;
}

void* dllAllocNoThrow(std::size_t size) noexcept { return std::malloc(size); }

void* dllRealloc(void* ptr, std::size_t size) {
    void* p = std::realloc(ptr, size);
    // With size 0 a null result can mean the block was freed. On a real failure the old block
    // stays valid and still belongs to the caller.
    if (p == nullptr && size != 0) throw AllocationFailure();
    return p;
}

void dllFree(void* ptr) noexcept { std::free(ptr); }

void* dllAllocArray(uint64_t count, std::size_t elementSize) {
    std::size_t bytes = 0;
    // With a 32-bit size_t, 2^30 elements of 4 bytes would wrap to 0 bytes.
    if (!arrayBytes(count, elementSize, bytes)) throw AllocationFailure();
    return dllAlloc(bytes);
}

void* dllReallocArray(void* ptr, uint64_t count, std::size_t elementSize) {
    std::size_t bytes = 0;
    if (!arrayBytes(count, elementSize, bytes)) throw AllocationFailure();
    return dllRealloc(ptr, bytes);
}

}  // namespace dovel
}  // namespace zemlo
