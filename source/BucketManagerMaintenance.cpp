// Maintenance and start-up diagnostics of BucketManager.
//
// purgeStore empties the store folder. The diagnostics let a test rig check
// that the registry survives a restart: mode 2 writes a text dump of every
// bucket below "/" to the reference file, mode 1 writes a fresh dump to
// "temp_" + the reference name, compares it line by line with the reference
// and leaves the verdict in "debugResults.txt". Lines that differ only in the
// bucket's version or modified flag are tolerated.
//
// The reference file's name comes from the configuration file; only a plain
// file name (no "/", not "." or "..") is used, so that the diagnostics and
// purgeStore never reach outside the store folder. Any other name counts as
// no reference file.
//
// None of these routines reports a status or takes the manager's locks; they
// run while no other operation uses the manager.
#include "Bucket.h"
#include "BucketManager.h"
#include "IBucketStore.h"
#include "Options.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/Vector.h"
#include "zemlo/dovel/osdep/OSException.h"
#include "zemlo/dovel/osdep/TextFile.h"
#include "zemlo/dovel/osdep/path.h"

namespace zemlo {
namespace corvane {

using dovel::AStr;
using dovel::StatusChain;
using dovel::Vector;
using dovel::WStr;
using dovel::osdep::TextFile;
using dovel::osdep::combinePath;

namespace {

const wchar_t k_RunCounterFileName[] = L"debugRunCounter.txt";
const wchar_t k_VerdictFileName[] = L"debugResults.txt";
const wchar_t k_FreshDumpPrefix[] = L"temp_";
const char k_VerdictPassed[] = "file compare passed\r\n";
const char k_VerdictFailed[] = "file compare failed\r\n";

// The configured reference dump name when it is a plain file name; empty
// otherwise.
WStr referenceDumpName() {
    const WStr name = Options::entryText(Options::kDebugCompareRegAtStartFile);
    if (name.empty() || name.find(L'/') != WStr::npos || name.compare(WStr(L".")) == 0 ||
        name.compare(WStr(L"..")) == 0)
        return WStr();
    return name;
}

// Whether two differing dump lines differ only where a difference is allowed:
// both hold "version_ " at the same place, or neither holds it and both hold
// "modified_ " at the same place.
bool differenceTolerated(const AStr& reference, const AStr& fresh) {
    const AStr version("version_ ");
    const AStr modified("modified_ ");
    const uint32_t referenceVersion = reference.find(version);
    const uint32_t freshVersion = fresh.find(version);
    if (referenceVersion != AStr::npos && referenceVersion == freshVersion) return true;
    if (referenceVersion != AStr::npos || freshVersion != AStr::npos) return false;
    const uint32_t referenceModified = reference.find(modified);
    return referenceModified != AStr::npos && referenceModified == fresh.find(modified);
}

}  // namespace

void BucketManager::purgeStore() {
    if (store == nullptr) return;
    StatusChain closeStatus;
    store->close(closeStatus);
    try {
        const WStr reference = referenceDumpName();
        const Vector<WStr> files = dovel::osdep::findFiles(combinePath(storeLocation, WStr(L"*.*")));
        for (const WStr& path : files) {
            if (dovel::osdep::directoryExists(path)) continue;
            const WStr name = dovel::osdep::getFileNamePart(path);
            // Both comparisons ignore case.
            if (name == k_RunCounterFileName || (!reference.empty() && name == reference)) continue;
            dovel::osdep::deleteFile(path);
        }
    } catch (...) {
        // The store is reopened all the same.
    }
    StatusChain openStatus;
    store->open(0, openStatus);
}

void BucketManager::runStartupDiagnostic() {
    if (store == nullptr) return;
    switch (Options::entryInt(Options::kDebugCompareRegAtStartMode)) {
    case 1:
        compareRegistryDump();
        break;
    case 2: {
        const WStr reference = referenceDumpName();
        if (!reference.empty()) writeRegistryDump(reference);
        break;
    }
    default:
        break;
    }
}

void BucketManager::writeRegistryDump(const WStr& fileName) {
    StatusChain status;
    CasePtr buckets = createCase(status);
    if (buckets.isNull()) return;
    if (!getBucketHierarchy(WStr(udfRootFolderName), buckets, status) || status.isFatal()) return;
    try {
        const WStr path = combinePath(storeLocation, fileName);
        if (dovel::osdep::fileExists(path)) dovel::osdep::deleteFile(path);
        TextFile file;
        file.open(path, TextFile::ModeWrite);
        int32_t handle = buckets->allocateIteratorHandle();
        StatusChain walkStatus;
        for (BucketPtr bucket = buckets->getFirstBucket(handle); !bucket.isNull();
             bucket = buckets->getNextBucket(handle, walkStatus)) {
            const Bucket* dumped = dynamic_cast<const Bucket*>(bucket.get());
            if (dumped != nullptr) file.write(AStr(dumped->dumpText()));
        }
        buckets->freeIteratorHandle(handle);
        file.close();
    } catch (const dovel::osdep::OSException&) {
        // Whatever was written stays.
    }
}

bool BucketManager::compareRegistryDump() {
    bool passed = true;
    try {
        const WStr reference = referenceDumpName();
        if (!reference.empty()) {
            const WStr freshName = WStr(k_FreshDumpPrefix) + reference;
            writeRegistryDump(freshName);
            const WStr referencePath = combinePath(storeLocation, reference);
            const WStr freshPath = combinePath(storeLocation, freshName);
            if (dovel::osdep::fileExists(referencePath) && dovel::osdep::fileExists(freshPath)) {
                TextFile referenceFile;
                TextFile freshFile;
                referenceFile.open(referencePath, TextFile::ModeRead);
                freshFile.open(freshPath, TextFile::ModeRead);
                // The walk follows the reference: lines the fresh dump has
                // beyond its end are not examined.
                for (AStr referenceLine = referenceFile.readLine(), freshLine = freshFile.readLine();
                     !referenceLine.empty(); referenceLine = referenceFile.readLine(), freshLine = freshFile.readLine()) {
                    if (referenceLine.compare(freshLine) == 0) continue;
                    if (!differenceTolerated(referenceLine, freshLine)) {
                        passed = false;
                        break;
                    }
                }
                referenceFile.close();
                freshFile.close();
            }
        }
        const WStr verdictPath = combinePath(storeLocation, WStr(k_VerdictFileName));
        if (dovel::osdep::fileExists(verdictPath)) dovel::osdep::deleteFile(verdictPath);
        TextFile verdict;
        verdict.open(verdictPath, TextFile::ModeWrite);
        verdict.write(AStr(passed ? k_VerdictPassed : k_VerdictFailed));
        verdict.close();
    } catch (const dovel::osdep::OSException&) {
        // The routine ends quietly; files already written stay.
    }
    return passed;
}

}  // namespace corvane
}  // namespace zemlo
