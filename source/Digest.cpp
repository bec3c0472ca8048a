#include "Digest.h"

#include <cassert>
#include <cstring>
#include <type_traits>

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

// The result words are written least significant byte first, as the block
// functions read the message words: this is where the digest departs from
// standard SHA-256.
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
