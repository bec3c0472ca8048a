/*
 * Checks INI reading and lookup end to end: tests write bytes to a file in a temporary directory,
 * read it into a handle with IniReadFile and query it. Most answers are compared as
 * "<result>:<text>" strings, so one comparison covers both the return code and the text. The
 * syntax table runs against handles created with and without sorting, and both must answer alike.
 * Further tests look straight into the section and entry arrays or make allocations fail on
 * purpose. That allocation countdown is not tied to a handle, so a test arms it just before the
 * call it checks and the fixture switches it off again at teardown.
 */
#include "ini/Ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ini/IniAlloc.h"
#include "ini/IniHandle.h"
#include "support/TestSupport.h"

namespace {

using namespace zemlo::dovel;

// The text with its control bytes written as escapes, for failure messages.
std::string printable(const std::string& text) {
    std::string out;
    // The bytes are taken as unsigned so that 0xEF prints as \xef. As a signed char it would widen
    // to a negative int and print as ffffffef, cut off by the buffer.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return "\"" + out + "\"";
}

// Owns the files and handles of one test. A handle obtained through newHandle or load must not be
// freed by the test, since teardown frees it.
class IniTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Comes first so that a test that left early through a failed ASSERT cannot leave the
        // countdown armed for the tests after it.
        iniSetAllocationFailureAfter(-1);
        for (IniHandle* h : handles_) IniFree(h);
    }

    // Returns the path of the new file, even if it could not be created. A second write under the
    // same name replaces the first file, so tests that need two files at once pass their own
    // names. No separator is added between the directory path and the name.
    std::string writeFile(const std::string& bytes, const std::string& name = "test.ini") {
        const std::string path = dir_.path() + name;
        // Binary mode keeps \n, \r\n and NUL bytes exactly as given; text mode would change line
        // ends on some platforms.
        FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value;
        // the null case is therefore left by hand.
        EXPECT_NE(f, nullptr) << path;
        if (f == nullptr) return path;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        return path;
    }

    // Zero keeps sections and keys in file order; the tests pass 1 to have them sorted by name.
    IniHandle* newHandle(int32_t sortAfterRead = 0) {
        IniHandle* h = IniNew(sortAfterRead);
        EXPECT_NE(h, nullptr);
        handles_.push_back(h);
        return h;
    }

    // A handle holding `bytes` read from a file; the read must succeed.
    IniHandle* load(const std::string& bytes, int32_t sortAfterRead = 0) {
        IniHandle* h = newHandle(sortAfterRead);
        EXPECT_EQ(IniReadFile(h, writeFile(bytes).c_str()), 0) << printable(bytes);
        return h;
    }

    // "<result>:<text>", "<result>:null" when the lookup gives no text.
    static std::string lookup(IniHandle* h, const char* section, const char* key) {
        // The preset text shows that a failed lookup sets its output to null: were it left
        // untouched, the result would read "garbage" instead of null.
        const char* text = "garbage";
        const int32_t result = IniGetString(h, section, key, text);
        return std::to_string(result) + ":" + (text ? printable(text) : std::string("null"));
    }

    corvane_test::TempDir dir_;
    std::vector<IniHandle*> handles_;
};

// The text is a std::string because some cases hold a NUL byte; those give their length, 16,
// explicitly, as a plain literal would end at the NUL.
struct LookupCase {
    std::string text;
    const char* section;
    const char* key;
    const char* expected;  // null: not found
};

// gtest finds this overload through the namespace of LookupCase and uses it to name the parameter
// in its output, instead of dumping the raw bytes of the struct.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << printable(c.text); }

