// Sha256Pair: the digests of two independent messages, hashed together by a
// pair block function so that the rounds of one fill the waits of the other.
// Each digest is bit-identical to Digest::Hasher's over the same bytes.
//
// Thread safety: touches only its arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Digest.h"
#include "Sha256Blocks.h"

namespace zemlo {
namespace corvane {

// Stores the digest of the `lengthA` bytes at `a` in `digestA` and that of
// the `lengthB` bytes at `b` in `digestB` (reference counts untouched), with
// the fastest functions this processor runs. Requires: each pointer valid
// for its length (may be null for length 0).
void sha256DigestPair(const uint8_t* a, std::size_t lengthA, const uint8_t* b, std::size_t lengthB,
                      Digest& digestA, Digest& digestB) noexcept;

// The same through `pair` for the blocks both messages still have and
// `single` for the rest of the longer one (tests compare the functions).
// Requires: both run on this processor and compute the same compression.
void sha256DigestPair(Sha256PairBlockFunction pair, Digest::Hasher::BlockFunction single, const uint8_t* a,
                      std::size_t lengthA, const uint8_t* b, std::size_t lengthB, Digest& digestA,
                      Digest& digestB) noexcept;

}  // namespace corvane
}  // namespace zemlo
