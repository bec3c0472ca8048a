/*
 * Checks what callers see when something fails: the code and text of each listed exception type,
 * the mapping from errno values, and the difference between allocation calls that return null and
 * those that throw. The allocation tests also pin down ownership, since a block whose reallocation
 * failed is used or freed again afterwards. The last test covers the growth, erasing and copying
 * of Vector.
 */
#include "zemlo/dovel/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "zemlo/dovel/DLLAlloc.h"
#include "zemlo/dovel/Vector.h"
#include "zemlo/dovel/osdep/OSException.h"

using namespace zemlo::dovel;

namespace {

TEST(Exception, CodesAndTexts) {
    // The objects are held through the base class, so the codes and texts of the derived types
    // must be reachable through base class calls.
    struct {
        std::shared_ptr<exception::Exception> e;
        uint32_t code;
        const char* text;
    } cases[] = {
        {std::make_shared<exception::Exception>(), 0xFFFFFFFFu, "unspecified exception"},
        {std::make_shared<exception::BufferOverflow>(), 0x8ABC7017u, "Buffer overflowed"},
        {std::make_shared<exception::DeserializationError>(), 0x8ABC7014u, "Failed to deserialize"},
        {std::make_shared<exception::OutOfRange>(), 0x8ABC7007u, "Out of range"},
        {std::make_shared<exception::AccessDenied>("/c/tmp/x"), 0x8ABC7019u, "Access denied: /c/tmp/x"},
        {std::make_shared<exception::InvalidArgument>(), 0x8ABC700Fu, "Invalid argument(s)"},
        {std::make_shared<exception::UnableToConvert>(), 0x8ABC7034u, "Unable to convert."},
        {std::make_shared<exception::ObjectAlreadyExists>(), 0x8ABC7009u, "Object already exists"},
        {std::make_shared<exception::InvalidSequence>(), 0x8ABC7030u, "Invalid UTF8 encoding sequence"},
        {std::make_shared<exception::InvalidLocale>(), 0x8ABC7024u, "Invalid locale"},
        {std::make_shared<osdep::OSException>("disk gone", 5), 42u, "disk gone"},
    };
    for (const auto& c : cases) {
        // The OSException row passes 5 yet expects 42: the number given to the constructor is not
        // what getErrorCode() returns.
        EXPECT_EQ(c.e->getErrorCode(), c.code) << c.text;
        EXPECT_STREQ(c.e->what(), c.text);
    }
}

TEST(Exception, PosixErrorCodeFollowsErrno) {
    // getErrorCode() translates the errno value (2 becomes 7, 0 stays 0, 13 becomes 42), while
    // whatcode() hands back the untranslated number.
    EXPECT_EQ(osdep::PosixError("x", 2).getErrorCode(), 7u);
    EXPECT_EQ(osdep::PosixError("x", 0).getErrorCode(), 0u);
    EXPECT_EQ(osdep::PosixError("x", 13).getErrorCode(), 42u);
    EXPECT_EQ(osdep::PosixError("x", 13).whatcode(), 13);

    // The default constructor takes its code from errno, so errno has to be set directly before
    // it; a library call in between could overwrite the value.
    errno = ENOENT;
    osdep::PosixError fromErrno;
    EXPECT_EQ(fromErrno.whatcode(), ENOENT);
    EXPECT_STREQ(fromErrno.what(), std::strerror(ENOENT));

    try {
        osdep::throwPosixError("open /c/tmp/missing", ENOENT);
        // Reached only if throwPosixError returns instead of throwing.
        FAIL();
    } catch (const osdep::OSException& e) {
        // The text is the caller's context, a colon and a space, then the system's message for the
        // code.
        EXPECT_EQ(std::string(e.what()), std::string("open /c/tmp/missing: ") + std::strerror(ENOENT));
        EXPECT_EQ(e.getErrorCode(), 7u);
    }
}

TEST(DLLAlloc, NoThrowReturnsNullAndThrowingFormsThrow) {
    // Sizes no heap can supply at any width of size_t: the whole address
    // space, and more than PTRDIFF_MAX, beyond which no object may reach.
    for (const size_t huge : {SIZE_MAX, SIZE_MAX / 2 + 1}) {
        EXPECT_EQ(dllAllocNoThrow(huge), nullptr) << huge;
        EXPECT_THROW(dllAlloc(huge), std::bad_alloc) << huge;
        // EXPECT_THROW checks only the type, so a second call is made to look at the text.
        try {
            dllAlloc(huge);
        } catch (const std::bad_alloc& e) {
            EXPECT_STREQ(e.what(), "bad allocation");
        }
        void* p = dllAlloc(16);
        // A failed dllRealloc leaves the old block with the caller: p is still valid here, is
        // resized by the next line and is freed once at the end.
        EXPECT_THROW(dllRealloc(p, huge), std::bad_alloc) << huge;
        p = dllRealloc(p, 32);
        ASSERT_NE(p, nullptr);
        dllFree(p);
    }
    // Freeing null has to be accepted, as with free().
    dllFree(nullptr);
}

// An element count times an element size that does not fit size_t fails as
// an allocation the heap cannot supply, never as the small size it wraps to.
TEST(DLLAlloc, ArraySizesThatOverflowSizeTAreRefused) {
    const struct {
        uint64_t count;
        size_t elementSize;
    } cases[] = {
        {uint64_t(SIZE_MAX) / 2 + 2, 2},     // wraps to 2
        {uint64_t(SIZE_MAX) / 4 + 2, 4},     // wraps to 4
        {(uint64_t(SIZE_MAX) >> 3) + 1, 8},  // wraps to 0
        {UINT64_MAX, 2},                     // beyond 64 bits
    };
    for (const auto& c : cases) {
        // 123 is a marker: after a refusal the output argument must still hold it, so no wrapped
        // size can leak out.
        size_t bytes = 123;
        EXPECT_FALSE(arrayBytes(c.count, c.elementSize, bytes)) << c.count << " x " << c.elementSize;
        EXPECT_EQ(bytes, 123u);
        EXPECT_THROW(dllAllocArray(c.count, c.elementSize), std::bad_alloc) << c.count << " x " << c.elementSize;
        void* p = dllAlloc(16);
        EXPECT_THROW(dllReallocArray(p, c.count, c.elementSize), std::bad_alloc) << c.count;
        // The failed dllReallocArray did not release p, so it is still owned here and has to be
        // freed.
        dllFree(p);
    }
    size_t bytes = 0;
    // The largest multiple of 4 that fits size_t, so the overflow check must not refuse it.
    ASSERT_TRUE(arrayBytes(SIZE_MAX / 4, 4, bytes));
    EXPECT_EQ(bytes, SIZE_MAX / 4 * 4);
    void* p = dllAllocArray(3, 8);
    p = dllReallocArray(p, 5, 8);
    ASSERT_NE(p, nullptr);
    dllFree(p);
}

TEST(Vector, GrowsToTwiceNPlusOneAndKeepsOrder) {
    // Starting from no storage, a full vector of capacity n grows to 2n + 1: 0, 1, 3, 7.
    Vector<std::string> v;
    EXPECT_EQ(v.capacity(), 0u);
    v.push_back("a");
    EXPECT_EQ(v.capacity(), 1u);
    v.push_back("b");
    EXPECT_EQ(v.capacity(), 3u);
    v.push_back("c");
    v.push_back("d");
    EXPECT_EQ(v.capacity(), 7u);
    v.push_back(v[0]);  // an element of the vector itself, across a growth
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[4], "a");
    v.erase(1);
    // After erase(1) the elements a b c d a become a c d a. The copy needs elements of its own,
    // since the source is cleared before the copy is read.
    Vector<std::string> copy(v);
    v.clear();
    ASSERT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy[0] + copy[1] + copy[2] + copy[3], "acda");
}

}  // namespace

