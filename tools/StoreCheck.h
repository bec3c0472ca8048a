// StoreCheck: verifies a store folder's files as they lie on disk, without
// the store or the manager (opening a store recovers and compacts it) and
// without changing anything.
//
// It finds the current commit marker and its committed length, then walks
// the store file's commit records from the committed length back to offset
// 0 and checks for each record: the end mark, the record start, the trailer
// and directory positions, the previous directory position, that the entry
// counts fill the directory exactly up to the trailer, the repeated
// directory position (which the record digest does not cover), the record
// digest, every put entry's data block position and length, that every
// bucket deserialises to exactly its block and carries its entry's digest,
// and that no digest is put twice or both put and deleted. The store's own
// record reader must accept the record too. Last, every stored bucket (the
// newest put of each digest not deleted since) must be reached by a walk from
// the root through child references: one that is not is left out of `tree`
// and `export`, and counts as damage.
//
// Before that, an entry under one of the store's own file names that is not
// a regular file (a directory "pendingCommitmark", a symlink "registry.bin")
// is damage: the store's writes or opens fail on it. Entries named like a
// marker that are not regular files are noted and otherwise ignored, as the
// store ignores them.
//
// States that the next open repairs (older markers, bytes after the
// committed length, the files of an interrupted compaction) are reported as
// notes, not damage.
//
// Not thread-safe; reads the folder once.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace corvane_tool {

class StoreCheck {
public:
    // Checks the store folder `folder` (ending in "/" or not), printing what
    // it checked to `out`. Returns normally when the store is sound; throws
    // ToolError with exit code 1 and "file: offset N: what is wrong" (or
    // "file: what is wrong" for an entry that is not a regular file) for the
    // first damage found.
    static void run(const std::string& folder, std::ostream& out);
};

}  // namespace corvane_tool
