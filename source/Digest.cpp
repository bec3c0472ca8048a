#include "Digest.h"

#include <cassert>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Sha256Blocks.h"
#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

namespace {

// The initial hash value of SHA-256 (FIPS 180-2).
const uint32_t k_InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The hash of zero bytes, precomputed: default digests are made for every new
// bucket and value. The tests check it against the hasher.
const uint8_t k_EmptyNameDigest[Digest::kSize] = {
    0x08, 0xc5, 0xa5, 0x4e, 0x76, 0x6e, 0x56, 0xa6, 0xf8, 0x43, 0x05, 0x24, 0xd4, 0x6f, 0xb0, 0xfe,
    0xe3, 0x7b, 0x77, 0x57, 0x01, 0xc4, 0x49, 0x95, 0xda, 0xaf, 0x36, 0x64, 0x0e, 0x33, 0xd2, 0x65};

const char k_HexDigits[] = "0123456789abcdef";

// Code units folded and encoded per pass of digestUnits.
constexpr std::size_t k_UnitsPerChunk = 128;

constexpr std::size_t k_BlockBytes = 64;
// The longest name whose UTF-16 bytes, the 0x80 byte and the 8-byte length
// fit two blocks.
constexpr std::size_t k_ShortNameUnits = (2 * k_BlockBytes - 9) / 2;

// A code unit cut to 16 bits, ASCII upper case folded to lower case.
inline uint32_t foldedUnit(uint32_t unit) noexcept {
    const uint32_t u = unit & 0xFFFFu;
    return u - 0x41u < 26u ? u + 0x20u : u;
}

// Writes `count` code units folded and as UTF-16BE, two bytes each, at `out`.
template <typename Unit>
void encodeUnits(const Unit* units, std::size_t count, uint8_t* out) noexcept {
    using Unsigned = std::make_unsigned_t<Unit>;
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(Unit) == 4) {
        // Eight units at a time, the last eight overlapping the eight before
        // when the count is not a multiple: their low 16 bits sign-extended,
        // so that the signed pack keeps them as they are; a unit of 0x8000
        // or more is negative there and no letter.
        const __m128i below = _mm_set1_epi16(0x41);
        const __m128i above = _mm_set1_epi16(0x5A);
        const __m128i caseBit = _mm_set1_epi16(0x20);
        const auto encodeEight = [&](std::size_t at) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at + 4));
            __m128i u = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(low, 16), 16),
                                        _mm_srai_epi32(_mm_slli_epi32(high, 16), 16));
            const __m128i upper =
                _mm_andnot_si128(_mm_or_si128(_mm_cmplt_epi16(u, below), _mm_cmpgt_epi16(u, above)), caseBit);
            u = _mm_add_epi16(u, upper);
            u = _mm_or_si128(_mm_slli_epi16(u, 8), _mm_srli_epi16(u, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at), u);
        };
        if (count >= 8) {
            for (; i + 8 <= count; i += 8) encodeEight(i);
            if (i != count) encodeEight(count - 8);
            return;
        }
    }
#endif
    for (; i < count; ++i) {
        const uint32_t u = foldedUnit(static_cast<uint32_t>(static_cast<Unsigned>(units[i])));
        out[2 * i] = static_cast<uint8_t>(u >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(u);
    }
}

// The result words are written least significant byte first, as the block
// functions read the message words: this is where the digest departs from
// standard SHA-256. Where the processor stores words that way, a plain copy.
inline void storeState(const uint32_t* state, uint8_t* bytes) noexcept {
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(bytes, state, 8 * sizeof(uint32_t));
#else
    for (int i = 0; i < 8; ++i) {
        bytes[4 * i] = static_cast<uint8_t>(state[i]);
        bytes[4 * i + 1] = static_cast<uint8_t>(state[i] >> 8);
        bytes[4 * i + 2] = static_cast<uint8_t>(state[i] >> 16);
        bytes[4 * i + 3] = static_cast<uint8_t>(state[i] >> 24);
    }
#endif
}

inline bool hasRoom(const uint8_t* cursor, const uint8_t* end) {
    return cursor <= end && static_cast<std::size_t>(end - cursor) >= Digest::kSize;
}

}  // namespace

// ---- Hasher ----

Digest::Hasher::Hasher() noexcept : Hasher(sha256BlocksFastest()) {}

Digest::Hasher::Hasher(BlockFunction blocks) noexcept : blocks_(blocks) {
    assert(blocks_ != nullptr);
    reset();
}

void Digest::Hasher::reset() noexcept {
    std::memcpy(state_, k_InitialState, sizeof(state_));
    blockLength_ = 0;
    messageLength_ = 0;
}

void Digest::Hasher::add(const uint8_t* bytes, std::size_t count) noexcept {
    if (count == 0) return;
    messageLength_ += count;
    if (blockLength_ != 0) {
        std::size_t take = sizeof(block_) - blockLength_;
        if (take > count) take = count;
        std::memcpy(block_ + blockLength_, bytes, take);
        blockLength_ += static_cast<uint32_t>(take);
        bytes += take;
        count -= take;
        if (blockLength_ < sizeof(block_)) return;
        blocks_(state_, block_, 1);
        blockLength_ = 0;
    }
    // Every whole block in one call: the accelerated functions keep the
    // state in registers across blocks.
    const std::size_t wholeBlocks = count / sizeof(block_);
    if (wholeBlocks != 0) {
        blocks_(state_, bytes, wholeBlocks);
        bytes += wholeBlocks * sizeof(block_);
        count -= wholeBlocks * sizeof(block_);
    }
    if (count != 0) {
        std::memcpy(block_, bytes, count);
        blockLength_ = static_cast<uint32_t>(count);
    }
}

