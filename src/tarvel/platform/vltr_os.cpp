// Joinable threads, mutexes, semaphores, condition variables and run-once over the kernel.

#include <sys/time.h>

#include <cstddef>

#include "tarvel/log/log.h"
#include "tarvel/platform/vltr_os.h"

// Registers the calling thread with the file system (the FAT layer).
int f_enterFS();

namespace {

// Steps back from the embedded kernel thread to its wrapper, so it is valid only for a TX_THREAD
// that is the thread member of a vltr_thread_t.
vltr_thread_t* thread_of(TX_THREAD* t) {
    return reinterpret_cast<vltr_thread_t*>(reinterpret_cast<char*>(t) - offsetof(vltr_thread_t, thread));
}

// Raises the caller's preemption threshold to 0 and returns the former one.
UINT preemption_off() {
    UINT old = 0;
    UINT rc = tx_thread_preemption_change(tx_thread_identify(), 0, &old);
    BUG_ON(rc != TX_SUCCESS);
    return old;
}

// Lowering the threshold again can switch threads at once, so whatever the caller had to finish
// undisturbed must be done before this call.
void preemption_restore(UINT old) {
    UINT ignored = 0;
    UINT rc = tx_thread_preemption_change(tx_thread_identify(), old, &ignored);
    BUG_ON(rc != TX_SUCCESS);
}

}  // namespace

// Starts a joinable thread. Bad arguments are logged and returned as errors, while a kernel
// failure stops the system. The created flag must be 0 on entry, so the structure has to be zeroed
// before its first use. The stack stays the caller's and must remain valid until vltr_thread_join
// or vltr_thread_cancel has deleted the thread.
vltr_rc_t vltr_thread_create(vltr_thread_t* thread, const vltr_thread_attr_t* attr,
                             vltr_thread_entry_func_t start, void* arg) {
    if (!thread || !attr || !start) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!attr->stack) {
        VLTR_LOG(LOG_ERR, "Thread stack not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (thread->created) {
        VLTR_LOG(LOG_ERR, "Thread is not initialized or already created");
        return VLTR_ERR_INVALID_STATE;
    }
    if (attr->stack_size < VLTR_THREAD_MIN_STACK_SIZE) {
        VLTR_LOG(LOG_ERR, "Thread stack size %zu is too small (< %u)", attr->stack_size,
                 VLTR_THREAD_MIN_STACK_SIZE);
        return VLTR_ERR_INVALID_ARG;
    }
    if (attr->priority > 63) {
        VLTR_LOG(LOG_ERR, "Invalid thread priority %u", unsigned(attr->priority));
        return VLTR_ERR_INVALID_ARG;
    }
    // Set before the thread exists, because the entry callback reads it in the new thread's
    // context.
    thread->enable_fs = (attr->flags & VLTR_THREAD_FLAG_FS) ? 1 : 0;
    // The exit callback signals this group and vltr_thread_join waits on it, so it must exist
    // before the thread can end.
    UINT rc = tx_event_flags_create(&thread->end_flags, attr->name);
    BUG_ON(rc != TX_SUCCESS);
    // The kernel hands its entry one word; the pointer argument travels in it unchanged.
    auto entry = reinterpret_cast<void (*)(ULONG)>(reinterpret_cast<void (*)()>(start));
    // Rounds up to whole ticks, so 1 µs still gives a slice of one tick, while 0 stays 0, which
    // the kernel takes as no time slicing. The 64-bit sum cannot wrap for large values.
    ULONG slice = (uint64_t(attr->time_slice_us) + (TX_TICK_US - 1)) / TX_TICK_US;
    // The priority is passed a second time as the preemption threshold, which gives ordinary
    // preemption.
    rc = tx_thread_create(&thread->thread, attr->name, entry, reinterpret_cast<ULONG>(arg), attr->stack,
                          attr->stack_size, attr->priority, attr->priority, slice, TX_AUTO_START);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_thread_entry_exit_notify(&thread->thread, vltr_thread_entry_exit_callback);
    BUG_ON(rc != TX_SUCCESS);
    thread->created = 1;
    return VLTR_OK;
}

