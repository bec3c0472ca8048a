// A record source over bytes in memory, read with readAt only (no views):
// what a store file holds, for the tests of reading records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CommitRecordReader.h"

namespace corvane_test {

class BytesRecordSource : public zemlo::corvane::CommitRecordReader::Source {
public:
    explicit BytesRecordSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    int32_t readAt(uint8_t* buffer, int32_t count, int64_t position) override {
        if (position < 0) return -1;
        if (static_cast<uint64_t>(position) >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), bytes_.size() - position);
        std::memcpy(buffer, bytes_.data() + position, n);
        return static_cast<int32_t>(n);
    }

private:
    const std::vector<uint8_t>& bytes_;
};

}  // namespace corvane_test
