// corvane import FILE: puts every bucket of an export document, merged over
// what is stored (mode kMergeOverwrite), in one committed transaction. The
// whole document is read and checked before the store is opened; names are
// used exactly as the document writes them.
#include <fstream>
#include <iostream>
#include <sstream>

#include "Commands.h"
#include "ExportDocument.h"
#include "WriteTransaction.h"
#include "RegistryValues.h"
#include "TextCodec.h"

namespace corvane_tool {

using namespace zemlo::corvane;
using zemlo::dovel::StatusChain;

namespace {

std::string readInput(const std::string& file) {
    if (file == "-") {
        std::ostringstream text;
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ToolError(kExitNotFound, "cannot read " + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int runImport(const ToolArguments& arguments) {
    Json document;
    try {
        document = Json::parse(readInput(arguments.file));
    } catch (const Json::parse_error& error) {
        throw ValueError(arguments.file + " is not JSON: " + error.what());
    }
    const std::vector<BucketData> buckets = documentFromJson(document);

    RegistrySession session(arguments.store);
    WriteTransaction transaction(session.manager());
    for (const BucketData& data : buckets) {
        StatusChain status;
        RegistrySession::BucketPtr bucket = session.manager().createBucket(toWStr(data.name), true, status, true);
        if (status.isFatal() || bucket.isNull())
            throw registryFailure(status.getCode(), "creating bucket " + quoteUnits(data.name));
        for (const auto& pair : data.pairs) {
            storeValue(*bucket, toWStr(pair.first), pair.second, status);
            if (status.isFatal())
                throw registryFailure(status.getCode(), "storing " + quoteUnits(pair.first) + " in " + quoteUnits(data.name));
        }
        transaction.put(bucket, IBucket::kMergeOverwrite);
    }
    transaction.commit();
    return 0;
}

}  // namespace corvane_tool
