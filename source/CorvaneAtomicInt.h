// CorvaneAtomicInt: the registry's lock-free 32-bit counter.
//
// An AtomicInt with a virtual destructor and a validity probe, used for the
// iterator handle counters of buckets and bucket collections. Every operation
// is atomic and may be called from any thread.
#pragma once

#include <cstdint>

#include "zemlo/dovel/osdep/AtomicInt.h"

namespace zemlo {
namespace corvane {

class CorvaneAtomicInt : public dovel::osdep::AtomicInt {
public:
    explicit CorvaneAtomicInt(int32_t value = 0) noexcept : AtomicInt(value) {}
    virtual ~CorvaneAtomicInt() = default;

    // Always true.
    virtual bool isValid() const { return true; }
};

}  // namespace corvane
}  // namespace zemlo