// Later duplicates win and names match without regard to case. An unquoted empty value is dropped,
// while "" is kept as an empty string. Entries "P Line1", "P Line2" join into "P" only while they
// follow each other in the file: with a, b, then Q=z, then "P Line3"=c, P is "ab" and "P Line3"
// stays a key of its own. A new section header ends a run as well.
const std::vector<LookupCase> kSyntaxCases = {
    // Sections, keys and white space.
    {"[Corvane]\n  MemoryCacheSizeLimitKB = 2048  \n", "corvane", "memorycachesizelimitkb", "2048"},
    {"[Corvane]\nMemoryCacheSizeLimitKB=2048", "  CORVANE  ", " MemoryCacheSizeLimitKB\t", "2048"},
    {"[S]\r\nk=v\r\n", "S", "k", "v"},
    {"\t[ \tMy Section \t]\t\n\tMy Key\t=\t a b \t\n", "my section", "MY KEY", "a b"},
    {"[S] trailing text\nk=v\n", "S", "k", "v"},
    {"[S]\nk=a=b\n", "S", "k", "a=b"},
    {"[S]\nk = v ; not a comment\n", "S", "k", "v ; not a comment"},
    {"[S]\nk=v\n[T]\n", "T", "k", nullptr},
    {"[S]\nk=v\n", "S", "kk", nullptr},
    {"[S]\nk=v\n", "X", "k", nullptr},
    {"[S]\nkey=v\n", "S", "key x", nullptr},
    {"[S]\nk=v", "S", "k", "v"},  // no line feed at the end
    {"[S]\nk=\v\fv\v\f\n", "S", "k", "v"},
    // Comments, bad lines and ignored lines.
    {"; comment\n  ;k=v\nnovalue\n[broken\n[]\n[  ]\n=v\n  = v\n[S]\nk=v\n", "S", "k", "v"},
    {"[S]\n;k=v\n", "S", "k", nullptr},
    {"[S]\nk=\n", "S", "k", nullptr},
    {"[S]\nk=   \n", "S", "k", nullptr},
    {"[S]\nk=v\n[broken\nj=w\n", "S", "j", "w"},                // a bad header keeps the section
    {"k=v\n[S]\n", "S", "k", nullptr},                          // before the first section
    {std::string("[S]\nk=ab\0cd\nj=x\n", 16), "S", "k", "ab"},  // a NUL ends the line's text
    {std::string("[S]\nk=ab\0cd\nj=x\n", 16), "S", "j", "x"},
    // Merging.
    {"[A]\nk=1\n[a]\nk=2\n", "A", "k", "2"},
    {"[A]\nk=1\nK = 3\n", "a", "k", "3"},
    {"[A]\nk=1\n[B]\nk=2\n[a]\nj=3\n", "A", "k", "1"},
    {"[A]\nk=1\n[B]\nk=2\n[a]\nj=3\n", "A", "j", "3"},
    // Quotes.
    {"[S]\nk=\"a b\"\n", "S", "k", "a b"},
    {"[S]\nk=  \" padded \"  \n", "S", "k", " padded "},
    {"[S]\nk=\"\"\n", "S", "k", ""},
    {"[S]\nk=\"\n", "S", "k", "\""},
    {"[S]\nk=\"a\n", "S", "k", "\"a"},
    {"[S]\nk=a\"\n", "S", "k", "a\""},
    {"[S]\nk='a'\n", "S", "k", "'a'"},
    {"[S]\nk=\"a\"b\"\n", "S", "k", "a\"b"},
    // Escapes, resolved at lookup.
    {"[S]\nk=x\\ty\n", "S", "k", "x\ty"},
    {"[S]\nk=a\\nb\n", "S", "k", "a\nb"},
    {"[S]\nk=\\x41\\x7a\\x7A\n", "S", "k", "Azz"},
    {"[S]\nk=c:\\\\dir\n", "S", "k", "c:\\dir"},
    {"[S]\nk=\"say \\\"hi\\\"\"\n", "S", "k", "say \"hi\""},
    {"[S]\nk=\\q\\;\n", "S", "k", "q;"},
    {"[S]\nk=end\\\n", "S", "k", "end\\"},
    {"[S]\nk=\\x4\n", "S", "k", "x4"},
    {"[S]\nk=\\xZZ\n", "S", "k", "xZZ"},
    // Values split over " Line<n>" entries.
    {"[S]\nPath Line0001=/c/a\nPath Line0002=/b\n", "S", "Path", "/c/a/b"},
    {"[S]\nPath Line0001=/c/a\nPath Line0002=/b\n", "S", "Path Line0001", nullptr},
    {"[S]\nP Line1=a\nP Line2=b\nP Line3=c\n", "S", "P", "abc"},
    {"[S]\nP Line1=a\n", "S", "P", "a"},
    {"[S]\nP Line1=\"a \"\nP Line2=b\n", "S", "P", "a b"},
    {"[S]\nP Line1=a\nP Line2=b\nQ=z\nP Line3=c\n", "S", "P", "ab"},
    {"[S]\nP Line1=a\nP Line2=b\nQ=z\nP Line3=c\n", "S", "P Line3", "c"},
    {"[S]\nP Line1=a\nP Line2=b\nR Line1=c\nR Line2=d\n", "S", "P", "ab"},
    {"[S]\nP Line1=a\nP Line2=b\nR Line1=c\nR Line2=d\n", "S", "R", "cd"},
    {"[S]\nP Line1=a\nP Line2=b\nP Line1=c\n", "S", "P", "cb"},  // a repeated key replaces the earlier value
    {"[S]\nX Line2=q\n", "S", "X Line2", "q"},                   // no run without a first entry
    {"[S]\nX Line2=q\n", "S", "X", nullptr},
    {"[S]\nX Line=q\nX Line1=r\n", "S", "X Line", "q"},
    {"[S]\nX Line=q\nX Line1=r\n", "S", "X", "r"},
    {"[S]\nXLine1=q\n", "S", "XLine1", "q"},
    {"[S]\nX Line01=a\nX Line10=b\n", "S", "X", "ab"},
    {"[S]\nA Line1=a\n[T]\nA Line2=b\n", "S", "A", "a"},
    {"[S]\nA Line1=a\n[T]\nA Line2=b\n", "T", "A Line2", "b"},
};

// IniTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class IniSyntaxTest : public IniTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(IniSyntaxTest, LooksUpTheValue) {
    const LookupCase& c = GetParam();
    const std::string& text = c.text;
    // The second pass overwrites the same file and uses a new handle. Joining of split values must
    // give the same result in both passes, so sorting must not change which entries count as
    // neighbours.
    for (int32_t sort : {0, 1}) {
        IniHandle* h = load(text, sort);
        // A missing key is "0:null" and a present but empty value is 1:"", so the two cannot be
        // confused.
        const std::string expected = c.expected ? "1:" + printable(c.expected) : "0:null";
        EXPECT_EQ(lookup(h, c.section, c.key), expected)
            << printable(text) << " [" << c.section << "] " << c.key << (sort ? " (sorted)" : "");
    }
}

// gtest numbers the cases by their position in the table, so inserting a row shifts the numbers in
// the names of the tests after it.
INSTANTIATE_TEST_SUITE_P(Lines, IniSyntaxTest, ::testing::ValuesIn(kSyntaxCases));

// A header alone creates the section, as [A] has no keys here. A line without the closing bracket
// creates none, and a null handle or name answers false.
TEST_F(IniTest, SectionExists) {
    IniHandle* h = load("k=v\n[A]\n[ B ]\nx=1\n[broken\n");
    EXPECT_TRUE(IniSectionExists(h, "a"));
    EXPECT_TRUE(IniSectionExists(h, " b"));
    EXPECT_FALSE(IniSectionExists(h, "broken"));
    EXPECT_FALSE(IniSectionExists(h, "C"));
    EXPECT_FALSE(IniSectionExists(nullptr, "A"));
    EXPECT_FALSE(IniSectionExists(h, nullptr));
}

TEST_F(IniTest, EntriesRecordLineNumberAndQuote) {
    IniHandle* h = load("[S]\n\nplain=v\nquoted=\"v\"\n[T]\nP Line1=a\nP Line2=b\nplain=w\n");
    // Fatal, because the lines below index into the arrays and would read past their end if an
    // entry were missing.
    ASSERT_EQ(h->list.count, 2u);
    const IniSection& s = h->list.sections[0];
    ASSERT_EQ(s.count, 2u);
    EXPECT_STREQ(s.entries[0].name, "plain");
    EXPECT_EQ(s.entries[0].lineNumber, 3);
    EXPECT_EQ(s.entries[0].quote, 0);
    EXPECT_STREQ(s.entries[1].name, "quoted");
    EXPECT_EQ(s.entries[1].lineNumber, 4);
    // 34 is the character code of the double quote that enclosed the value; 0 above stands for an
    // unquoted one.
    EXPECT_EQ(s.entries[1].quote, 34);
    const IniSection& t = h->list.sections[1];
    // Three lines give two entries, since the two "P Line" parts are joined. The joined entry
    // keeps the line of its first part, 6, and plain still reports its true line, 8.
    ASSERT_EQ(t.count, 2u);
    EXPECT_STREQ(t.entries[0].name, "P");
    EXPECT_STREQ(t.entries[0].value, "ab");
    EXPECT_EQ(t.entries[0].lineNumber, 6);
    EXPECT_EQ(t.entries[1].lineNumber, 8);
}

