#include "zemlo/dovel/DLLAlloc.h"

#include <cstdlib>

namespace zemlo {
namespace dovel {

void* dllAlloc(std::size_t size) {
    void* p = std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* dllAllocNoThrow(std::size_t size) noexcept { return std::malloc(size); }

void* dllRealloc(void* ptr, std::size_t size) {
    void* p = std::realloc(ptr, size);
    if (p == nullptr && size != 0) throw std::bad_alloc();
    return p;
}

void dllFree(void* ptr) noexcept { std::free(ptr); }

}  // namespace dovel
}  // namespace zemlo
