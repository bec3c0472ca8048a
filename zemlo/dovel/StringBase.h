// StringBase<Char, Other, Wide>: the registry's string, instantiated as the
// wide string WStr (16-bit code units kept in wchar_t elements) and the
// narrow string AStr (bytes).
//
// A string owns one buffer from the library allocator: [begin_, end_) is the
// content, *end_ is always 0, and capEnd_ is the last unit the buffer can
// hold as content (the buffer has one more unit for the terminator). An
// empty string of capacity 0 uses one shared static terminator instead of a
// buffer of its own, so default construction and moves never allocate. Lengths and positions are 32-bit
// code-unit counts; `npos` (0xFFFFFFFF) means "not found" or "up to the end".
// A length or buffer size beyond 32 bits throws OutOfRange.
//
// Every unit of a wide string fits 16 bits: a caller's wchar_t element above
// 0xFFFF is stored as its UTF-16 surrogate pair, one above 0x10FFFF as
// U+FFFD.
//
// ==, != and < (and so every ordered container keyed by strings) ignore the
// case of the ASCII letters; compare() is case-sensitive.
//
// Not synchronised: a string may be read from several threads at once, but
// must not be changed while another thread uses it.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/Export.h"
#include "zemlo/dovel/StringFwd.h"
#include "zemlo/dovel/osdep/AnsiToWide.h"
#include "zemlo/dovel/osdep/CharacterAttributes.h"
#include "zemlo/dovel/osdep/WideToAnsi.h"

namespace zemlo {
namespace dovel {

template <typename Char, typename Other, typename Wide>
class StringBase {
    static_assert(std::is_same<Char, char>::value || std::is_same<Char, wchar_t>::value, "char or wchar_t");

public:
    using value_type = Char;
    using size_type = uint32_t;
    using OtherString = StringBase<Other, Char, Wide>;

    static constexpr uint32_t npos = 0xFFFFFFFFu;

    // --- construction -----------------------------------------------------

    StringBase() noexcept : begin_(emptyBuffer()), end_(begin_), capEnd_(begin_) {}

    // Copies up to the terminator; null is taken as empty.
    StringBase(const Char* text) : StringBase() { initFromCaller(text, text ? lengthOf(text) : 0); }
    // Copies exactly `count` units (none when `text` is null).
    StringBase(const Char* text, uint32_t count) : StringBase() { initFromCaller(text, text ? count : 0); }
    // Copies [first, last); a reversed range throws OutOfRange.
    template <typename P,
              typename = std::enable_if_t<std::is_same<P, const Char*>::value || std::is_same<P, Char*>::value>>
    StringBase(P first, P last) : StringBase() {
        if (first == nullptr || last == nullptr) return;
        if (last < first || static_cast<uint64_t>(last - first) > kMaxLength) throw exception::OutOfRange();
        initFromCaller(first, static_cast<uint32_t>(last - first));
    }
    // Converts a zero-terminated array of the other width (narrow to wide
    // keeps each byte's value; wide to narrow turns units above 255 into
    // '?'). Null is taken as empty.
    StringBase(const Other* text) : StringBase() {
        if (text != nullptr) initFromOther(text, otherLengthOf(text));
    }
    // Converts a string of the other width, as above.
    explicit StringBase(const OtherString& other) : StringBase() { initFromOther(other.c_str(), other.length()); }

    StringBase(const StringBase& other) : StringBase() {
        const uint32_t n = other.length();
        if (n != 0) {
            allocateExact(n);
            copyUnits(begin_, other.begin_, n);
            setLength(n);
        }
    }
    StringBase(StringBase&& other) noexcept : begin_(other.begin_), end_(other.end_), capEnd_(other.capEnd_) {
        other.resetToEmpty();
    }
    ~StringBase() { release(); }

    StringBase& operator=(const StringBase& other) {
        assignUnits(other.begin_, other.length());
        return *this;
    }
    StringBase& operator=(StringBase&& other) noexcept {
        if (this != &other) {
            release();
            begin_ = other.begin_;
            end_ = other.end_;
            capEnd_ = other.capEnd_;
            other.resetToEmpty();
        }
        return *this;
    }
    StringBase& operator=(const Char* text) {
        assign(text, text ? lengthOf(text) : 0);
        return *this;
    }

