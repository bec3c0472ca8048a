// A system failure keeps what happened in the status chain: the errno and the
// file, as a link after the code, through every layer from the file call to
// the manager's caller.
#include "ExceptionStatus.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "BucketManager.h"
#include "StatusCodes.h"
#include "support/FaultOps.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace {

using corvane_test::FaultOps;
using zemlo::corvane::BucketManager;
using zemlo::corvane::IBucket;
using zemlo::corvane::kOSError;
using zemlo::dovel::Guid;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;

std::string narrow(const WStr& text) {
    const zemlo::dovel::AStr bytes(text);
    return std::string(bytes.c_str(), bytes.length());
}

// The text of the status's first link, or "(no link)".
std::string firstLinkText(const StatusChain& status) {
    const auto* chain = status.getChain();
    if (chain == nullptr || chain->size() == 0 || (*chain)[0].detail == nullptr) return "(no link)";
    return narrow(*(*chain)[0].detail);
}

int32_t firstLinkCode(const StatusChain& status) {
    const auto* chain = status.getChain();
    return chain == nullptr || chain->size() == 0 ? 0 : (*chain)[0].code;
}

class ExceptionStatusTest : public corvane_test::TmpdirTest {
protected:
    // A new, empty store folder.
    std::string newFolder() {
        const std::string folder = tmp_.path() + "s" + std::to_string(++folders_) + "/";
        EXPECT_EQ(0, ::mkdir(folder.c_str(), 0700));
        return folder;
    }

    // Opens a manager on `folder`; the status of its construction in `status`.
    SmartPtr<BucketManager> openManager(const std::string& folder, StatusChain& status) {
        return SmartPtr<BucketManager>(new BucketManager(WStr(folder.c_str()), status));
    }

    // One transaction that puts "/a" with a value and commits; the commit's
    // status.
    StatusChain commitOne(BucketManager& manager) {
        StatusChain status;
        Guid token;
        manager.lock(token, status);
        manager.beginTransaction(token, status);
        SmartPtr<IBucket> bucket = manager.createBucket(WStr(L"/a"), true, status, true);
        if (bucket) bucket->storeValueAtKey(WStr(L"v"), 7, status, true);
        manager.putBucket(bucket, IBucket::kMergeOverwrite, token, status);
        manager.commit(token, status);
        StatusChain released;
        manager.unlock(token, released);
        return status;
    }

    int folders_ = 0;
};

// Where the fault is made: while a manager opens a store that another
// manager made, or in the commit of an open one.
enum class Step { kOpen, kCommit };

