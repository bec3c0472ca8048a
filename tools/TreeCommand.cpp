// corvane tree [BUCKET]: the hierarchy below BUCKET, one full name per
// line, indented two spaces per level; a child reference naming no stored
// bucket is marked "(missing)".
#include <iostream>

#include "BucketTree.h"
#include "Commands.h"
#include "TextCodec.h"

namespace corvane_tool {

int runTree(const ToolArguments& arguments) {
    const std::u16string name = bucketArgument(arguments.bucket);
    RegistrySession session(arguments.store);
    for (const TreeEntry& entry : walkTree(session, name)) {
        std::cout << std::string(static_cast<std::size_t>(entry.depth) * 2, ' ') << displayUnits(entry.name);
        if (entry.bucket.isNull()) std::cout << "  (missing)";
        std::cout << '\n';
    }
    return 0;
}

}  // namespace corvane_tool
