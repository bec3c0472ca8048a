// Sha256Blocks: the block functions behind Digest::Hasher, and the run-time
// choice between them.
//
// A block function runs the SHA-256 compression over a number of whole
// 64-byte blocks, each read as sixteen 32-bit words least significant byte
// first (the digest's byte convention). The portable function runs on every
// processor; the x86 one uses the SHA extensions and exists only in x86
// builds. All of them give bit-identical states for the same input. A pair
// block function does the same for two independent messages at once, the
// same number of blocks of each: where the instructions wait on their own
// results, the second message's rounds fill the gaps.
//
// Thread safety: the block functions touch only their arguments; the choice
// is made once, on first use, and is safe from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Digest.h"

namespace zemlo {
namespace corvane {

// The SHA-256 round constants (FIPS 180-2), shared by every block function.
extern const uint32_t kSha256RoundConstants[64];

// Compresses `count` blocks at `blocksA` into `stateA` and `count` blocks at
// `blocksB` into `stateB`, as two calls of a block function would.
using Sha256PairBlockFunction = void (*)(uint32_t* stateA, const uint8_t* blocksA, uint32_t* stateB,
                                         const uint8_t* blocksB, std::size_t count) noexcept;

// The portable block function, and its pair form (one message after the
// other: the portable rounds gain nothing from interleaving).
void sha256BlocksScalar(uint32_t* state, const uint8_t* blocks, std::size_t count) noexcept;
void sha256PairBlocksScalar(uint32_t* stateA, const uint8_t* blocksA, uint32_t* stateB, const uint8_t* blocksB,
                            std::size_t count) noexcept;

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CORVANE_SHA256_X86 1
// The block function of the x86 SHA extensions.
// Requires: the processor has SHA, SSSE3 and SSE4.1 (see sha256BlocksAccelerated).
void sha256BlocksX86(uint32_t* state, const uint8_t* blocks, std::size_t count) noexcept;
void sha256PairBlocksX86(uint32_t* stateA, const uint8_t* blocksA, uint32_t* stateB, const uint8_t* blocksB,
                         std::size_t count) noexcept;
#endif

// The block function of this processor's SHA instructions, or null when it
// has none or this build has no such function for its processor family.
Digest::Hasher::BlockFunction sha256BlocksAccelerated() noexcept;

// The accelerated block function when there is one, otherwise the scalar one.
Digest::Hasher::BlockFunction sha256BlocksFastest() noexcept;

// The same choices for the pair block functions.
Sha256PairBlockFunction sha256PairBlocksAccelerated() noexcept;
Sha256PairBlockFunction sha256PairBlocksFastest() noexcept;

}  // namespace corvane
}  // namespace zemlo
