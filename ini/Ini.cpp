/*
 * Loads INI files into a handle and answers lookups from it. A read brings the file's bytes into
 * memory without their byte order mark, lets the parser add them to a copy of the handle's
 * sections, and swaps the copy in only when parsing succeeded. A lookup finds the section, then
 * the entry, and unescapes the value into one buffer that the handle owns and reuses.
 */
#include "ini/Ini.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ini/IniAlloc.h"
#include "ini/IniHandle.h"
#include "ini/IniParser.h"
#include "ini/IniUnescape.h"

namespace zemlo {
namespace dovel {
namespace {

// The text encoding told by the first bytes of a file: kIniUnsupportedEncoding
// for UTF-16 and UTF-32 marks, otherwise 0 with `skip` set to the length of a
// UTF-8 mark (0 when there is none).
int32_t checkByteOrderMark(const unsigned char* bytes, size_t count, size_t& skip) {
    skip = 0;
    auto startsWith = [&](std::initializer_list<unsigned char> mark) {
        // The length test comes first because a short file fills only part of the buffer and
        // leaves the rest uninitialized.
        return count >= mark.size() && std::memcmp(bytes, mark.begin(), mark.size()) == 0;
    };
    // The two-byte test for FF FE also catches the little-endian UTF-32 mark FF FE 00 00, which
    // begins with it.
    if (startsWith({0xFF, 0xFE}) || startsWith({0xFE, 0xFF}) || startsWith({0x00, 0x00, 0xFE, 0xFF}))
        return kIniUnsupportedEncoding;
    if (startsWith({0xEF, 0xBB, 0xBF})) skip = 3;
    return 0;
}

// Reads the whole file into a buffer with one spare byte at the end.
// Returns 0 and the buffer (the caller frees it), or a negative code.
int32_t readText(const char* path, char*& text, size_t& length) {
    text = nullptr;
    length = 0;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return kIniCannotOpenFile;

    unsigned char head[4];
    const size_t headCount = std::fread(head, 1, sizeof(head), file);
    int32_t result = std::ferror(file) ? kIniCannotReadFile : 0;
    size_t skip = 0;
    if (result == 0) result = checkByteOrderMark(head, headCount, skip);

    size_t capacity = 0;
    if (result == 0) {
        capacity = 4096;
        text = static_cast<char*>(iniMalloc(capacity));
        if (text == nullptr) result = kIniOutOfMemory;
    }
    if (result == 0) {
        // The bytes read for the mark test are not read again, so whatever follows the mark
        // becomes the start of the text: EF BB BF 41 gives skip 3 and length 1.
        length = headCount - skip;
        std::memcpy(text, head + skip, length);
        while (!std::feof(file)) {
            // One byte is kept spare and at least one must be free to read into; a read of zero
            // bytes would never reach the end of the file, and the loop would not finish. With
            // 4095 bytes held in 4096, the buffer grows to 8192 and the next read asks for 4096.
            if (capacity - length < 2) {
                char* grown = capacity > static_cast<size_t>(-1) / 2
                                  ? nullptr
                                  : static_cast<char*>(iniRealloc(text, capacity * 2));
                if (grown == nullptr) {
                    // The old block is still in `text`, and the cleanup below frees it.
                    result = kIniOutOfMemory;
                    break;
                }
                text = grown;
                capacity *= 2;
            }
            length += std::fread(text + length, 1, capacity - length - 1, file);
            if (std::ferror(file)) {
                result = kIniCannotReadFile;
                break;
            }
        }
    }
    std::fclose(file);
    if (result != 0) {
        iniFree(text);
        text = nullptr;
        length = 0;
    }
    return result;
}

}  // namespace

IniHandle* IniNew(int32_t sortAfterRead) {
    IniHandle* handle = static_cast<IniHandle*>(iniCalloc(1, sizeof(IniHandle)));
    if (handle == nullptr) return nullptr;
    handle->settings = IniSettings{sortAfterRead, 1, 0, kIniStripDoubleQuotes};
    handle->list = IniSectionList{nullptr, 0, 0};
    handle->valueBuffer = static_cast<char*>(iniMalloc(k_IniMinValueBuffer));
    if (handle->valueBuffer == nullptr) {
        iniFree(handle);
        return nullptr;
    }
    handle->valueBuffer[0] = '\0';
    handle->valueBufferSize = k_IniMinValueBuffer;
    return handle;
}

void IniFree(IniHandle* handle) {
    if (handle == nullptr) return;
    iniFreeSections(handle->list);
    iniFree(handle->valueBuffer);
    iniFree(handle);
}

int32_t IniReadFile(IniHandle* handle, const char* path) {
    if (handle == nullptr || path == nullptr) return kIniCannotOpenFile;
    char* text = nullptr;
    size_t length = 0;
    int32_t result = readText(path, text, length);
    if (result != 0) return result;

    // Parsed into a copy, so that a failure leaves the handle as it was.
    IniSectionList staged;
    if (!iniCopySections(handle->list, staged)) {
        iniFree(text);
        return kIniOutOfMemory;
    }
    result = iniParseText(staged, handle->settings, text, length);
    // The text goes away here, so the staged entries must not point into it.
    iniFree(text);
    if (result < 0) {
        iniFreeSections(staged);
        return result;
    }
    iniFreeSections(handle->list);
    // The handle takes over the staged arrays, so they are not freed here.
    handle->list = staged;
    return 0;
}

bool IniSectionExists(const IniHandle* handle, const char* section) {
    if (handle == nullptr || section == nullptr) return false;
    return iniFindSection(handle->list, handle->settings, section, handle->settings.sortAfterRead != 0) != nullptr;
}

int32_t IniGetString(IniHandle* handle, const char* section, const char* key, const char*& text) {
    text = nullptr;
    if (handle == nullptr || section == nullptr || key == nullptr) return 0;
    const bool sorted = handle->settings.sortAfterRead != 0;
    const IniSection* found = iniFindSection(handle->list, handle->settings, section, sorted);
    if (found == nullptr) return 0;
    const IniEntry* entry = iniFindEntry(*found, handle->settings, key, sorted);
    if (entry == nullptr) return 0;

    const size_t needed = std::strlen(entry->value) + 1;
    // The buffer never shrinks. Growing may move it, which leaves the pointer from an earlier
    // lookup dangling.
    if (needed > handle->valueBufferSize) {
        char* grown = static_cast<char*>(iniRealloc(handle->valueBuffer, needed));
        // The old buffer and its size stay in the handle, so later lookups can still use them.
        if (grown == nullptr) return kIniOutOfMemory;
        handle->valueBuffer = grown;
        handle->valueBufferSize = needed;
    }
    iniUnescape(entry->value, handle->valueBuffer);
    text = handle->valueBuffer;
    return 1;
}

}  // namespace dovel
}  // namespace zemlo
