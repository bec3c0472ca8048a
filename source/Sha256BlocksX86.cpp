// The SHA-256 block function of the x86 SHA extensions. Only this file is
// compiled for those instructions; sha256BlocksAccelerated() hands it out
// only when the processor reports them, so the library still runs on x86
// processors without them.
#include "Sha256Blocks.h"

#ifdef CORVANE_SHA256_X86

#include <immintrin.h>

namespace zemlo {
namespace corvane {

// The state words are kept as the instructions want them: one register
// holds A B E F, the other C D G H (most significant lane first). The
// message words need no byte swap: the digest reads them little-endian,
// which is what a plain load does on x86.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256BlocksX86(uint32_t* state, const uint8_t* blocks,
                                                                 std::size_t count) noexcept {
    const __m128i* const constants = reinterpret_cast<const __m128i*>(kSha256RoundConstants);

    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count != 0; --count, blocks += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;

        // Sixteen groups of four rounds. w[j] holds message words 4i..4i+3
        // of the group i with i % 4 == j. Group i also extends the schedule:
        // it finishes the words of group i + 1 (from the partial sums of
        // group i - 3) and starts those of group i + 3 (from group i - 1).
        // Unrolled also at -O2: with constant indices w stays in registers.
        __m128i w[4];
        for (int j = 0; j < 4; ++j) w[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * j));
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            const __m128i current = w[i & 3];
            const __m128i words = _mm_add_epi32(current, _mm_loadu_si128(constants + i));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(words, 0x0E));
            if (i >= 3 && i < 15) {
                __m128i& next = w[(i + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, w[(i - 1) & 3], 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            if (i >= 1 && i < 13) w[(i - 1) & 3] = _mm_sha256msg1_epu32(w[(i - 1) & 3], current);
        }

        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace corvane
}  // namespace zemlo

#endif
