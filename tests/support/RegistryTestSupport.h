// Record helpers shared by the tests of the registry's serialisable objects
// (buckets, bucket collections): write an object to its record, read a
// record into a new object, each checking that exactly the record's bytes
// were used.
//
// Header-only; the helpers touch only the objects they are given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane_test {

// The record of `object` (a smart pointer to anything with serializationSize
// and serialize); a failure is added when serialize stops short of the size
// it announced.
template <typename Ptr>
std::vector<uint8_t> recordOf(const Ptr& object) {
    std::vector<uint8_t> bytes(object->serializationSize());
    uint8_t* cursor = bytes.data();
    object->serialize(cursor, bytes.data() + bytes.size());
    EXPECT_EQ(cursor, bytes.data() + bytes.size());
    return bytes;
}

// A new `Concrete`, held by a `Ptr`, read from `bytes`; a failure is added
// when the record is not consumed whole. Read errors propagate as thrown.
template <typename Concrete, typename Ptr>
Ptr readRecordAs(const std::vector<uint8_t>& bytes) {
    Ptr object(new Concrete());
    const uint8_t* cursor = bytes.data();
    object->deserialize(cursor, bytes.data() + bytes.size());
    EXPECT_EQ(cursor, bytes.data() + bytes.size());
    return object;
}

}  // namespace corvane_test
