// The store file's framing: byte helpers, record layout and bytes, reading a
// record back with its checks, marker names and texts.
#include <cstring>
#include <string>
#include <vector>

#include "BytesRecordSource.h"
#include "CommitRecordBuilder.h"
#include "CommitRecordReader.h"
#include "StatusCodes.h"
#include "StoreFormat.h"
#include "support/TestSupport.h"

namespace zemlo {
namespace corvane {
namespace {

using corvane_test::hexBytes;
using Bytes = std::vector<uint8_t>;

// A Digest whose 32 bytes all equal fill. No name is hashed, so a test can recognise the digest in
// raw record bytes, as the 0x11 and 0x22 runs in smallRecordBytes show.
Digest digestOf(uint8_t fill) {
    uint8_t raw[32];
    std::memset(raw, fill, sizeof(raw));
    const uint8_t* cursor = raw;
    return Digest(cursor, raw + sizeof(raw));
}

void append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
void appendFill(Bytes& out, uint8_t fill, std::size_t count) { out.insert(out.end(), count, fill); }
// Writes the high byte first and does not go through putU64, so a wrong byte order in putU64
// cannot slip into the expected bytes as well.
void appendU64(Bytes& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void appendDigestBytes(Bytes& out, const Digest& d) {
    uint8_t raw[32];
    uint8_t* cursor = raw;
    d.serialize(cursor, raw + 32);
    out.insert(out.end(), raw, raw + 32);
}
// Takes the mark from the same constant as the code under test. The literal comparison at the end
// of SmallRecordBytes is what pins its text.
void appendMark(Bytes& out) { out.insert(out.end(), SFBS_EOB_MARK, SFBS_EOB_MARK + 16); }


// Copies the record out, so the result does not depend on the builder staying alive.
Bytes bytesOf(const CommitRecordBuilder& builder) { return Bytes(builder.data(), builder.data() + builder.size()); }

TEST(StoreFormatTest, BigEndianHelpers) {
    uint8_t buffer[8];
    putU64(buffer, 0x0102030405060708ull);
    EXPECT_EQ(hexBytes(Bytes(buffer, buffer + 8)), "01 02 03 04 05 06 07 08");
    EXPECT_EQ(getU64(buffer), 0x0102030405060708ull);
    putU32(buffer, 0xA1B2C3D4u);
    EXPECT_EQ(hexBytes(Bytes(buffer, buffer + 4)), "a1 b2 c3 d4");
    EXPECT_EQ(getU32(buffer), 0xA1B2C3D4u);
    // With all bits set, a byte that was sign-extended or shifted in too narrow a type would show
    // up in the value read back.
    putU64(buffer, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(getU64(buffer), 0xFFFFFFFFFFFFFFFFull);
}

// The fixed parts take 96 bytes: head 16, previous directory and counts 16, repeated directory
// position 8, digest 32, record start 8 and mark 16. Three deletes add 3 * 32 = 96, giving 192.
// With no data blocks the directory follows the head directly, at 1000 + 16.
TEST(StoreFormatTest, RecordWithOnlyThreeDeletesIs192Bytes) {
    const RecordLayout layout = layoutRecord(1000, 0, 0, 3);
    EXPECT_EQ(layout.directory, 1016);
    EXPECT_EQ(layout.length(), 192);
    EXPECT_EQ(layout.end, 1192);
}

TEST(StoreFormatTest, OnePutOfAHundredByteBucketIs244Bytes) {
    const int64_t s = 500;
    // The data size passed in counts each block's 8-byte length prefix, so a 100-byte bucket needs
    // 108. The total is 96 fixed + 108 data + 40 for the put entry (digest 32, position 8) = 244.
    CommitRecordBuilder builder(s, 0, 108, 1, 0);
    int64_t position = 0;
    std::memset(builder.addBlock(100, position), 0x5A, 100);
    builder.addPut(digestOf(1), position);
    builder.finish();
    EXPECT_EQ(builder.size(), 244u);
    // The position handed back is that of the block's length prefix, right after the head, not of
    // the bucket's first byte, which is 8 further on.
    EXPECT_EQ(position, s + 16);
    // The head's second field is the directory position, s + 16 + 108. Its first field is the
    // trailer position, 24 bytes before the end: s + 244 - 24 = s + 220.
    EXPECT_EQ(getU64(builder.data() + 8), static_cast<uint64_t>(s + 124));
    EXPECT_EQ(getU64(builder.data()), static_cast<uint64_t>(s + 220));
}

TEST(StoreFormatTest, LayoutRejectsRecordsBeyondThe32BitFile) {
    EXPECT_THROW(layoutRecord(-1, 0, 0, 0), dovel::exception::OutOfRange);
    // Even an empty record takes 96 bytes, so this one would end 46 bytes past the limit. The last
    // case below ends exactly on the limit and is accepted.
    EXPECT_THROW(layoutRecord(kMaxStoreFileSize - 50, 0, 0, 0), dovel::exception::OutOfRange);
    // The entry sizes must be summed in 64 bits. In 32 bits, 40 * 0xFFFFFFFF wraps to -40, and
    // with the 96 fixed bytes the record would seem to be 56 bytes long.
    EXPECT_THROW(layoutRecord(0, 0, 0xFFFFFFFFu, 0), dovel::exception::OutOfRange);
    EXPECT_NO_THROW(layoutRecord(kMaxStoreFileSize - 96, 0, 0, 0));
}

// A record at 0 with one 4-byte bucket and one delete, byte for byte.
Bytes smallRecordBytes() {
    Bytes b;
    // Both head fields point forward: the trailer starts at 156, after the digest at 124 to 155,
    // and the directory at 28, after the head (16) and the only block (8 + 4).
    appendU64(b, 156);  // trailer position A + 32
    appendU64(b, 28);   // directory position
    appendU64(b, 4);    // block length
    append(b, {0xAA, 0xBB, 0xCC, 0xDD});
    appendU64(b, 0);                   // previous directory
    append(b, {0, 0, 0, 1, 0, 0, 0, 1});  // P, E
    appendFill(b, 0x11, 32);
    appendU64(b, 16);  // data block position
    appendFill(b, 0x22, 32);
    appendU64(b, 28);  // directory again; A = 124
    Digest::Hasher hasher;
    // The digest covers the first A - 1 = 123 bytes. The digest itself and the trailer lie outside
    // the hashed range.
    hasher.add(b.data(), 123);
    Digest digest;
    hasher.finish(digest);
    appendDigestBytes(b, digest);
    // Record start and mark form the 24-byte trailer. A reader that knows only where the record
    // ends finds its start here, at end - 24.
    appendU64(b, 0);  // record start
    appendMark(b);
    return b;
}

TEST(StoreFormatTest, SmallRecordBytes) {
    CommitRecordBuilder builder(0, 0, 12, 1, 1);
    // The delete is added before the put, yet the expected bytes hold the put entry first. The
    // order of calls does not decide the order in the directory.
    builder.addDelete(digestOf(0x22));
    int64_t position = -1;
    const uint8_t bucket[] = {0xAA, 0xBB, 0xCC, 0xDD};
    std::memcpy(builder.addBlock(4, position), bucket, 4);
    builder.addPut(digestOf(0x11), position);
    builder.finish();
    const Bytes expected = smallRecordBytes();
    ASSERT_EQ(expected.size(), 180u);
    EXPECT_EQ(hexBytes(bytesOf(builder)), hexBytes(expected));
    EXPECT_EQ(std::memcmp(builder.data() + 164, "@@@@SFBSMARK@@@@", 16), 0);
}

TEST(StoreFormatTest, DigestOfNoBytesIsTheEmptyNameDigest) {
    uint8_t byte = 7;
    EXPECT_EQ(recordDigest(&byte, 0), Digest());
    // A negative count must act like zero; converted to an unsigned length it would run far beyond
    // the buffer.
    EXPECT_EQ(recordDigest(&byte, -5), Digest());
    EXPECT_NE(recordDigest(&byte, 1), Digest());
}

TEST(StoreFormatTest, BuilderRefusesIncompleteOrOverfullRecords) {
    CommitRecordBuilder builder(0, 0, 12, 1, 0);
    // One put and 12 data bytes are announced and none has been added yet. The refusal must leave
    // the builder usable, since the same object is finished successfully at the end.
    EXPECT_THROW(builder.finish(), dovel::exception::OutOfRange);
    int64_t position = 0;
    // 5 bytes and their prefix need 13 of the 12 announced. The empty block would fit with its 8,
    // so it is refused for its zero length.
    EXPECT_THROW(builder.addBlock(5, position), dovel::exception::OutOfRange);
    EXPECT_THROW(builder.addBlock(0, position), dovel::exception::OutOfRange);
    EXPECT_THROW(builder.addDelete(digestOf(1)), dovel::exception::OutOfRange);
    builder.addBlock(4, position);
    builder.addPut(digestOf(1), position);
    EXPECT_THROW(builder.addPut(digestOf(2), position), dovel::exception::OutOfRange);
    EXPECT_NO_THROW(builder.finish());
}

TEST(StoreFormatTest, ReadsAChainOfRecordsFromTheEnd) {
    Bytes file = smallRecordBytes();
    // The second record begins where the first ends, at 180, and names the first one's directory,
    // 28, as its predecessor. Three deletes make it 192 bytes long, hence the file size of 372.
    CommitRecordBuilder second(180, 28, 0, 0, 3);
    for (uint8_t fill : {3, 4, 5}) second.addDelete(digestOf(fill));
    second.finish();
    const Bytes secondBytes = bytesOf(second);
    file.insert(file.end(), secondBytes.begin(), secondBytes.end());
    ASSERT_EQ(file.size(), 372u);

    corvane_test::BytesRecordSource source(file);
    CommitRecordReader::Record record;
    ASSERT_EQ(CommitRecordReader::read(source, 372, 372, record), 0);
    EXPECT_EQ(record.start, 180);
    EXPECT_EQ(record.directory, 196);
    EXPECT_EQ(record.previousDirectory, 28);
    EXPECT_EQ(record.trailerPosition, 372 - 24);
    EXPECT_EQ(record.putCount, 0u);
    ASSERT_EQ(record.deletes.size(), 3u);
    EXPECT_EQ(record.deletes[2], digestOf(5));

    // The start of one record is the end of the one before it, which is how the chain is walked
    // backwards. The same Record object is reused: the three deletes of the first read must be
    // replaced, not added to.
    ASSERT_EQ(CommitRecordReader::read(source, record.start, 372, record), 0);
    EXPECT_EQ(record.start, 0);
    ASSERT_EQ(record.puts.size(), 1u);
    EXPECT_EQ(record.puts[0].digest, digestOf(0x11));
    EXPECT_EQ(record.puts[0].dataPosition, 16);
    ASSERT_EQ(record.deletes.size(), 1u);
    EXPECT_EQ(record.deletes[0], digestOf(0x22));
    EXPECT_EQ(record.storedDigest, recordDigest(file.data(), 123));
}

TEST(StoreFormatTest, DamagedRecordsAreRejected) {
    struct Case {
        const char* what;
        std::size_t offset;  // where to patch the small record (180 bytes)
        std::vector<uint8_t> patch;
        int64_t end;
        int64_t committed;
        int32_t code;
    };
    // The digest is not recomputed after a patch, and read() does not check it, so each rejection
    // here comes from the framing checks alone. The last case ends at 95, one byte less than the
    // smallest possible record.
    const Case cases[] = {
        {"intact", 0, {}, 180, 180, 0},
        {"end beyond committed length", 0, {}, 180, 179, kStoreCorrupt},
        {"end mark damaged", 179, {'!'}, 180, 180, kStoreCorrupt},
        {"start equals end", 156, {0, 0, 0, 0, 0, 0, 0, 180}, 180, 180, kStoreCorrupt},
        {"start beyond end", 156, {0, 0, 0, 0, 0, 0, 1, 0}, 180, 180, kStoreCorrupt},
        {"start negative", 156, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 180, 180, kStoreCorrupt},
        {"directory inside head", 8, {0, 0, 0, 0, 0, 0, 0, 8}, 180, 180, kStoreCorrupt},
        {"directory beyond record", 8, {0, 0, 0, 0, 0, 0, 1, 0}, 180, 180, kStoreCorrupt},
        {"previous directory beyond start", 28, {0, 0, 0, 0, 0, 0, 0, 1}, 180, 180, kStoreCorrupt},
        {"put count too large", 36, {0, 0, 0, 2}, 180, 180, kStoreCorrupt},
        {"delete count too large", 40, {0, 0, 0, 2}, 180, 180, kStoreCorrupt},
        {"huge counts", 36, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 180, 180, kStoreCorrupt},
        {"data position beyond record", 76, {0, 0, 0, 0, 0, 0, 0, 181}, 180, 180, kStoreCorrupt},
        {"record too small", 0, {}, 95, 180, kStoreCorrupt},
    };
    for (const Case& c : cases) {
        Bytes file = smallRecordBytes();
        std::copy(c.patch.begin(), c.patch.end(), file.begin() + c.offset);
        corvane_test::BytesRecordSource source(file);
        CommitRecordReader::Record record;
        EXPECT_STATUS(dovel::StatusChain(CommitRecordReader::read(source, c.end, c.committed, record)), c.code)
            << c.what;
    }
}

// Every u64 field of the small record near 2^64 and near 2^63 (the counts
// near 2^32 and 2^31), the record re-signed so that its digest matches: the
// record is corrupt whether it is read from its end, read whole, or walked to
// from its start, and never a read at a wrapped position (which the source
// fails, as a system call would).
TEST(StoreFormatTest, FieldsNearTwoTo64AreCorruptNeverAFailedRead) {
    const struct {
        const char* field;
        std::size_t offset;
        int width;
        // Only the block length is false: read() accepts the record without looking into its
        // blocks, while the two whole-record reads must still find it corrupt.
        bool framing;  // read() sees it, without the record's digest
    } fields[] = {
        {"trailer position", 0, 8, true},    {"directory position", 8, 8, true}, {"block length", 16, 8, false},
        {"previous directory", 28, 8, true}, {"put count", 36, 4, true},         {"delete count", 40, 4, true},
        {"data position", 76, 8, true},      {"directory again", 116, 8, true},  {"record start", 156, 8, true},
    };
    // Values chosen to wrap when a size is added. UINT64_MAX - 23 plus the 24-byte trailer is 0,
    // UINT64_MAX - 55 plus digest and trailer (56) is 0, and UINT64_MAX - 179 plus the record's
    // 180 bytes is 0. Those around 2^63 switch between the largest and the most negative number
    // when taken as signed.
    const uint64_t wide[] = {
        UINT64_MAX,      UINT64_MAX - 7,   UINT64_MAX - 15,   UINT64_MAX - 23,         UINT64_MAX - 24,
        UINT64_MAX - 55, UINT64_MAX - 179, uint64_t{1} << 63, (uint64_t{1} << 63) - 1, (uint64_t{1} << 63) + 24};
    for (const auto& field : fields) {
        for (const uint64_t value : wide) {
            Bytes file = smallRecordBytes();
            // A count is only 4 bytes wide, so it gets the upper half of the value: 2^63 becomes
            // 2^31, and the values near 2^64 become 0xFFFFFFFF.
            if (field.width == 8)
                putU64(file.data() + field.offset, value);
            else
                putU32(file.data() + field.offset, static_cast<uint32_t>(value >> 32));
            // Signed again after the patch; otherwise a digest mismatch alone would make the
            // whole-record reads report corruption, and the range checks would go untested.
            uint8_t* digest = file.data() + 124;
            recordDigest(file.data(), 123).serialize(digest, digest + 32);
            const std::string what = std::string(field.field) + " = " + std::to_string(value);
            corvane_test::BytesRecordSource source(file);
            CommitRecordReader::Record record;
            EXPECT_STATUS(dovel::StatusChain(CommitRecordReader::read(source, 180, 180, record)),
                          field.framing ? kStoreCorrupt : 0)
                << what;
            EXPECT_STATUS(dovel::StatusChain(CommitRecordReader::readWhole(source, 180, 180, record)), kStoreCorrupt)
                << what;
            EXPECT_STATUS(dovel::StatusChain(CommitRecordReader::readWholeAt(source, 0, 180, record)), kStoreCorrupt)
                << what;
        }
    }
}

TEST(StoreFormatTest, ZeroFilledAndTruncatedFilesAreRejected) {
    const Bytes zeros(192, 0);
    corvane_test::BytesRecordSource zeroSource(zeros);
    CommitRecordReader::Record record;
    EXPECT_STATUS(dovel::StatusChain(CommitRecordReader::read(zeroSource, 192, 192, record)), kStoreCorrupt);

    // The committed length claims 180 bytes but the source holds 100, so the trailer cannot be
    // read at all. That is reported with a different code from bytes that were read and found
    // wrong.
    Bytes cut = smallRecordBytes();
    cut.resize(100);
    corvane_test::BytesRecordSource cutSource(cut);
    EXPECT_STATUS(dovel::StatusChain(CommitRecordReader::read(cutSource, 180, 180, record)),
                  kStoreDeserializationError);
}

TEST(StoreFormatTest, MarkerNames) {
    EXPECT_TRUE(markerName(7) == dovel::WStr(L"commitmark.7"));
    EXPECT_TRUE(markerName(10) == dovel::WStr(L"commitmark.10"));
    // -1 means the path is not a marker, -2 that its digits exceed an int64_t. The prefix matches
    // in either case, nothing may follow the digits, and a dot in a folder name does not count.
    const struct {
        const wchar_t* path;
        int64_t number;
    } cases[] = {
        {L"/s/commitmark.7", 7},   {L"/s/commitmark.10", 10}, {L"/s/COMMITMARK.2", 2},
        {L"/s/commitmark.0", 0},   {L"/s/commitmark.", -1},   {L"/s/commitmark.abc", -1},
        {L"/s/commitmark.7x", -1}, {L"/s/commitmark.3~", -1}, {L"/s/commitmark.x1", -1},
        {L"/s/commitmark.1 ", -1}, {L"/s/commitmark", -1},    {L"/a.5/commitmark", -1},
        {L"/s/commitmark.99999999999999999999", -2},
        {L"/s/commitmark.9223372036854775807", INT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markerNumberOfPath(dovel::WStr(c.path)), c.number) << dovel::AStr(dovel::WStr(c.path)).c_str();
}

TEST(StoreFormatTest, MarkerTexts) {
    EXPECT_TRUE(formatMarkerText(0) == dovel::AStr("0"));
    EXPECT_TRUE(formatMarkerText(420) == dovel::AStr("420"));
    const struct {
        const char* text;
        bool valid;
        int64_t length;
    } cases[] = {
        {"0", true, 0},       {"420", true, 420},     {"420\n", true, 420},
        {"9223372036854775807", true, INT64_MAX},    {"9223372036854775808", false, 0},
        {"", false, 0},       {"\n", false, 0},       {"12a", false, 0},
        {"-1", false, 0},     {"+1", false, 0},       {" 1", false, 0},
        {"1 ", false, 0},     {"1\n\n", false, 0},    {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // A refused text must leave the output untouched. The start value is -7 because 0 is a
        // valid length and would hide a stray write of zero.
        int64_t length = -7;
        EXPECT_EQ(parseMarkerText(dovel::AStr(c.text), length), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(length, c.valid ? c.length : -7) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace corvane
}  // namespace zemlo
