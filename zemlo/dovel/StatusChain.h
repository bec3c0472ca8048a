// StatusChain: the result of every public registry operation.
//
// `code` is negative for failure, 0 for success and positive for success with
// a remark. It may carry a detail text and a chain of further links that a
// caller attached; the registry only sets codes, tests, copies and destroys
// them. Setting a code always discards earlier text and links.
//
// A registry operation that receives a StatusChain that already holds a
// failure does nothing, so a sequence of calls can share one status and keep
// its first failure. One status belongs to one call: it is not synchronised.
#pragma once

#include <cstdint>

#include "zemlo/dovel/Export.h"
#include "zemlo/dovel/StringFwd.h"
#include "zemlo/dovel/Vector.h"

namespace zemlo {
namespace dovel {

class CaughtStatus;

struct CORVANE_EXPORT StatusLink {
    StatusLink() = default;
    StatusLink(int32_t code, const WStr* detail);
    StatusLink(const StatusLink& other);
    StatusLink(StatusLink&& other) noexcept;
    StatusLink& operator=(StatusLink other) noexcept;
    ~StatusLink();

    int32_t code = 0;
    WStr* detail = nullptr;  // owned, null when absent
};

class CORVANE_EXPORT StatusChain {
public:
    StatusChain(int32_t code = 0) noexcept : code_(code) {}
    StatusChain(const StatusChain& other) : StatusChain() { assign(other); }
    StatusChain(StatusChain&& other) noexcept : code_(other.code_), detail_(other.detail_), chain_(other.chain_) {
        other.detail_ = nullptr;
        other.chain_ = nullptr;
    }
    StatusChain& operator=(const StatusChain& other) {
        assign(other);
        return *this;
    }
    ~StatusChain();

    // Stores `code` and drops any detail text and chain.
    void setCode(int32_t code) noexcept;
    // Accepts the unsigned hex form the codes are written in (0x80004005).
    void setCode(uint32_t code) noexcept { setCode(static_cast<int32_t>(code)); }
    // Takes the code, detail and links of `caught`; when there is no memory
    // for the copy, the code alone.
    inline void setCode(const CaughtStatus& caught) noexcept;
    int32_t getCode() const noexcept { return code_; }
    bool isFatal() const noexcept { return code_ < 0; }
    bool isNotFatal() const noexcept { return code_ >= 0; }
    void clear() noexcept { setCode(0); }

    // Makes this an independent deep copy of `other`: code, detail and chain.
    void assign(const StatusChain& other);

    void setDetail(const WStr& text);
    const WStr* getDetail() const noexcept { return detail_; }
    void appendLink(int32_t code, const WStr* detail);
    // Appends `cause` as links: its code with its detail, then its own links,
    // so that a status that reports another failure keeps what it said.
    // Requires: `cause` is another status than this one.
    void appendCause(const StatusChain& cause) {
        appendLink(cause.code_, cause.detail_);
        if (cause.chain_ != nullptr)
            for (const StatusLink& link : *cause.chain_) appendLink(link.code, link.detail);
    }
    const Vector<StatusLink>* getChain() const noexcept { return chain_; }

private:
    Vector<StatusLink>& ensureChain();
    void freeChain() noexcept;
    void freeDetail() noexcept;

    int32_t code_;
    WStr* detail_ = nullptr;             // owned, null when absent
    Vector<StatusLink>* chain_ = nullptr;  // owned, null when absent
};

// A status that a handler made from the exception it caught: its code and
// the link that says what happened. It converts to the code, for a caller
// that passes on only the code; StatusChain::setCode(caught) keeps the link.
class CaughtStatus {
public:
    explicit CaughtStatus(int32_t code) noexcept : status_(code) {}
    operator int32_t() const noexcept { return status_.getCode(); }
    StatusChain& status() noexcept { return status_; }
    const StatusChain& status() const noexcept { return status_; }

private:
    StatusChain status_;
};

inline void StatusChain::setCode(const CaughtStatus& caught) noexcept {
    try {
        assign(caught.status());
    } catch (...) {
        setCode(caught.status().getCode());
    }
}

}  // namespace dovel
}  // namespace zemlo