    // Replaces the content by `count` units at `text` (by nothing when `text`
    // is null). Nothing happens when `text` is this string's own content; a
    // range inside it is moved to the front. The buffer is kept when `count`
    // fits and uses at least half of it; otherwise it becomes exactly
    // count + 1 units.
    void assign(const Char* text, uint32_t count) {
        if (text == nullptr) count = 0;
        if (isOwn(text)) {
            const uint32_t available = static_cast<uint32_t>(end_ - text);
            if (count > available) count = available;
            if (text != begin_) std::memmove(begin_, text, count * sizeof(Char));
            setLength(count);
            return;
        }
        const uint32_t units = storedLength(text, count);
        reserveExact(units, false);
        storeCallerUnits(begin_, text, count);
        setLength(units);
    }

    void swap(StringBase& other) noexcept {
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
        std::swap(capEnd_, other.capEnd_);
    }

    // --- access -----------------------------------------------------------

    const Char* c_str() const noexcept { return begin_; }
    const Char* data() const noexcept { return begin_; }
    Char* data() noexcept { return begin_; }
    const Char* begin() const noexcept { return begin_; }
    const Char* end() const noexcept { return end_; }
    uint32_t length() const noexcept { return static_cast<uint32_t>(end_ - begin_); }
    uint32_t size() const noexcept { return length(); }
    uint32_t capacity() const noexcept { return static_cast<uint32_t>(capEnd_ - begin_); }
    bool empty() const noexcept { return end_ == begin_; }

    // Requires: position <= length() (the terminator may be read).
    const Char& operator[](uint32_t position) const noexcept {
        assert(position <= length());
        return begin_[position];
    }
    // Requires: position < length(). A wide unit written here must fit 16 bits.
    Char& operator[](uint32_t position) noexcept {
        assert(position < length());
        return begin_[position];
    }

    // Empties the string, keeping its buffer.
    void clear() noexcept { setLength(0); }

    // Sets the length to `count` under the exact-length capacity rule, keeping
    // the content that fits and filling new units with `fill`.
    void resize(uint32_t count, Char fill = Char()) {
        const uint32_t old = length();
        if (count > old) {
            reserveExact(count, old != 0);
            for (Char* p = begin_ + old; p != begin_ + count; ++p) *p = fill;
            setLength(count);
        } else {
            setLength(count);
            reserveExact(count, true);
        }
    }

    // --- modification -----------------------------------------------------
    // A new length beyond 32 bits throws OutOfRange. Growing beyond the
    // capacity reallocates to twice the new length (exactly the new length
    // when that fails; std::bad_alloc when that fails too).

    StringBase& append(Char unit) {
        if (fitsUnit(unit) && end_ < capEnd_) {
            *end_++ = unit;
            *end_ = 0;
            return *this;
        }
        return append(1, unit);
    }

    StringBase& append(uint32_t count, Char unit) {
        if (count == 0) return *this;
        Char stored[2];
        const uint32_t per = storeCallerUnits(stored, &unit, 1);
        growFor(static_cast<uint64_t>(length()) + static_cast<uint64_t>(count) * per);
        Char* p = end_;
        for (uint32_t i = 0; i < count; ++i)
            for (uint32_t k = 0; k < per; ++k) *p++ = stored[k];
        end_ = p;
        *end_ = 0;
        return *this;
    }

    StringBase& append(const StringBase& other) { return appendUnits(other.begin_, other.length(), false); }

    // Appends min(count, other.length() - position) units of `other` from
    // `position`; `position` beyond other.length() throws OutOfRange.
    StringBase& append(const StringBase& other, uint32_t position, uint32_t count) {
        const uint32_t otherLength = other.length();
        if (position > otherLength) throw exception::OutOfRange();
        const uint32_t n = count < otherLength - position ? count : otherLength - position;
        return appendUnits(other.begin_ + position, n, false);
    }

    // Appends up to the terminator; null appends nothing.
    StringBase& append(const Char* text) { return text ? appendUnits(text, lengthOf(text), true) : *this; }
    StringBase& append(const Char* text, uint32_t count) { return text ? appendUnits(text, count, true) : *this; }

    StringBase& operator+=(const StringBase& other) { return append(other); }
    StringBase& operator+=(const Char* text) { return append(text); }
    StringBase& operator+=(Char unit) { return append(unit); }

