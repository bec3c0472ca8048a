/*
 * Keeps a status code together with an optional detail text and chain of links, each in library
 * storage owned by its holder. Copies duplicate the texts, so no two objects share one. A null
 * pointer means absent, so a plain code allocates nothing.
 */
#include "zemlo/dovel/StatusChain.h"

#include <new>
#include <utility>

#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace dovel {

namespace {

// Detail strings live in library-allocated storage.
WStr* newDetail(const WStr& text) {
    void* storage = dllAlloc(sizeof(WStr));
    try {
        return new (storage) WStr(text);
    } catch (...) {
        // If the copy throws, nothing owns the raw storage yet, so it is given back here.
        dllFree(storage);
        throw;
    }
}

void deleteDetail(WStr* detail) noexcept {
    if (detail == nullptr) return;
    detail->~WStr();
    dllFree(detail);
}

}  // namespace

StatusLink::StatusLink(int32_t code, const WStr* detail)
    : code(code), detail(detail != nullptr ? newDetail(*detail) : nullptr) {}

StatusLink::StatusLink(const StatusLink& other) : StatusLink(other.code, other.detail) {}

StatusLink::StatusLink(StatusLink&& other) noexcept : code(other.code), detail(other.detail) {
    other.detail = nullptr;
}

// The parameter is already a separate object, so the swap cannot fail; its destructor then frees
// the old text, even on self-assignment.
StatusLink& StatusLink::operator=(StatusLink other) noexcept {
    code = other.code;
    std::swap(detail, other.detail);
    return *this;
}

StatusLink::~StatusLink() { deleteDetail(detail); }

StatusChain::~StatusChain() {
    freeChain();
    freeDetail();
}

void StatusChain::setCode(int32_t code) noexcept {
    freeChain();
    code_ = code;
    freeDetail();
}

void StatusChain::assign(const StatusChain& other) {
    if (this == &other) return;
    code_ = other.code_;
    if (other.detail_ != nullptr) {
        // An existing text object is reused; a new one is allocated only when there was none.
        if (detail_ != nullptr)
            *detail_ = *other.detail_;
        else
            detail_ = newDetail(*other.detail_);
    } else {
        freeDetail();
    }
    if (other.chain_ != nullptr) {
        ensureChain() = *other.chain_;
    } else {
        freeChain();
    }
}

void StatusChain::setDetail(const WStr& text) {
    if (detail_ != nullptr)
        *detail_ = text;
    else
        detail_ = newDetail(text);
}

void StatusChain::appendLink(int32_t code, const WStr* detail) {
    // The new link copies `detail`, so the caller keeps its own text; null adds a link without
    // one.
    ensureChain().emplace_back(code, detail);
}

Vector<StatusLink>& StatusChain::ensureChain() {
    if (chain_ == nullptr) {
        void* storage = dllAlloc(sizeof(Vector<StatusLink>));
        chain_ = new (storage) Vector<StatusLink>();
    }
    return *chain_;
}

void StatusChain::freeChain() noexcept {
    if (chain_ == nullptr) return;
    // Placement new built the vector, so it is destroyed explicitly before its storage goes; the
    // null then lets ensureChain() build another.
    chain_->~Vector<StatusLink>();
    dllFree(chain_);
    chain_ = nullptr;
}

void StatusChain::freeDetail() noexcept {
    deleteDetail(detail_);
    detail_ = nullptr;
}

}  // namespace dovel
}  // namespace zemlo
