#include "zemlo/dovel/osdep/Mutex.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/CriticalSection.h"
#include "zemlo/dovel/osdep/MutexGlobalStatics.h"
#include "zemlo/dovel/osdep/OSException.h"

namespace zemlo {
namespace dovel {
namespace osdep {

// Holds handed over to the thread that took them (see Mutex.h).
//
// Each thread that takes a named lock has an inbox; a handle destroyed on
// another thread parks its record there, and the holding thread releases the
// parked records at its next lock(), tryLock() or unlock(), or when it ends.
// Lock order: a handle's table lock is never taken under an inbox's lock.
class HandedHolds {
public:
    struct Inbox {
        CriticalSection lock;
        std::vector<Mutex::Record*> parked;  // guarded by `lock`
        bool ended = false;                  // the thread has ended; guarded by `lock`
        std::atomic<bool> pending{false};    // `parked` may be non-empty
    };

    // The calling thread's inbox, created at its first call; null once the
    // thread's inbox has ended (its thread-local objects are being
    // destroyed). Throws PosixError (ENOMEM) when it cannot be created.
    static std::shared_ptr<Inbox> mine();
    // Releases the records handed to the calling thread. Throws PosixError
    // when the system refuses; the records not yet released stay parked.
    static void releaseMine();
    // Releases every hold of `record` and frees it with its handle.
    // Requires: the calling thread holds the lock through `record`. Throws
    // PosixError when the system refuses; `record` keeps the holds left.
    static void release(Mutex::Record* record);
    // Frees `record`, which holds nothing, with its handle.
    static void leave(Mutex::Record* record);
    // Parks `record` with the thread that holds its holds. When that thread
    // has ended, or the record cannot be parked, nobody can release the
    // holds any more and the record stays as it is, with its lock held.
    static void handOver(Mutex::Record* record) noexcept;

private:
    // At the thread's end, releases what is parked there; what is handed
    // over later finds the inbox ended.
    struct ThreadInbox {
        std::shared_ptr<Inbox> inbox;
        ~ThreadInbox();
    };
    static thread_local ThreadInbox thread_;
    static thread_local bool threadEnded_;  // set first thing at the end; `thread_` is not used after

    static void releaseAll(Inbox& inbox, std::vector<Mutex::Record*>& records);
};

thread_local HandedHolds::ThreadInbox HandedHolds::thread_;
thread_local bool HandedHolds::threadEnded_ = false;

struct Mutex::Record : public DLLAlloced {
    explicit Record(const WStr& lockName) : name(lockName), table(MutexGlobalStatics::instance()) {}

    // Records a hold just taken of `impl` by the calling thread, `how` it
    // was taken. Throws PosixError when the table refuses, after giving the
    // hold back.
    void took(MutexImpl::Taken how, const std::shared_ptr<HandedHolds::Inbox>& inbox) {
        try {
            if (how == MutexImpl::Taken::kFromEndedHolder) table->forgetLocks(name);
            table->countLock(name);
        } catch (...) {
            impl->unlock();
            throw;
        }
        if (validHolds() == 0) {
            holds.store(0, std::memory_order_relaxed);
            holdsEpoch.store(impl->epoch(), std::memory_order_relaxed);
            holderInbox = inbox;
        }
        holds.fetch_add(1, std::memory_order_relaxed);
    }

    // The holds of this record that still count: those taken in the lock's
    // present epoch. Holds of an earlier one were taken away with their
    // thread.
    uint32_t validHolds() const {
        const uint32_t count = holds.load(std::memory_order_relaxed);
        return count != 0 && holdsEpoch.load(std::memory_order_relaxed) == impl->epoch() ? count : 0;
    }

    // Releases one hold of the calling thread through this record; false,
    // changing nothing, when it has none.
    bool releaseOne() {
        // Only the holder writes `holds`: it counts only when held.
        if (!impl->heldByCaller() || validHolds() == 0) return false;
        table->countUnlock(name);
        holds.fetch_sub(1, std::memory_order_relaxed);
        try {
            impl->unlock();
        } catch (...) {
            holds.fetch_add(1, std::memory_order_relaxed);
            table->countLock(name);
            throw;
        }
        return true;
    }

    // When the holds of this record belong to a thread that ended without
    // releasing them, takes the lock over from it: the calling thread then
    // holds it once through this record when `keep`, and not at all
    // otherwise. False, changing nothing, when the holder lives (or is the
    // caller) or the record holds nothing. Throws PosixError when the system
    // refuses.
    bool takeOverFromEndedHolder(bool keep, const std::shared_ptr<HandedHolds::Inbox>& inbox) {
        if (holds.load(std::memory_order_relaxed) == 0 || impl->heldByCaller()) return false;
        const uint32_t epoch = holdsEpoch.load(std::memory_order_relaxed);
        const MutexImpl::Taken how = impl->acquire(false);
        if (how == MutexImpl::Taken::kBusy) return false;
        // The takeover moved the epoch on from the one of the ended holder's
        // holds; any other outcome means this record's holds were already gone.
        const bool ours = how == MutexImpl::Taken::kFromEndedHolder && impl->epoch() == epoch + 1;
        if (!ours || !keep) {
            if (how == MutexImpl::Taken::kFromEndedHolder) table->forgetLocks(name);
            if (ours) holds.store(0, std::memory_order_relaxed);
            impl->unlock();
            return ours;
        }
        took(how, inbox);
        return true;
    }