TEST_F(IniTest, OrderIsFileOrderOrSortedByName) {
    const std::string text = "[b]\nz=1\ny=2\n[C]\nk=1\n[a]\nQ=1\np=2\n";
    IniHandle* inOrder = load(text, 0);
    IniHandle* sorted = load(text, 1);
    auto names = [](const IniHandle* h) {
        std::string out;
        for (size_t i = 0; i < h->list.count; ++i) {
            out += std::string("[") + h->list.sections[i].name + "]";
            for (size_t j = 0; j < h->list.sections[i].count; ++j) out += h->list.sections[i].entries[j].name;
        }
        return out;
    };
    EXPECT_EQ(names(inOrder), "[b]zy[C]k[a]Qp");
    // Sorting ignores case in sections and keys: by byte value C would come before a and b, and Q
    // before p.
    EXPECT_EQ(names(sorted), "[a]pQ[b]yz[C]k");
    for (const char* section : {"a", "B", "c"}) EXPECT_TRUE(IniSectionExists(sorted, section)) << section;
    EXPECT_EQ(lookup(sorted, "A", "q"), "1:\"1\"");
    EXPECT_EQ(lookup(sorted, "b", "Y"), "1:\"2\"");
    // The missing key x would sort before y, the first key of [b], so this covers a miss at the
    // very start of the sorted keys.
    EXPECT_EQ(lookup(sorted, "b", "x"), "0:null");
}

TEST_F(IniTest, ManySectionsAndKeysAreFoundInBothOrders) {
    std::string text;
    for (int s = 99; s >= 0; --s) {
        text += "[Section" + std::to_string(s) + "]\n";
        // 7 and 20 share no factor, so k * 7 % 20 visits each number from 0 to 19 once, in the
        // order 0, 7, 14, 1, 8 and so on. The value encodes its place: key7 in Section3 holds 307,
        // so a lookup that lands on the wrong entry shows.
        for (int k = 0; k < 20; ++k)
            text += "key" + std::to_string(k * 7 % 20) + "=" + std::to_string(s * 100 + k * 7 % 20) + "\n";
    }
    for (int32_t sort : {0, 1}) {
        IniHandle* h = load(text, sort);
        for (int s = 0; s < 100; ++s) {
            for (int k = 0; k < 20; ++k) {
                const std::string section = "SECTION" + std::to_string(s);
                const std::string key = "Key" + std::to_string(k);
                // Fatal, so that a broken search reports one miss and not up to 2000 per order.
                ASSERT_EQ(lookup(h, section.c_str(), key.c_str()), "1:\"" + std::to_string(s * 100 + k) + "\"")
                    << section << " " << key << " sort " << sort;
            }
        }
    }
}

TEST_F(IniTest, ANameWithTrailingSpaceIsFoundInBothOrders) {
    // Bytes below the space sort before it: a key named with a trailing
    // space must still meet "ab", not pass it by for "ab\x03".
    const std::string text = "[s]\nab\x03\x03=2\nab=1\nab\x01=3\nb=4\n";
    for (int32_t sort : {0, 1}) {
        IniHandle* h = load(text, sort);
        // Sorted, the keys run ab, ab\x01, ab\x03\x03, b. If the trailing space took part in the
        // comparison, "ab " would belong after ab\x03\x03 and a search would move away from ab.
        EXPECT_EQ(lookup(h, "s", "ab \t"), "1:\"1\"") << "sort " << sort;
        EXPECT_EQ(lookup(h, "s ", "b"), "1:\"4\"") << "sort " << sort;
    }
}

TEST_F(IniTest, ReadingTwoFilesAddsToTheHandle) {
    IniHandle* h = newHandle();
    ASSERT_EQ(IniReadFile(h, writeFile("[A]\nk=1\nj=2\n", "one.ini").c_str()), 0);
    // [a] merges into the [A] of the first file: k is replaced by 3, while j, absent from this
    // file, keeps its 2.
    ASSERT_EQ(IniReadFile(h, writeFile("k=ignored\n[a]\nk=3\n[B]\nx=4\n", "two.ini").c_str()), 0);
    EXPECT_EQ(lookup(h, "A", "k"), "1:\"3\"");
    EXPECT_EQ(lookup(h, "A", "j"), "1:\"2\"");
    EXPECT_EQ(lookup(h, "B", "x"), "1:\"4\"");
}

