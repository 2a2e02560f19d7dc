// The OS abstraction: kernel objects wrapped with a created flag, joinable threads, condition
// variables and run-once.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

typedef uint16_t vltr_thread_prio_t;
typedef void (*vltr_thread_entry_func_t)(void*);

#define VLTR_THREAD_FLAG_FS 0x1u
#define VLTR_THREAD_MIN_STACK_SIZE 1024u

// Read only during vltr_thread_create. Priorities run from 0, the most urgent, to 63, and a time
// slice of 0 means none.
struct vltr_thread_attr_t {
    const char* name;
    void* stack;
    size_t stack_size;
    vltr_thread_prio_t priority;
    uint32_t time_slice_us;
    uint32_t flags;
};

// Must start zeroed and stay at its address while created, since the kernel links to the embedded
// objects and the callback finds this structure from the address of thread.
struct vltr_thread_t {
    int created;
    TX_THREAD thread;
    TX_EVENT_FLAGS_GROUP end_flags;
    int enable_fs;
};

struct vltr_mutex_t {
    int created;
    TX_MUTEX mutex;
};

struct vltr_sem_t {
    int created;
    TX_SEMAPHORE sem;
};

// Built on a semaphore that holds one token for each waiter being woken.
struct vltr_cond_t {
    int created;
    TX_SEMAPHORE sem;
};

enum vltr_once_state_t : uint8_t {
    VLTR_ONCE_S_NOT_STARTED = 0,
    VLTR_ONCE_S_RUNNING = 1,
    VLTR_ONCE_S_FINISHED = 2,
};

// Zeroed storage is a valid initial value, because NOT_STARTED is 0. num_waiting counts the
// callers that arrived while the routine was running.
struct vltr_once_t {
    vltr_once_state_t state;
    TX_SEMAPHORE sem;
    unsigned num_waiting;
};

vltr_rc_t vltr_thread_create(vltr_thread_t* thread, const vltr_thread_attr_t* attr,
                             vltr_thread_entry_func_t start, void* arg);
void vltr_thread_entry_exit_callback(TX_THREAD* thread, UINT kind);
void vltr_thread_join(vltr_thread_t* thread);
void vltr_thread_cancel(vltr_thread_t* thread);

vltr_rc_t vltr_mutex_create(vltr_mutex_t* mutex, const char* name);
void vltr_mutex_destroy(vltr_mutex_t* mutex);

// Kernel mutexes nest: the owner may lock again, and must then unlock as many times.
static inline void vltr_mutex_lock(vltr_mutex_t* mutex) {
    UINT rc = tx_mutex_get(&mutex->mutex, TX_WAIT_FOREVER);
    BUG_ON(rc != TX_SUCCESS);
}

// Only the owner may unlock; for another thread the kernel reports an error and the system stops.
static inline void vltr_mutex_unlock(vltr_mutex_t* mutex) {
    UINT rc = tx_mutex_put(&mutex->mutex);
    BUG_ON(rc != TX_SUCCESS);
}

vltr_rc_t vltr_sem_create(vltr_sem_t* sem, const char* name, unsigned value);

// Unlike the condition waits, an aborted wait counts as a broken invariant here.
static inline void vltr_sem_wait(vltr_sem_t* sem) {
    UINT rc = tx_semaphore_get(&sem->sem, TX_WAIT_FOREVER);
    BUG_ON(rc != TX_SUCCESS);
}

static inline void vltr_sem_post(vltr_sem_t* sem) {
    UINT rc = tx_semaphore_put(&sem->sem);
    BUG_ON(rc != TX_SUCCESS);
}

// The flag makes a second destroy, or one on a zeroed object, do nothing.
static inline void vltr_sem_destroy(vltr_sem_t* sem) {
    if (sem->created) {
        tx_semaphore_delete(&sem->sem);
        sem->created = 0;
    }
}

vltr_rc_t vltr_cond_create(vltr_cond_t* cond, const char* name);

static inline void vltr_cond_destroy(vltr_cond_t* cond) {
    if (cond->created) {
        tx_semaphore_delete(&cond->sem);
        cond->created = 0;
    }
}

void vltr_cond_wait(vltr_cond_t* cond, vltr_mutex_t* mutex);
vltr_rc_t vltr_cond_rel_timedwait(vltr_cond_t* cond, vltr_mutex_t* mutex, const struct timeval* tv);
// The relative time-out that waits `ticks` ticks: at least one millisecond, the wait's unit, since
// a shorter one (a last tick of a longer wait) would not wait at all and its caller would spin.
static inline struct timeval vltr_cond_wait_ticks(ULONG ticks) {
    // Widened before multiplying, so that a long wait does not overflow ULONG where that has 32
    // bits. A product of 1500000 µs becomes 1 s and 500000 µs.
    uint64_t usec = uint64_t(ticks) * TX_TICK_US;
    if (usec < 1000) usec = 1000;
    return {time_t(usec / 1000000), suseconds_t(usec % 1000000)};
}
void vltr_cond_broadcast(vltr_cond_t* cond);

vltr_rc_t vltr_once_run(vltr_once_t* once, void (*routine)(void));