TEST_F(ExceptionStatusTest, AFailedFileCallLeavesItsErrnoAndFileInTheChain) {
    struct {
        const char* what;
        FaultOps::Kind kind;
        int error;
        Step step;
        const char* linkText;
        const char* file = "registry.bin";  // the file whose call fails
    } cases[] = {
        {"ENOSPC on a write of registry.bin", FaultOps::kWrite, ENOSPC, Step::kCommit,
         "registry.bin: No space left on device"},
        {"EFBIG on a write of registry.bin", FaultOps::kWrite, EFBIG, Step::kCommit, "registry.bin: File too large"},
        {"EMFILE on the open of registry.bin", FaultOps::kOpen, EMFILE, Step::kOpen,
         "registry.bin: Too many open files"},
        // EACCES and EROFS open the file for reading instead, as for a reader
        // without write access.
        {"EPERM on the open of registry.bin", FaultOps::kOpen, EPERM, Step::kOpen,
         "registry.bin: Operation not permitted"},
        {"ENOSPC on the sync of registry.bin", FaultOps::kSync, ENOSPC, Step::kCommit,
         "registry.bin: No space left on device"},
        {"EIO on a read of registry.bin", FaultOps::kRead, EIO, Step::kOpen, "registry.bin: Input/output error"},
        // A file that cannot be looked at is neither there nor removed.
        {"EIO on the commit's lstat of registry.bin", FaultOps::kLstat, EIO, Step::kCommit,
         "registry.bin: Input/output error"},
        {"EIO on the commit's lstat of registryLock", FaultOps::kLstat, EIO, Step::kCommit,
         "registryLock: Input/output error", "registryLock"},
    };
    for (const auto& c : cases) {
        // The n-th call of the kind is the one on registry.bin.
        bool hit = false;
        for (int n = 1; n <= 40 && !hit; ++n) {
            const std::string folder = newFolder();
            StatusChain status;
            SmartPtr<BucketManager> manager;
            manager = openManager(folder, status);
            ASSERT_STATUS(status, 0) << c.what;
            if (c.step == Step::kOpen) manager = nullptr;
            FaultOps ops(c.kind, n, c.error);
            if (c.step == Step::kOpen) {
                try {
                    manager = openManager(folder, status);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << c.what << ": the construction threw " << error.what();
                    break;
                }
            } else {
                status = commitOne(*manager);
            }
            if (!ops.fired()) break;
            const std::string failed = ops.failedCall();
            const std::string suffix = std::string("/") + c.file;
            if (failed.size() < suffix.size() ||
                failed.compare(failed.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            hit = true;
            EXPECT_STATUS(status, kOSError) << c.what << " (" << failed << ")";
            EXPECT_EQ(c.error, firstLinkCode(status)) << c.what;
            EXPECT_EQ(c.linkText, firstLinkText(status)) << c.what << " (" << failed << ")";
        }
        EXPECT_TRUE(hit) << c.what << ": no such call on " << c.file;
    }
}

// The converter itself, for each class of exception.
TEST(ExceptionStatus, EachClassGivesItsCodeAndLink) {
    using zemlo::corvane::setStatusFromCurrentException;
    using zemlo::corvane::setStoreStatusFromCurrentException;
    const int32_t fallback = zemlo::corvane::kUnexpectedException;
    struct {
        const char* what;
        void (*raise)();
        bool store;
        int32_t code;
        int32_t linkCode;  // 0 and linkText null: no link
        const char* linkText;
    } cases[] = {
        {"a PosixError with a path", [] { zemlo::dovel::osdep::throwPosixError("open /s/registry.bin", ENOSPC); },
         false, kOSError, ENOSPC, "registry.bin: No space left on device"},
        {"a rename names its source",
         [] { zemlo::dovel::osdep::throwPosixError("rename /s/registry.bin.1 to /s/registry.bin", EACCES); }, false,
         kOSError, EACCES, "registry.bin.1: Permission denied"},
        {"a folder with a space", [] { zemlo::dovel::osdep::throwPosixError("open /my store/registryLock", EMFILE); },
         false, kOSError, EMFILE, "registryLock: Too many open files"},
        {"a directory in the way",
         [] { zemlo::dovel::osdep::throwPosixError("unlink /s/pendingCommitmark", EISDIR); }, false, kOSError,
         EISDIR, "pendingCommitmark: Is a directory"},
        {"a PosixError without a path", [] { zemlo::dovel::osdep::throwPosixError("pthread_mutex_lock", EINVAL); },
         false, kOSError, EINVAL, "pthread_mutex_lock: Invalid argument"},
        {"a foundation exception", [] { throw zemlo::dovel::exception::InvalidArgument(); }, false, fallback,
         static_cast<int32_t>(0x8ABC700Fu), "Invalid argument(s)"},
        {"a format exception outside the store", [] { throw zemlo::dovel::exception::BufferOverflow(); }, false,
         fallback, static_cast<int32_t>(0x8ABC7017u), "Buffer overflowed"},
        {"a format exception in the store", [] { throw zemlo::dovel::exception::DeserializationError(); }, true,
         zemlo::corvane::kStoreDeserializationError, static_cast<int32_t>(0x8ABC7014u), "Failed to deserialize"},
        {"another std::exception", [] { throw std::runtime_error("odd"); }, false, fallback, fallback, "odd"},
        {"no memory", [] { throw std::bad_alloc(); }, false, zemlo::corvane::kOutOfMemory, 0, nullptr},
        {"not an exception class", [] { throw 5; }, false, fallback, 0, nullptr},
    };
    for (const auto& c : cases) {
        StatusChain status(-1);
        WStr earlier(L"earlier");
        status.appendLink(1, &earlier);
        try {
            c.raise();
        } catch (...) {
            if (c.store)
                setStoreStatusFromCurrentException(status, fallback);
            else
                setStatusFromCurrentException(status, fallback);
        }
        EXPECT_STATUS(status, c.code) << c.what;
        if (c.linkText == nullptr) {
            EXPECT_EQ(nullptr, status.getChain()) << c.what;
            continue;
        }
        ASSERT_NE(nullptr, status.getChain()) << c.what;
        EXPECT_EQ(1u, status.getChain()->size()) << c.what;
        EXPECT_EQ(c.linkCode, firstLinkCode(status)) << c.what;
        EXPECT_EQ(c.linkText, firstLinkText(status)) << c.what;
    }
}

// A failure that a call reports in errno gets the link a throw would give.
TEST(ExceptionStatus, AnErrnoGivesTheSameLinkAsAThrow) {
    StatusChain status;
    zemlo::corvane::setStatusFromErrno(status, EIO, "read /s/registry.bin");
    EXPECT_STATUS(status, kOSError);
    EXPECT_EQ(EIO, firstLinkCode(status));
    EXPECT_EQ("registry.bin: Input/output error", firstLinkText(status));
}

// The store's catch sites pass the converter's value to setCode: the link
// comes along, and where only a code is wanted the value is that code.
TEST(ExceptionStatus, TheStoresValueKeepsTheLinkThroughSetCode) {
    StatusChain status;
    int32_t bare = 0;
    try {
        zemlo::dovel::osdep::throwPosixError("open /s/registry.bin", EMFILE);
    } catch (...) {
        status.setCode(zemlo::corvane::storeStatusOfCurrentException(zemlo::corvane::kUnexpectedException));
        bare = zemlo::corvane::storeStatusOfCurrentException(zemlo::corvane::kUnexpectedException);
    }
    EXPECT_STATUS(status, kOSError);
    EXPECT_EQ("registry.bin: Too many open files", firstLinkText(status));
    EXPECT_EQ(kOSError, bare);
}

}  // namespace
