// Fuzz target: the INI reader (IniReadFile and the lookups).
//
// The input is the file's bytes. It is read into an unsorted and a sorted
// handle; every read succeeds or reports one of the reader's codes, and every
// section and key named in the text is looked up in both, which must agree on
// whether it exists.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ini/Ini.h"

using namespace zemlo::dovel;

namespace {

const std::string& iniPath() {
    static const std::string path = corvane_fuzz::scratchFolder("ini") + "Corvane.ini";
    return path;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\v\f");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\v\f") - first + 1);
}

// The section names ("[name]") and keys ("key=") of the lines, a few of
// each, as a reader of the file would guess them.
void namesOf(const uint8_t* data, std::size_t size, std::vector<std::string>& sections,
             std::vector<std::string>& keys) {
    constexpr std::size_t kMost = 16;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size() && (sections.size() < kMost || keys.size() < kMost)) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        const std::size_t close = line.find(']');
        const std::size_t equals = line.find('=');
        if (!line.empty() && line[0] == '[' && close != std::string::npos && sections.size() < kMost)
            sections.push_back(trimmed(line.substr(1, close - 1)));
        else if (equals != std::string::npos && keys.size() < kMost)
            keys.push_back(trimmed(line.substr(0, equals)));
        start = end + 1;
    }
    sections.push_back("Corvane");
    keys.push_back("MemoryCacheSizeLimitKB");
}

bool isReaderCode(int32_t result) {
    return result == 0 || result == kIniUnsupportedEncoding || result == kIniOutOfMemory ||
           result == kIniCannotReadFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    corvane_fuzz::writeFile(iniPath(), data, size);
    IniHandle* unsorted = IniNew(0);
    IniHandle* sorted = IniNew(1);
    corvane_fuzz::require(unsorted != nullptr && sorted != nullptr, "IniNew failed");
    const int32_t unsortedResult = IniReadFile(unsorted, iniPath().c_str());
    const int32_t sortedResult = IniReadFile(sorted, iniPath().c_str());
    corvane_fuzz::require(isReaderCode(unsortedResult) && isReaderCode(sortedResult),
                          "IniReadFile gave an unknown code");
    corvane_fuzz::require(unsortedResult == sortedResult, "sorting changed the result of a read");

    std::vector<std::string> sections, keys;
    namesOf(data, size, sections, keys);
    for (const std::string& section : sections) {
        corvane_fuzz::require(IniSectionExists(unsorted, section.c_str()) == IniSectionExists(sorted, section.c_str()),
                              "sorting changed whether a section exists");
        for (const std::string& key : keys) {
            const char* first = nullptr;
            const int32_t found = IniGetString(unsorted, section.c_str(), key.c_str(), first);
            corvane_fuzz::require(found == 1 ? first != nullptr : first == nullptr,
                                  "a lookup's text and result disagree");
            // Only whether the key exists is compared: joining split values
            // may leave two entries of one name, and which of them a sorted
            // handle finds is not fixed.
            const char* second = nullptr;
            corvane_fuzz::require(IniGetString(sorted, section.c_str(), key.c_str(), second) == found,
                                  "sorting changed whether a key exists");
        }
    }
    IniFree(unsorted);
    IniFree(sorted);
    return 0;
}
