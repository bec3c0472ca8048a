#include "Digest.h"

#include <cstring>
#include <type_traits>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

namespace {

// The round constants and initial hash value of SHA-256 (FIPS 180-2).
const uint32_t k_RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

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

inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Words are read and written least significant byte first: this is where the
// digest departs from standard SHA-256.
inline uint32_t loadWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void storeWord(uint32_t w, uint8_t* p) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

inline bool hasRoom(const uint8_t* cursor, const uint8_t* end) {
    return cursor <= end && static_cast<std::size_t>(end - cursor) >= Digest::kSize;
}

}  // namespace

// ---- Hasher ----

void Digest::Hasher::reset() noexcept {
    std::memcpy(state_, k_InitialState, sizeof(state_));
    blockLength_ = 0;
    messageLength_ = 0;
}

void Digest::Hasher::compress(const uint8_t* block) noexcept {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = loadWord(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_RoundConstants[t] + w[t];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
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
        compress(block_);
        blockLength_ = 0;
    }
    for (; count >= sizeof(block_); bytes += sizeof(block_), count -= sizeof(block_)) compress(bytes);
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
        compress(block_);
        blockLength_ = 0;
    }
    std::memset(block_ + blockLength_, 0, 56 - blockLength_);
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    compress(block_);

    for (int i = 0; i < 8; ++i) storeWord(state_[i], digest.bytes_ + 4 * i);
    reset();
}

// ---- Digest ----

template <typename Unit>
void Digest::digestUnits(const Unit* units, std::size_t count, Digest& digest) noexcept {
    using Unsigned = std::make_unsigned_t<Unit>;
    if (count == 0) {
        std::memcpy(digest.bytes_, k_EmptyNameDigest, kSize);
        return;
    }
    // Folded and encoded a chunk at a time on the stack: no allocation for
    // names of any length.
    uint8_t chunk[2 * k_UnitsPerChunk];
    Hasher hasher;
    while (count != 0) {
        std::size_t n = count < k_UnitsPerChunk ? count : k_UnitsPerChunk;
        for (std::size_t i = 0; i < n; ++i) {
            uint32_t u = static_cast<uint32_t>(static_cast<Unsigned>(units[i])) & 0xFFFFu;
            if (u >= 0x41 && u <= 0x5A) u += 0x20;
            chunk[2 * i] = static_cast<uint8_t>(u >> 8);
            chunk[2 * i + 1] = static_cast<uint8_t>(u);
        }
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

void Digest::set(const Digest& other) noexcept { std::memmove(bytes_, other.bytes_, kSize); }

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
