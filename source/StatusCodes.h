// The registry's status codes.
//
// Negative codes are failures, positive ones are remarks on a success. They are
// stored in a StatusChain by the operations that set them; each code means one
// condition wherever it is set.
#pragma once

#include <cstdint>

namespace zemlo {
namespace corvane {

constexpr int32_t kBucketNotFound = static_cast<int32_t>(0x0004CC85u);
constexpr int32_t kValueReplaced = static_cast<int32_t>(0x0004CC87u);
constexpr int32_t kIterationInvalidated = static_cast<int32_t>(0x0004CC88u);
// A remark on a commit: it is durable, but the compaction that followed it
// failed (the code of that failure is the status chain's next link); the
// uncompacted file stays in force.
constexpr int32_t kCompactionFailed = static_cast<int32_t>(0x0004CC89u);
// A remark on an open: the folder needs a repair that failed (the code of
// that failure is the status chain's next link), so the store was opened as
// found, for reads; a commit repairs first, or fails.
constexpr int32_t kOpenedWithoutRepair = static_cast<int32_t>(0x0004CC8Au);
// A remark on lock and tryLock: the registry lock was taken over from a
// thread that ended holding it without unlocking (or, in a forked child,
// from a thread the child does not have); what that holder left uncommitted
// was dropped.
constexpr int32_t kLockHolderEnded = static_cast<int32_t>(0x0004CC8Cu);
constexpr int32_t kGenericFailure = static_cast<int32_t>(0x80004005u);
constexpr int32_t kWrongInterfaceVersion = static_cast<int32_t>(0x8ABC7001u);
constexpr int32_t kCallbackLibraryFailed = static_cast<int32_t>(0xFFFB335Bu);
constexpr int32_t kStoreCorrupt = static_cast<int32_t>(0xFFFB335Cu);
constexpr int32_t kStoreDeserializationError = static_cast<int32_t>(0xFFFB335Du);
constexpr int32_t kStoreBufferOverflow = static_cast<int32_t>(0xFFFB335Eu);
constexpr int32_t kPutsForbidden = static_cast<int32_t>(0xFFFB335Fu);
constexpr int32_t kChildReferenceExists = static_cast<int32_t>(0xFFFB3360u);
constexpr int32_t kMarkerNotANumber = static_cast<int32_t>(0xFFFB3361u);
constexpr int32_t kNoTransaction = static_cast<int32_t>(0xFFFB3362u);
constexpr int32_t kTransactionActive = static_cast<int32_t>(0xFFFB3363u);
constexpr int32_t kInvalidIteratorHandle = static_cast<int32_t>(0xFFFB3364u);
constexpr int32_t kNullValue = static_cast<int32_t>(0xFFFB3365u);
constexpr int32_t kNoLibraryObject = static_cast<int32_t>(0xFFFB3366u);
constexpr int32_t kRootNotDeletable = static_cast<int32_t>(0xFFFB3367u);
constexpr int32_t kNotLockOwner = static_cast<int32_t>(0xFFFB3368u);
constexpr int32_t kEmptyKey = static_cast<int32_t>(0xFFFB3369u);
constexpr int32_t kStoreLocationMissing = static_cast<int32_t>(0xFFFB336Au);
constexpr int32_t kBucketAlreadyHeld = static_cast<int32_t>(0xFFFB336Bu);
constexpr int32_t kParentNotPersistent = static_cast<int32_t>(0xFFFB336Cu);
constexpr int32_t kVersionConflict = static_cast<int32_t>(0xFFFB336Du);
// A bucket name not in normal form: "/" for the root, otherwise "/" before
// each component, none of them empty, "." or "..".
constexpr int32_t kInvalidBucketName = static_cast<int32_t>(0xFFFB336Eu);
// A store or removal of a key that links a child bucket (its full name, with
// the digest of that name): only the bucket operations change such a pair.
constexpr int32_t kChildReferenceKey = static_cast<int32_t>(0xFFFB337Du);
constexpr int32_t kInvalidPutMode = static_cast<int32_t>(0xFFFB336Fu);
constexpr int32_t kStoreNotOpen = static_cast<int32_t>(0xFFFB3370u);
constexpr int32_t kOutOfMemory = static_cast<int32_t>(0xFFFB3371u);
constexpr int32_t kUnexpectedException = static_cast<int32_t>(0xFFFB3372u);
constexpr int32_t kOSError = static_cast<int32_t>(0xFFFB3373u);
constexpr int32_t kKeyExists = static_cast<int32_t>(0xFFFB3376u);
constexpr int32_t kBucketExists = static_cast<int32_t>(0xFFFB3377u);
constexpr int32_t kNullOutputPointer = static_cast<int32_t>(0xFFFB3378u);
constexpr int32_t kIndexOutOfRange = static_cast<int32_t>(0xFFFB3379u);
constexpr int32_t kBufferTooSmall = static_cast<int32_t>(0xFFFB337Au);
constexpr int32_t kValueNotSet = static_cast<int32_t>(0xFFFB337Bu);
constexpr int32_t kValueTypeMismatch = static_cast<int32_t>(0xFFFB337Cu);

}  // namespace corvane
}  // namespace zemlo
