// The SHA-256 block functions of the x86 SHA extensions. Only this file is
// compiled for those instructions; sha256BlocksAccelerated() hands them out
// only when the processor reports them, so the library still runs on x86
// processors without them.
#include "Sha256Blocks.h"

#ifdef CORVANE_SHA256_X86

#include <immintrin.h>

#define CORVANE_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define CORVANE_SHA_INLINE CORVANE_SHA_TARGET __attribute__((always_inline)) inline

namespace zemlo {
namespace corvane {

namespace {

// One message's state as the instructions want it: one register holds
// A B E F, the other C D G H (most significant lane first), with the message
// schedule of the block under way. The message words need no byte swap: the
// digest reads them little-endian, which is what a plain load does on x86.
struct Lane {
    __m128i abef;
    __m128i cdgh;
    __m128i abefBefore;
    __m128i cdghBefore;
    // w[j] holds message words 4i..4i+3 of the group i with i % 4 == j.
    __m128i w[4];
};

CORVANE_SHA_INLINE void loadState(Lane& lane, const uint32_t* state) {
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    lane.abef = _mm_alignr_epi8(cdab, efgh, 8);
    lane.cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
}

CORVANE_SHA_INLINE void storeState(const Lane& lane, uint32_t* state) {
    const __m128i feba = _mm_shuffle_epi32(lane.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(lane.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

CORVANE_SHA_INLINE void beginBlock(Lane& lane, const uint8_t* block) {
    lane.abefBefore = lane.abef;
    lane.cdghBefore = lane.cdgh;
    for (int j = 0; j < 4; ++j) lane.w[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * j));
}

// Group i of the sixteen groups of four rounds, in two halves: two rounds,
// then two more and the schedule. Group i also extends the schedule: it
// finishes the words of group i + 1 (from the partial sums of group i - 3)
// and starts those of group i + 3 (from group i - 1). Called with constant i
// from unrolled loops, so that w stays in registers.
CORVANE_SHA_INLINE __m128i firstRounds(Lane& lane, int i) {
    const __m128i* const constants = reinterpret_cast<const __m128i*>(kSha256RoundConstants);
    const __m128i words = _mm_add_epi32(lane.w[i & 3], _mm_loadu_si128(constants + i));
    lane.cdgh = _mm_sha256rnds2_epu32(lane.cdgh, lane.abef, words);
    return words;
}

CORVANE_SHA_INLINE void secondRounds(Lane& lane, int i, __m128i words) {
    const __m128i current = lane.w[i & 3];
    lane.abef = _mm_sha256rnds2_epu32(lane.abef, lane.cdgh, _mm_shuffle_epi32(words, 0x0E));
    if (i >= 3 && i < 15) {
        __m128i& next = lane.w[(i + 1) & 3];
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, lane.w[(i - 1) & 3], 4));
        next = _mm_sha256msg2_epu32(next, current);
    }
    if (i >= 1 && i < 13) lane.w[(i - 1) & 3] = _mm_sha256msg1_epu32(lane.w[(i - 1) & 3], current);
}

CORVANE_SHA_INLINE void roundGroup(Lane& lane, int i) { secondRounds(lane, i, firstRounds(lane, i)); }

CORVANE_SHA_INLINE void endBlock(Lane& lane) {
    lane.abef = _mm_add_epi32(lane.abef, lane.abefBefore);
    lane.cdgh = _mm_add_epi32(lane.cdgh, lane.cdghBefore);
}

}  // namespace

CORVANE_SHA_TARGET void sha256BlocksX86(uint32_t* state, const uint8_t* blocks, std::size_t count) noexcept {
    Lane lane;
    loadState(lane, state);
    for (; count != 0; --count, blocks += 64) {
        beginBlock(lane, blocks);
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) roundGroup(lane, i);
        endBlock(lane);
    }
    storeState(lane, state);
}

// Each half group of one message waits for the one before it; the two
// messages' halves alternate, so that one runs while the other waits
// (interleaving whole groups leaves most of that wait in place).
CORVANE_SHA_TARGET void sha256PairBlocksX86(uint32_t* stateA, const uint8_t* blocksA, uint32_t* stateB,
                                            const uint8_t* blocksB, std::size_t count) noexcept {
    Lane a;
    Lane b;
    loadState(a, stateA);
    loadState(b, stateB);
    for (; count != 0; --count, blocksA += 64, blocksB += 64) {
        beginBlock(a, blocksA);
        beginBlock(b, blocksB);
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            const __m128i wordsA = firstRounds(a, i);
            const __m128i wordsB = firstRounds(b, i);
            secondRounds(a, i, wordsA);
            secondRounds(b, i, wordsB);
        }
        endBlock(a);
        endBlock(b);
    }
    storeState(a, stateA);
    storeState(b, stateB);
}

}  // namespace corvane
}  // namespace zemlo

#endif
