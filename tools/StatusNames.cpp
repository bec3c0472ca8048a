/*
 * Turns a numeric status code into text for messages by scanning one constant table of code and
 * name pairs. The registry's own codes appear under their named constants and carry the constant's
 * spelling, while the foundation's appear as hex literals with a class name beside them. The
 * pointers handed out refer to string literals, so a caller may keep one for the whole run and
 * must not free it.
 */
#include "StatusNames.h"

#include "StatusCodes.h"

namespace corvane_tool {

using namespace zemlo::corvane;

namespace {

struct StatusNameEntry {
    // Signed, so a literal above 0x7FFFFFFF needs the cast to stand inside braces, where narrowing
    // is an error: 0x8ABC7017 is stored as -1967362025.
    int32_t code;
    const char* name;
};

// The foundation's exception codes are reported by the exception's class.
const StatusNameEntry k_StatusNames[] = {
    {kBucketNotFound, "kBucketNotFound"},
    {kValueReplaced, "kValueReplaced"},
    {kIterationInvalidated, "kIterationInvalidated"},
    {kCompactionFailed, "kCompactionFailed"},
    {kOpenedWithoutRepair, "kOpenedWithoutRepair"},
    {kLockHolderEnded, "kLockHolderEnded"},
    {kGenericFailure, "kGenericFailure"},
    {kWrongInterfaceVersion, "kWrongInterfaceVersion"},
    {kCallbackLibraryFailed, "kCallbackLibraryFailed"},
    {kStoreCorrupt, "kStoreCorrupt"},
    {kStoreDeserializationError, "kStoreDeserializationError"},
    {kStoreBufferOverflow, "kStoreBufferOverflow"},
    {kPutsForbidden, "kPutsForbidden"},
    {kChildReferenceExists, "kChildReferenceExists"},
    {kMarkerNotANumber, "kMarkerNotANumber"},
    {kNoTransaction, "kNoTransaction"},
    {kTransactionActive, "kTransactionActive"},
    {kInvalidIteratorHandle, "kInvalidIteratorHandle"},
    {kNullValue, "kNullValue"},
    {kNoLibraryObject, "kNoLibraryObject"},
    {kRootNotDeletable, "kRootNotDeletable"},
    {kNotLockOwner, "kNotLockOwner"},
    {kEmptyKey, "kEmptyKey"},
    {kStoreLocationMissing, "kStoreLocationMissing"},
    {kBucketAlreadyHeld, "kBucketAlreadyHeld"},
    {kParentNotPersistent, "kParentNotPersistent"},
    {kInvalidBucketName, "kInvalidBucketName"},
    {kVersionConflict, "kVersionConflict"},
    {kChildReferenceKey, "kChildReferenceKey"},
    {kInvalidPutMode, "kInvalidPutMode"},
    {kStoreNotOpen, "kStoreNotOpen"},
    {kOutOfMemory, "kOutOfMemory"},
    {kUnexpectedException, "kUnexpectedException"},
    {kOSError, "kOSError"},
    {kKeyExists, "kKeyExists"},
    {kBucketExists, "kBucketExists"},
    {kNullOutputPointer, "kNullOutputPointer"},
    {kIndexOutOfRange, "kIndexOutOfRange"},
    {kBufferTooSmall, "kBufferTooSmall"},
    {kValueNotSet, "kValueNotSet"},
    {kValueTypeMismatch, "kValueTypeMismatch"},
    {static_cast<int32_t>(0x8ABC7017u), "BufferOverflow"},
    {static_cast<int32_t>(0x8ABC7014u), "DeserializationError"},
    {static_cast<int32_t>(0x8ABC7007u), "OutOfRange"},
    {static_cast<int32_t>(0x8ABC700Fu), "InvalidArgument"},
    {static_cast<int32_t>(0x8ABC7034u), "UnableToConvert"},
    {static_cast<int32_t>(0x8ABC7009u), "ObjectAlreadyExists"},
    {static_cast<int32_t>(0x8ABC7030u), "InvalidSequence"},
    {static_cast<int32_t>(0x8ABC7024u), "InvalidLocale"},
    {static_cast<int32_t>(0x8ABC7019u), "AccessDenied"},
};

}  // namespace

// The scan returns the first match, so the table needs no sorting, but of two rows with the same
// code the lower one would stay hidden.
const char* statusName(int32_t code) {
    for (const StatusNameEntry& entry : k_StatusNames)
        if (entry.code == code) return entry.name;
    // A code without a row still gives a printable text and not null, which lets callers append
    // the result to a string without a test.
    return "unknown status";
}

}  // namespace corvane_tool