void Digest::Hasher::finish(Digest& digest) noexcept {
    // Padding: 0x80, zeros up to 56 modulo 64, then the length in bits as a
    // 64-bit little-endian number.
    uint64_t bits = messageLength_ * 8;
    block_[blockLength_++] = 0x80;
    if (blockLength_ > 56) {
        std::memset(block_ + blockLength_, 0, sizeof(block_) - blockLength_);
        blocks_(state_, block_, 1);
        blockLength_ = 0;
    }
    std::memset(block_ + blockLength_, 0, 56 - blockLength_);
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    blocks_(state_, block_, 1);

    storeState(state_, digest.bytes_);
    reset();
}

// ---- Digest ----

template <typename Unit>
void Digest::digestUnits(const Unit* units, std::size_t count, Digest& digest) noexcept {
    if (count == 0) {
        std::memcpy(digest.bytes_, k_EmptyNameDigest, kSize);
        return;
    }
    // A name of up to k_ShortNameUnits units, with its padding, fills at most
    // two blocks: they are built in place and hashed in one call.
    if (count <= k_ShortNameUnits) {
        // Zeroed whole: a fixed size clears faster than the padding's own.
        uint8_t blocks[2 * k_BlockBytes] = {};
        encodeUnits(units, count, blocks);
        const std::size_t length = 2 * count;
        const std::size_t blockCount = length + 9 <= k_BlockBytes ? 1 : 2;
        const std::size_t end = blockCount * k_BlockBytes;
        blocks[length] = 0x80;
        const uint64_t bits = static_cast<uint64_t>(length) * 8;
        for (int i = 0; i < 8; ++i) blocks[end - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
        uint32_t state[8];
        std::memcpy(state, k_InitialState, sizeof state);
        sha256BlocksFastest()(state, blocks, blockCount);
        storeState(state, digest.bytes_);
        return;
    }
    // Folded and encoded a chunk at a time on the stack: no allocation for
    // names of any length.
    uint8_t chunk[2 * k_UnitsPerChunk];
    Hasher hasher;
    while (count != 0) {
        std::size_t n = count < k_UnitsPerChunk ? count : k_UnitsPerChunk;
        encodeUnits(units, n, chunk);
        hasher.add(chunk, 2 * n);
        units += n;
        count -= n;
    }
    hasher.finish(digest);
}

Digest::Digest() noexcept { std::memcpy(bytes_, k_EmptyNameDigest, kSize); }

Digest::Digest(const dovel::WStr& name) noexcept { digestUnits(name.c_str(), name.length(), *this); }

Digest::Digest(const dovel::AStr& name) noexcept { digestUnits(name.c_str(), name.length(), *this); }

Digest::Digest(const uint8_t*& cursor, const uint8_t* end) {
    if (!hasRoom(cursor, end)) throw dovel::exception::DeserializationError();
    std::memcpy(bytes_, cursor, kSize);
    cursor += kSize;
}

Digest::Digest(const Digest& other) noexcept { std::memcpy(bytes_, other.bytes_, kSize); }

Digest& Digest::operator=(const Digest& other) noexcept {
    set(other);
    return *this;
}

void Digest::set(const Digest& other) noexcept {
    // Through a copy, so that assigning a digest to itself is safe: a fixed
    // size copy, unlike memmove, needs no call.
    uint8_t bytes[kSize];
    std::memcpy(bytes, other.bytes_, kSize);
    std::memcpy(bytes_, bytes, kSize);
}

int32_t Digest::addRef() { return refCount_.increment(); }

int32_t Digest::release() {
    int32_t count = refCount_.decrement();
    if (count == 0) delete this;
    return count;
}

void Digest::serialize(uint8_t*& cursor, const uint8_t* end) const {
    if (!hasRoom(cursor, end)) throw dovel::exception::BufferOverflow();
    std::memcpy(cursor, bytes_, kSize);
    cursor += kSize;
}

void Digest::deserialize(const uint8_t*& cursor, const uint8_t* end) {
    if (!hasRoom(cursor, end)) throw dovel::exception::DeserializationError();
    std::memmove(bytes_, cursor, kSize);
    cursor += kSize;
}

void Digest::writeHex(char* out) const noexcept {
    for (uint32_t i = 0; i < kSize; ++i) {
        out[2 * i] = k_HexDigits[bytes_[i] >> 4];
        out[2 * i + 1] = k_HexDigits[bytes_[i] & 0x0F];
    }
}

void Digest::getString(dovel::WStr& out) const {
    char hex[2 * kSize];
    writeHex(hex);
    wchar_t wide[2 * kSize];
    for (uint32_t i = 0; i < 2 * kSize; ++i) wide[i] = static_cast<wchar_t>(hex[i]);
    out.assign(wide, 2 * kSize);
}

void Digest::calculateDigest(const dovel::WStr& name, Digest& digest, DigestString& text) noexcept {
    digestUnits(name.c_str(), name.length(), digest);
    if (name.length() == 0) {
        text.clear();
        return;
    }
    digest.writeHex(text.text_);
    text.text_[2 * kSize] = '\0';
}

void* Digest::operator new(std::size_t size) { return dovel::dllAlloc(size); }
void* Digest::operator new(std::size_t size, const std::nothrow_t&) noexcept { return dovel::dllAllocNoThrow(size); }
void* Digest::operator new[](std::size_t size) { return dovel::dllAlloc(size); }
void Digest::operator delete(void* ptr) noexcept { dovel::dllFree(ptr); }
void Digest::operator delete(void* ptr, const std::nothrow_t&) noexcept { dovel::dllFree(ptr); }
void Digest::operator delete[](void* ptr) noexcept { dovel::dllFree(ptr); }

}  // namespace corvane
}  // namespace zemlo
