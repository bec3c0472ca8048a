// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zemlo/dovel/StatusChain.h"

namespace corvane_test {

// Formats a status code the way codes are written: 0x8abc7017.
std::string hexCode(int32_t code);

// EXPECT_STATUS(status, 0xFFFB3371): compares the code and prints both in hex.
::testing::AssertionResult statusIs(const char* statusExpr, const char* codeExpr,
                                    const zemlo::dovel::StatusChain& status, int64_t expected);

// Bytes written as hex pairs, "01 0a ff", for failure messages.
std::string hexBytes(const std::vector<uint8_t>& bytes);

// The bytes of hex pairs separated by single spaces, "01 0a ff"; the
// inverse of hexBytes, for writing expected records.
std::vector<uint8_t> parseHex(const std::string& text);

// A fresh folder under the build's temporary area, removed with everything
// in it when the object goes. The path ends with "/".
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Points TMPDIR at a fresh TempDir for the length of one test, so that the
// default store folder and temporaryFolder() land inside it.
class TmpdirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TempDir tmp_;

private:
    bool hadTmpdir_ = false;
    std::string oldTmpdir_;
};

}  // namespace corvane_test

#define EXPECT_STATUS(status, code) EXPECT_PRED_FORMAT2(::corvane_test::statusIs, status, static_cast<int64_t>(code))
#define ASSERT_STATUS(status, code) ASSERT_PRED_FORMAT2(::corvane_test::statusIs, status, static_cast<int64_t>(code))
