// The bucket record, read and written, the handling of bad records, and the
// two text forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Bucket.h"
#include "BucketValue.h"
#include "StatusCodes.h"
#include "support/RegistryTestSupport.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/StringBase.h"

using namespace zemlo::corvane;
using corvane_test::hexBytes;
using corvane_test::parseHex;
using corvane_test::recordOf;
using zemlo::dovel::AStr;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::StatusChain;
using zemlo::dovel::WStr;
namespace exception = zemlo::dovel::exception;

namespace {

using BucketPtr = SmartPtr<IBucket>;
using ValuePtr = SmartPtr<IBucketValue>;
using Bytes = std::vector<uint8_t>;

// Returning a std::string copies the characters before the temporary AStr, which owns them, is
// destroyed.
std::string narrow(const WStr& text) { return AStr(text).c_str(); }

// Reads `bytes` into a new bucket; the whole record must be consumed.
BucketPtr readRecord(const Bytes& bytes) { return corvane_test::readRecordAs<Bucket, BucketPtr>(bytes); }

// dumpText is called on the concrete class, and the cast is unchecked, so the pointer must hold a
// Bucket.
std::string dumpOf(const BucketPtr& bucket) { return narrow(static_cast<Bucket*>(bucket.get())->dumpText()); }

// Expected texts are built from this, so the tests compare digests without spelling out their
// digits.
std::string hexOf(const Digest& digest) {
    WStr text;
    digest.getString(text);
    return narrow(text);
}

// A bucket with values of many kinds, a non-ASCII key and a child reference.
BucketPtr richBucket() {
    // Shared by the round trip, short buffer and cut record tests, so a value kind added here is
    // covered by all three. The eight pairs include negative numbers, an empty string inside an
    // array and text outside ASCII.
    BucketPtr bucket(new Bucket(WStr("/Rich/b\xE9"), true));
    StatusChain status;
    const WStr wide[] = {WStr("x"), WStr("")};
    const int16_t shorts[] = {-2, 3};
    // Code units are given as numbers, ended by 0. In UTF-8, 0xE9 takes two bytes and 0x263A
    // three, so the byte length of the key differs from its character count.
    const wchar_t accented[] = {0xE9, L'k', 0x263A, 0};
    bucket->storeValueAtKey(WStr(accented), int32_t(-7), status, false);
    bucket->storeValueAtKey(WStr("narrow"), AStr("text"), status, false);
    bucket->storeValueAtKey(WStr("wide"), WStr("w\xE9"), status, false);
    bucket->storeValueAtKey(WStr("array"), wide, 2, status, false);
    bucket->storeValueAtKey(WStr("shorts"), shorts, 2, status, false);
    bucket->storeValueAtKey(WStr("blob"), reinterpret_cast<const uint8_t*>("\x01\x02"), 2, false, status, false);
    bucket->storeValueAtKey(WStr("f"), 1.5, status, false);
    bucket->createChildBucketReference(WStr("kid"), status, false);
    EXPECT_STATUS(status, 0);
    return bucket;
}

// An empty bucket named "/" at version 7. A new bucket has version 0, so the 7 shows that the
// field was really read and not left at its default.
const char k_EmptyRoot7[] = "01 00 00 00 07 00 00 00 01 00 00 00 2F 00 00 00 00";

}  // namespace