// The kernel calls this in the new thread before its entry function, and again when the thread
// ends. File system registration applies to the calling thread, so it has to happen here and not
// in vltr_thread_create.
void vltr_thread_entry_exit_callback(TX_THREAD* t, UINT kind) {
    vltr_thread_t* thread = thread_of(t);
    if (kind == TX_THREAD_ENTRY) {
        if (thread->enable_fs) {
            int _rc = f_enterFS();
            BUG_ON(_rc != 0);
        }
    } else {
        UINT rc = tx_event_flags_set(&thread->end_flags, 0x1, TX_OR);
        BUG_ON(rc != TX_SUCCESS);
    }
}

// Waits without limit for the exit callback's flag, then deletes the kernel objects, after which
// the structure can be created anew. A thread that was never created, or was already joined or
// cancelled, returns at once. Only one thread may join, since the flag is cleared and the group
// deleted by the first.
void vltr_thread_join(vltr_thread_t* thread) {
    if (!thread->created) return;
    ULONG actual = 0;
    UINT rc = tx_event_flags_get(&thread->end_flags, 0x1, TX_AND_CLEAR, &actual, TX_WAIT_FOREVER);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_event_flags_delete(&thread->end_flags);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_thread_delete(&thread->thread);
    BUG_ON(rc != TX_SUCCESS);
    thread->created = 0;
}

void vltr_thread_cancel(vltr_thread_t* thread) {
    if (!thread->created) return;
    // Terminating a thread also runs its exit callback, which would set flags in the group deleted
    // just below, so the callback is removed first.
    UINT rc = tx_thread_entry_exit_notify(&thread->thread, nullptr);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_event_flags_delete(&thread->end_flags);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_thread_terminate(&thread->thread);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_thread_delete(&thread->thread);
    BUG_ON(rc != TX_SUCCESS);
    thread->created = 0;
}

