/*
 * Checks Digest, its Hasher and DigestString against fixed hex texts and against each other. Names
 * go through the Digest constructors, which fold ASCII capitals and hash the UTF-16 big-endian
 * bytes, while hashBytes feeds raw bytes to the Hasher; the two routes are compared to pin down
 * that conversion. The helpers hexOf, bytesOf and digestOfBytes move digests to and from plain
 * containers so that results can be compared. The later tests cover ordering, the cursor-based
 * serialisation with its bounds, and the reference count.
 */
#include "Digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DigestString.h"
#include "support/TestSupport.h"
#include "zemlo/dovel/Exception.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {
// Failure messages show a digest as its hex text.
void PrintTo(const Digest& digest, std::ostream* os) {
    // The test framework finds PrintTo through the namespace of its argument, so it has to live
    // beside Digest. The narrowing casts lose nothing because hex digits are ASCII.
    dovel::WStr text;
    digest.getString(text);
    for (uint32_t i = 0; i < text.length(); ++i) *os << static_cast<char>(text.c_str()[i]);
}
}  // namespace corvane
}  // namespace zemlo

namespace {

using zemlo::corvane::Digest;
using zemlo::corvane::DigestString;
using zemlo::dovel::AStr;
using zemlo::dovel::SmartPtr;
using zemlo::dovel::WStr;
using zemlo::dovel::exception::BufferOverflow;
using zemlo::dovel::exception::DeserializationError;

// Expected text when no bytes at all are hashed.
const char* const k_EmptyHex = "08c5a54e766e56a6f8430524d46fb0fee37b775701c44995daaf36640e33d265";
// Expected text for the six bytes 00 61 00 62 00 63, which are the folded name abc.
const char* const k_AbcHex = "67edf352346b5dde4f05e1dfe75cc12b9848e816ea17fa328161a399b3aedb8d";

std::string hexOf(const Digest& digest) {
    WStr text;
    digest.getString(text);
    std::string out;
    for (uint32_t i = 0; i < text.length(); ++i) out += static_cast<char>(text.c_str()[i]);
    return out;
}

std::vector<uint8_t> bytesOf(const Digest& digest) {
    std::vector<uint8_t> out(Digest::kSize);
    // serialize moves the cursor it is given, so a separate pointer is passed and the vector stays
    // as it is.
    uint8_t* cursor = out.data();
    digest.serialize(cursor, out.data() + out.size());
    return out;
}

Digest digestOfBytes(const std::vector<uint8_t>& bytes) {
    // The vector must hold at least 32 bytes, or the constructor throws; bytes after the first 32
    // are ignored.
    const uint8_t* cursor = bytes.data();
    return Digest(cursor, bytes.data() + bytes.size());
}

// 32 bytes 00 01 ... 1f with the first byte replaced.
std::vector<uint8_t> pattern(uint8_t first) {
    std::vector<uint8_t> bytes(Digest::kSize);
    for (uint32_t i = 0; i < Digest::kSize; ++i) bytes[i] = static_cast<uint8_t>(i);
    bytes[0] = first;
    return bytes;
}

std::vector<uint8_t> message(std::size_t length) {
    std::vector<uint8_t> bytes(length);
    // The values wrap at 256: byte 0 is 3, byte 36 is 255 and byte 37 is 6. The pattern repeats
    // only after 256 bytes, so neighbouring 64-byte blocks differ and a swapped or skipped block
    // changes the hash.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Hashes the bytes exactly as given, without folding or widening, which makes it the independent
// reference for the name constructors.
Digest hashBytes(const uint8_t* bytes, std::size_t count) {
    Digest digest;
    Digest::Hasher hasher;
    hasher.add(bytes, count);
    hasher.finish(digest);
    return digest;
}

TEST(Digest, ReferenceDigests) {
    // A default digest is not all zeros: it equals the digest of the empty name, wide or narrow.
    EXPECT_EQ(hexOf(Digest()), k_EmptyHex);
    EXPECT_EQ(hexOf(Digest(WStr())), k_EmptyHex);
    EXPECT_EQ(hexOf(Digest(AStr())), k_EmptyHex);
    EXPECT_EQ(hexOf(Digest(WStr(L"abc"))), k_AbcHex);
    EXPECT_EQ(hexOf(Digest(WStr(L"ABC"))), k_AbcHex);
    EXPECT_EQ(hexOf(Digest(AStr("aBc"))), k_AbcHex);
    // The raw hash of the message bytes 00 61 00 62 00 63.
    const uint8_t abc[] = {0x00, 0x61, 0x00, 0x62, 0x00, 0x63};
    EXPECT_EQ(hexOf(hashBytes(abc, sizeof(abc))), k_AbcHex);
}

TEST(Digest, NamesHashAsFoldedUtf16BigEndian) {
    // The first two rows share one hash because only their ASCII case differs. The two accented
    // capitals and small letters in the next rows hash differently, since folding stops at A to Z.
    static const struct {
        const wchar_t* name;
        const char* hex;
    } cases[] = {
        {L"Config/Net", "d2d2ad828605fdb23d3d0e2bf50bdb751bcb158059d482001c4f6ae1ac73677b"},
        {L"config/net", "d2d2ad828605fdb23d3d0e2bf50bdb751bcb158059d482001c4f6ae1ac73677b"},
        {L"/\u00c4", "d82587f17841718a752a7b807be4e9e1f2c3639ba336a144e0a808982e19e7d0"},
        {L"/\u00e4", "f337a7ccbb14a8a76bfe3a0e47ed60a8c3bf39d086dfc3fe6874ccbb1b06aa46"},
        {L"\u263a", "3ce2e8df232f2d386bafe6291b361a5d16f79ba81de143758d3636e5fdc85efe"},
        // Just outside A..Z: not folded.
        {L"@", "d4353fb7fb27409b3da5d5cc461197756ae084c4cad3d33c08beac4ad8a50646"},
        {L"`", "3d556a4d79aa18620b94b105d7845acbdfbdd53048c95d947270d3861d917e93"},
        {L"/\u00e9t\u00e9", "35213e7d1da366903fda3601080484fd8f4f139a596c93bda0a15dc85bcc018a"},
    };
    for (const auto& c : cases) {
        std::wstring shown(c.name);
        EXPECT_EQ(hexOf(Digest(WStr(c.name))), c.hex) << std::string(shown.begin(), shown.end());
    }
}

TEST(Digest, CaseFoldingChangesOnlyAsciiLetters) {
    EXPECT_EQ(Digest(WStr(L"Config/Net")), Digest(WStr(L"config/net")));
    EXPECT_EQ(Digest(WStr(L"/ABCDEFGHIJKLMNOPQRSTUVWXYZ")), Digest(WStr(L"/abcdefghijklmnopqrstuvwxyz")));
    EXPECT_NE(Digest(WStr(L"/\u00c4")), Digest(WStr(L"/\u00e4")));
    // These characters sit right beside the alphabet and 0x20 below their partners, just as
    // capitals do: 0x40 and 0x60 here, 0x5B and 0x7B next. A range test that is off by one would
    // merge them.
    EXPECT_NE(Digest(WStr(L"@")), Digest(WStr(L"`")));
    EXPECT_NE(Digest(WStr(L"[")), Digest(WStr(L"{")));
}

TEST(Digest, NarrowNameIsDigestedAsItsWideConversion) {
    // Bytes from 0x80 up are negative where char is signed. They have to widen to 0x00E9 and the
    // like, not to a sign-extended 0xFFE9, or the two digests would differ.
    const char* names[] = {"", "/Corvane/Net", "/\xE9t\xE9", "\x7F\x80\xFF"};
    for (const char* name : names) {
        AStr narrow(name);
        EXPECT_EQ(Digest(narrow), Digest(WStr(narrow))) << name;
    }
    // The T is folded but the accented capitals around it are not, the same for narrow and wide
    // names.
    EXPECT_EQ(hexOf(Digest(AStr("/\xC9T\xC9"))), hexOf(Digest(WStr(L"/\u00c9t\u00c9"))));
    EXPECT_EQ(hexOf(Digest(AStr("/\xE9t\xE9"))), "35213e7d1da366903fda3601080484fd8f4f139a596c93bda0a15dc85bcc018a");
}

TEST(Digest, LongNameSpanningManyBlocks) {
    // 9 + 200 units make 418 bytes, which is more than six 64-byte blocks, with capitals to fold
    // throughout.
    std::wstring name = L"/Corvane/" + std::wstring(200, L'X');
    EXPECT_EQ(hexOf(Digest(WStr(name.c_str()))), "03989b330618391f7488913ecc9f17f478575eef79441af38bb1dab18023cb7b");
}

// Names of every length up to beyond two blocks (short names take a path of
// their own): the hash of their units folded and written as UTF-16BE.
TEST(Digest, NamesOfEveryLengthHashTheirFoldedUnits) {
    // Letters, their neighbours, and units whose low byte is a capital.
    const wchar_t units[] = {L'/', L'A', L'z', L'Z', L'@', L'[', static_cast<wchar_t>(0x00C9),
                             static_cast<wchar_t>(0xFFFF), static_cast<wchar_t>(0x263A), L'0',
                             static_cast<wchar_t>(0x0141), static_cast<wchar_t>(0x8041)};
    // Each unit gives two bytes, so 27 units stay under the padding limit with 54 bytes and 28
    // units reach it with 56.
    for (std::size_t length = 0; length <= 140; ++length) {
        std::wstring name;
        std::vector<uint8_t> bytes;
        for (std::size_t i = 0; i < length; ++i) {
            // A step of 7 through 12 units visits all of them before repeating, and adding the
            // length shifts the start, so each unit turns up at many offsets. None is zero, so
            // c_str() passes the whole name.
            const wchar_t unit = units[(i * 7 + length) % (sizeof units / sizeof units[0])];
            name.push_back(unit);
            // wchar_t may be wider than 16 bits or signed, so the unit is cut to 16 bits first.
            uint32_t folded = static_cast<uint32_t>(unit) & 0xFFFFu;
            // The whole unit is compared, not its low byte: 0x0041 becomes 0x0061, but 0x0141 and
            // 0x8041 stay as they are.
            if (folded >= 'A' && folded <= 'Z') folded += 0x20;
            // High byte first, so 0x263A is written as 26 3A.
            bytes.push_back(static_cast<uint8_t>(folded >> 8));
            bytes.push_back(static_cast<uint8_t>(folded));
        }
        const Digest expected = length == 0 ? Digest() : hashBytes(bytes.data(), bytes.size());
        EXPECT_EQ(hexOf(Digest(WStr(name.c_str()))), hexOf(expected)) << length;
    }
}

// Lengths around the padding limit (55/56) and the block size (64).
TEST(DigestHasher, RawMessagesOfEveryPaddingCase) {
    // 55 bytes are the most that still fit in one block with their padding, and 56 need a second.
    // 119 is 64 + 55, the same limit one block later.
    static const struct {
        std::size_t length;
        const char* hex;
    } cases[] = {
        {55, "abfbc888b324ed62e7a0d046da285483fc239d78942bad866cd9fa6172237602"},
        {56, "4b8a5928f5cdb1fd0181ea7e0860cca706d09e6fec211634d2e6a2e79e39fe07"},
        {63, "2ecd6a9b156a51b3339bbc310c8905a6a6fd3efaa05ecae08186a963f87827cc"},
        {64, "8e75a797f23ab5f601173f00fde370f13d7286e31bd47261c73a698506263680"},
        {65, "a1ec86cfc878e52db79b205c00b8ec837991b4c41fc9939a793c8e7c241f3bda"},
        {119, "b2516cd7f17be753f18ffb190e0b8854422719b36fc13bcddfcc10afb4ae134c"},
        {200, "bcb4b7c2aa47aae88067fff09eb4d7689ec2e0526440922ccf8bb1c7560b6758"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = message(c.length);
        EXPECT_EQ(hexOf(hashBytes(bytes.data(), bytes.size())), c.hex) << "length " << c.length;
    }
    // Adding zero bytes from a null pointer is allowed and changes nothing.
    EXPECT_EQ(hexOf(hashBytes(nullptr, 0)), k_EmptyHex);
}

TEST(DigestHasher, IncrementalEqualsOneShotForEverySplit) {
    const std::vector<uint8_t> bytes = message(200);
    const Digest whole = hashBytes(bytes.data(), bytes.size());
    Digest::Hasher hasher;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        // The three pieces always add up to 200 bytes. Some are empty, and the cuts fall before,
        // on and after the 64-byte block edges, which exercises the bytes kept between calls.
        for (std::size_t j = i; j <= bytes.size(); j += 13) {
            hasher.add(bytes.data(), i);
            hasher.add(bytes.data() + i, j - i);
            hasher.add(bytes.data() + j, bytes.size() - j);
            Digest pieces;
            hasher.finish(pieces);  // also resets the hasher for the next round
            ASSERT_EQ(pieces, whole) << "split at " << i << " and " << j;
        }
    }
    // The extreme case, where the partial block grows by one byte at a time.
    for (const uint8_t& b : bytes) hasher.add(&b, 1);
    Digest byByte;
    hasher.finish(byByte);
    EXPECT_EQ(byByte, whole);
}

TEST(DigestHasher, ResetDiscardsAddedBytes) {
    Digest::Hasher hasher;
    // 70 bytes are one full block and 6 left over, so reset has to drop both the state already
    // mixed and the bytes still waiting.
    const std::vector<uint8_t> bytes = message(70);
    hasher.add(bytes.data(), bytes.size());
    hasher.reset();
    // The digest starts with another value, so the result can only come from finish.
    Digest digest(WStr(L"abc"));
    hasher.finish(digest);
    EXPECT_EQ(hexOf(digest), k_EmptyHex);
}

TEST(Digest, HexTextIsLowercaseHighNibbleFirst) {
    std::vector<uint8_t> bytes(Digest::kSize);
    // The sum is cut to a byte: i = 1 gives 1b, i = 6 gives 70 and i = 15 gives 0x109, stored as
    // 09. Both halves of the bytes take digits and letters, so swapped halves or capital letters
    // would show.
    for (uint32_t i = 0; i < Digest::kSize; ++i) bytes[i] = static_cast<uint8_t>(i * 0x11 + 0x0A);
    std::string hex = hexOf(digestOfBytes(bytes));
    EXPECT_EQ(hex, "0a1b2c3d4e5f708192a3b4c5d6e7f8091a2b3c4d5e6f8091a2b3c4d5e6f70819");
    EXPECT_EQ(hexOf(digestOfBytes(std::vector<uint8_t>(Digest::kSize, 0))), std::string(64, '0'));

    WStr text(L"some earlier, longer text that getString must replace entirely");
    Digest().getString(text);
    EXPECT_EQ(text.length(), 64u);
    EXPECT_EQ(hexOf(Digest()), k_EmptyHex);
}

TEST(Digest, CalculateDigest) {
    // Both outputs are replaced by the call, including the digest that already held another name.
    Digest digest(WStr(L"/x"));
    DigestString text;
    Digest::calculateDigest(WStr(L"ABC"), digest, text);
    EXPECT_EQ(digest, Digest(WStr(L"abc")));
    EXPECT_STREQ(text.c_str(), k_AbcHex);
    EXPECT_EQ(text.length(), 64u);
    EXPECT_FALSE(text.empty());

    // The empty name: the empty-name digest, but the empty text.
    Digest::calculateDigest(WStr(), digest, text);
    EXPECT_EQ(digest, Digest());
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.length(), 0u);
    const char* raw = text.c_str();
    // The bound is inclusive so that the terminator is checked too: the whole buffer has to be
    // zero, not just its first character.
    for (uint32_t i = 0; i <= DigestString::kLength; ++i) EXPECT_EQ(raw[i], '\0') << "byte " << i;
}

TEST(DigestString, StartsEmptyAndClears) {
    DigestString text;
    // Reading every byte, not only the first, shows that the constructor clears the whole buffer.
    for (uint32_t i = 0; i <= DigestString::kLength; ++i) ASSERT_EQ(text.c_str()[i], '\0') << "byte " << i;
    Digest digest;
    Digest::calculateDigest(WStr(L"abc"), digest, text);
    DigestString copy(text);
    EXPECT_STREQ(copy.c_str(), k_AbcHex);
    // clear has to wipe all the characters; a terminator at the front alone would leave old digits
    // behind it.
    text.clear();
    for (uint32_t i = 0; i <= DigestString::kLength; ++i) ASSERT_EQ(text.c_str()[i], '\0') << "byte " << i;
    copy = text;
    EXPECT_TRUE(copy.empty());
}

TEST(Digest, OrderIsBytewiseUnsigned) {
    // The first bytes differ across the sign boundary: compared as signed values, 0x80 would be
    // -128 and sort before 0x7f.
    Digest low = digestOfBytes(pattern(0x7f));
    Digest high = digestOfBytes(pattern(0x80));
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    // A digest must not be less than itself, or it could not serve as a map key.
    EXPECT_FALSE(low < low);
    EXPECT_NE(low, high);

    // The last byte decides when all others are equal.
    std::vector<uint8_t> a = pattern(0), b = pattern(0);
    a[31] = 0xff;
    b[31] = 0x00;
    EXPECT_TRUE(digestOfBytes(b) < digestOfBytes(a));
    EXPECT_FALSE(digestOfBytes(a) < digestOfBytes(b));

    std::map<Digest, int> byDigest;
    // The larger digest goes in first, so the order found below comes from the comparison and not
    // from insertion.
    byDigest[high] = 2;
    byDigest[low] = 1;
    ASSERT_EQ(byDigest.size(), 2u);
    EXPECT_EQ(byDigest.begin()->first, low);
    EXPECT_EQ(std::next(byDigest.begin())->first, high);
    byDigest[Digest(WStr(L"/A/B"))] = 3;
    // Both spellings fold to the same digest and so reach the same map entry.
    ASSERT_EQ(byDigest.count(Digest(WStr(L"/a/b"))), 1u);
    EXPECT_EQ(byDigest[Digest(WStr(L"/a/b"))], 3);
}

TEST(Digest, SerialisesItsBytesAsTheyAre) {
    const std::vector<uint8_t> bytes = pattern(0xC3);
    Digest digest = digestOfBytes(bytes);
    EXPECT_EQ(digest.serializationSize(), 32u);

    // The buffer is larger than needed and filled with EE, so a write outside bytes 4 to 35 would
    // be seen.
    std::vector<uint8_t> buffer(40, 0xEE);
    uint8_t* cursor = buffer.data() + 4;
    digest.serialize(cursor, buffer.data() + buffer.size());
    // The cursor ends 32 bytes on, at 4 + 32 = 36, ready for whatever is written next.
    EXPECT_EQ(cursor, buffer.data() + 36);
    EXPECT_EQ(corvane_test::hexBytes(buffer),
              "ee ee ee ee c3 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b "
              "1c 1d 1e 1f ee ee ee ee");

    Digest back;
    const uint8_t* in = buffer.data() + 4;
    back.deserialize(in, buffer.data() + buffer.size());
    EXPECT_EQ(in, buffer.data() + 36);
    EXPECT_EQ(back, digest);
    EXPECT_EQ(bytesOf(back), bytes);
}

TEST(Digest, SerialisationBounds) {
    const Digest original(WStr(L"abc"));

    std::vector<uint8_t> room(31, 0xEE);
    uint8_t* out = room.data();
    // One byte too few: the check comes before any write, so neither the cursor nor the buffer has
    // changed after the throw.
    EXPECT_THROW(original.serialize(out, room.data() + room.size()), BufferOverflow);
    EXPECT_EQ(out, room.data());
    EXPECT_EQ(room, std::vector<uint8_t>(31, 0xEE));
    uint8_t* past = room.data() + room.size() + 1;  // cursor beyond end
    EXPECT_THROW(original.serialize(past, room.data() + room.size()), BufferOverflow);

    const std::vector<uint8_t> cut(31, 0x55);
    const uint8_t* in = cut.data();
    // The target holds a real digest beforehand, which shows that a failed read leaves it whole
    // rather than partly overwritten.
    Digest target = original;
    EXPECT_THROW(target.deserialize(in, cut.data() + cut.size()), DeserializationError);
    EXPECT_EQ(in, cut.data());
    EXPECT_EQ(target, original);
    EXPECT_THROW(Digest(in, cut.data() + cut.size()), DeserializationError);
    EXPECT_EQ(in, cut.data());
    // A null cursor with a null end is an empty range and fails like any other short input.
    const uint8_t* none = nullptr;
    EXPECT_THROW(Digest(none, nullptr), DeserializationError);

    // Exactly 32 bytes is enough.
    const std::vector<uint8_t> exact = pattern(9);
    in = exact.data();
    EXPECT_EQ(bytesOf(Digest(in, exact.data() + exact.size())), exact);
    EXPECT_EQ(in, exact.data() + exact.size());
}

TEST(Digest, CopiesTakeTheBytesButNotTheCount) {
    SmartPtr<Digest> shared(new Digest(WStr(L"abc")));
    SmartPtr<Digest> second(shared);
    Digest copy(*shared);
    EXPECT_EQ(copy, *shared);
    // The digests made on the stack are only given references, never released, because the release
    // that reaches 0 deletes the object.
    EXPECT_EQ(copy.addRef(), 1);  // starts at 0, not at the source's 2

    Digest assigned;
    assigned.addRef();
    assigned.addRef();
    // Assignment replaces the bytes while the two references taken above remain, so the next
    // addRef returns 3.
    assigned = *shared;
    EXPECT_EQ(assigned, *shared);
    EXPECT_EQ(assigned.addRef(), 3);  // its own count is kept

    Digest viaSet;
    viaSet.set(*shared);
    EXPECT_EQ(viaSet, *shared);
    // Setting a digest from itself must leave its bytes as they were.
    viaSet.set(viaSet);
    EXPECT_EQ(viaSet, *shared);
}

TEST(Digest, CountIsAtomicAcrossThreads) {
    Digest* digest = new Digest();
    // This reference keeps the count at 1 or more while the threads run, so none of their releases
    // can delete the object.
    digest->addRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([digest] {
            for (int i = 0; i < 20000; ++i) {
                digest->addRef();
                digest->release();
            }
        });
    for (auto& thread : threads) thread.join();
    // After 80000 matched pairs the count must be back at 1, so one more gives 2. A single lost
    // update would change it.
    EXPECT_EQ(digest->addRef(), 2);
    digest->release();
    EXPECT_EQ(digest->release(), 0);  // deleted here
}

}  // namespace
