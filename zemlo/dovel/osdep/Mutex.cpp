#include "zemlo/dovel/osdep/Mutex.h"

#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/osdep/MutexGlobalStatics.h"

namespace zemlo {
namespace dovel {
namespace osdep {

struct Mutex::Record : public DLLAlloced {
    explicit Record(const WStr& lockName) : name(lockName), table(MutexGlobalStatics::instance()) {}
    WStr name;
    SmartPtr<MutexGlobalStatics> table;
};

Mutex::Mutex(const WStr& name) : record_(new Record(name)) {
    try {
        record_->table->addHandle(record_->name);
    } catch (...) {
        delete record_;
        throw;
    }
}

Mutex::~Mutex() {
    record_->table->removeHandle(record_->name);
    delete record_;
}

// The table lock is held only to find the entry and to count, never while
// waiting for the named lock itself.
void Mutex::lock() {
    MutexImpl* impl = record_->table->find(record_->name);
    impl->lock();
    record_->table->countLock(record_->name);
}

bool Mutex::tryLock() {
    MutexImpl* impl = record_->table->find(record_->name);
    if (!impl->tryLock()) return false;
    record_->table->countLock(record_->name);
    return true;
}

void Mutex::unlock() {
    record_->table->countUnlock(record_->name);
    record_->table->find(record_->name)->unlock();
}

}  // namespace osdep
}  // namespace dovel
}  // namespace zemlo
