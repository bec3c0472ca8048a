// corvane get BUCKET [KEY] [--json]: a bucket's values, one per line as
// key, type and value separated by tabs, or as JSON.
#include <iostream>

#include "Commands.h"
#include "ExportDocument.h"
#include "RegistrySession.h"
#include "RegistryValues.h"
#include "TextCodec.h"
#include "ValueText.h"

namespace corvane_tool {

namespace {

void printPair(const std::u16string& key, const ValueData& value) {
    std::cout << displayUnits(key) << '\t' << typeName(value.type) << '\t' << formatValue(value) << '\n';
}

}  // namespace

int runGet(const ToolArguments& arguments) {
    const std::u16string name = bucketArgument(arguments.bucket);
    const std::u16string key = arguments.hasKey ? argumentUnits(arguments.key, "key") : std::u16string();
    RegistrySession session(arguments.store);
    RegistrySession::BucketPtr bucket = session.requireBucket(toWStr(name));
    const BucketData data = readBucket(*bucket);
    if (arguments.hasKey) {
        // Keys compare ignoring ASCII case; the stored form is printed.
        for (const auto& pair : data.pairs) {
            if (!(toWStr(pair.first) == toWStr(key))) continue;
            if (arguments.json) std::cout << pairToJson(pair.first, pair.second).dump(2) << '\n';
            else printPair(pair.first, pair.second);
            return 0;
        }
        throw ToolError(kExitNotFound, "no key " + quoteUnits(key) + " in bucket " + quoteUnits(name));
    }
    if (arguments.json) {
        std::cout << bucketToJson(data).dump(2) << '\n';
        return 0;
    }
    for (const auto& pair : data.pairs) printPair(pair.first, pair.second);
    return 0;
}

}  // namespace corvane_tool
