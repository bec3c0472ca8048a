// The two diagnostic text forms of a bucket: dumpText for comparison files
// and printfBucket for standard output. Their labels are fixed texts that
// tools compare; they differ on purpose (see each function).
#include <cinttypes>
#include <cstdio>

#include "Bucket.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::WStr;
using dovel::osdep::CriticalSection;

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

void appendLine(WStr& out, const char* label, const WStr& text) {
    out.append(WStr(label));
    out.append(text);
    out.append(WStr("\r\n"));
}

void appendLine(WStr& out, const char* label, const char* text) { appendLine(out, label, WStr(text)); }

void appendLine(WStr& out, const char* label, uint32_t number) {
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%" PRIu32, number);
    appendLine(out, label, digits);
}

}  // namespace

// An empty line and a rule, then every field with a 16-character label, then
// one line per pair.
WStr Bucket::dumpText() const {
    CriticalSection::Guard guard(lock_);
    WStr out("\r\n===================================================\r\n");
    WStr hex;
    digest_.getString(hex);
    appendLine(out, "fullName_       ", fullName_);
    appendLine(out, "shortName_      ", shortName_);
    appendLine(out, "digest_         ", hex);
    appendLine(out, "persistentFlag_ ", boolText(persistentFlag_));
    appendLine(out, "version_        ", version_);
    appendLine(out, "modified_       ", boolText(modified_));
    appendLine(out, "numKeys         ", static_cast<uint32_t>(pairs().size()));
    uint32_t index = 0;
    for (const auto& pair : pairs()) {
        char prefix[24];
        std::snprintf(prefix, sizeof(prefix), "[%" PRIu32 "] ", index++);
        out.append(WStr(prefix));
        out.append(pair.first);
        out.append(WStr(" = "));
        appendLine(out, "", pair.second->asString());
    }
    return out;
}

// Unlike the dump: no rule line, but the parent digest and the file name
// (empty until getFileName computed it). "shorName_" is the label as tools
// expect it.
void Bucket::printfBucket() {
    CriticalSection::Guard guard(lock_);
    WStr hex;
    WStr parentHex;
    digest_.getString(hex);
    parent_.getString(parentHex);
    std::printf("\r\n");
    std::printf("fullName_       %s\r\n", AStr(fullName_).c_str());
    std::printf("shorName_       %s\r\n", AStr(shortName_).c_str());
    std::printf("digest_         %s\r\n", AStr(hex).c_str());
    std::printf("parent_         %s\r\n", AStr(parentHex).c_str());
    std::printf("fileName_       %s\r\n", AStr(fileName_).c_str());
    std::printf("persistentFlag_ %s\r\n", boolText(persistentFlag_));
    std::printf("version_        %d\r\n", static_cast<int>(version_));
    std::printf("modified_       %s\r\n", boolText(modified_));
    std::printf("numKeys         %d\r\n", static_cast<int>(pairs().size()));
    int index = 0;
    for (const auto& pair : pairs()) {
        std::printf("[%d] %s = %s\r\n", index++, AStr(pair.first).c_str(), AStr(pair.second->asString()).c_str());
    }
}

}  // namespace corvane
}  // namespace zemlo
