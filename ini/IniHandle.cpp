/*
 * Stores sections and their entries in growable arrays that own their names and values as separate
 * heap blocks. Appending, deep copying, searching and freeing work on these arrays, and a failed
 * allocation is reported by null or false. Sorting must come before a search with `sorted` set,
 * and both must use the same case setting. Pointers to sections and entries refer into the arrays,
 * so appending or sorting can make them stale.
 */
#include "ini/IniHandle.h"

#include <algorithm>
#include <cstring>

#include "ini/IniAlloc.h"
#include "ini/IniNames.h"

namespace zemlo {
namespace dovel {
namespace {

void freeEntry(IniEntry& entry) {
    iniFree(entry.name);
    iniFree(entry.value);
}

void freeSection(IniSection& section) {
    for (size_t i = 0; i < section.count; ++i) freeEntry(section.entries[i]);
    iniFree(section.entries);
    iniFree(section.name);
}

// Makes room for one more element of `elementSize` bytes.
bool reserveOne(void*& array, size_t count, size_t& capacity, size_t elementSize) {
    if (count < capacity) return true;
    // Capacity runs 4, 8, 16 and so on, or doubles from an exact copy's size: a copy of 5 elements
    // grows to 10.
    const size_t newCapacity = capacity == 0 ? 4 : capacity * 2;
    // Guards the multiplication below, which could otherwise wrap and allocate too small a block.
    if (newCapacity > static_cast<size_t>(-1) / elementSize) return false;
    void* grown = iniRealloc(array, newCapacity * elementSize);
    if (grown == nullptr) return false;
    array = grown;
    capacity = newCapacity;
    return true;
}

bool copySection(const IniSection& source, IniSection& copy) {
    copy = IniSection{nullptr, nullptr, 0, 0};
    copy.name = iniCopyText(source.name, std::strlen(source.name));
    if (copy.name == nullptr) return false;
    // Leaves `entries` null for an empty section, since a zero-sized calloc may return null and
    // would look like exhausted memory.
    if (source.count == 0) return true;
    copy.entries = static_cast<IniEntry*>(iniCalloc(source.count, sizeof(IniEntry)));
    if (copy.entries == nullptr) {
        freeSection(copy);
        return false;
    }
    copy.capacity = source.count;
    for (size_t i = 0; i < source.count; ++i) {
        const IniEntry& from = source.entries[i];
        IniEntry& to = copy.entries[i];
        to.lineNumber = from.lineNumber;
        to.quote = from.quote;
        to.name = iniCopyText(from.name, std::strlen(from.name));
        to.value = iniCopyText(from.value, std::strlen(from.value));
        copy.count = i + 1;  // freed with the section even when half copied
        if (to.name == nullptr || to.value == nullptr) {
            freeSection(copy);
            return false;
        }
    }
    return true;
}

template <typename T>
T* findByName(T* items, size_t count, const IniSettings& settings, const char* name, bool sorted) {
    const bool caseSensitive = settings.caseSensitive != 0;
    if (!sorted) {
        // Among equal names the first in the array wins; the binary search below may return any of
        // them.
        for (size_t i = 0; i < count; ++i)
            if (iniCompareNames(items[i].name, name, caseSensitive) == 0) return &items[i];
        return nullptr;
    }
    size_t low = 0;
    size_t high = count;
    while (low < high) {
        // With 5 items the first probe is index 2; a name that sorts after it leaves the range 3
        // to 5, and the next probe is 4.
        const size_t middle = low + (high - low) / 2;
        const int order = iniCompareNames(items[middle].name, name, caseSensitive);
        if (order == 0) return &items[middle];
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

}  // namespace

char* iniCopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(iniMalloc(length + 1));
    if (copy == nullptr) return nullptr;
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void iniFreeSections(IniSectionList& list) {
    for (size_t i = 0; i < list.count; ++i) freeSection(list.sections[i]);
    iniFree(list.sections);
    list = IniSectionList{nullptr, 0, 0};
}

bool iniCopySections(const IniSectionList& source, IniSectionList& copy) {
    copy = IniSectionList{nullptr, 0, 0};
    if (source.count == 0) return true;
    copy.sections = static_cast<IniSection*>(iniCalloc(source.count, sizeof(IniSection)));
    if (copy.sections == nullptr) return false;
    copy.capacity = source.count;
    for (size_t i = 0; i < source.count; ++i) {
        // A failed copySection has already freed its own parts. Its section is not yet in `count`,
        // so iniFreeSections releases only the earlier ones and nothing is freed twice.
        if (!copySection(source.sections[i], copy.sections[i])) {
            iniFreeSections(copy);
            return false;
        }
        copy.count = i + 1;
    }
    return true;
}

IniSection* iniFindSection(const IniSectionList& list, const IniSettings& settings, const char* name, bool sorted) {
    return findByName(list.sections, list.count, settings, name, sorted);
}

IniEntry* iniFindEntry(const IniSection& section, const IniSettings& settings, const char* name, bool sorted) {
    return findByName(section.entries, section.count, settings, name, sorted);
}

IniSection* iniAppendSection(IniSectionList& list, const char* name, size_t length) {
    void* array = list.sections;
    if (!reserveOne(array, list.count, list.capacity, sizeof(IniSection))) return nullptr;
    // Stored before the name is copied, because growing may have moved the array and freed the old
    // block. If the name copy then fails, the list keeps the larger array with its count
    // unchanged.
    list.sections = static_cast<IniSection*>(array);
    char* copy = iniCopyText(name, length);
    if (copy == nullptr) return nullptr;
    IniSection& section = list.sections[list.count++];
    section = IniSection{copy, nullptr, 0, 0};
    return &section;
}

// Takes over `name` and `value` without copying them; freeing the section frees them, so they must
// come from this allocator. On false the caller still owns both.
bool iniAppendEntry(IniSection& section, char* name, char* value, int32_t lineNumber, int32_t quote) {
    void* array = section.entries;
    if (!reserveOne(array, section.count, section.capacity, sizeof(IniEntry))) return false;
    section.entries = static_cast<IniEntry*>(array);
    section.entries[section.count++] = IniEntry{name, value, lineNumber, quote};
    return true;
}

void iniSortSections(IniSectionList& list, const IniSettings& settings) {
    const bool caseSensitive = settings.caseSensitive != 0;
    // Orders by the same comparison findByName uses, which its binary search depends on.
    auto byName = [caseSensitive](const auto& a, const auto& b) {
        return iniCompareNames(a.name, b.name, caseSensitive) < 0;
    };
    for (size_t i = 0; i < list.count; ++i) {
        IniSection& section = list.sections[i];
        std::sort(section.entries, section.entries + section.count, byName);
    }
    // Moves whole section records, so their entry arrays and names go along without being copied.
    // std::sort is not stable, so sections with equal names may end up in either order.
    std::sort(list.sections, list.sections + list.count, byName);
}

}  // namespace dovel
}  // namespace zemlo
