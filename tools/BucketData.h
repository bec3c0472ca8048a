// BucketData: one bucket as the tool prints and converts it: its full name
// and its pairs in key order. A plain value; not synchronised.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ValueData.h"

namespace corvane_tool {

struct BucketData {
    std::u16string name;
    std::vector<std::pair<std::u16string, ValueData>> pairs;
};

}  // namespace corvane_tool
