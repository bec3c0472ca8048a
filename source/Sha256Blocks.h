// Sha256Blocks: the block functions behind Digest::Hasher, and the run-time
// choice between them.
//
// A block function runs the SHA-256 compression over a number of whole
// 64-byte blocks, each read as sixteen 32-bit words least significant byte
// first (the digest's byte convention). The portable function runs on every
// processor; the x86 one uses the SHA extensions and exists only in x86
// builds. All of them give bit-identical states for the same input.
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

// The portable block function.
void sha256BlocksScalar(uint32_t* state, const uint8_t* blocks, std::size_t count) noexcept;

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CORVANE_SHA256_X86 1
// The block function of the x86 SHA extensions.
// Requires: the processor has SHA, SSSE3 and SSE4.1 (see sha256BlocksAccelerated).
void sha256BlocksX86(uint32_t* state, const uint8_t* blocks, std::size_t count) noexcept;
#endif

// The block function of this processor's SHA instructions, or null when it
// has none or this build has no such function for its processor family.
Digest::Hasher::BlockFunction sha256BlocksAccelerated() noexcept;

// The accelerated block function when there is one, otherwise the scalar one.
Digest::Hasher::BlockFunction sha256BlocksFastest() noexcept;

}  // namespace corvane
}  // namespace zemlo
