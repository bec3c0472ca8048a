// DigestString: the text form of a Digest, 64 lowercase hex digits.
//
// A fixed buffer of 65 bytes: the digits followed by 0x00, or all 0x00 for the
// empty text. It is filled by Digest::calculateDigest; it allocates nothing and
// is copied as a plain value. A DigestString must not be written by one thread
// while another reads it.
#pragma once

#include <cstdint>
#include <cstring>

namespace zemlo {
namespace corvane {

class Digest;

class DigestString {
public:
    static constexpr uint32_t kLength = 64;

    DigestString() noexcept { clear(); }
    DigestString(const DigestString& other) noexcept { std::memcpy(text_, other.text_, sizeof(text_)); }
    DigestString& operator=(const DigestString& other) noexcept {
        std::memmove(text_, other.text_, sizeof(text_));
        return *this;
    }

    // Sets all 65 bytes to 0x00: the empty text.
    void clear() noexcept { std::memset(text_, 0, sizeof(text_)); }

    // The zero-terminated text: 64 digits, or "" when empty.
    const char* c_str() const noexcept { return text_; }
    bool empty() const noexcept { return text_[0] == '\0'; }
    // 64 when it holds digits, 0 when empty.
    uint32_t length() const noexcept { return empty() ? 0 : kLength; }

private:
    friend class Digest;

    char text_[kLength + 1];
};

}  // namespace corvane
}  // namespace zemlo