TEST(BucketBytes, RecordsAreTheLiteralBytes) {
    StatusChain status;
    BucketPtr a(new Bucket(WStr("/a"), true));
    a->storeValueAtKey(WStr("k"), int32_t(1), status, false);
    // A key that turns non-ASCII after its first unit.
    BucketPtr accented(new Bucket(WStr("/a"), true));
    accented->storeValueAtKey(WStr(L"k\u00e9"), int32_t(1), status, false);
    BucketPtr root(new Bucket(WStr("/"), true));
    // b is stored before A, yet the expected record lists A first: pairs are written in key order,
    // not in the order they were stored.
    root->storeValueAtKey(WStr("b"), uint8_t(2), status, false);
    root->storeValueAtKey(WStr("A"), true, status, false);
    static const struct {
        const char* what;
        BucketPtr bucket;
        const char* bytes;
    } cases[] = {
        {"empty /", BucketPtr(new Bucket(WStr("/"), true)), "01 00 00 00 00 00 00 00 01 00 00 00 2F 00 00 00 00"},
        {"empty name", BucketPtr(new Bucket()), "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"one int32", a,
         "01 00 00 00 00 00 00 00 02 00 00 00 2F 61 01 00 00 00 01 00 00 00 6B "
         "01 00 00 00 0A 00 00 00 01 00 00 00"},
        {"key in UTF-8", accented,
         "01 00 00 00 00 00 00 00 02 00 00 00 2F 61 01 00 00 00 03 00 00 00 6B C3 A9 "
         "01 00 00 00 0A 00 00 00 01 00 00 00"},
        {"key order ignores case", root,
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 02 00 00 00 "
         "01 00 00 00 41 01 00 00 00 05 00 00 00 01 "
         "01 00 00 00 62 01 00 00 00 07 00 00 00 02"},
        {"read back", readRecord(parseHex(k_EmptyRoot7)), k_EmptyRoot7},
    };
    for (const auto& c : cases) {
        Bytes expected = parseHex(c.bytes);
        // The announced size must match exactly, since callers allocate their buffer from it; the
        // test for a too small buffer below relies on this too.
        EXPECT_EQ(c.bucket->serializationSize(), expected.size()) << c.what;
        // Compared as hex text so that a failure shows both records in readable form.
        EXPECT_EQ(hexBytes(recordOf(c.bucket)), hexBytes(expected)) << c.what;
    }
}

TEST(BucketBytes, ReadingDerivesNamesAndClearsModified) {
    BucketPtr bucket = readRecord(parseHex(k_EmptyRoot7));
    EXPECT_EQ(narrow(bucket->getFullName()), "/");
    // The short name is the part after the last slash, so the root has an empty one. The root also
    // counts as its own parent, as the digest check below shows.
    EXPECT_EQ(narrow(bucket->getShortName()), "");
    EXPECT_TRUE(bucket->getDigest() == Digest(WStr("/")));
    EXPECT_TRUE(bucket->getParent() == Digest(WStr("/")));
    EXPECT_EQ(bucket->getVersion(), 7u);
    EXPECT_EQ(bucket->getNumKeys(), 0u);
    // Storing a value sets the modified flag, but filling the bucket from a record must leave it
    // clear.
    EXPECT_FALSE(bucket->getModified());

    // Reading replaces what the bucket held and ends its walks.
    BucketPtr rich = richBucket();
    // The walk is started before the bucket is read again, so that the handle refers to content
    // that the read then replaces.
    int32_t handle = rich->allocateIteratorHandle();
    WStr key;
    ValuePtr value;
    StatusChain status;
    ASSERT_TRUE(rich->getFirst(key, value, handle, status));
    Bytes bytes = parseHex(k_EmptyRoot7);
    // deserialize takes the position by reference and advances it, hence the separate variable.
    const uint8_t* cursor = bytes.data();
    rich->deserialize(cursor, bytes.data() + bytes.size());
    EXPECT_EQ(narrow(rich->getFullName()), "/");
    EXPECT_EQ(rich->getNumKeys(), 0u);
    // The walk must not simply seem to be over: it returns false and also sets
    // kIterationInvalidated, whereas reaching the normal end leaves the status at 0.
    EXPECT_FALSE(rich->getNext(key, value, handle, status));
    EXPECT_STATUS(status, kIterationInvalidated);
}

