/*
 * Turns status codes and bytes into text for failure messages, reads such hex text back, and gives
 * tests a folder of their own. The folder is made on construction and removed with its object.
 * TmpdirTest points TMPDIR at one before the test body runs and puts the old setting back
 * afterwards.
 */
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace corvane_test {

std::string hexCode(int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(code));
    return text;
}

::testing::AssertionResult statusIs(const char* statusExpr, const char* codeExpr,
                                    const zemlo::dovel::StatusChain& status, int64_t expected) {
    // Going through uint32_t lets a literal such as 0xFFFB3371, positive as an int64_t, match the
    // negative int32_t with the same bits.
    int32_t want = static_cast<int32_t>(static_cast<uint32_t>(expected));
    if (status.getCode() == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << statusExpr << " holds " << hexCode(status.getCode()) << ", expected "
                                         << codeExpr << " = " << hexCode(want);
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        if (i) out += ' ';
        out += pair;
    }
    return out;
}

std::vector<uint8_t> parseHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/corvane-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TmpdirTest::SetUp() {
    const char* old = std::getenv("TMPDIR");
    // An unset TMPDIR and an empty one differ, so TearDown needs this flag to choose between
    // setting and unsetting.
    hadTmpdir_ = old != nullptr;
    if (old) oldTmpdir_ = old;
    // The last character, the "/" that TempDir appends, is cut off.
    setenv("TMPDIR", tmp_.path().substr(0, tmp_.path().size() - 1).c_str(), 1);
}

void TmpdirTest::TearDown() {
    if (hadTmpdir_)
        setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace corvane_test
