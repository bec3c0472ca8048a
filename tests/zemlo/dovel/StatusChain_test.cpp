/*
 * Checks how a status stores a signed code, an optional detail text and an optional chain of
 * links, and who owns that storage after a copy, move, clear or merge. Several tests start from
 * one helper that fills both optional parts, so a null pointer later proves that something was
 * dropped. The copying tests destroy or clear the source before reading the target's text, which
 * would expose shared storage.
 */
#include "zemlo/dovel/StatusChain.h"

#include <gtest/gtest.h>

#include <utility>

#include "zemlo/dovel/StringBase.h"

using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

namespace {

// Both strings die before the caller reads the status, so it has to hold copies of them. The
// second link has a null detail, which lets the copy tests check that null stays null.
StatusChain withDetailAndChain(int32_t code) {
    StatusChain s(code);
    s.setDetail(WStr(L"detail text"));
    WStr linkText(L"link");
    s.appendLink(-7, &linkText);
    s.appendLink(3, nullptr);
    return s;
}

TEST(StatusChain, FatalityFollowsTheSignBit) {
    // The cases meet at the boundary: 0x7FFFFFFF is the largest positive code and 0x80000000 the
    // most negative one. Zero is not fatal.
    struct {
        uint32_t code;
        bool fatal;
    } cases[] = {{0, false}, {1, false}, {0x0004CC85u, false}, {0x7FFFFFFFu, false},
                 {0x80004005u, true}, {0x80000000u, true}, {0xFFFFFFFFu, true}, {0xFFFB3371u, true}};
    for (const auto& c : cases) {
        StatusChain s(static_cast<int32_t>(c.code));
        EXPECT_EQ(s.isFatal(), c.fatal) << std::hex << c.code;
        EXPECT_EQ(s.isNotFatal(), !c.fatal) << std::hex << c.code;
    }
}

TEST(StatusChain, SetCodeDropsDetailAndChain) {
    StatusChain s = withDetailAndChain(-1);
    ASSERT_NE(s.getDetail(), nullptr);
    ASSERT_NE(s.getChain(), nullptr);
    // An unsigned argument is accepted and reads back as the signed value with the same bits.
    s.setCode(0xFFFB3371u);
    EXPECT_EQ(s.getCode(), static_cast<int32_t>(0xFFFB3371u));
    EXPECT_EQ(s.getDetail(), nullptr);
    EXPECT_EQ(s.getChain(), nullptr);
    s.setCode(5);
    s.clear();
    EXPECT_EQ(s.getCode(), 0);
}

TEST(StatusChain, AssignMakesAnIndependentDeepCopy) {
    StatusChain target(0);
    {
        StatusChain source = withDetailAndChain(-2);
        target.assign(source);
        // Addresses are compared while both objects live; once the source is freed, its addresses
        // could be reused and the comparison would mean nothing.
        EXPECT_NE(target.getDetail(), source.getDetail());
        EXPECT_NE(target.getChain(), source.getChain());
    }
    // The source is gone; the copy must still hold everything.
    EXPECT_EQ(target.getCode(), -2);
    ASSERT_NE(target.getDetail(), nullptr);
    EXPECT_EQ(target.getDetail()->compare(WStr(L"detail text")), 0);
    ASSERT_NE(target.getChain(), nullptr);
    ASSERT_EQ(target.getChain()->size(), 2u);
    EXPECT_EQ((*target.getChain())[0].code, -7);
    ASSERT_NE((*target.getChain())[0].detail, nullptr);
    EXPECT_EQ((*target.getChain())[0].detail->compare(WStr(L"link")), 0);
    EXPECT_EQ((*target.getChain())[1].detail, nullptr);

    // Assigning from a status without detail or chain frees both.
    target.assign(StatusChain(4));
    EXPECT_EQ(target.getCode(), 4);
    EXPECT_EQ(target.getDetail(), nullptr);
    EXPECT_EQ(target.getChain(), nullptr);
}

// The target starts with detail and chain, the source has detail only, so one assign must replace
// the text and also drop the chain.
TEST(StatusChain, AssignReusesExistingDetail) {
    StatusChain target = withDetailAndChain(-1);
    StatusChain source(-3);
    source.setDetail(WStr(L"other"));
    target.assign(source);
    target.assign(target);  // self-assignment keeps everything
    ASSERT_NE(target.getDetail(), nullptr);
    EXPECT_EQ(target.getDetail()->compare(WStr(L"other")), 0);
    EXPECT_EQ(target.getChain(), nullptr);
    EXPECT_EQ(target.getCode(), -3);
}

// A handler's status replaces what the chain held with its code and its link
// ({errno, "file: reason"}); passed where a code is wanted, it is the code.
TEST(StatusChain, SetCodeFromACaughtStatusTakesItsLink) {
    zemlo::dovel::CaughtStatus caught(-5);
    WStr text(L"registry.bin: No space left on device");
    caught.status().appendLink(28, &text);

    // Two links are already here, so a final size of 1 shows that they were replaced, not added
    // to.
    StatusChain target = withDetailAndChain(-1);
    target.setCode(caught);
    EXPECT_EQ(target.getCode(), -5);
    EXPECT_EQ(target.getDetail(), nullptr);
    ASSERT_NE(target.getChain(), nullptr);
    ASSERT_EQ(target.getChain()->size(), 1u);
    EXPECT_EQ((*target.getChain())[0].code, 28);
    ASSERT_NE((*target.getChain())[0].detail, nullptr);
    EXPECT_EQ((*target.getChain())[0].detail->compare(text), 0);
    // The two share nothing: the caught status goes, the link stays.
    caught.status().clear();
    ASSERT_NE((*target.getChain())[0].detail, nullptr);
    EXPECT_EQ((*target.getChain())[0].detail->compare(text), 0);

    const int32_t code = zemlo::dovel::CaughtStatus(-6);
    EXPECT_EQ(code, -6);
    // A bare code brings no link, so the chain taken from the caught status goes away.
    target.setCode(code);
    EXPECT_EQ(target.getChain(), nullptr);
}

// A remark that reports another failure (a compaction's after a commit)
// keeps that failure's code and what it said.
TEST(StatusChain, AppendCauseKeepsTheCausesLinks) {
    // The cause's own code and detail become one link, and its links follow in order: -9 with its
    // text, then -7 and 3, three in all.
    StatusChain cause = withDetailAndChain(-9);
    StatusChain status(5);
    status.appendCause(cause);
    cause.clear();
    ASSERT_NE(status.getChain(), nullptr);
    ASSERT_EQ(status.getChain()->size(), 3u);
    EXPECT_EQ((*status.getChain())[0].code, -9);
    ASSERT_NE((*status.getChain())[0].detail, nullptr);
    EXPECT_EQ((*status.getChain())[0].detail->compare(WStr(L"detail text")), 0);
    EXPECT_EQ((*status.getChain())[1].code, -7);
    ASSERT_NE((*status.getChain())[1].detail, nullptr);
    EXPECT_EQ((*status.getChain())[1].detail->compare(WStr(L"link")), 0);
    EXPECT_EQ((*status.getChain())[2].code, 3);
    EXPECT_EQ((*status.getChain())[2].detail, nullptr);
}

TEST(StatusChain, MoveTakesDetailAndChain) {
    StatusChain source = withDetailAndChain(-2);
    StatusChain moved(std::move(source));
    EXPECT_EQ(moved.getCode(), -2);
    ASSERT_NE(moved.getDetail(), nullptr);
    ASSERT_NE(moved.getChain(), nullptr);
    EXPECT_EQ(moved.getChain()->size(), 2u);
    // Ownership has moved, so the source must let go of both pointers or two destructors would
    // free the same storage.
    EXPECT_EQ(source.getDetail(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_EQ(source.getChain(), nullptr);
}

}  // namespace
