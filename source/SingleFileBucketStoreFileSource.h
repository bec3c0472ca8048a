// The store file as a CommitRecordReader::Source.
//
// Borrows the store's open BinaryFile; used under the store's lock only.
#pragma once

#include "CommitRecordReader.h"
#include "SingleFileBucketStore.h"
#include "StoreFormat.h"

namespace zemlo {
namespace corvane {

class SingleFileBucketStore::FileSource : public CommitRecordReader::Source {
public:
    explicit FileSource(dovel::osdep::BinaryFile& file) : file_(file) {}

    int32_t readAt(uint8_t* buffer, int32_t count, int64_t position) override {
        if (position < 0) return -1;
        if (position >= kMaxStoreFileSize) return 0;
        if (count > kMaxStoreFileSize - position) count = static_cast<int32_t>(kMaxStoreFileSize - position);
        return file_.readAt(buffer, count, static_cast<int32_t>(position));
    }

private:
    dovel::osdep::BinaryFile& file_;
};

}  // namespace corvane
}  // namespace zemlo