TEST(BucketBytes, RoundTripKeepsEveryPair) {
    BucketPtr rich = richBucket();
    Bytes bytes = recordOf(rich);
    BucketPtr back = readRecord(bytes);
    EXPECT_TRUE(back->equals(back, rich));
    // Writing the copy again must give the same bytes. This also catches differences in order or
    // encoding that equals might not look at.
    EXPECT_EQ(hexBytes(recordOf(back)), hexBytes(bytes));
    EXPECT_EQ(back->getNumKeys(), rich->getNumKeys());
}

// Such pairs are no error: the record is still read to its end, and b=3 is found after the unset
// value before it. When keys differ only in case, a different value replaces the pair together
// with the spelling of its key, giving A=2, while an equal value changes nothing and a=1 stays.
TEST(BucketBytes, PairsThatCannotBeStoredAreDropped) {
    static const struct {
        const char* what;
        const char* bytes;
        const char* pairs;  // key=int32 value, in order
    } cases[] = {
        {"a then A: the later wins, key and value",
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 02 00 00 00 "
         "01 00 00 00 61 01 00 00 00 0A 00 00 00 01 00 00 00 "
         "01 00 00 00 41 01 00 00 00 0A 00 00 00 02 00 00 00",
         "A=2"},
        {"a then A with the same value: the first stays",
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 02 00 00 00 "
         "01 00 00 00 61 01 00 00 00 0A 00 00 00 01 00 00 00 "
         "01 00 00 00 41 01 00 00 00 0A 00 00 00 01 00 00 00",
         "a=1"},
        {"kNOTSET value",
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 02 00 00 00 "
         "01 00 00 00 61 01 00 00 00 00 00 00 00 "
         "01 00 00 00 62 01 00 00 00 0A 00 00 00 03 00 00 00",
         "b=3"},
        {"unknown type code",
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 01 00 00 00 "
         "01 00 00 00 61 01 00 00 00 63 00 00 00",
         ""},
        {"empty key",
         "05 00 00 00 00 00 00 00 01 00 00 00 2F 01 00 00 00 "
         "00 00 00 00 01 00 00 00 0A 00 00 00 01 00 00 00",
         ""},
    };
    for (const auto& c : cases) {
        BucketPtr bucket = readRecord(parseHex(c.bytes));
        std::string pairs;
        int32_t handle = bucket->allocateIteratorHandle();
        WStr key;
        ValuePtr value;
        StatusChain status;
        // getFirst returns false for a bucket without pairs, so the body is skipped and the text
        // stays empty, as the last two rows expect.
        for (bool more = bucket->getFirst(key, value, handle, status); more;
             more = bucket->getNext(key, value, handle, status)) {
            if (!pairs.empty()) pairs += ",";
            pairs += narrow(key) + "=" + std::to_string(value->getInt32Value(status));
        }
        EXPECT_EQ(pairs, c.pairs) << c.what;
        // Neither the dropped pairs nor the end of the walk may leave a status behind.
        EXPECT_STATUS(status, 0) << c.what;
    }
}

TEST(BucketBytes, SerializeIntoTooSmallBufferWritesNothing) {
    BucketPtr rich = richBucket();
    const uint32_t size = rich->serializationSize();
    // One byte too few is the tightest failing case. The 0xAA filling makes stray writes visible,
    // so a serializer that noticed the lack of room only at the last field would fail here.
    Bytes buffer(size - 1, 0xAA);
    uint8_t* cursor = buffer.data();
    EXPECT_THROW(rich->serialize(cursor, buffer.data() + buffer.size()), exception::BufferOverflow);
    // The position must not move either, so a caller can retry from it with a larger buffer.
    EXPECT_EQ(cursor, buffer.data());
    EXPECT_EQ(hexBytes(buffer), hexBytes(Bytes(size - 1, 0xAA)));
}

