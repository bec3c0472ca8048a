/*
 * Cuts a writable text buffer into lines, turns them into sections and entries of the list, and
 * afterwards folds values that were spread over several numbered entries into one. The line loop
 * and the parser write NULs into the buffer, so names and values can be used as C strings in place
 * before they are copied. LineParser carries the current section from one line to the next.
 * Joining must come before sorting, because a run is recognised by the file order of its entries.
 */
#include "ini/IniParser.h"

#include <cstring>

#include "ini/Ini.h"
#include "ini/IniAlloc.h"
#include "ini/IniNames.h"

namespace zemlo {
namespace dovel {
namespace {

constexpr size_t k_NoSection = static_cast<size_t>(-1);

char* skipSpace(char* p) {
    while (isIniSpace(*p)) ++p;
    return p;
}

// Cuts trailing white space off [begin, end) by writing a NUL; returns the new end.
char* trimEnd(char* begin, char* end) {
    while (end > begin && isIniSpace(end[-1])) --end;
    *end = '\0';
    return end;
}

class LineParser {
public:
    LineParser(IniSectionList& list, const IniSettings& settings) : list_(list), settings_(settings) {}

    // Parses one NUL-terminated line. Returns 0 or kIniOutOfMemory; lines
    // that do not parse are skipped.
    int32_t parse(char* line, int32_t lineNumber) {
        char* p = skipSpace(line);
        if (*p == '\0' || *p == ';') return 0;
        if (*p == '[') return parseHeader(p + 1);
        return parseEntry(p, lineNumber);
    }

private:
    int32_t parseHeader(char* p) {
        p = skipSpace(p);
        // The first bracket closes the name and what follows it is ignored: "[ ab ] x" names the
        // section "ab".
        char* close = std::strchr(p, ']');
        if (close == nullptr) return 0;
        char* end = trimEnd(p, close);
        if (end == p) return 0;
        // Searched from the front because the list stays in file order while lines are read. A
        // name met again reopens its section instead of adding a second one.
        IniSection* section = iniFindSection(list_, settings_, p, false);
        if (section == nullptr) {
            section = iniAppendSection(list_, p, static_cast<size_t>(end - p));
            if (section == nullptr) return kIniOutOfMemory;
        }
        current_ = static_cast<size_t>(section - list_.sections);
        return 0;
    }

    int32_t parseEntry(char* key, int32_t lineNumber) {
        // The first equals sign splits the line, so "a=b=c" gives the key "a" and the value "b=c".
        char* equals = std::strchr(key, '=');
        if (equals == nullptr) return 0;
        char* keyEnd = trimEnd(key, equals);
        if (keyEnd == key) return 0;
        char* value = skipSpace(equals + 1);
        char* valueEnd = trimEnd(value, value + std::strlen(value));
        // Tested before quotes are removed: with kIniStripDoubleQuotes set, k="" passes with a
        // length of 2 and is stored as an empty value, while a bare k= needs kIniKeepEmptyValues.
        if (value == valueEnd && (settings_.flags & kIniKeepEmptyValues) == 0) return 0;
        if (current_ == k_NoSection) return 0;

        int32_t quote = 0;
        // At least two characters are needed, or a lone quote would count as both the opening and
        // the closing one.
        if (valueEnd - value >= 2 && *value == valueEnd[-1] &&
            ((*value == '"' && (settings_.flags & kIniStripDoubleQuotes) != 0) ||
             (*value == '\'' && (settings_.flags & kIniStripSingleQuotes) != 0))) {
            quote = static_cast<unsigned char>(*value);
            ++value;
            *--valueEnd = '\0';
        }

        IniSection& section = list_.sections[current_];
        // Copied before the old value is freed below, so running out of memory leaves an existing
        // entry as it was.
        char* valueCopy = iniCopyText(value, static_cast<size_t>(valueEnd - value));
        if (valueCopy == nullptr) return kIniOutOfMemory;
        IniEntry* existing = settings_.mergeDuplicates != 0 ? iniFindEntry(section, settings_, key, false) : nullptr;
        if (existing != nullptr) {
            iniFree(existing->value);
            existing->value = valueCopy;
            existing->lineNumber = lineNumber;
            existing->quote = quote;
            return 0;
        }
        char* keyCopy = iniCopyText(key, static_cast<size_t>(keyEnd - key));
        if (keyCopy == nullptr || !iniAppendEntry(section, keyCopy, valueCopy, lineNumber, quote)) {
            iniFree(keyCopy);
            iniFree(valueCopy);
            return kIniOutOfMemory;
        }
        return 0;
    }

