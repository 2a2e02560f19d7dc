// The system-information record and its refresh.

#include "tarvel/sysinfo/system_info.h"

#include <cstring>

#include "chip_bus.h"
#include "tarvel/base/cpu.h"
#include "tarvel/log/log.h"
#include "tarvel/libc/fw_malloc.h"
#include "tarvel/libc/heap.h"

// Keeps one snapshot record at a fixed address and refreshes it in place. Each refresh first reads
// the lock word: while it is free, the exception information, heap figures and sbrk headroom are
// rewritten and committed; once a CPU id stands there, the contents stay as they were.
// system_info_init must run first, since it writes the free mark.
static_assert(sizeof(SYSTEM_INFO) <= SYSTEM_INFO_AREA_SIZE);

namespace {

constexpr uint32_t kCpuArm = 0;
constexpr size_t kLockBytes = 32;

SYSTEM_INFO* record() { return static_cast<SYSTEM_INFO*>(bus_ptr(SYSTEM_INFO_ADDR)); }

system_info_config_t kept_config;

void heap_fill(system_info_mallinfo_t& m) {
    const fw::heap_figures h = fw::mallinfo();
    m = system_info_mallinfo_t{h.arena,  h.ordblks,  h.smblks,   h.hblks,    h.hblkhd,
                               h.usmblks, h.fsmblks, h.uordblks, h.fordblks, h.keepcost};
}

}  // namespace

vltr_rc_t system_info_init(system_info_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    kept_config = *config;
    record()->system_info_lock = SYSTEM_INFO_LOCK_FREE;
    tarvel_shm_commit(record(), kLockBytes);
    return VLTR_OK;
}

vltr_rc_t system_info_prepare(int take) {
    SYSTEM_INFO* r = record();
    tarvel_shm_update(r, kLockBytes);
    if (r->system_info_lock != SYSTEM_INFO_LOCK_FREE) return VLTR_ERR_ALREADY_EXISTS;
    if (take) {
        // The lock is committed before the slow filling starts, so another reader sees the record
        // as taken from then on.
        r->system_info_lock = kCpuArm;
        tarvel_shm_commit(r, kLockBytes);
    }
    _tx_exception_info_system_get(&r->tx_exception_info);
    heap_fill(r->malloc_info);
    r->sbrk_headroom = int32_t(sbrk_headroom_get());
    tarvel_shm_commit(r, (sizeof(SYSTEM_INFO) + 31) & ~size_t(31));
    return VLTR_OK;
}

SYSTEM_INFO* system_info_get(int cpu_id) {
    if (cpu_id != int(kCpuArm)) return nullptr;
    // The result is ignored on purpose of the lookup: a frozen record is still returned, with its
    // frozen contents.
    system_info_prepare(0);
    return record();
}
