// What an open found in the store folder and will do about it.
//
// A plain value, filled by reading only; used under the store's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "SingleFileBucketStore.h"
#include "zemlo/dovel/StringBase.h"

namespace zemlo {
namespace corvane {

// What open found in the folder and will do about it. Everything here is
// learnt by reading; nothing in the folder changes before checkRecords has
// found the records of `fileInForce` good.
struct SingleFileBucketStore::OpenPlan {
    // The rows of the recovery table (the design notes of
    // SingleFileBucketStoreOpen.cpp).
    enum Repair {
        kNothing,         // row 1, or a new store
        kDropCompaction,  // row 2: registry.bin and registry.bin.1
        kFinishSwitch,    // row 3: registry.bin and registry.bin.2
        kCompleteSwitch,  // row 4: registry.bin.1, .2 and newCommitmark
        kRestoreOld,      // row 5: registry.bin.1 and .2, no newCommitmark
    };

    // The current marker, when there is one with a decimal content, and its
    // content: the committed length known for sure.
    bool hasMarker = false;
    int64_t markerNumber = 0;
    int64_t markerLength = 0;
    // Markers to delete once the folder is known good: older ones that the
    // listing met before a newer one, and newer ones without a decimal text.
    std::vector<dovel::WStr> staleMarkers;

    Repair repair = kNothing;
    bool hasStore = false;
    bool hasNewMarker = false;
    int64_t storeSize = 0;  // of registry.bin as found
    // The file that is the store file once repaired (empty for a new store),
    // its committed length, and the marker number that says so afterwards.
    // checkRecords() moves the length on over the whole, chained records it
    // finds past it (commits whose marker did not reach the disk), counted
    // in recordsPastMarker; the open then writes their marker.
    dovel::WStr fileInForce;
    int64_t committedLength = 0;
    int64_t markerAfter = 0;
    int64_t recordsPastMarker = 0;
    // Whether a marker gives the committed length (false: the walk from the
    // start of the file decides).
    bool lengthKnown = true;
    bool failedLastRun = false;
    // The size of `fileInForce` as checkRecords() found it, and the committed
    // length before the walk past the marker moved it on.
    int64_t fileSize = 0;
    int64_t markedLength = 0;
    // Whether the repair synced `fileInForce`: only then do the records the
    // walk took count for an open as found.
    bool storeFileSynced = false;

    // Whether the open changes the folder before it compacts: a repair row,
    // markers to drop, records past the marker to cover, or bytes to cut.
    bool repairs() const {
        return repair != kNothing || !staleMarkers.empty() || recordsPastMarker > 0 || fileSize > committedLength;
    }
};

}  // namespace corvane
}  // namespace zemlo