    IniSectionList& list_;
    const IniSettings& settings_;
    size_t current_ = k_NoSection;  // an index: appending may move the sections
};

// For a name "<base> Line<digits>": the length of <base> and whether the
// number is 1. False for any other name.
bool splitSuffix(const char* name, size_t& baseLength, bool& isFirst) {
    // For "Path Line01" the digits start at 9, the base length is 9 - 5 = 4, and skipping the zero
    // leaves "1", so it is a first part. The match is case-sensitive whatever the settings say.
    static const char kSuffix[] = " Line";
    const size_t suffixLength = sizeof(kSuffix) - 1;
    const size_t length = std::strlen(name);
    size_t digitsStart = length;
    while (digitsStart > 0 && name[digitsStart - 1] >= '0' && name[digitsStart - 1] <= '9') --digitsStart;
    if (digitsStart == length || digitsStart < suffixLength) return false;
    if (std::memcmp(name + digitsStart - suffixLength, kSuffix, suffixLength) != 0) return false;
    size_t firstNonZero = digitsStart;
    while (firstNonZero < length - 1 && name[firstNonZero] == '0') ++firstNonZero;
    isFirst = firstNonZero == length - 1 && name[firstNonZero] == '1';
    baseLength = digitsStart - suffixLength;
    return true;
}

// Replaces entries [first, last) of the section by one entry named by the
// first `baseLength` bytes of the first name.
bool joinRun(IniSection& section, size_t first, size_t last, size_t baseLength) {
    size_t total = 0;
    for (size_t i = first; i < last; ++i) total += std::strlen(section.entries[i].value);
    // Both new strings are allocated before the entries are touched, so a failure leaves the
    // section unchanged.
    char* value = static_cast<char*>(iniMalloc(total + 1));
    char* name = iniCopyText(section.entries[first].name, baseLength);
    if (value == nullptr || name == nullptr) {
        iniFree(value);
        iniFree(name);
        return false;
    }
    size_t at = 0;
    for (size_t i = first; i < last; ++i) {
        const size_t n = std::strlen(section.entries[i].value);
        std::memcpy(value + at, section.entries[i].value, n);
        at += n;
    }
    value[at] = '\0';
    for (size_t i = first; i < last; ++i) {
        iniFree(section.entries[i].name);
        iniFree(section.entries[i].value);
    }
    IniEntry& joined = section.entries[first];
    joined.name = name;
    joined.value = value;  // line number and quote stay those of the first entry
    // Closes the gap: with first 1, last 4 and count 6, entries 4 and 5 move to 2 and 3 and the
    // count becomes 4.
    std::memmove(&section.entries[first + 1], &section.entries[last], (section.count - last) * sizeof(IniEntry));
    section.count -= last - first - 1;
    return true;
}

}  // namespace

int32_t iniParseText(IniSectionList& list, const IniSettings& settings, char* text, size_t length) {
    LineParser parser(list, settings);
    char* end = text + length;
    int32_t lineNumber = 0;
    for (char* line = text; line < end;) {
        char* feed = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        // Without a feed the NUL goes to text[length], hence the spare byte the caller must
        // provide.
        char* lineEnd = feed != nullptr ? feed : end;
        // A NUL byte ends the line's text; the rest of that line is ignored.
        *lineEnd = '\0';
        const int32_t result = parser.parse(line, ++lineNumber);
        if (result < 0) return result;
        line = lineEnd + 1;
    }
    if (!iniJoinSplitValues(list)) return kIniOutOfMemory;
    if (settings.sortAfterRead != 0) iniSortSections(list, settings);
    return 0;
}

bool iniJoinSplitValues(IniSectionList& list) {
    for (size_t s = 0; s < list.count; ++s) {
        IniSection& section = list.sections[s];
        for (size_t i = 0; i < section.count; ++i) {
            size_t baseLength = 0;
            bool isFirst = false;
            if (!splitSuffix(section.entries[i].name, baseLength, isFirst) || !isFirst) continue;
            size_t last = i + 1;
            // The base names of later parts are not compared; their place directly after the first
            // part is what makes them belong to it.
            size_t ignored = 0;
            bool nextIsFirst = false;
            while (last < section.count && splitSuffix(section.entries[last].name, ignored, nextIsFirst) &&
                   !nextIsFirst)
                ++last;
            if (!joinRun(section, i, last, baseLength)) return false;
        }
    }
    return true;
}

}  // namespace dovel
}  // namespace zemlo
