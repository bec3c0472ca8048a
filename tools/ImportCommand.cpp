// corvane import FILE: puts every bucket of an export document, merged over
// what is stored (mode kMergeOverwrite), in one committed transaction. The
// whole document is read and checked (parseDocument) before the store is
// opened, so a bad one changes nothing; bucket names must be in normal form
// and are used as the document writes them.
#include <fstream>
#include <iostream>
#include <sstream>

#include "BucketTree.h"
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
    std::vector<BucketData> buckets;
    try {
        buckets = parseDocument(readInput(arguments.file));
    } catch (const ValueError& error) {
        const std::string input = arguments.file == "-" ? std::string("standard input") : arguments.file;
        throw ValueError(input + ": " + error.what());
    }

    RegistrySession session(arguments.store);
    WriteTransaction transaction(session.manager(), !arguments.noWait);
    for (const BucketData& data : buckets) {
        StatusChain status;
        RegistrySession::BucketPtr bucket = session.manager().createBucket(toWStr(data.name), true, status, true);
        if (status.isFatal() || bucket.isNull())
            throw registryFailure(status, "creating bucket " + quoteUnits(data.name));
        for (const auto& pair : data.pairs) {
            storeValue(*bucket, toWStr(pair.first), pair.second, status);
            if (status.getCode() == kChildReferenceKey) throw childReferenceKey(data.name, pair.first);
            if (status.isFatal())
                throw registryFailure(status, "storing " + quoteUnits(pair.first) + " in " + quoteUnits(data.name));
        }
        transaction.put(bucket, IBucket::kMergeOverwrite);
    }
    transaction.commit();
    return 0;
}

}  // namespace corvane_tool
