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

    enum EmptyBlocks {
        // Every put counts (a read finds a block of length 0 not stored).
        kIndexEmptyBlocks,
        // As compaction copies blocks: a put whose length field is 0 (or
        // beyond 63 bits) is passed over and the next older entry decides.
        // Requires: the length fields read (CommitRecordReader).
        kSkipEmptyBlocks,
    };

    // Fills `puts` with the put in force for every stored digest, in
    // ascending digest order, and `deleted` (when not null) with the digests
    // whose newest entry is a delete, also ascending. Returns 0, or with
    // kSkipEmptyBlocks kStoreCorrupt when a put that would decide has no
    // readable length field inside its record or a block that runs past the
    // record's end. Throws std::bad_alloc.
    static int32_t find(const std::vector<CommitRecordReader::Record>& records, EmptyBlocks emptyBlocks,
                        std::vector<Put>& puts, std::vector<const Digest*>* deleted);
};

}  // namespace corvane
}  // namespace zemlo
