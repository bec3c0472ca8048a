// Reads of the single-file store: one data block per bucket, found through
// the index.

#include <cerrno>
#include <cstring>
#include <memory>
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

namespace {

// Blocks up to this size are read into a buffer on the stack.
constexpr uint32_t kSmallBlockBytes = 4096;
// The bucket bytes read with the length field when the index does not know
// the block's length: most buckets fit, and a longer one costs one more read.
constexpr uint32_t kGuessedBlockLength = kSmallBlockBytes - kBlockHeaderSize;

// kOSError for a read of `file` that failed, with the errno it left.
IBucketStore::BucketPtr readFailed(StatusChain& status, const dovel::osdep::BinaryFile& file) noexcept {
    setRecordReadStatus(status, kOSError, errno, file);
    return IBucketStore::BucketPtr();
}

IBucketStore::BucketPtr outOfMemory(StatusChain& status) {
    errno = ENOMEM;
    status.setCode(kOutOfMemory);
    return IBucketStore::BucketPtr();
}

}  // namespace

IBucketStore::BucketPtr SingleFileBucketStore::readBucket(const WStr& name, StatusChain& status) {
    if (status.isFatal()) return BucketPtr();
    Digest digest;
    try {
        digest = Digest(name);
    } catch (...) {
        status.setCode(storeCodeOfCurrentException(kUnexpectedException));
        return BucketPtr();
    }
    return readIndexed(digest, &name, status);
}

bool SingleFileBucketStore::reopenBeforeUse(StatusChain& status) {
    if (!needsReopen()) return true;
    CriticalSection::Guard guard(lock_);
    return reopenIfNeeded(status);
}

IBucketStore::BucketPtr SingleFileBucketStore::readBucket(const Digest& digest, StatusChain& status) {
    return readIndexed(digest, nullptr, status);
}

IBucketStore::BucketPtr SingleFileBucketStore::readIndexed(const Digest& digest, const WStr* name,
                                                           StatusChain& status) {
    if (status.isFatal() || !reopenBeforeUse(status)) return BucketPtr();
    CriticalSection::Guard guard(lock_);
    SingleFileBucketStoreIndex::Location found;
    if (!locateLocked(digest, found, status)) return BucketPtr();
    return readBlock(digest, found, name, status);
}

bool SingleFileBucketStore::locateLocked(const Digest& digest, SingleFileBucketStoreIndex::Location& found,
                                         StatusChain& status) {
    if (!opened_) {
        status.setCode(kStoreNotOpen);
        return false;
    }
    catchUpForRead();
    if (!opened_) {
        status.setCode(kStoreNotOpen);
        return false;
    }
    if (!deleted_.empty() && deleted_.count(digest) != 0) return false;
    if (index_.find(digest, found)) return true;
    // A complete index has every stored digest: no second look.
    if (indexComplete_) return false;
    scanForDigest(digest, status);
    return status.isNotFatal() && index_.find(digest, found);
}

IBucketStore::BucketPtr SingleFileBucketStore::readBlock(const Digest& digest,
                                                         const SingleFileBucketStoreIndex::Location& block,
                                                         const WStr* name, StatusChain& status) {
    // One read of the length field and the bucket bytes together: of the
    // length the index knows, or of a guess that holds most buckets.
    const int64_t position = block.position;
    const int64_t committedRoom = committedLength_ - position;
    int64_t want = int64_t{kBlockHeaderSize} + (block.length != 0 ? block.length : kGuessedBlockLength);
    if (want > committedRoom) want = committedRoom < kBlockHeaderSize ? kBlockHeaderSize : committedRoom;

    uint8_t small[kSmallBlockBytes];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* bytes = small;
    if (want > static_cast<int64_t>(sizeof small)) {
        large.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(want)]);
        if (!large) return outOfMemory(status);
        bytes = large.get();
    }
    FileSource source(storeFile_);
    const int32_t got = source.readAt(bytes, static_cast<int32_t>(want), position);
    if (got < 0) return readFailed(status, storeFile_);
    // A length field beyond the end of the file reads as zeros.
    if (got < static_cast<int32_t>(kBlockHeaderSize)) std::memset(bytes + got, 0, kBlockHeaderSize - got);
    const uint64_t length = getU64(bytes);
    // A block holds L > 0 bucket bytes, which cannot reach beyond the
    // committed bytes (refusing it here also bounds the buffer by the file),
    // and the length the index took from the checked record when it knows
    // one. Any other block is damage, as it is when its record is read
    // whole: it never reads as a bucket that is not stored.
    if (length == 0 || (block.length != 0 && length != block.length) || committedRoom < kBlockHeaderSize ||
        length > static_cast<uint64_t>(committedRoom - kBlockHeaderSize)) {
        status.setCode(kStoreDeserializationError);
        return BucketPtr();
    }
    Bucket* own = nullptr;
    BucketPtr bucket;
    try {
        own = new Bucket();
        bucket = BucketPtr(own);
    } catch (const std::bad_alloc&) {
        return outOfMemory(status);
    }
    const uint8_t* data = bytes + kBlockHeaderSize;
    int64_t have = got > static_cast<int32_t>(kBlockHeaderSize) ? got - static_cast<int64_t>(kBlockHeaderSize) : 0;
    if (static_cast<uint64_t>(have) < length) {
        // The block is longer than the bytes read: the rest in a buffer of
        // its own, zero where the file ends (which deserialization rejects).
        std::unique_ptr<uint8_t[]> whole(new (std::nothrow) uint8_t[static_cast<std::size_t>(length)]());
        if (!whole) return outOfMemory(status);
        std::memcpy(whole.get(), data, static_cast<std::size_t>(have));
        while (static_cast<uint64_t>(have) < length) {
            const int32_t more = source.readAt(whole.get() + have, static_cast<int32_t>(length - have),
                                               position + kBlockHeaderSize + have);
            if (more < 0) return readFailed(status, storeFile_);
            if (more == 0) break;
            have += more;
        }
        large = std::move(whole);
        data = large.get();
    }
    try {
        const uint8_t* cursor = data;
        bucket->deserialize(cursor, data + length);
    } catch (...) {
        // Whatever else the bytes make the reader throw, they are damage.
        setStatusFromCurrentException(status, kStoreDeserializationError);
        return BucketPtr();
    }
    // A damaged entry may point at another bucket's block: never hand out a
    // bucket under a name that is not its own. A read by name compares the
    // names, which have one digest when equal; a read by digest hashes the
    // block's name.
    if (!(name != nullptr && own->adoptDigestOf(*name, digest)) && !(own->getDigest() == digest)) {
        status.setCode(kStoreDeserializationError);
        return BucketPtr();
    }
    own->setCommittedAt(placeOf(position));
    return bucket;
}

uint64_t SingleFileBucketStore::committedAt(const Digest& digest, StatusChain& status) {
    if (status.isFatal() || !reopenBeforeUse(status)) return 0;
    CriticalSection::Guard guard(lock_);
    SingleFileBucketStoreIndex::Location found;
    return locateLocked(digest, found, status) ? placeOf(found.position) : 0;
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
    try {
        SingleFileBucketStoreIndex::Location found;
        return locateLocked(Digest(name), found, status);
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
                                          IndexEntry{recordNumber, entry, static_cast<uint64_t>(put.dataPosition),
                                                     CommitRecordReader::blockLengthOf(put)});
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