TEST_F(IniTest, LongLinesAndLongValuesAreReadWhole) {
    const std::string longValue(5000, 'x');
    // The value of j starts with an escape, so resolving it turns 5002 stored characters into 5001
    // returned ones.
    IniHandle* h = load("[S]\nk=" + longValue + "\nj=\\t" + longValue + "\n");
    const char* text = nullptr;
    ASSERT_EQ(IniGetString(h, "S", "k", text), 1);
    EXPECT_EQ(std::string(text), longValue);
    ASSERT_EQ(IniGetString(h, "S", "j", text), 1);
    EXPECT_EQ(std::string(text), "\t" + longValue);
    // The returned text lives in the handle until the next lookup.
    ASSERT_EQ(IniGetString(h, "S", "k", text), 1);
    const char* again = nullptr;
    ASSERT_EQ(IniGetString(h, "S", "k", again), 1);
    // Compares the two addresses, not the texts: repeating the lookup must hand out the same
    // buffer again.
    EXPECT_EQ(text, again);
}

// Lengths are explicit where the bytes contain NULs. UTF-16 and UTF-32 marks are refused, even
// with nothing after them, and a UTF-8 mark is skipped. Incomplete marks, such as 00 00 FE or a
// lone FF, are read as ordinary text.
TEST_F(IniTest, ByteOrderMarks) {
    static const struct {
        std::string bytes;
        int32_t result;
    } cases[] = {
        {std::string("\xFF\xFE[\0S\0]\0", 8), kIniUnsupportedEncoding},    // UTF-16 little-endian
        {std::string("\xFE\xFF\0[\0S\0]", 8), kIniUnsupportedEncoding},    // UTF-16 big-endian
        {std::string("\xFF\xFE\0\0[\0\0\0", 8), kIniUnsupportedEncoding},  // UTF-32 little-endian
        {std::string("\0\0\xFE\xFF\0\0\0[", 8), kIniUnsupportedEncoding},  // UTF-32 big-endian
        {std::string("\xFF\xFE", 2), kIniUnsupportedEncoding},
        {"\xEF\xBB\xBF[S]\nk=v\n", 0},
        {"\xEF\xBB\xBF", 0},
        {"", 0},
        {std::string("\0\0\xFE", 3), 0},
        {"\xFF[S]\nk=v\n", 0},
    };
    for (const auto& c : cases) {
        IniHandle* h = newHandle();
        EXPECT_EQ(IniReadFile(h, writeFile(c.bytes).c_str()), c.result) << printable(c.bytes);
    }
    IniHandle* utf8 = load("\xEF\xBB\xBF[S]\nk=v\n");
    EXPECT_EQ(lookup(utf8, "S", "k"), "1:\"v\"");
    // The mark is not part of the first line: with it the first name would differ.
    IniHandle* first = load("\xEF\xBB\xBF[S]\n");
    ASSERT_EQ(first->list.count, 1u);
    EXPECT_STREQ(first->list.sections[0].name, "S");
    // Only the first bytes of the file are a mark.
    IniHandle* later = load("[S]\n\xEF\xBB\xBFk=v\n");
    EXPECT_EQ(lookup(later, "S", "\xEF\xBB\xBFk"), "1:\"v\"");
}

TEST_F(IniTest, FilesThatCannotBeOpenedOrRead) {
    IniHandle* h = load("[S]\nk=v\n");
    EXPECT_EQ(IniReadFile(h, (dir_.path() + "missing.ini").c_str()), kIniCannotOpenFile);
    // "plain" is a regular file used as if it were a folder, so opening a path below it fails.
    EXPECT_EQ(IniReadFile(h, (writeFile("x", "plain") + "/below.ini").c_str()), kIniCannotOpenFile);
    EXPECT_EQ(IniReadFile(h, ""), kIniCannotOpenFile);
    EXPECT_EQ(IniReadFile(h, nullptr), kIniCannotOpenFile);
    // The file exists and could be read; the null handle alone gives the error.
    EXPECT_EQ(IniReadFile(nullptr, writeFile("[S]\n").c_str()), kIniCannotOpenFile);
    // A folder opens but cannot be read.
    EXPECT_EQ(IniReadFile(h, dir_.path().c_str()), kIniCannotReadFile);
    // Failed reads leave the content.
    EXPECT_EQ(lookup(h, "S", "k"), "1:\"v\"");
}