// The mutex is created without priority inheritance: a low-priority owner is not raised while a
// more urgent thread waits.
vltr_rc_t vltr_mutex_create(vltr_mutex_t* mutex, const char* name) {
    if (!mutex) {
        VLTR_LOG(LOG_ERR, "Mutex not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (mutex->created) {
        VLTR_LOG(LOG_ERR, "Mutex is not initialized or already created");
        return VLTR_ERR_INVALID_STATE;
    }
    UINT rc = tx_mutex_create(&mutex->mutex, name, TX_NO_INHERIT);
    BUG_ON(rc != TX_SUCCESS);
    mutex->created = 1;
    return VLTR_OK;
}

void vltr_mutex_destroy(vltr_mutex_t* mutex) {
    if (!mutex->created) return;
    tx_mutex_delete(&mutex->mutex);
    mutex->created = 0;
}

vltr_rc_t vltr_sem_create(vltr_sem_t* sem, const char* name, unsigned value) {
    if (!sem) {
        VLTR_LOG(LOG_ERR, "Semaphore not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (sem->created) {
        VLTR_LOG(LOG_ERR, "Semaphore is not initialized or already created");
        return VLTR_ERR_INVALID_STATE;
    }
    UINT rc = tx_semaphore_create(&sem->sem, name, value);
    BUG_ON(rc != TX_SUCCESS);
    sem->created = 1;
    return VLTR_OK;
}

vltr_rc_t vltr_cond_create(vltr_cond_t* cond, const char* name) {
    if (!cond) {
        VLTR_LOG(LOG_ERR, "Condition variable not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (cond->created) {
        VLTR_LOG(LOG_ERR, "Condition variable is not initialized or already created");
        return VLTR_ERR_INVALID_STATE;
    }
    // The count starts at 0, so a waiter blocks until a broadcast puts a token for it.
    UINT rc = tx_semaphore_create(&cond->sem, name, 0);
    BUG_ON(rc != TX_SUCCESS);
    cond->created = 1;
    return VLTR_OK;
}

// The caller must hold the mutex exactly once, as only one level of a nested lock is released
// here. An aborted wait returns just like a wake-up, so callers must test their condition again in
// a loop.
void vltr_cond_wait(vltr_cond_t* cond, vltr_mutex_t* mutex) {
    // Threshold 0 keeps every other thread out between the unlock and the suspension.
    UINT old = preemption_off();
    vltr_mutex_unlock(mutex);
    UINT rc = tx_semaphore_get(&cond->sem, TX_WAIT_FOREVER);
    BUG_ON(rc != TX_SUCCESS && rc != TX_WAIT_ABORTED);
    preemption_restore(old);
    // Moves the most urgent remaining waiter to the front of the queue, so that it receives the
    // next token.
    rc = tx_semaphore_prioritize(&cond->sem);
    BUG_ON(rc != TX_SUCCESS);
    vltr_mutex_lock(mutex);
}

// Returns VLTR_OK on a wake-up or an aborted wait and VLTR_ERR_TIMEOUT when no token came in time.
// The mutex is held again in either case.
vltr_rc_t vltr_cond_rel_timedwait(vltr_cond_t* cond, vltr_mutex_t* mutex, const struct timeval* tv) {
    uint64_t ms = uint64_t(tv->tv_sec) * 1000u + uint64_t(tv->tv_usec) / 1000u;
    // Fractions of a millisecond were dropped above, then the rest is rounded up to ticks. If a
    // tick were 10000 µs, 25 ms would give (25000 + 9999) / 10000 = 3 ticks. Less than 1 ms gives
    // 0 ticks, which does not wait at all.
    ULONG ticks = ULONG((ms * 1000u + (TX_TICK_US - 1)) / TX_TICK_US);
    UINT old = preemption_off();
    vltr_mutex_unlock(mutex);
    UINT rc = tx_semaphore_get(&cond->sem, ticks);
    BUG_ON(rc != TX_SUCCESS && rc != TX_WAIT_ABORTED && rc != TX_NO_INSTANCE);
    preemption_restore(old);
    vltr_rc_t result = VLTR_ERR_TIMEOUT;
    if (rc != TX_NO_INSTANCE) {
        UINT prc = tx_semaphore_prioritize(&cond->sem);
        BUG_ON(prc != TX_SUCCESS);
        result = VLTR_OK;
    }
    vltr_mutex_lock(mutex);
    return result;
}

void vltr_cond_broadcast(vltr_cond_t* cond) {
    ULONG waiting = 0;
    UINT rc = tx_semaphore_info_get(&cond->sem, nullptr, nullptr, nullptr, &waiting, nullptr);
    BUG_ON(rc != TX_SUCCESS);
    if (!waiting) return;  // nobody waits: a broadcast is not remembered
    rc = tx_semaphore_prioritize(&cond->sem);
    BUG_ON(rc != TX_SUCCESS);
    // All tokens are put before a woken thread can run; otherwise one could wait again early and
    // take a token meant for another waiter.
    UINT old = preemption_off();
    for (ULONG i = 0; i < waiting; i++) {
        rc = tx_semaphore_put(&cond->sem);
        BUG_ON(rc != TX_SUCCESS);
    }
    preemption_restore(old);
}

// Runs the routine for the first caller, makes callers that arrive meanwhile wait for its end, and
// lets later ones pass. The routine must not call this with the same object, as it would wait for
// itself forever.
vltr_rc_t vltr_once_run(vltr_once_t* once, void (*routine)(void)) {
    if (!once || !routine) return VLTR_ERR_INVALID_ARG;
    // With interrupts off, the test and the change of state are one step, so just one caller can
    // find NOT_STARTED.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    switch (once->state) {
    case VLTR_ONCE_S_NOT_STARTED: {
        once->state = VLTR_ONCE_S_RUNNING;
        // Created before interrupts come back on, so whoever sees RUNNING finds a semaphore to
        // wait on.
        UINT rc = tx_semaphore_create(&once->sem, "Once semaphore", 0);
        BUG_ON(rc != TX_SUCCESS);
        tx_interrupt_control(posture);
        routine();
        posture = tx_interrupt_control(TX_INT_DISABLE);
        once->state = VLTR_ONCE_S_FINISHED;
        // The count is final here: once the state is FINISHED, no caller adds to it.
        unsigned waiting = once->num_waiting;
        tx_interrupt_control(posture);
        UINT old = preemption_off();
        for (unsigned i = 0; i < waiting; i++) {
            // A caller that has counted itself but not yet suspended is served too, since the
            // semaphore keeps its token.
            rc = tx_semaphore_put(&once->sem);
            BUG_ON(rc != TX_SUCCESS);
        }
        preemption_restore(old);
        break;
    }
    case VLTR_ONCE_S_RUNNING: {
        once->num_waiting++;
        tx_interrupt_control(posture);
        UINT rc = tx_semaphore_get(&once->sem, TX_WAIT_FOREVER);
        BUG_ON(rc != TX_SUCCESS);
        break;
    }
    case VLTR_ONCE_S_FINISHED:
        tx_interrupt_control(posture);
        break;
    default:
        BUG();
    }
    return VLTR_OK;
}
