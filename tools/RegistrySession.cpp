#include "RegistrySession.h"

#include "RegistryValues.h"
#include "TextCodec.h"
#include "ToolError.h"

namespace corvane_tool {

using namespace zemlo::corvane;
using zemlo::dovel::Guid;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

namespace {

std::string printable(const WStr& name) { return quoteUnits(fromWStr(name)); }

// A path's bytes, one code unit each, as the library turns its paths back
// into bytes.
WStr pathText(const std::string& path) {
    std::u16string units;
    // The loop variable is unsigned so that a byte above 0x7F is not sign-extended: 0xC3 becomes
    // unit 0x00C3, not 0xFFC3.
    for (unsigned char byte : path) units += static_cast<char16_t>(byte);
    return toWStr(units);
}

}  // namespace

RegistrySession::RegistrySession(const std::string& storeFolder) {
    StatusChain status;
    library_ = publicInterface::GetInterface(1, status);
    if (status.isFatal() || library_.isNull()) throw registryFailure(status, "loading the registry library");
    const std::string where = storeFolder.empty() ? "the default store folder" : "the store at " + storeFolder;
    manager_ = library_->initialize(pathText(storeFolder), status);
    if (status.isFatal() || manager_.isNull()) throw registryFailure(status, "opening " + where);
}

RegistrySession::BucketPtr RegistrySession::findBucket(const WStr& name) {
    StatusChain status;
    BucketPtr bucket = manager_->getBucket(name, status);
    if (status.isFatal()) throw registryFailure(status, "reading bucket " + printable(name));
    return bucket;
}

RegistrySession::BucketPtr RegistrySession::requireBucket(const WStr& name) {
    BucketPtr bucket = findBucket(name);
    if (bucket.isNull()) throw ToolError(kExitNotFound, "no bucket " + printable(name));
    return bucket;
}

}  // namespace corvane_tool