TEST(BucketBytes, EveryCutRecordThrows) {
    // Cuts run from 0 bytes to one byte less than the whole record, so they fall inside each field
    // at least once. Some split a multi-byte character of the name or a key; that must still be a
    // DeserializationError, so a string's length has to be checked against the input before its
    // text is decoded.
    const Bytes full = recordOf(richBucket());
    for (size_t length = 0; length < full.size(); ++length) {
        // An exact-size heap copy, so a read past the cut is caught.
        Bytes prefix(full.begin(), full.begin() + length);
        // A new bucket for each cut keeps one failed read from influencing the next.
        BucketPtr bucket(new Bucket());
        const uint8_t* cursor = prefix.data();
        EXPECT_THROW(bucket->deserialize(cursor, prefix.data() + prefix.size()), exception::DeserializationError)
            << "cut at " << length << " of " << full.size();
    }
}

TEST(BucketBytes, BadRecordsThrow) {
    // kCut marks records that promise more than the input holds, kUtf8 those whose lengths fit but
    // whose text is malformed. Huge lengths such as F0 FF FF FF, which is 0xFFFFFFF0, also check
    // that the bounds test does not wrap around. In the last row the name is 1 byte long, so C3
    // stands alone although A9 follows in the input.
    enum Kind { kCut, kUtf8 };
    static const struct {
        const char* what;
        const char* bytes;
        Kind kind;
    } cases[] = {
        {"count larger than the pairs", "01 00 00 00 00 00 00 00 01 00 00 00 2F 02 00 00 00 01 00 00 00 61 01 00 00 00 00 00 00 00", kCut},
        {"count of 2^32-1", "01 00 00 00 00 00 00 00 01 00 00 00 2F FF FF FF FF", kCut},
        {"name longer than the input", "01 00 00 00 00 00 00 00 F0 FF FF FF 2F 00 00 00 00", kCut},
        {"narrow string without terminator",
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 01 00 00 00 01 00 00 00 61 01 00 00 00 02 00 00 00 02 00 00 00 61 62", kCut},
        {"narrow string count 0",
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 01 00 00 00 01 00 00 00 61 01 00 00 00 02 00 00 00 00 00 00 00", kCut},
        {"array count beyond the input",
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 01 00 00 00 01 00 00 00 61 01 00 00 00 17 00 00 00 FF FF FF 7F 01 00 00 00", kCut},
        {"blob length beyond the input",
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 01 00 00 00 01 00 00 00 61 01 00 00 00 04 00 00 00 FF FF FF FF", kCut},
        {"bad UTF-8 in the name", "01 00 00 00 00 00 00 00 02 00 00 00 C0 80 00 00 00 00", kUtf8},
        {"bad UTF-8 in a key",
         "01 00 00 00 00 00 00 00 01 00 00 00 2F 01 00 00 00 02 00 00 00 E0 80 01 00 00 00 05 00 00 00 01", kUtf8},
        {"UTF-8 sequence cut by the string's end",
         "01 00 00 00 00 00 00 00 01 00 00 00 C3 A9 00 00 00 00", kUtf8},
    };
    for (const auto& c : cases) {
        Bytes bytes = parseHex(c.bytes);
        BucketPtr bucket(new Bucket());
        const uint8_t* cursor = bytes.data();
        // EXPECT_THROW needs the exception type at compile time, so the table holds a kind and the
        // branch picks the type.
        if (c.kind == kCut)
            EXPECT_THROW(bucket->deserialize(cursor, bytes.data() + bytes.size()), exception::DeserializationError)
                << c.what;
        else
            EXPECT_THROW(bucket->deserialize(cursor, bytes.data() + bytes.size()), exception::InvalidSequence)
                << c.what;
    }
    BucketPtr bucket(new Bucket());
    const uint8_t* null = nullptr;
    // Null for both ends is an empty range and must be reported like any other cut record. The
    // pointer has a name because deserialize takes it by reference.
    EXPECT_THROW(bucket->deserialize(null, null), exception::DeserializationError);
}

TEST(BucketBytes, DumpText) {
    const std::string rootHex = hexOf(Digest(WStr("/")));
    const std::string head = "\r\n===================================================\r\n";
    // Checks the literal above, whose = signs are hard to count by eye: 51 of them between two
    // line breaks of two characters each.
    ASSERT_EQ(head.size(), 2u + 51u + 2u);
    EXPECT_EQ(dumpOf(readRecord(parseHex(k_EmptyRoot7))),
              head +
                  "fullName_       /\r\n"
                  "shortName_      \r\n"
                  "digest_         " + rootHex + "\r\n"
                  "persistentFlag_ true\r\n"
                  "version_        7\r\n"
                  "modified_       false\r\n"
                  "numKeys         0\r\n");

    BucketPtr bucket(new Bucket(WStr("/a/Cfg"), false));
    StatusChain status;
    bucket->storeValueAtKey(WStr("speed"), int32_t(-3), status, false);
    bucket->storeValueAtKey(WStr("Name"), WStr("motor"), status, false);
    // Stored last but listed first: keys are in order without regard to case, and the child's key
    // begins with a slash, which sorts before letters. The reference counts as a key, which makes
    // numKeys 3, and its value is shown as the digest of the child's full name.
    bucket->createChildBucketReference(WStr("x"), status, false);
    // The bucket is named /a/Cfg, but its digest is expected to equal that of /a/cfg, so digests
    // do not depend on case.
    EXPECT_EQ(dumpOf(bucket), head +
                                  "fullName_       /a/Cfg\r\n"
                                  "shortName_      Cfg\r\n"
                                  "digest_         " + hexOf(Digest(WStr("/a/cfg"))) + "\r\n"
                                  "persistentFlag_ false\r\n"
                                  "version_        0\r\n"
                                  "modified_       true\r\n"
                                  "numKeys         3\r\n"
                                  "[0] /a/Cfg/x = " + hexOf(Digest(WStr("/a/Cfg/x"))) + "\r\n"
                                  "[1] Name = motor\r\n"
                                  "[2] speed = -3\r\n");
}

TEST(BucketBytes, PrintedForm) {
    const std::string rootHex = hexOf(Digest(WStr("/")));
    BucketPtr root = readRecord(parseHex(k_EmptyRoot7));
    testing::internal::CaptureStdout();
    root->printfBucket();
    // Pushes text still buffered by stdio into the captured stream before it is read.
    std::fflush(stdout);
    // Differs from dumpText: no line of = signs, and parent_ and fileName_ are added. The labels
    // are compared byte for byte, shorName_ included, so changing one in the code breaks this
    // test. The root's file name is empty.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\r\n"
              "fullName_       /\r\n"
              "shorName_       \r\n"
              "digest_         " + rootHex + "\r\n"
              "parent_         " + rootHex + "\r\n"
              "fileName_       \r\n"
              "persistentFlag_ true\r\n"
              "version_        7\r\n"
              "modified_       false\r\n"
              "numKeys         0\r\n");

    BucketPtr bucket(new Bucket(WStr("/a/b"), true));
    StatusChain status;
    bucket->storeValueAtKey(WStr("on"), true, status, false);
    // Taken from the bucket instead of being written out, so the test checks that the name is
    // printed without fixing how it is formed.
    const std::string fileName = narrow(bucket->getFileName());
    testing::internal::CaptureStdout();
    bucket->printfBucket();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\r\n"
              "fullName_       /a/b\r\n"
              "shorName_       b\r\n"
              "digest_         " + hexOf(Digest(WStr("/a/b"))) + "\r\n"
              "parent_         " + hexOf(Digest(WStr("/a"))) + "\r\n"
              "fileName_       " + fileName + "\r\n"
              "persistentFlag_ true\r\n"
              "version_        0\r\n"
              "modified_       true\r\n"
              "numKeys         1\r\n"
              "[0] on = true\r\n");
}
