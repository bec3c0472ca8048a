// The store's conversion of exceptions into status codes, a name for the
// registry's one converter (ExceptionStatus.h) with the store's codes.
//
// Stateless; used inside the store's catch blocks only.
#pragma once

#include <cstdint>

#include "ExceptionStatus.h"
#include "StatusCodes.h"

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

}  // namespace corvane
}  // namespace zemlo
