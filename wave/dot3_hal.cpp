/*
 * Creates one kernel byte pool over a static area, hands out its blocks, and wraps the kernel's
 * thread and mutex calls. pool_ready ties the pool functions together: before hal_init succeeds
 * and after hal_exit, allocations give null and the free count is 0. Blocks must be given back
 * before hal_exit deletes the pool.
 */
#include "wave/dot3_hal.h"

#include <array>
#include <cstdint>

namespace {

alignas(8) std::array<uint8_t, kDsrcPoolSize> pool_area;
TX_BYTE_POOL dsrc_pool;
bool pool_ready = false;
bool pool_fail = false;

constexpr size_t kThreadStackSize = 1048576;
// Every thread made by hal_thread_create runs on this one stack, so a second may be created only
// after the first is deleted.
alignas(8) std::array<uint8_t, kThreadStackSize> thread_stack;

unsigned mutex_fail_countdown = 0;

}  // namespace

UINT hal_init() {
    if (pool_ready) return TX_SUCCESS;
    if (pool_fail) return TX_POOL_ERROR;
    UINT rc = tx_byte_pool_create(&dsrc_pool, "dsrc_pool", pool_area.data(), pool_area.size());
    pool_ready = rc == TX_SUCCESS;
    return rc;
}

void hal_exit() {
    if (!pool_ready) return;
    // Cleared before the delete, so that an allocation arriving meanwhile already gets null.
    pool_ready = false;
    tx_byte_pool_delete(&dsrc_pool);
}

void* hal_malloc_wait(size_t size, ULONG wait) {
    if (!pool_ready) return nullptr;
    void* block = nullptr;
    if (tx_byte_allocate(&dsrc_pool, &block, size, wait) != TX_SUCCESS) return nullptr;
    return block;
}

void* hal_malloc(size_t size) { return hal_malloc_wait(size, kHalMallocWaitTicks); }
void* hal_malloc_nowait(size_t size) { return hal_malloc_wait(size, TX_NO_WAIT); }

void hal_free(void* block) {
    if (block) tx_byte_release(block);
}

UINT hal_thread_create(TX_THREAD* thread, VOID (*entry)(ULONG), void*, const char* name) {
    return tx_thread_create(thread, name, entry, 0x1234, thread_stack.data(), thread_stack.size(),
                            30, 30, TX_NO_TIME_SLICE, TX_AUTO_START);
}

UINT hal_thread_delete(TX_THREAD* thread) {
    // The kernel deletes only a terminated or completed thread, hence this order.
    tx_thread_terminate(thread);
    tx_thread_delete(thread);
    return 0;
}

UINT hal_mutex_create(TX_MUTEX* mutex) {
    // With 3 set, two creations pass (3 to 2, 2 to 1) and the third fails; the count then rests at
    // 0, which the first test keeps from wrapping.
    if (mutex_fail_countdown && --mutex_fail_countdown == 0) return TX_MUTEX_ERROR;
    return tx_mutex_create(mutex, nullptr, TX_NO_INHERIT);
}

UINT hal_mutex_lock(TX_MUTEX* mutex) { return tx_mutex_get(mutex, TX_WAIT_FOREVER); }
UINT hal_mutex_unlock(TX_MUTEX* mutex) { return tx_mutex_put(mutex); }
UINT hal_mutex_delete(TX_MUTEX* mutex) { return tx_mutex_delete(mutex); }

void hal_mutex_create_fail_at(unsigned n) { mutex_fail_countdown = n; }
void hal_pool_create_fail(bool fail) { pool_fail = fail; }

size_t hal_pool_available() {
    if (!pool_ready) return 0;
    CHAR* name;
    ULONG available = 0, fragments;
    TX_THREAD* first;
    ULONG suspended;
    TX_BYTE_POOL* next;
    tx_byte_pool_info_get(&dsrc_pool, &name, &available, &fragments, &first, &suspended, &next);
    return available;
}
