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
    Guard guard(lock_);
    settlePairs();
    WStr out("\r\n===================================================\r\n");
    WStr hex;
    names_->digest().getString(hex);
    appendLine(out, "fullName_       ", names_->fullName());
    appendLine(out, "shortName_      ", names_->shortName());
    appendLine(out, "digest_         ", hex);
    appendLine(out, "persistentFlag_ ", boolText(persistentFlag_));
    appendLine(out, "version_        ", version_);
    appendLine(out, "modified_       ", boolText(modified_));
    appendLine(out, "numKeys         ", pairCount());
    for (uint32_t index = 0; index < pairCount(); ++index) {
        const BucketPair& pair = pairs_->at(index);
        char prefix[24];
        std::snprintf(prefix, sizeof(prefix), "[%" PRIu32 "] ", index);
        out.append(WStr(prefix));
        out.append(pair.key(), pair.keyLength());
        out.append(WStr(" = "));
        appendLine(out, "", pair.value().asString());
    }
    return out;
}

// Unlike the dump: no rule line, but the parent digest and the file name
// (empty until getFileName computed it). "shorName_" is the label as tools
// expect it.
void Bucket::printfBucket() {
    Guard guard(lock_);
    settlePairs();
    WStr hex;
    WStr parentHex;
    names_->digest().getString(hex);
    names_->parent().getString(parentHex);
    std::printf("\r\n");
    std::printf("fullName_       %s\r\n", AStr(names_->fullName()).c_str());
    std::printf("shorName_       %s\r\n", AStr(names_->shortName()).c_str());
    std::printf("digest_         %s\r\n", AStr(hex).c_str());
    std::printf("parent_         %s\r\n", AStr(parentHex).c_str());
    std::printf("fileName_       %s\r\n", fileName_ != nullptr ? AStr(*fileName_).c_str() : "");
    std::printf("persistentFlag_ %s\r\n", boolText(persistentFlag_));
    std::printf("version_        %d\r\n", static_cast<int>(version_));
    std::printf("modified_       %s\r\n", boolText(modified_));
    std::printf("numKeys         %d\r\n", static_cast<int>(pairCount()));
    for (uint32_t index = 0; index < pairCount(); ++index) {
        const BucketPair& pair = pairs_->at(index);
        std::printf("[%d] %s = %s\r\n", static_cast<int>(index), AStr(pair.keyString()).c_str(),
                    AStr(pair.value().asString()).c_str());
    }
}

}  // namespace corvane
}  // namespace zemlo
