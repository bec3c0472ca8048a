// NewestEntries: which entry of a store file's records is in force for each
// digest, for the index that an open builds and for compaction.
//
// Records are given newest first. For each digest the first entry met
// decides, newest record first and, within a record, its deletes before its
// puts: a delete entry means the bucket is not stored, a put entry names its
// newest data block. Found with one sort of all entries by digest, no map.
//
// Stateless; the results point into the records given.
#pragma once

#include <cstdint>
#include <vector>

#include "CommitRecordReader.h"

namespace zemlo {
namespace corvane {

class NewestEntries {
public:
    // The put entry in force for one digest: records[record].puts[entry],
    // met as the `order`-th entry of the walk (deletes included).
    struct Put {
        uint32_t record;
        uint32_t entry;
        uint32_t order;
    };

    enum Blocks {
        // Every put decides: its record was read whole, blocks included.
        kBlocksChecked,
        // As compaction copies blocks: a put that decides must have a whole
        // block (CommitRecordReader::blockIsWhole), or the file is corrupt;
        // it is never passed over for an older entry. Requires: the length
        // fields read (CommitRecordReader).
        kCheckBlocks,
    };

    // Fills `puts` with the put in force for every stored digest, in
    // ascending digest order, and `deleted` (when not null) with the digests
    // whose newest entry is a delete, also ascending. Returns 0, or with
    // kCheckBlocks kStoreCorrupt when a put that decides has no whole block.
    // Throws std::bad_alloc.
    static int32_t find(const std::vector<CommitRecordReader::Record>& records, Blocks blocks,
                        std::vector<Put>& puts, std::vector<const Digest*>* deleted);
};

}  // namespace corvane
}  // namespace zemlo
