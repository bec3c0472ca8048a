// Helpers shared by the fuzz targets and the seed generator: stopping on a
// broken property, temporary folders and files, a folder's snapshot, and the
// rewrite check of the byte formats.
//
// A fuzz target runs one input at a time on one thread; nothing here is
// locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane_fuzz {

using Bytes = std::vector<uint8_t>;

// Prints `what` and aborts, which libFuzzer reports as a crash with the
// input that caused it.
[[noreturn]] void fail(const char* what);
inline void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

// A new empty folder below the temporary folder ($TMPDIR or /tmp), named
// after `purpose`, removed with everything in it when the process exits.
// Ends with "/".
std::string scratchFolder(const char* purpose);

// Removes everything inside `folder`, keeping the folder.
void emptyFolder(const std::string& folder);

void writeFile(const std::string& path, const uint8_t* bytes, std::size_t count);
inline void writeFile(const std::string& path, const Bytes& bytes) { writeFile(path, bytes.data(), bytes.size()); }
Bytes readFile(const std::string& path);

// Every entry of `folder` but the store's lock file (which any open creates
// and which holds no part of the registry), name -> contents (a subfolder as
// its name with a "/" appended and no contents), so that two snapshots
// compare names and bytes exactly.
std::map<std::string, Bytes> snapshot(const std::string& folder);

// Gives the process-wide option table its default values, as a manager
// finding no configuration file would, for code that uses the store without
// a manager.
void applyOptionDefaults();

// The record `record` writes: exactly serializationSize() bytes, or abort.
template <typename Record>
Bytes writeRecord(const Record& record) {
    Bytes bytes(record.serializationSize());
    uint8_t* cursor = bytes.data();
    record.serialize(cursor, bytes.data() + bytes.size());
    require(cursor == bytes.data() + bytes.size(), "serialize did not write exactly serializationSize() bytes");
    return bytes;
}

// What a reader accepted must stay what it is once written: `accepted`'s
// record reads into `fresh` without error, consuming all of it, and `fresh`
// writes the same bytes again.
template <typename Record>
void requireStableRecord(const Record& accepted, Record& fresh) {
    const Bytes first = writeRecord(accepted);
    const uint8_t* cursor = first.data();
    try {
        fresh.deserialize(cursor, first.data() + first.size());
    } catch (...) {
        fail("a record written from an accepted one does not read back");
    }
    require(cursor == first.data() + first.size(), "reading back a written record left bytes over");
    require(writeRecord(fresh) == first, "a record read back writes different bytes");
}

}  // namespace corvane_fuzz
