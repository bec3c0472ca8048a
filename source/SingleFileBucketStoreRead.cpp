// Reads of the single-file store: one data block per bucket, found through
// the index.

#include <new>
#include <vector>

#include "Bucket.h"
#include "SingleFileBucketStore.h"
#include "SingleFileBucketStoreFileSource.h"
#include "SingleFileBucketStoreStatus.h"
#include "StatusCodes.h"
#include "StoreFormat.h"

namespace zemlo {
namespace corvane {

using dovel::StatusChain;
using dovel::WStr;
using dovel::osdep::CriticalSection;

IBucketStore::BucketPtr SingleFileBucketStore::readBucket(const WStr& name, StatusChain& status) {
    if (status.isFatal()) return BucketPtr();
    Digest digest;
    try {
        digest = Digest(name);
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
        return BucketPtr();
    }
    IBucketStore& self = *this;
    return self.readBucket(digest, status);
}

bool SingleFileBucketStore::reopenBeforeUse(StatusChain& status) {
    if (!needsReopen()) return true;
    // The option table's lock is never taken inside the store's.
    const int64_t diskLimit = diskLimitBytes();
    CriticalSection::Guard guard(lock_);
    return reopenIfNeeded(diskLimit, status);
}

IBucketStore::BucketPtr SingleFileBucketStore::readBucket(const Digest& digest, StatusChain& status) {
    if (status.isFatal() || !reopenBeforeUse(status)) return BucketPtr();
    CriticalSection::Guard guard(lock_);
    if (!opened_) {
        status.setCode(kStoreNotOpen);
        return BucketPtr();
    }
    catchUpForRead();
    if (!opened_) {
        status.setCode(kStoreNotOpen);
        return BucketPtr();
    }
    if (deleted_.count(digest) != 0) return BucketPtr();
    const IndexEntry* found = index_.find(digest);
    if (found == nullptr) {
        scanForDigest(digest, status);
        if (status.isFatal()) return BucketPtr();
        found = index_.find(digest);
        if (found == nullptr) return BucketPtr();
    }
    const int64_t position = static_cast<int64_t>(found->position);

    FileSource source(storeFile_);
    uint8_t lengthField[kBlockHeaderSize] = {};
    // A length beyond the end of the file reads as zeros: not stored.
    if (source.readAt(lengthField, kBlockHeaderSize, position) < 0) {
        status.setCode(kOSError);
        return BucketPtr();
    }
    const uint64_t length = getU64(lengthField);
    if (length == 0 || length > static_cast<uint64_t>(INT64_MAX)) return BucketPtr();
    // A block cannot reach beyond the committed bytes; refusing it here also
    // bounds the buffer by the file.
    const int64_t room = committedLength_ - position - kBlockHeaderSize;
    if (room < 0 || length > static_cast<uint64_t>(room)) {
        status.setCode(kStoreDeserializationError);
        return BucketPtr();
    }

    BucketPtr bucket;
    std::vector<uint8_t> buffer;
    try {
        bucket = BucketPtr(new Bucket());
        buffer.assign(static_cast<std::size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        status.setCode(kOutOfMemory);
        return BucketPtr();
    }
    uint32_t done = 0;
    while (done < length) {
        const int32_t got = source.readAt(buffer.data() + done, static_cast<int32_t>(length - done),
                                          position + kBlockHeaderSize + done);
        if (got < 0) {
            status.setCode(kOSError);
            return BucketPtr();
        }
        if (got == 0) break;  // the rest stays zero, which deserialization rejects
        done += static_cast<uint32_t>(got);
    }
    try {
        const uint8_t* cursor = buffer.data();
        bucket->deserialize(cursor, buffer.data() + buffer.size());
    } catch (const std::bad_alloc&) {
        status.setCode(kOutOfMemory);
        return BucketPtr();
    } catch (...) {
        status.setCode(kStoreDeserializationError);
        return BucketPtr();
    }
    // A damaged entry may point at another bucket's block: never hand out a
    // bucket under a name that is not its own.
    if (!(bucket->getDigest() == digest)) {
        status.setCode(kStoreDeserializationError);
        return BucketPtr();
    }
    return bucket;
}

bool SingleFileBucketStore::bucketExists(const BucketPtr& bucket, StatusChain& status) {
    if (status.isFatal()) return false;
    if (!bucket) return false;
    IBucketStore& self = *this;
    return self.bucketExists(bucket->getFullName(), status);
}

bool SingleFileBucketStore::bucketExists(const WStr& name, StatusChain& status) {
    if (status.isFatal() || !reopenBeforeUse(status)) return false;
    CriticalSection::Guard guard(lock_);
    if (!opened_) {
        status.setCode(kStoreNotOpen);
        return false;
    }
    catchUpForRead();
    if (!opened_) {
        status.setCode(kStoreNotOpen);
        return false;
    }
    try {
        const Digest digest(name);
        if (deleted_.count(digest) != 0) return false;
        if (index_.contains(digest)) return true;
        scanForDigest(digest, status);
        return index_.contains(digest);
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
        return false;
    }
}

void SingleFileBucketStore::scanForDigest(const Digest& digest, StatusChain& status) {
    // The index built at open holds every stored digest; only an index that
    // is not complete needs the file.
    if (indexComplete_) return;
    try {
        FileSource source(storeFile_);
        int64_t end = committedLength_;
        uint32_t recordNumber = 0;
        while (end > 0) {
            CommitRecordReader::Record record;
            const int32_t code = CommitRecordReader::read(source, end, committedLength_, record);
            if (code != 0) {
                status.setCode(code == kStoreDeserializationError ? code : kStoreDeserializationError);
                return;
            }
            for (const Digest& d : record.deletes) {
                if (!index_.contains(d)) deleted_.insert(d);
                if (d == digest) return;
            }
            uint32_t entry = 0;
            for (const CommitRecordReader::PutEntry& put : record.puts) {
                if (deleted_.count(put.digest) == 0)
                    index_.insertIfAbsent(put.digest,
                                   IndexEntry{recordNumber, entry, static_cast<uint64_t>(put.dataPosition)});
                ++entry;
                if (put.digest == digest) return;
            }
            end = record.start;
            ++recordNumber;
        }
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
    }
}

}  // namespace corvane
}  // namespace zemlo
