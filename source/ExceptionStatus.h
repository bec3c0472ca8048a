// The one conversion of a caught exception into a status, for every layer of
// the registry.
//
// The code depends on the class caught and on the site's fallback code; a
// link after the code keeps what the exception said, so that no layer drops
// it: an operating-system failure gives the link {errno, "registry.bin: No
// space left on device"} (the name of the file its message names and the
// errno text), any other foundation exception {its code, its text}, another
// std::exception {the status code, its text}. An allocation failure gets no
// link: its code says everything, and there may be no memory for text.
//
// Stateless; call only inside a catch block (the exception is rethrown to
// find its class). Never throws.
#pragma once

#include <cstdint>
#include <string>

#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

// Sets `status` from the exception being handled: kOutOfMemory for
// std::bad_alloc, kOSError for an operating-system failure, `fallbackCode`
// for any other; then the link. Requires: called inside a catch block.
void setStatusFromCurrentException(dovel::StatusChain& status, int32_t fallbackCode) noexcept;

// Sets kOSError and the link that a PosixError of `error` raised on `context`
// ("read /s/registry.bin") would give, for a call that reports its failure
// in errno instead of throwing.
void setStatusFromErrno(dovel::StatusChain& status, int error, const std::string& context) noexcept;

// Sets `code` with the text `makeDetail()` returns (a WStr) as its detail: a
// refusal that says why. Without memory for the text the code alone stands.
template <typename MakeDetail>
void setStatusWithDetail(dovel::StatusChain& status, int32_t code, MakeDetail makeDetail) noexcept {
    status.setCode(code);
    try {
        status.setDetail(makeDetail());
    } catch (...) {
    }
}
inline void setStatusWithDetail(dovel::StatusChain& status, int32_t code, const wchar_t* detail) noexcept {
    setStatusWithDetail(status, code, [detail] { return dovel::WStr(detail); });
}

// The same for the store's reads and writes of its file, where a
// BufferOverflow is kStoreBufferOverflow and a DeserializationError
// kStoreDeserializationError. Requires: called inside a catch block.
void setStoreStatusFromCurrentException(dovel::StatusChain& status, int32_t fallbackCode) noexcept;

// The store's status as a value: `status.setCode(storeStatusOfCurrentException(c))`
// keeps the link, and the value converts to the bare code where only the code
// is passed on. Requires: called inside a catch block.
dovel::CaughtStatus storeStatusOfCurrentException(int32_t fallbackCode) noexcept;

}  // namespace corvane
}  // namespace zemlo
