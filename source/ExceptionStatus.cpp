#include "ExceptionStatus.h"

#include <exception>
#include <new>
#include <string>

#include "StatusCodes.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace corvane {

namespace {

using dovel::StatusChain;

// Which code a foundation exception of the byte formats gets.
enum class FormatCodes { kFallback, kStore };

// Appends {code, text} to `status`; a link that cannot be made (no memory)
// is left out, the code stands.
template <typename MakeText>
void appendLink(StatusChain& status, int32_t code, MakeText makeText) noexcept {
    try {
        const std::string text = makeText();
        const dovel::WStr wide(text.c_str());
        status.appendLink(code, &wide);
    } catch (...) {
    }
}

// The code of a foundation exception that is not an operating-system
// failure.
int32_t codeOf(const dovel::exception::Exception& error, int32_t fallbackCode, FormatCodes formats) noexcept {
    namespace exc = dovel::exception;
    if (formats == FormatCodes::kStore) {
        if (dynamic_cast<const exc::BufferOverflow*>(&error) != nullptr) return kStoreBufferOverflow;
        if (dynamic_cast<const exc::DeserializationError*>(&error) != nullptr) return kStoreDeserializationError;
    }
    return fallbackCode;
}

void setFromCurrentException(StatusChain& status, int32_t fallbackCode, FormatCodes formats) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
    } catch (const dovel::osdep::OSException& error) {
        status.setCode(kOSError);
        appendLink(status, error.osCode, [&] { return error.fileAndReason(); });
    } catch (const dovel::exception::Exception& error) {
        status.setCode(codeOf(error, fallbackCode, formats));
        appendLink(status, static_cast<int32_t>(error.getErrorCode()), [&] { return std::string(error.what()); });
    } catch (const std::exception& error) {
        status.setCode(fallbackCode);
        appendLink(status, fallbackCode, [&] { return std::string(error.what()); });
    } catch (...) {
        status.setCode(fallbackCode);
    }
}

}  // namespace

void setStatusFromCurrentException(StatusChain& status, int32_t fallbackCode) noexcept {
    setFromCurrentException(status, fallbackCode, FormatCodes::kFallback);
}

void setStatusFromErrno(StatusChain& status, int error, const std::string& context) noexcept {
    // Through the exception, so that the text is made exactly as for a throw.
    try {
        dovel::osdep::throwPosixError(context, error);
    } catch (...) {
        setStatusFromCurrentException(status, kOSError);
    }
}

void setStoreStatusFromCurrentException(StatusChain& status, int32_t fallbackCode) noexcept {
    setFromCurrentException(status, fallbackCode, FormatCodes::kStore);
}

dovel::CaughtStatus storeStatusOfCurrentException(int32_t fallbackCode) noexcept {
    dovel::CaughtStatus caught(fallbackCode);
    setStoreStatusFromCurrentException(caught.status(), fallbackCode);
    return caught;
}

}  // namespace corvane
}  // namespace zemlo
