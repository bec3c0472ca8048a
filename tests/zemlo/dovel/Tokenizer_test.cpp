/*
 * Drives the tokenizer over wide strings, with and without empty tokens, and past its end. Callers
 * loop on hasMoreTokens and take each piece with nextToken.
 */
#include "zemlo/dovel/Tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zemlo::dovel;

namespace {

// The limit of 100 tokens ends the loop even if hasMoreTokens never turns false, so such an error
// shows up as a wrong list and not as a hang.
std::vector<std::wstring> split(const wchar_t* source, const wchar_t* delimiters, bool returnEmpty) {
    Tokenizer<WStr> tokens{WStr(source), WStr(delimiters), returnEmpty};
    std::vector<std::wstring> out;
    while (tokens.hasMoreTokens() && out.size() < 100) {
        const WStr t = tokens.nextToken();
        out.emplace_back(t.c_str(), t.length());
    }
    return out;
}

TEST(TokenizerTest, Table) {
    using V = std::vector<std::wstring>;
    // With returnEmpty, each delimiter separates two tokens, even at the ends: the three slashes
    // in "a//b/" give four tokens. Without it the empty ones are dropped. The delimiters form a
    // set of single characters, so " = " between k1 and v1 is three delimiters.
    static const struct {
        const wchar_t* source;
        const wchar_t* delimiters;
        bool returnEmpty;
        V expected;
    } cases[] = {
        {L"a//b/", L"/", false, {L"a", L"b"}},
        {L"a//b/", L"/", true, {L"a", L"", L"b", L""}},
        {L"/a/bc", L"/", false, {L"a", L"bc"}},
        {L"/a", L"/", true, {L"", L"a"}},
        {L"", L"/", false, {}},
        {L"", L"/", true, {L""}},
        {L"///", L"/", false, {}},
        {L"abc", L"/", true, {L"abc"}},
        {L"k1 = v1;k2", L" =;", false, {L"k1", L"v1", L"k2"}},
        {L"abc", L"", false, {L"abc"}},
    };
    for (const auto& c : cases) {
        const WStr label(c.source);
        EXPECT_EQ(split(c.source, c.delimiters, c.returnEmpty), c.expected)
            << "source \"" << label << "\" returnEmpty " << c.returnEmpty;
    }
}

TEST(TokenizerTest, NextTokenAfterTheEndIsEmpty) {
    Tokenizer<WStr> tokens(WStr(L"a"), WStr(L"/"), false);
    EXPECT_EQ(tokens.nextToken().compare(WStr(L"a")), 0);
    EXPECT_FALSE(tokens.hasMoreTokens());
    EXPECT_TRUE(tokens.nextToken().empty());
    EXPECT_FALSE(tokens.hasMoreTokens());
}

}  // namespace
