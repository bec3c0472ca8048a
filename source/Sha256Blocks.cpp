/*
 * Chooses at run time between the scalar SHA-256 block functions and those using the x86 SHA
 * extensions. The processor is queried once, in the single-block choice; the pair choice rests on
 * that answer, and the two fastest choices turn a null accelerated function into the scalar one.
 */
#include "Sha256Blocks.h"

#ifdef CORVANE_SHA256_X86
#include <cpuid.h>
#endif

namespace zemlo {
namespace corvane {

namespace {

#ifdef CORVANE_SHA256_X86
// Feature bits: leaf 1 reports SSSE3 and SSE4.1 in ECX, leaf 7 (subleaf 0)
// the SHA extensions in EBX.
constexpr unsigned k_Leaf1EcxSsse3 = 1u << 9;
constexpr unsigned k_Leaf1EcxSse41 = 1u << 19;
constexpr unsigned k_Leaf7EbxSha = 1u << 29;

// The __get_cpuid forms return 0 when the processor lacks the leaf.
bool processorHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    // The x86 functions are compiled for SSSE3 and SSE4.1 as well as SHA, so a processor lacking
    // one of the three must be refused; running them there would raise an illegal-instruction
    // fault.
    if ((ecx & k_Leaf1EcxSsse3) == 0 || (ecx & k_Leaf1EcxSse41) == 0) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & k_Leaf7EbxSha) != 0;
}
#endif

}  // namespace

Digest::Hasher::BlockFunction sha256BlocksAccelerated() noexcept {
#ifdef CORVANE_SHA256_X86
    static const bool present = processorHasShaExtensions();
    if (present) return &sha256BlocksX86;
#endif
    return nullptr;
}

Sha256PairBlockFunction sha256PairBlocksAccelerated() noexcept {
#ifdef CORVANE_SHA256_X86
    // The pair function is compiled for the same instruction sets as the single one, so one test
    // covers both.
    if (sha256BlocksAccelerated() != nullptr) return &sha256PairBlocksX86;
#endif
    return nullptr;
}

Sha256PairBlockFunction sha256PairBlocksFastest() noexcept {
    static const Sha256PairBlockFunction chosen = [] {
        const Sha256PairBlockFunction accelerated = sha256PairBlocksAccelerated();
        return accelerated != nullptr ? accelerated : &sha256PairBlocksScalar;
    }();
    return chosen;
}

Digest::Hasher::BlockFunction sha256BlocksFastest() noexcept {
    static const Digest::Hasher::BlockFunction chosen = [] {
        const Digest::Hasher::BlockFunction accelerated = sha256BlocksAccelerated();
        return accelerated != nullptr ? accelerated : &sha256BlocksScalar;
    }();
    return chosen;
}

}  // namespace corvane
}  // namespace zemlo