    // A new string of exactly the combined length.
    friend StringBase operator+(const StringBase& a, const StringBase& b) {
        return StringBase(a.begin_, a.length(), b.begin_, b.length(), false);
    }
    friend StringBase operator+(const StringBase& a, const Char* b) {
        return StringBase(a.begin_, a.length(), b, b ? lengthOf(b) : 0, true);
    }
    friend StringBase operator+(const Char* a, const StringBase& b) { return StringBase(a) + b; }
    friend StringBase operator+(const StringBase& a, Char b) { return StringBase(a.begin_, a.length(), &b, 1, true); }

    // The units from `position` on, `count` of them or up to the end when
    // `count` is npos or reaches past it. `position` beyond the length throws
    // OutOfRange.
    StringBase substr(uint32_t position, uint32_t count = npos) const {
        const uint32_t n = length();
        if (position > n) throw exception::OutOfRange();
        const uint32_t take = count < n - position ? count : n - position;
        return StringBase(begin_ + position, take, nullptr, 0, false);
    }

    // Lower-cases the ASCII letters A to Z in place; nothing else changes.
    void toLower() noexcept {
        for (Char* p = begin_; p != end_; ++p) *p = static_cast<Char>(osdep::towlower(unitValue(*p)));
    }

    // --- searches (npos when nothing is found) ------------------------------

    // First position at or after `from` holding `unit`.
    uint32_t find(Char unit, uint32_t from = 0) const noexcept {
        const uint32_t n = length();
        for (uint32_t i = from; i < n; ++i)
            if (begin_[i] == unit) return i;
        return npos;
    }

    // First position at or after `from` where `text` occurs.
    uint32_t find(const StringBase& text, uint32_t from = 0) const noexcept {
        return findUnits(text.begin_, text.length(), from);
    }
    uint32_t find(const Char* text, uint32_t from = 0) const noexcept {
        return text ? findUnits(text, lengthOf(text), from) : npos;
    }

    // Last position at or before min(from, length - 1) holding `unit`.
    uint32_t rfind(Char unit, uint32_t from = npos) const noexcept {
        const uint32_t n = length();
        if (n == 0) return npos;
        for (uint32_t i = from < n - 1 ? from : n - 1;; --i) {
            if (begin_[i] == unit) return i;
            if (i == 0) return npos;
        }
    }

    // Last position at or before min(from, length - text.length()) where
    // `text` occurs; npos when `text` is longer than this string.
    uint32_t rfind(const StringBase& text, uint32_t from = npos) const noexcept {
        const uint32_t n = length();
        const uint32_t m = text.length();
        if (m > n) return npos;
        for (uint32_t i = from < n - m ? from : n - m;; --i) {
            if (std::memcmp(begin_ + i, text.begin_, m * sizeof(Char)) == 0) return i;
            if (i == 0) return npos;
        }
    }

    // First position at or after `from` whose unit is not in `set`.
    uint32_t find_first_not_of(const StringBase& set, uint32_t from = 0) const noexcept {
        return findFirstNotOf(set.begin_, set.length(), from);
    }
    uint32_t find_first_not_of(const Char* set, uint32_t from = 0) const noexcept {
        return findFirstNotOf(set, set ? lengthOf(set) : 0, from);
    }

    // --- comparisons --------------------------------------------------------
    // The case-insensitive compare walks both strings together, upper-casing
    // the ASCII letters a to z; the first differing pair decides with the
    // difference of the upper-cased unit values. When one string runs out
    // first the result is the difference of the lengths, so a proper prefix
    // sorts first. 0 means equal.

    int32_t compareNoCase(const StringBase& other) const noexcept {
        return compareNoCase(begin_, length(), other.begin_, other.length());
    }
    // Case-sensitive: the same walk without the upper-casing.
    int32_t compare(const StringBase& other) const noexcept {
        return compareUnits(begin_, length(), other.begin_, other.length());
    }

