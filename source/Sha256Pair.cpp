#include "Sha256Pair.h"

#include <algorithm>
#include <cstring>

namespace zemlo {
namespace corvane {

namespace {

constexpr std::size_t kBlock = 64;

// The initial hash value of SHA-256 (FIPS 180-2).
const uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// One message as the block functions meet it: its whole blocks in place,
// then its padded last one or two blocks from `tail`.
class Message {
public:
    Message(const uint8_t* bytes, std::size_t length) noexcept {
        std::memcpy(state, kInitialState, sizeof(state));
        run_ = bytes;
        runBlocks_ = length / kBlock;
        // Padding as Digest::Hasher::finish: 0x80, zeros up to 56 modulo 64,
        // then the length in bits as a 64-bit little-endian number.
        const std::size_t rest = length % kBlock;
        tailBlocks_ = rest + 1 + 8 > kBlock ? 2 : 1;
        std::memset(tail_, 0, sizeof(tail_));
        if (rest != 0) std::memcpy(tail_, bytes + (length - rest), rest);
        tail_[rest] = 0x80;
        const uint64_t bits = static_cast<uint64_t>(length) * 8;
        uint8_t* const lengthField = tail_ + tailBlocks_ * kBlock - 8;
        for (int i = 0; i < 8; ++i) lengthField[i] = static_cast<uint8_t>(bits >> (8 * i));
        if (runBlocks_ == 0) startTail();
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // The blocks of the current run: all in place, or all in the tail.
    const uint8_t* run() const noexcept { return run_; }
    std::size_t runBlocks() const noexcept { return runBlocks_; }
    void advance(std::size_t blocks) noexcept {
        run_ += blocks * kBlock;
        runBlocks_ -= blocks;
        if (runBlocks_ == 0 && !inTail_) startTail();
    }

    void store(Digest& digest) const noexcept {
        // Least significant byte first, as Digest::Hasher writes its words.
        uint8_t bytes[Digest::kSize];
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(state[i] >> (8 * k));
        const uint8_t* cursor = bytes;
        digest.deserialize(cursor, bytes + sizeof(bytes));
    }

    uint32_t state[8];

private:
    void startTail() noexcept {
        inTail_ = true;
        run_ = tail_;
        runBlocks_ = tailBlocks_;
    }

    const uint8_t* run_;
    std::size_t runBlocks_;
    bool inTail_ = false;
    std::size_t tailBlocks_;
    uint8_t tail_[2 * kBlock];
};

}  // namespace

void sha256DigestPair(Sha256PairBlockFunction pair, Digest::Hasher::BlockFunction single, const uint8_t* a,
                      std::size_t lengthA, const uint8_t* b, std::size_t lengthB, Digest& digestA,
                      Digest& digestB) noexcept {
    Message first(a, lengthA);
    Message second(b, lengthB);
    while (first.runBlocks() != 0 && second.runBlocks() != 0) {
        const std::size_t blocks = std::min(first.runBlocks(), second.runBlocks());
        pair(first.state, first.run(), second.state, second.run(), blocks);
        first.advance(blocks);
        second.advance(blocks);
    }
    for (Message* message : {&first, &second}) {
        while (message->runBlocks() != 0) {
            const std::size_t blocks = message->runBlocks();
            single(message->state, message->run(), blocks);
            message->advance(blocks);
        }
    }
    first.store(digestA);
    second.store(digestB);
}

void sha256DigestPair(const uint8_t* a, std::size_t lengthA, const uint8_t* b, std::size_t lengthB,
                      Digest& digestA, Digest& digestB) noexcept {
    sha256DigestPair(sha256PairBlocksFastest(), sha256BlocksFastest(), a, lengthA, b, lengthB, digestA, digestB);
}

}  // namespace corvane
}  // namespace zemlo
