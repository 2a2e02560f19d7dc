#include "security/dot2/dot2_lock.h"

#include <atomic>

#include "tarvel/platform/vltr_os.h"

namespace {

vltr_mutex_t library_mutex;
std::atomic<bool> library_mutex_created;

vltr_mutex_t* library_mutex_get() {
    if (library_mutex_created.load(std::memory_order_acquire)) return &library_mutex;
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (!library_mutex_created.load(std::memory_order_relaxed)) {
        const vltr_rc_t rc = vltr_mutex_create(&library_mutex, "dot2 library");
        BUG_ON(rc != VLTR_OK);
        library_mutex_created.store(true, std::memory_order_release);
    }
    tx_interrupt_control(posture);
    return &library_mutex;
}

}  // namespace

namespace dot2 {

// The library's entry points call each other, so most locks are taken by the thread that holds
// the mutex already. Only its owner sets the owner field to itself, so reading it needs no
// kernel call; the outermost lock alone takes and gives the mutex.
Lock::Lock() {
    vltr_mutex_t* m = library_mutex_get();
    TX_THREAD* self = tx_thread_identify();
    nested_ = self && m->mutex.tx_mutex_owner == self;
    if (!nested_) vltr_mutex_lock(m);
}

Lock::~Lock() {
    if (!nested_) vltr_mutex_unlock(&library_mutex);
}

}  // namespace dot2