    static int32_t compareNoCase(const Char* a, uint32_t aLength, const Char* b, uint32_t bLength) noexcept {
        const uint32_t n = aLength < bLength ? aLength : bLength;
        for (uint32_t i = 0; i < n; ++i) {
            if (a[i] == b[i]) continue;
            const int32_t ua = upper(a[i]);
            const int32_t ub = upper(b[i]);
            if (ua != ub) return unitDifference(ua, ub);
        }
        return lengthDifference(aLength, bLength);
    }
    static int32_t compareUnits(const Char* a, uint32_t aLength, const Char* b, uint32_t bLength) noexcept {
        const uint32_t n = aLength < bLength ? aLength : bLength;
        for (uint32_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return unitDifference(unitValue(a[i]), unitValue(b[i]));
        return lengthDifference(aLength, bLength);
    }
    // Case-insensitive compare of two zero-terminated arrays (null is empty).
    static int32_t compareNoCase(const Char* a, const Char* b) noexcept {
        if (a == nullptr) a = emptyBuffer();
        if (b == nullptr) b = emptyBuffer();
        for (; *a != 0 && *b != 0; ++a, ++b) {
            if (*a == *b) continue;
            const int32_t ua = upper(*a);
            const int32_t ub = upper(*b);
            if (ua != ub) return unitDifference(ua, ub);
        }
        return lengthDifference(lengthOf(a), lengthOf(b));
    }

    friend bool operator==(const StringBase& a, const StringBase& b) noexcept {
        return a.length() == b.length() && compareNoCase(a.begin_, a.length(), b.begin_, b.length()) == 0;
    }
    friend bool operator!=(const StringBase& a, const StringBase& b) noexcept { return !(a == b); }
    friend bool operator<(const StringBase& a, const StringBase& b) noexcept { return a.compareNoCase(b) < 0; }
    friend bool operator>(const StringBase& a, const StringBase& b) noexcept { return a.compareNoCase(b) > 0; }
    friend bool operator<=(const StringBase& a, const StringBase& b) noexcept { return a.compareNoCase(b) <= 0; }
    friend bool operator>=(const StringBase& a, const StringBase& b) noexcept { return a.compareNoCase(b) >= 0; }

    // Against a caller's zero-terminated array, without building a string
    // (unless a wide element must first be turned into its surrogate pair).
    friend bool operator==(const StringBase& a, const Char* b) { return compareWithCaller(a, b) == 0; }
    friend bool operator==(const Char* a, const StringBase& b) { return compareWithCaller(b, a) == 0; }
    friend bool operator!=(const StringBase& a, const Char* b) { return compareWithCaller(a, b) != 0; }
    friend bool operator!=(const Char* a, const StringBase& b) { return compareWithCaller(b, a) != 0; }

    friend void swap(StringBase& a, StringBase& b) noexcept { a.swap(b); }

private:
    static constexpr uint32_t kMaxLength = 0xFFFFFFFEu;  // length + 1 must fit 32 bits
    static constexpr bool kWide = sizeof(Char) > 1;
    static constexpr bool kNeedsPairs = sizeof(Char) > 2;  // wchar_t wider than 16 bits

    // One shared terminator per instantiation, defined in StringBase.cpp.
    // Declared without its bound (one unit, defined in StringBase.cpp): the
    // compiler cannot tell the shared terminator's size from here, so its
    // bounds analysis does not take the paths that copy into an allocated
    // buffer for copies into this one.
    static Char emptyBuffer_[];
    static Char* emptyBuffer() noexcept { return emptyBuffer_; }

    // `a` followed by `b` (caller elements when `bFromCaller`), in exactly
    // the units needed.
    StringBase(const Char* a, uint32_t aLength, const Char* b, uint32_t bCount, bool bFromCaller) : StringBase() {
        const uint32_t bUnits = bFromCaller ? storedLength(b, bCount) : bCount;
        const uint64_t n = static_cast<uint64_t>(aLength) + bUnits;
        if (n > kMaxLength) throw exception::OutOfRange();
        if (n == 0) return;
        allocateExact(static_cast<uint32_t>(n));
        copyUnits(begin_, a, aLength);
        if (bFromCaller)
            storeCallerUnits(begin_ + aLength, b, bCount);
        else
            copyUnits(begin_ + aLength, b, bCount);
        setLength(static_cast<uint32_t>(n));
    }

    static int32_t unitValue(Char c) noexcept {
        if constexpr (kWide)
            return static_cast<int32_t>(c);
        else
            return static_cast<unsigned char>(c);
    }
    static int32_t upper(Char c) noexcept { return osdep::towupper(unitValue(c)); }
    // Differences saturate, so a caller's out-of-range wchar_t cannot
    // overflow them.
    static int32_t saturate(int64_t d) noexcept {
        return d > INT32_MAX ? INT32_MAX : (d < INT32_MIN ? INT32_MIN : static_cast<int32_t>(d));
    }
    static int32_t unitDifference(int32_t a, int32_t b) noexcept {
        return saturate(static_cast<int64_t>(a) - static_cast<int64_t>(b));
    }
    static int32_t lengthDifference(uint64_t a, uint64_t b) noexcept {
        return saturate(static_cast<int64_t>(a) - static_cast<int64_t>(b));
    }

    static uint32_t lengthOf(const Char* text) {
        const std::size_t n = std::char_traits<Char>::length(text);
        if (n > kMaxLength) throw exception::OutOfRange();
        return static_cast<uint32_t>(n);
    }
    static uint32_t otherLengthOf(const Other* text) {
        const std::size_t n = std::char_traits<Other>::length(text);
        if (n > kMaxLength) throw exception::OutOfRange();
        return static_cast<uint32_t>(n);
    }

    static void copyUnits(Char* to, const Char* from, uint32_t n) noexcept {
        if (n != 0) std::memcpy(to, from, n * sizeof(Char));
    }

    static bool fitsUnit(Char unit) noexcept {
        if constexpr (kNeedsPairs)
            return static_cast<uint32_t>(unit) <= 0xFFFFu;
        else
            return true;
    }

    // Units that `count` caller elements occupy once stored.
    static uint32_t storedLength(const Char* text, uint32_t count) {
        if constexpr (kNeedsPairs) {
            uint64_t n = count;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t u = static_cast<uint32_t>(text[i]);
                if (u > 0xFFFFu && u <= 0x10FFFFu) ++n;
            }
            if (n > kMaxLength) throw exception::OutOfRange();
            return static_cast<uint32_t>(n);
        } else {
            (void)text;
            return count;
        }
    }
    // Stores `count` caller elements at `to`; returns the units written.
    static uint32_t storeCallerUnits(Char* to, const Char* from, uint32_t count) noexcept {
        if constexpr (kNeedsPairs) {
            Char* p = to;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t u = static_cast<uint32_t>(from[i]);
                if (u <= 0xFFFFu) {
                    *p++ = static_cast<Char>(u);
                } else if (u <= 0x10FFFFu) {
                    *p++ = static_cast<Char>(0xD800u + ((u - 0x10000u) >> 10));
                    *p++ = static_cast<Char>(0xDC00u + ((u - 0x10000u) & 0x3FFu));
                } else {
                    *p++ = static_cast<Char>(0xFFFDu);
                }
            }
            return static_cast<uint32_t>(p - to);
        } else {
            copyUnits(to, from, count);
            return count;
        }
    }

