// The heap's break and lock. The arena comes from the low memory that device models can
// address, so its size and headroom are what the system reports.
#include "tarvel/libc/heap.h"


#include "chip_bus.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

// Hands out one fixed arena by moving a break within it, and owns the mutex the allocator holds
// around its work. The arena is obtained on the first _sbrk_r call, and sbrk_peak follows the
// lowest headroom as the break moves. A request that does not fit ends in abort(), so callers get
// no failure value to check.
constexpr size_t kHeapBytes = 92935152;
constexpr unsigned kCpuId = 0;

unsigned char* heap_start;
size_t heap_break;   // bytes in use
size_t sbrk_peak;    // lowest headroom seen
TX_MUTEX malloc_mutex;
bool malloc_lock_ready;

void heap_map() {
    if (!heap_start) {
        heap_start = static_cast<unsigned char*>(bus_arena_alloc(kHeapBytes, 16));
        sbrk_peak = kHeapBytes;
    }
}

}  // namespace

void* fw::_sbrk_r(ptrdiff_t incr) {
    heap_map();
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    size_t old = heap_break;
    // Comparing with the space left, rather than testing old + incr, cannot overflow: with 5152
    // bytes left, 4096 fits and 8192 does not.
    bool fits = incr >= 0 ? static_cast<size_t>(incr) <= kHeapBytes - old
                          : static_cast<size_t>(-incr) <= old;
    if (fits) {
        heap_break = old + incr;
        if (kHeapBytes - heap_break < sbrk_peak) sbrk_peak = kHeapBytes - heap_break;
    }
    tx_interrupt_control(posture);
    if (!fits) {
        fw::debug_printf("CPU%d: sbrk failed: %d bytes requested, %d bytes allocated\n", kCpuId,
                         static_cast<int>(incr), static_cast<int>(old));
        fw::abort();
    }
    return heap_start + old;
}

void fw::__malloc_lock() {
    // Until malloc_lock_init has run, locking and unlocking both do nothing.
    if (!malloc_lock_ready) return;
    UINT rc = tx_mutex_get(&malloc_mutex, TX_WAIT_FOREVER);
    if (rc == TX_WAIT_ERROR || rc == TX_CALLER_ERROR) {
        fw::debug_printf("CPU%d: malloc/free called from timer/ISR\n", kCpuId);
        fw::abort();
    }
    BUG_ON(rc != TX_SUCCESS);
}

void fw::__malloc_unlock() {
    if (!malloc_lock_ready) return;
    UINT rc = tx_mutex_put(&malloc_mutex);
    BUG_ON(rc != TX_SUCCESS);
}

void malloc_lock_init() {
    UINT rc = tx_mutex_create(&malloc_mutex, "malloc mutex", TX_INHERIT);
    BUG_ON(rc != TX_SUCCESS);
    malloc_lock_ready = true;
}

size_t sbrk_size_get() { return kHeapBytes; }
size_t sbrk_headroom_get() { return kHeapBytes - heap_break; }
void sbrk_peak_init() { sbrk_peak = sbrk_headroom_get(); }

// Reading restarts the measurement from the current headroom, so each call reports the low point
// since the previous one.
size_t sbrk_peak_get() {
    size_t peak = sbrk_peak;
    sbrk_peak = sbrk_headroom_get();
    return peak;
}