TEST_F(IniTest, LookupArguments) {
    IniHandle* h = load("[S]\nk=v\n");
    EXPECT_EQ(lookup(nullptr, "S", "k"), "0:null");
    EXPECT_EQ(lookup(h, nullptr, "k"), "0:null");
    EXPECT_EQ(lookup(h, "S", nullptr), "0:null");
    IniFree(nullptr);
}

// Lets the read fail at its first allocation, then at its second, and so on until it succeeds.
// After each failure the handle must still answer as it did before the read, so nothing may be
// merged into it halfway.
TEST_F(IniTest, ExhaustedMemoryWhileReadingLeavesTheHandle) {
    std::string text = "[A]\nk=new\nj=2\n[B]\nP Line1=a\nP Line2=b\n";
    for (int i = 0; i < 50; ++i) text += "[S" + std::to_string(i) + "]\nkey=" + std::string(100, 'v') + "\n";
    const std::string path = writeFile(text, "big.ini");
    const std::string earlier = writeFile("[A]\nk=old\n[Z]\nz=1\n", "earlier.ini");
    int32_t failures = 0;
    for (int32_t allowed = 0;; ++allowed) {
        // Alternating the sort flag spreads the failure points over both kinds of handle.
        IniHandle* h = newHandle(allowed % 2);
        ASSERT_EQ(IniReadFile(h, earlier.c_str()), 0);
        // Armed only after the earlier file is in, so the count covers the second read alone. It
        // is switched off before the lookups, which may allocate too.
        iniSetAllocationFailureAfter(allowed);
        const int32_t result = IniReadFile(h, path.c_str());
        iniSetAllocationFailureAfter(-1);
        if (result == 0) {
            EXPECT_EQ(lookup(h, "A", "k"), "1:\"new\"");
            EXPECT_EQ(lookup(h, "B", "P"), "1:\"ab\"");
            EXPECT_EQ(lookup(h, "Z", "z"), "1:\"1\"");
            break;
        }
        ++failures;
        ASSERT_EQ(result, kIniOutOfMemory) << "after " << allowed << " allocations";
        EXPECT_EQ(lookup(h, "A", "k"), "1:\"old\"") << "after " << allowed << " allocations";
        EXPECT_EQ(lookup(h, "Z", "z"), "1:\"1\"") << "after " << allowed << " allocations";
        EXPECT_FALSE(IniSectionExists(h, "B")) << "after " << allowed << " allocations";
        // Ends the otherwise unbounded loop if the read never succeeds.
        ASSERT_LT(allowed, 10000);
    }
    // Guards against a countdown that has no effect: the first read would then succeed and the
    // loop would check nothing.
    EXPECT_GT(failures, 100);
}

TEST_F(IniTest, ExhaustedMemoryInCreationAndLookup) {
    // Creating a handle takes at least two allocations, and a failure of either one must give
    // null.
    for (int32_t allowed = 0; allowed < 2; ++allowed) {
        iniSetAllocationFailureAfter(allowed);
        EXPECT_EQ(IniNew(0), nullptr) << allowed;
    }
    iniSetAllocationFailureAfter(-1);
    // A value longer than the 256-byte value buffer needs it grown.
    IniHandle* h = load("[S]\nshort=v\nlong=" + std::string(300, 'x') + "\n");
    iniSetAllocationFailureAfter(0);
    // Works with no allocation allowed, because a short value fits the buffer the handle already
    // has.
    EXPECT_EQ(lookup(h, "S", "short"), "1:\"v\"");
    EXPECT_EQ(lookup(h, "S", "long"), std::to_string(kIniOutOfMemory) + ":null");
    iniSetAllocationFailureAfter(-1);
    // A failed lookup must leave the handle usable: the same call succeeds once memory is
    // available.
    EXPECT_EQ(lookup(h, "S", "long"), "1:\"" + std::string(300, 'x') + "\"");
}

}  // namespace
