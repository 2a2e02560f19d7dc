// The stack's thin layer over the kernel: its own byte pool "dsrc_pool" (5 MiB), the age-out
// thread on one static stack, and mutexes without priority inheritance waited for without limit.
// No allocation waits without limit: a full pool must never stop a thread that others wait for.
#pragma once

#include <cstddef>

#include "tx_api.h"

constexpr size_t kDsrcPoolSize = 5242880;
// How long an application's call waits for pool memory: 1 s.
constexpr ULONG kHalMallocWaitTicks = 2000;

// 0, or the kernel's code when the pool cannot be created.
UINT hal_init();
void hal_exit();
// A block from the pool, or NULL when the pool does not exist or has had no room for
// kHalMallocWaitTicks: for application threads that hold no lock of the stack.
void* hal_malloc(size_t size);
// A block at once or NULL: for the receive path and for whoever holds a lock of the stack.
void* hal_malloc_nowait(size_t size);
// A block within `wait` ticks, or NULL.
void* hal_malloc_wait(size_t size, ULONG wait);
void hal_free(void* block);

// On the one static 1 MiB stack: priority 30, threshold 30, no time slice, auto start, input 0x1234.
UINT hal_thread_create(TX_THREAD* thread, VOID (*entry)(ULONG), void* unused, const char* name);
UINT hal_thread_delete(TX_THREAD* thread);

UINT hal_mutex_create(TX_MUTEX* mutex);
UINT hal_mutex_lock(TX_MUTEX* mutex);
UINT hal_mutex_unlock(TX_MUTEX* mutex);
UINT hal_mutex_delete(TX_MUTEX* mutex);

// Held for a scope.
class hal_lock {
public:
    explicit hal_lock(TX_MUTEX* mutex) : mutex_(mutex) { hal_mutex_lock(mutex_); }
    ~hal_lock() { hal_mutex_unlock(mutex_); }
    hal_lock(const hal_lock&) = delete;
    hal_lock& operator=(const hal_lock&) = delete;

private:
    TX_MUTEX* mutex_;
};

// Test seam: the n-th mutex creation from now (1 = the next) fails, 0 = none; the pool's
// creation fails while `fail` is set.
void hal_mutex_create_fail_at(unsigned n);
void hal_pool_create_fail(bool fail);
// Bytes the pool has free (diagnostics and tests).
size_t hal_pool_available();
