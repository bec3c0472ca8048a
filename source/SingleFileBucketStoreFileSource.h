// The store's own file as a CommitRecordReader::Source.
//
// Borrows the store's open BinaryFile; used under the store's lock only.
#pragma once

#include "SingleFileBucketStore.h"
#include "StoreFileSource.h"

namespace zemlo {
namespace corvane {

class SingleFileBucketStore::FileSource : public StoreFileSource {
public:
    using StoreFileSource::StoreFileSource;
};

}  // namespace corvane
}  // namespace zemlo
