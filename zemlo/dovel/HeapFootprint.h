// What blocks from the library allocator really occupy, for memory figures
// that must match the heap (the caches' byte budgets).
//
// The heap keeps a size word in front of each block and hands out blocks in
// steps of two words, at least four words: a request of n bytes occupies
// n plus one word, rounded up to two words. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace dovel {

// The bytes a block of `requested` bytes occupies in the heap; 0 for none.
constexpr uint32_t heapBlockFootprint(std::size_t requested) noexcept {
    constexpr std::size_t word = sizeof(std::size_t);
    if (requested == 0) return 0;
    const std::size_t rounded = (requested + word + 2 * word - 1) & ~(2 * word - 1);
    const std::size_t block = rounded < 4 * word ? 4 * word : rounded;
    return block > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(block);
}

// The heap bytes of a string's own buffer (capacity plus the terminator);
// 0 for capacity 0, which is nearly always the shared empty terminator.
template <typename Char, typename Other, typename Wide>
uint32_t stringFootprint(const StringBase<Char, Other, Wide>& text) noexcept {
    if (text.capacity() == 0) return 0;
    return heapBlockFootprint((static_cast<std::size_t>(text.capacity()) + 1) * sizeof(Char));
}

}  // namespace dovel
}  // namespace zemlo
