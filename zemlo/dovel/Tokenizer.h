// Tokenizer<String>: splits a string into the pieces between delimiter
// units.
//
// The tokenizer holds copies of the source and of the delimiter set. Without
// `returnEmpty`, runs of delimiters count as one and no empty tokens are
// produced ("a//b/" by "/" gives "a", "b"); with it, every delimiter ends a
// token and the text after the last delimiter is one more token ("a", "",
// "b", ""). Not synchronised: one thread uses a tokenizer at a time.
#pragma once

#include <cstdint>

#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace dovel {

template <typename String>
class Tokenizer {
public:
    Tokenizer(const String& source, const String& delimiters, bool returnEmpty = false)
        : source_(source), delimiters_(delimiters), position_(0), length_(source_.length()), returnEmpty_(returnEmpty) {
        skipDelimiters();
    }
    virtual ~Tokenizer() = default;

    bool hasMoreTokens() const noexcept { return returnEmpty_ ? position_ <= length_ : position_ < length_; }

    // The next token; once hasMoreTokens() is false, an empty string.
    String nextToken() {
        if (position_ > length_) return String();
        uint32_t stop = position_;
        while (stop < length_ && !isDelimiter(source_[stop])) ++stop;
        String token = source_.substr(position_, stop - position_);
        position_ = stop + 1;  // past the delimiter, or past the end
        skipDelimiters();
        return token;
    }

private:
    bool isDelimiter(typename String::value_type unit) const noexcept { return delimiters_.find(unit) != String::npos; }
    void skipDelimiters() noexcept {
        if (returnEmpty_) return;
        while (position_ < length_ && isDelimiter(source_[position_])) ++position_;
    }

    String source_;
    String delimiters_;
    uint32_t position_;
    uint32_t length_;
    bool returnEmpty_;
};

}  // namespace dovel
}  // namespace zemlo
