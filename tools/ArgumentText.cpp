/*
 * Turns command-line bytes into UTF-16 for the commands, testing for valid UTF-8 before emptiness;
 * bucket names then also pass through normalBucketName, so that a//b/ comes out as /a/b.
 */
#include "BucketName.h"
#include "Commands.h"
#include "TextCodec.h"
#include "ValueData.h"

namespace corvane_tool {

std::u16string argumentUnits(const std::string& text, const std::string& what, bool mayBeEmpty) {
    std::u16string units;
    if (!utf8ToUtf16(text, units)) throw ValueError("the " + what + " " + quoteBytes(text) + " is not valid UTF-8");
    if (units.empty() && !mayBeEmpty) throw ValueError("the " + what + " must not be empty");
    return units;
}

std::u16string bucketArgument(const std::string& text) { return normalBucketName(argumentUnits(text, "bucket name")); }

}  // namespace corvane_tool
