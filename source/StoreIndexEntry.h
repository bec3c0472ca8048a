// StoreIndexEntry: where the newest data block of a bucket lies in the store
// file, and which record entry said so.
#pragma once

#include <cstdint>

namespace zemlo {
namespace corvane {

// `length` is the block's length field as far as the index knows it (the
// bucket bytes after the 8-byte field), 0 when unknown: a read takes it as
// a hint and checks the field itself.
struct StoreIndexEntry {
    uint32_t recordNumber = 0;
    uint32_t entryNumber = 0;
    uint64_t position = 0;
    uint32_t length = 0;
};

}  // namespace corvane
}  // namespace zemlo
