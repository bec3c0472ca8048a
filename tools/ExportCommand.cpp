// corvane export [BUCKET]: the bucket and its subtree as one JSON document
// on standard output (see ExportDocument.h).
#include <iostream>

#include "BucketTree.h"
#include "Commands.h"
#include "ExportDocument.h"
#include "RegistryValues.h"

namespace corvane_tool {

int runExport(const ToolArguments& arguments) {
    const std::u16string name = bucketArgument(arguments.bucket);
    RegistrySession session(arguments.store);
    std::vector<BucketData> buckets;
    for (const TreeEntry& entry : walkTree(session, name))
        if (!entry.bucket.isNull()) buckets.push_back(readBucket(*entry.bucket));
    std::cout << documentToJson(buckets).dump(2) << '\n';
    return 0;
}

}  // namespace corvane_tool
