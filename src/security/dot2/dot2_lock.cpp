#include "security/dot2/dot2_lock.h"

#include "tarvel/platform/vltr_os.h"

namespace {

vltr_mutex_t library_mutex;
bool library_mutex_created;

vltr_mutex_t* library_mutex_get() {
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (!library_mutex_created) {
        const vltr_rc_t rc = vltr_mutex_create(&library_mutex, "dot2 library");
        BUG_ON(rc != VLTR_OK);
        library_mutex_created = true;
    }
    tx_interrupt_control(posture);
    return &library_mutex;
}

}  // namespace

namespace dot2 {

Lock::Lock() { vltr_mutex_lock(library_mutex_get()); }

Lock::~Lock() { vltr_mutex_unlock(&library_mutex); }

}  // namespace dot2