    bool isOwn(const Char* p) const noexcept {
        return p != nullptr && !std::less<const Char*>()(p, begin_) && !std::less<const Char*>()(end_, p);
    }

    // The shared empty terminator is never written: strings on other threads
    // read it at the same time.
    void setLength(uint32_t n) noexcept {
        end_ = begin_ + n;
        if (begin_ != emptyBuffer()) *end_ = 0;
    }
    void resetToEmpty() noexcept { begin_ = end_ = capEnd_ = emptyBuffer(); }
    void release() noexcept {
        if (begin_ != emptyBuffer()) dllFree(begin_);
    }

    // Requires: the string holds the shared empty buffer.
    void allocateExact(uint32_t n) {
        begin_ = static_cast<Char*>(dllAllocArray(static_cast<uint64_t>(n) + 1, sizeof(Char)));
        capEnd_ = begin_ + n;
        setLength(0);
    }

    // Gives the buffer room for exactly `units` + 1 units, keeping the
    // content that fits when `keep` is set. Length afterwards: the old
    // length when kept and it fits, else unspecified (caller sets it).
    void reallocate(uint32_t units, bool keep) {
        const uint32_t oldLength = length();
        const uint32_t kept = keep ? (oldLength < units ? oldLength : units) : 0;
        const uint64_t size = static_cast<uint64_t>(units) + 1;
        Char* buffer;
        if (begin_ == emptyBuffer()) {
            buffer = static_cast<Char*>(dllAllocArray(size, sizeof(Char)));
        } else if (keep) {
            buffer = static_cast<Char*>(dllReallocArray(begin_, size, sizeof(Char)));
        } else {
            buffer = static_cast<Char*>(dllAllocArray(size, sizeof(Char)));
            dllFree(begin_);
        }
        begin_ = buffer;
        capEnd_ = buffer + units;
        setLength(kept);
    }

