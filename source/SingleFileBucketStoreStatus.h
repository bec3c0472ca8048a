// The store's conversion of exceptions into status codes, a name for the
// registry's one converter (ExceptionStatus.h) with the store's codes.
//
// Stateless; used inside the store's catch blocks only.
#pragma once

#include <cerrno>
#include <cstdint>

#include "ExceptionStatus.h"
#include "StatusCodes.h"
#include "zemlo/dovel/osdep/BinaryFile.h"

namespace zemlo {
namespace corvane {

// The status for the exception being handled: kOutOfMemory, kOSError for an
// operating-system failure, kStoreBufferOverflow, kStoreDeserializationError,
// otherwise `otherCode`, with the link that says what happened.
// `status.setCode(storeCodeOfCurrentException(c))` keeps the link; the
// result converts to the bare code. Requires: called inside a catch block.
inline dovel::CaughtStatus storeCodeOfCurrentException(int32_t otherCode) noexcept {
    return storeStatusOfCurrentException(otherCode);
}

// Sets `status` to `code`, a code of the record reader; a failed read
// (kOSError) gets the link of `error`, the errno it left, naming `file`.
inline void setRecordReadStatus(dovel::StatusChain& status, int32_t code, int error,
                                const dovel::osdep::BinaryFile& file) noexcept {
    if (code != kOSError) {
        status.setCode(code);
        return;
    }
    try {
        setStatusFromErrno(status, error != 0 ? error : EIO, "read " + file.path());
    } catch (...) {
        status.setCode(kOSError);
    }
}

}  // namespace corvane
}  // namespace zemlo