    WStr name;
    SmartPtr<MutexGlobalStatics> table;
    MutexImpl* impl = nullptr;  // the entry's; lives as long as the record
    // Holds taken through the handle and not yet released, in the lock's
    // epoch `holdsEpoch`. They all belong to one thread, the lock's holder,
    // which alone writes these; atomic because other threads ask whether
    // the holds still count.
    std::atomic<uint32_t> holds{0};
    std::atomic<uint32_t> holdsEpoch{0};
    std::shared_ptr<HandedHolds::Inbox> holderInbox;  // the holder's, set with its first hold
};

std::shared_ptr<HandedHolds::Inbox> HandedHolds::mine() {
    if (threadEnded_) return nullptr;
    if (!thread_.inbox) {
        try {
            thread_.inbox = std::make_shared<Inbox>();
        } catch (const std::bad_alloc&) {
            throwPosixError("named lock holder", ENOMEM);
        }
    }
    return thread_.inbox;
}

void HandedHolds::releaseMine() {
    if (threadEnded_) return;
    Inbox* inbox = thread_.inbox.get();
    if (inbox == nullptr || !inbox->pending.load(std::memory_order_acquire)) return;
    std::vector<Mutex::Record*> records;
    {
        CriticalSection::Guard guard(inbox->lock);
        records.swap(inbox->parked);
        inbox->pending.store(false, std::memory_order_relaxed);
    }
    releaseAll(*inbox, records);
}

void HandedHolds::releaseAll(Inbox& inbox, std::vector<Mutex::Record*>& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        try {
            release(records[i]);
        } catch (...) {
            CriticalSection::Guard guard(inbox.lock);
            inbox.parked.insert(inbox.parked.end(), records.begin() + static_cast<std::ptrdiff_t>(i), records.end());
            inbox.pending.store(true, std::memory_order_release);
            throw;
        }
    }
}

void HandedHolds::release(Mutex::Record* record) {
    while (record->validHolds() > 0) {
        const bool released = record->releaseOne();
        assert(released && "released on a thread that does not hold the lock");
        if (!released) throwPosixError("pthread_mutex_unlock", EPERM);
    }
    leave(record);
}

void HandedHolds::leave(Mutex::Record* record) {
    record->table->removeHandle(record->name);
    delete record;
}

void HandedHolds::handOver(Mutex::Record* record) noexcept {
    const std::shared_ptr<Inbox> inbox = record->holderInbox;
    if (!inbox) return;
    try {
        CriticalSection::Guard guard(inbox->lock);
        if (inbox->ended) return;
        inbox->parked.push_back(record);
        inbox->pending.store(true, std::memory_order_release);
    } catch (...) {
        // Kept as it is, as for an ended holder.
    }
}

HandedHolds::ThreadInbox::~ThreadInbox() {
    threadEnded_ = true;
    if (!inbox) return;
    std::vector<Mutex::Record*> records;
    try {
        {
            CriticalSection::Guard guard(inbox->lock);
            inbox->ended = true;
            records.swap(inbox->parked);
            inbox->pending.store(false, std::memory_order_relaxed);
        }
        for (Mutex::Record* record : records) {
            try {
                release(record);
            } catch (...) {
                // The system refuses: this record keeps its lock held.
            }
        }
    } catch (...) {
        // The inbox cannot be closed: what it holds stays held.
    }
    inbox.reset();
}

Mutex::Mutex(const WStr& name) : record_(new Record(name)) {
    try {
        record_->impl = record_->table->addHandle(record_->name);
    } catch (...) {
        delete record_;
        throw;
    }
}

Mutex::~Mutex() {
    Record* const record = record_;
    try {
        if (record->validHolds() == 0) {
            HandedHolds::leave(record);
            return;
        }
        if (record->impl->heldByCaller()) {
            HandedHolds::release(record);
            return;
        }
        // Left by a holder that ended: nobody else can release it.
        if (record->takeOverFromEndedHolder(false, nullptr) || record->validHolds() == 0) {
            HandedHolds::leave(record);
            return;
        }
    } catch (...) {
        // What is left goes to the holder's inbox, as from another thread.
    }
    HandedHolds::handOver(record);
}

// The table lock is held only to count, never while waiting for the named
// lock itself.
Mutex::Takeover Mutex::lock() {
    HandedHolds::releaseMine();
    const std::shared_ptr<HandedHolds::Inbox> inbox = HandedHolds::mine();
    const MutexImpl::Taken how = record_->impl->acquire(true);
    record_->took(how, inbox);
    return how == MutexImpl::Taken::kFromEndedHolder ? Takeover::kFromEndedHolder : Takeover::kNone;
}

bool Mutex::tryLock(Takeover* takeover) {
    HandedHolds::releaseMine();
    const std::shared_ptr<HandedHolds::Inbox> inbox = HandedHolds::mine();
    const MutexImpl::Taken how = record_->impl->acquire(false);
    if (how == MutexImpl::Taken::kBusy) return false;
    record_->took(how, inbox);
    if (takeover != nullptr)
        *takeover = how == MutexImpl::Taken::kFromEndedHolder ? Takeover::kFromEndedHolder : Takeover::kNone;
    return true;
}

bool Mutex::unlock() {
    HandedHolds::releaseMine();
    return record_->releaseOne() || record_->takeOverFromEndedHolder(false, nullptr);
}

bool Mutex::reclaim() {
    HandedHolds::releaseMine();
    return record_->takeOverFromEndedHolder(true, HandedHolds::mine());
}

bool Mutex::holdsTakenAway() const {
    return record_->holds.load(std::memory_order_relaxed) != 0 && record_->validHolds() == 0;
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