    // The capacity rule for an exact length n.
    void reserveExact(uint32_t n, bool keep) {
        if (n > kMaxLength) throw exception::OutOfRange();
        const uint32_t cap = capacity();
        if (n <= cap && static_cast<uint64_t>(n) * 2 >= cap) return;
        if (n == 0 && !keep) {
            release();
            resetToEmpty();
            return;
        }
        reallocate(n, keep);
    }

    // The capacity rule for an append to length n; keeps the content.
    void growFor(uint64_t n) {
        if (n > kMaxLength) throw exception::OutOfRange();
        if (n <= capacity()) return;
        if (2 * n + 1 > 0xFFFFFFFFu) throw exception::OutOfRange();
        const uint32_t oldLength = length();
        try {
            reallocate(static_cast<uint32_t>(2 * n), true);
        } catch (const std::bad_alloc&) {
            reallocate(static_cast<uint32_t>(n), true);
        }
        setLength(oldLength);
    }

    StringBase& appendUnits(const Char* text, uint32_t count, bool fromCaller) {
        if (count == 0) return *this;
        const bool own = isOwn(text);
        const std::ptrdiff_t offset = own ? text - begin_ : 0;
        const uint32_t units = (fromCaller && !own) ? storedLength(text, count) : count;
        growFor(static_cast<uint64_t>(length()) + units);
        if (own) text = begin_ + offset;
        if (fromCaller && !own)
            storeCallerUnits(end_, text, count);
        else
            std::memmove(end_, text, count * sizeof(Char));
        setLength(length() + units);
        return *this;
    }

    void assignUnits(const Char* text, uint32_t count) {
        if (text == begin_) return;
        reserveExact(count, false);
        copyUnits(begin_, text, count);
        setLength(count);
    }

    void initFromCaller(const Char* text, uint32_t count) {
        if (count == 0) return;
        const uint32_t units = storedLength(text, count);
        allocateExact(units);
        storeCallerUnits(begin_, text, count);
        setLength(units);
    }

    void initFromOther(const Other* text, uint32_t count) {
        if (count == 0) return;
        if constexpr (kWide) {
            allocateExact(count);
            setLength(osdep::AnsiToWide(text, count, begin_, count, ""));
        } else {
            const uint32_t n = osdep::WideToAnsi(text, count, nullptr, 0, "");
            allocateExact(n);
            setLength(osdep::WideToAnsi(text, count, begin_, n, ""));
        }
    }

    uint32_t findUnits(const Char* text, uint32_t m, uint32_t from) const noexcept {
        const uint32_t n = length();
        if (from > n || m > n - from) return npos;
        if (m == 0) return from;
        for (uint32_t i = from; i <= n - m; ++i)
            if (begin_[i] == text[0] && std::memcmp(begin_ + i, text, m * sizeof(Char)) == 0) return i;
        return npos;
    }

    uint32_t findFirstNotOf(const Char* set, uint32_t setLength, uint32_t from) const noexcept {
        const uint32_t n = length();
        for (uint32_t i = from; i < n; ++i) {
            bool inSet = false;
            for (uint32_t k = 0; k < setLength && !inSet; ++k) inSet = begin_[i] == set[k];
            if (!inSet) return i;
        }
        return npos;
    }

    static int32_t compareWithCaller(const StringBase& a, const Char* b) {
        if (b == nullptr) b = emptyBuffer();
        const uint32_t n = lengthOf(b);
        if constexpr (kNeedsPairs) {
            for (uint32_t i = 0; i < n; ++i)
                if (!fitsUnit(b[i])) return a.compareNoCase(StringBase(b, n));
        }
        return compareNoCase(a.begin_, a.length(), b, n);
    }

    Char* begin_;
    Char* end_;
    Char* capEnd_;
};

template <>
CORVANE_EXPORT wchar_t StringBase<wchar_t, char, wchar_t>::emptyBuffer_[];
template <>
CORVANE_EXPORT char StringBase<char, wchar_t, wchar_t>::emptyBuffer_[];

// Writes a wide string as UTF-8, a narrow one as its bytes.
CORVANE_EXPORT std::ostream& operator<<(std::ostream& out, const WStr& text);
CORVANE_EXPORT std::ostream& operator<<(std::ostream& out, const AStr& text);

}  // namespace dovel
}  // namespace zemlo
