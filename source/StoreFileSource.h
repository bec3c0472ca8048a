// StoreFileSource: an open store file as a CommitRecordReader::Source.
//
// Borrows the BinaryFile; positions beyond what a 32-bit store file can
// hold read as the end of the file. Not thread-safe beyond the file.
#pragma once

#include "CommitRecordReader.h"
#include "StoreFormat.h"
#include "zemlo/dovel/osdep/BinaryFile.h"

namespace zemlo {
namespace corvane {

class StoreFileSource : public CommitRecordReader::Source {
public:
    explicit StoreFileSource(dovel::osdep::BinaryFile& file) : file_(file) {}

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
