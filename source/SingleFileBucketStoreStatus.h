// The store's one conversion of exceptions into status codes.
//
// Stateless; used inside the store's catch blocks only.
#pragma once

#include <cstdint>
#include <new>

#include "StatusCodes.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace corvane {

// The status code for the exception being handled: kOutOfMemory,
// kOSError for an operating-system failure, kStoreBufferOverflow,
// kStoreDeserializationError, otherwise `otherCode`. Requires: called inside
// a catch block.
inline int32_t storeCodeOfCurrentException(int32_t otherCode) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const dovel::osdep::OSException&) {
        return kOSError;
    } catch (const dovel::exception::BufferOverflow&) {
        return kStoreBufferOverflow;
    } catch (const dovel::exception::DeserializationError&) {
        return kStoreDeserializationError;
    } catch (...) {
        return otherCode;
    }
}

}  // namespace corvane
}  // namespace zemlo
