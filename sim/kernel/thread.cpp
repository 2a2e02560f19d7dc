// Threads: creation, the host thread behind each, suspension and resumption, and the services
// that change a thread's state.

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core.h"
#include "sim_thread_name.h"

// Runs each simulated thread on a host thread of its own while the kernel decides which of them
// has the CPU. Creation starts the host thread, which stays in cpu_await until its record is
// picked; the entry function then runs, and at its end the CPU is passed on for good. A blocking
// thread goes through suspend(), which takes it off the ready queue and returns when the wait has
// been ended and the thread is scheduled again. Scheduling state changes under k().m, while entry
// functions and notifications are called without it.
TX_THREAD* _tx_thread_created_ptr = nullptr;
ULONG _tx_thread_created_count = 0;

namespace sim::kernel {

namespace {

constexpr ULONG kThreadId = 0x54485244;  // "THRD"
constexpr ULONG kMinimumStack = 200;
// 1 MiB. Thread code runs on a stack of this size whatever stack_size the caller passed; the
// caller's own area is recorded but not given to the host thread.
constexpr size_t kHostStackSize = size_t(1) << 20;

// Host stacks come from low memory and are reused once their thread has been deleted.
std::vector<void*>& free_stacks() {
    // Allocated once and not destroyed at exit, so host threads still alive at that point do not
    // meet a dead vector.
    static auto* stacks = new std::vector<void*>();
    return *stacks;
}

// The stacks share one size, so any free one fits; the one returned last goes out first.
void* host_stack_get() {
    auto& fs = free_stacks();
    if (!fs.empty()) {
        void* s = fs.back();
        fs.pop_back();
        return s;
    }
    return lowmem_alloc(kHostStackSize, 4096);
}

void* thread_shell(void* arg) {
    auto* t = static_cast<TX_THREAD*>(arg);
    Host* h = host(t);
    // These per-thread pointers tell the services who is calling, so they are set before user code
    // runs.
    tl_self = t;
    tl_host = h;
    sim::host_thread_name(t->tx_thread_name);
    auto* base = static_cast<unsigned char*>(__builtin_frame_address(0));
    unsigned char* painted = stack_paint_below(h, t->tx_thread_stack_size, base);
    {
        // A thread terminated before it first ran is never picked, and waits here for good.
        Lock lk(k().m);
        stack_started(t, base, painted);
        cpu_await(lk, t);
    }
    // The thread has the CPU from here on. The lock was released with the block above, so the
    // notification and the entry function can call services.
    if (auto notify = t->tx_thread_entry_exit_notify) notify(t, TX_THREAD_ENTRY);
    t->tx_thread_entry(t->tx_thread_entry_parameter);

    {
        Lock lk(k().m);
        // Covers the time of the exit notification, during which the state is not yet
        // TX_COMPLETED.
        h->exiting = true;
    }
    if (auto notify = t->tx_thread_entry_exit_notify) notify(t, TX_THREAD_EXIT);
    Lock lk(k().m);
    h->exiting = false;
    if (t->tx_thread_state == TX_TERMINATED) {  // terminated from its own exit notification
        lk.park(h->cv);
    }
    // State and ready queue are settled before reschedule_exit looks for a successor, or this
    // finished thread could be picked again.
    t->tx_thread_state = TX_COMPLETED;
    ready_remove(t);
    // Hand the CPU on for good; this host thread then ends.
    reschedule_exit(lk, t);
    h->host_finished = true;
    return nullptr;
}

// The waits that tx_thread_wait_abort may end. TX_SUSPENDED is not among them, as tx_thread_resume
// is what lifts it.
bool is_waiting_state(UINT s) {
    return s == TX_SLEEP || s == TX_QUEUE_SUSP || s == TX_SEMAPHORE_SUSP || s == TX_EVENT_FLAG ||
           s == TX_BLOCK_MEMORY || s == TX_BYTE_MEMORY || s == TX_MUTEX_SUSP;
}

void set_priority(TX_THREAD* t, UINT p) {
    if (t->tx_thread_priority == p) return;
    // A ready thread that is off_cpu was not queued by make_ready, so there is nothing to move for
    // it. For a waiting thread just the number changes; its place in a wait list stays the same.
    bool queued = t->tx_thread_state == TX_READY && !host(t)->off_cpu;
    if (queued) ready_remove(t);
    t->tx_thread_priority = p;
    // The thread left the queue under its old priority and rejoins under the new one. The running
    // thread goes to the head, so the change does not cost it its turn among equals; others join
    // behind them.
    if (queued) {
        if (k().running == t)
            ready_insert_head(t);
        else
            ready_insert_tail(t);
    }
}

}  // namespace

// Hands the CPU to the best ready thread without waiting for it back (the caller's thread has
// ended).
void reschedule_exit(Lock& lk, TX_THREAD* self) {
    Kernel& kk = k();
    // One clock reading closes this thread's slice and opens the next, so no time is lost between
    // them. A slice from 5,000,000 to 8,000,000 ns adds 3,000,000 to the total.
    uint64_t now = sim::clock::now_ns();
    self->tx_thread_execution_time_total += now - host(self)->slice_start_ns;
    TX_THREAD* best = next_to_run();
    kk.running = best;
    if (best) {
        host(best)->slice_start_ns = now;
        best->tx_thread_run_count++;
        kk.last_thread.store(best, std::memory_order_relaxed);
        cpu_wake(best);
    } else {
        // Nothing is ready. running is null now, which is also what tx_thread_identify then
        // returns to an interrupt handler.
        kk.idle_since_ns = now;
        dispatch_idle(lk);
    }
}

// The mutex code applies and withdraws inherited priorities through this. It leaves the preemption
// threshold alone, so callers adjust that themselves.
void thread_set_priority(TX_THREAD* t, UINT p) { set_priority(t, p); }

// Only a thread may block: interrupt handlers, timer expiry functions (they run on the timer
// thread, which must not stall) and outside host threads get the wait error at once.
bool caller_may_wait(ULONG wait_option) {
    return wait_option == TX_NO_WAIT || (context() == Context::Thread && !tl_in_timer);
}

// Starts the thread on a full time slice. An off_cpu thread is marked ready but not queued here.
void make_ready(TX_THREAD* t) {
    t->tx_thread_state = TX_READY;
    t->tx_thread_time_slice = t->tx_thread_new_time_slice;
    if (!host(t)->off_cpu) ready_insert_tail(t);
}

// The caller is the running thread and holds k().m through lk. list is null for a sleep or a plain
// suspension, info is what the waking side or the cleanup needs, and cleanup runs if the wait ends
// through end_wait().
UINT suspend(Lock& lk, TX_WAIT_LIST* list, UINT state, ULONG wait_option, void* info,
             UINT timeout_status, void (*cleanup)(TX_THREAD*)) {
    TX_THREAD* self = tl_self;
    Host* h = host(self);
    ready_remove(self);
    self->tx_thread_state = state;
    self->tx_thread_suspend_list = list;
    self->tx_thread_suspend_info = info;
    // This value stands when a thread suspended itself, because tx_thread_resume goes through
    // make_ready and stores no status.
    self->tx_thread_suspend_status = TX_SUCCESS;
    if (list) waitlist_append(list, self);
    // The wait has to be fully described before the ticks are counted below, since that count may
    // already end it and end_wait() relies on the list, the info and the cleanup.
    h->timeout_status = timeout_status;
    h->wait_cleanup = cleanup;
    // A time-out counts from the tick that is current now, not from one the tick source has yet
    // to count (it may be late on a busy host), so a wait never ends early.
    if (wait_option != TX_WAIT_FOREVER) ticks_count_due();
    // The thread times its time-out itself while it waits for the CPU (cpu_await). The count
    // may already have ended the wait (the timer thread's, for an expiry it marked).
    if (self->tx_thread_state == state) {
        // 0 stands for no time-out. At tick 100 a wait of 5 gives 105, and timeouts_from is
        // lowered to 105 if it was later.
        self->tx_thread_timeout_tick = wait_option == TX_WAIT_FOREVER ? 0 : tick_current() + wait_option;
        if (self->tx_thread_timeout_tick)
            k().timeouts_from = std::min(k().timeouts_from, self->tx_thread_timeout_tick);
    }
    // Comes back once the wait is over and the thread has the CPU again, so the status read next
    // is the final one.
    reschedule(lk, self);
    return self->tx_thread_suspend_status;
}

// Used directly, this ends a wait that was granted: the cleanup is dropped without being run.
// Waits that fail go through end_wait() instead.
void resume(TX_THREAD* t, UINT status) {
    if (t->tx_thread_suspend_list) waitlist_remove(t->tx_thread_suspend_list, t);
    t->tx_thread_suspend_list = nullptr;
    t->tx_thread_suspend_info = nullptr;
    t->tx_thread_timeout_tick = 0;
    t->tx_thread_suspend_status = status;
    host(t)->wait_cleanup = nullptr;
    // A suspension requested during the wait takes effect now. The status is already stored, so
    // suspend() still returns it once tx_thread_resume has made the thread ready.
    if (t->tx_thread_suspending) {
        t->tx_thread_suspending = 0;
        t->tx_thread_state = TX_SUSPENDED;
    } else {
        make_ready(t);
    }
}

// Ends a wait without granting the object, as on abort or deletion. The waiter leaves the list
// before the cleanup so that mutex_wait_cleanup does not count it, while tx_thread_suspend_info is
// still set for the cleanup to use.
void end_wait(TX_THREAD* t, UINT status) {
    if (auto cleanup = host(t)->wait_cleanup) {
        if (t->tx_thread_suspend_list) waitlist_remove(t->tx_thread_suspend_list, t);
        // Tells resume() that the list has been dealt with.
        t->tx_thread_suspend_list = nullptr;
        cleanup(t);
    }
    resume(t, status);
}

void waitlist_append(TX_WAIT_LIST* list, TX_THREAD* t) {
    t->tx_thread_suspended_next = nullptr;
    t->tx_thread_suspended_previous = list->tail;
    if (list->tail)
        list->tail->tx_thread_suspended_next = t;
    else
        list->head = t;
    list->tail = t;
    list->count++;
}

// A thread that has no previous entry and is not the head is not on this list, and then neither
// links nor count change. Removing the last entry moves tail back, to null when the list becomes
// empty.
void waitlist_remove(TX_WAIT_LIST* list, TX_THREAD* t) {
    if (t->tx_thread_suspended_previous)
        t->tx_thread_suspended_previous->tx_thread_suspended_next = t->tx_thread_suspended_next;
    else if (list->head == t)
        list->head = t->tx_thread_suspended_next;
    else
        return;
    if (t->tx_thread_suspended_next)
        t->tx_thread_suspended_next->tx_thread_suspended_previous = t->tx_thread_suspended_previous;
    else
        list->tail = t->tx_thread_suspended_previous;
    t->tx_thread_suspended_next = t->tx_thread_suspended_previous = nullptr;
    list->count--;
}

// Moves the most urgent waiter to the front; the others keep their order.
void waitlist_prioritize(TX_WAIT_LIST* list) {
    TX_THREAD* best = list->head;
    // The strict comparison favours the earliest of equals: priorities 9, 5, 7, 5 become 5, 9, 7,
    // 5 with the first 5 in front.
    for (TX_THREAD* t = list->head; t; t = t->tx_thread_suspended_next)
        if (t->tx_thread_priority < best->tx_thread_priority) best = t;
    // Covers the empty list too, where best is null. Past this point another waiter is at the
    // head, so list->head stays valid after the removal.
    if (!best || best == list->head) return;
    waitlist_remove(list, best);
    best->tx_thread_suspended_previous = nullptr;
    best->tx_thread_suspended_next = list->head;
    list->head->tx_thread_suspended_previous = best;
    list->head = best;
    // Makes up for the decrement in waitlist_remove.
    list->count++;
}

// end_wait() takes the head off on each pass, with or without a cleanup, so the loop stops at an
// empty list.
void resume_all(TX_WAIT_LIST* list, UINT status) {
    while (TX_THREAD* t = list->head) end_wait(t, status);
}

}  // namespace sim::kernel

using namespace sim::kernel;

UINT tx_thread_create(TX_THREAD* t, const CHAR* name, VOID (*entry)(ULONG), ULONG input,
                      VOID* stack_start, ULONG stack_size, UINT priority, UINT preempt_threshold,
                      ULONG time_slice, UINT auto_start) {
    if (!t || t->tx_thread_id == kThreadId) return TX_THREAD_ERROR;
    if (!entry || !stack_start) return TX_PTR_ERROR;
    if (stack_size < kMinimumStack) return TX_SIZE_ERROR;
    if (priority >= TX_MAX_PRIORITIES) return TX_PRIORITY_ERROR;
    // The threshold must be at least as urgent as the priority, so it may not be the larger
    // number.
    if (preempt_threshold > priority) return TX_THRESH_ERROR;
    if (auto_start > TX_AUTO_START) return TX_START_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;

    auto h = std::make_unique<Host>();
    h->stack = host_stack_get();
    h->stack_size = kHostStackSize;
    stack_paint(h.get(), stack_size);

    Lock lk(k().m);
    *t = TX_THREAD{};
    t->tx_thread_id = kThreadId;
    t->tx_thread_name = const_cast<CHAR*>(name);
    // The user fields hold what was asked for and the plain ones what is in effect; they differ
    // while a priority is inherited.
    t->tx_thread_priority = t->tx_thread_user_priority = priority;
    t->tx_thread_preempt_threshold = t->tx_thread_user_preempt_threshold = preempt_threshold;
    t->tx_thread_time_slice = t->tx_thread_new_time_slice = time_slice;
    t->tx_thread_stack_start = stack_start;
    t->tx_thread_stack_size = stack_size;
    // The last byte, not one past it: a size of 1024 ends at start + 1023.
    t->tx_thread_stack_end = static_cast<UCHAR*>(stack_start) + stack_size - 1;
    t->tx_thread_stack_highest_ptr = t->tx_thread_stack_end;
    t->tx_thread_entry = entry;
    t->tx_thread_entry_parameter = input;
    // Without auto start the thread stays like this until tx_thread_resume.
    t->tx_thread_state = TX_SUSPENDED;
    // thread_shell uses the host, name and stack size before it takes the lock, so they must be in
    // place before pthread_create.
    t->tx_thread_host = h.get();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, h->stack, h->stack_size);
    // The new host thread may begin at once, but it stops at k().m, which is held here until the
    // record is linked and, with auto start, made ready.
    int err = pthread_create(&h->pthread, &attr, thread_shell, t);
    pthread_attr_destroy(&attr);
    if (err) {
        std::fprintf(stderr, "sim: kernel: cannot start a host thread for \"%s\"\n", name);
        std::abort();
    }
    h->host_started = true;
    h.release();  // owned by the thread record until tx_thread_delete

    created_link(_tx_thread_created_ptr, _tx_thread_created_count, t,
                 &TX_THREAD::tx_thread_created_next, &TX_THREAD::tx_thread_created_previous);
    if (auto_start == TX_AUTO_START) {
        make_ready(t);
        service_exit(lk);
    }
    return TX_SUCCESS;
}

UINT tx_thread_delete(TX_THREAD* t) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Host* h;
    bool finished;
    {
        Lock lk(k().m);
        if (t->tx_thread_state != TX_COMPLETED && t->tx_thread_state != TX_TERMINATED)
            return TX_DELETE_ERROR;
        created_unlink(_tx_thread_created_ptr, _tx_thread_created_count, t,
                       &TX_THREAD::tx_thread_created_next, &TX_THREAD::tx_thread_created_previous);
        t->tx_thread_id = 0;
        stack_forget(t);
        // Host pointer and state are noted under the lock because they are used after its release.
        h = host(t);
        finished = t->tx_thread_state == TX_COMPLETED;
    }
    // The join is done without k().m, since the ending host thread works under that lock in
    // thread_shell until it returns.
    if (finished) {
        // The host thread has handed the CPU on and is returning; reclaim it and its stack.
        pthread_join(h->pthread, nullptr);
        Lock lk(k().m);
        free_stacks().push_back(h->stack);
        std::unique_ptr<Host> owned(h);
        t->tx_thread_host = nullptr;
    }
    // A terminated thread's host thread stays parked for good and keeps its state.
    return TX_SUCCESS;
}

UINT tx_thread_entry_exit_notify(TX_THREAD* t, VOID (*notify)(TX_THREAD*, UINT)) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    Lock lk(k().m);
    t->tx_thread_entry_exit_notify = notify;
    return TX_SUCCESS;
}

TX_THREAD* tx_thread_identify(VOID) {
    if (tl_self) return tl_self;
    // An interrupt handler is not a kernel thread, so it gets the thread that has the CPU. Other
    // host threads get null.
    if (tl_in_isr) {
        Lock lk(k().m);
        return k().running;
    }
    return nullptr;
}

ULONG tx_thread_system_state_get(VOID) {
    if (tl_in_isr) return 1;
    if (tl_init) return TX_INITIALIZE_IN_PROGRESS;
    return 0;
}

UINT tx_thread_in_timer_context(VOID) { return tl_in_timer ? 1u : 0u; }

UINT tx_thread_info_get(TX_THREAD* t, CHAR** name, UINT* state, ULONG* run_count, UINT* priority,
                        UINT* preemption_threshold, ULONG* time_slice, TX_THREAD** next_thread,
                        TX_THREAD** next_suspended_thread) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    Lock lk(k().m);
    if (name) *name = t->tx_thread_name;
    if (state) *state = t->tx_thread_state;
    if (run_count) *run_count = t->tx_thread_run_count;
    // The priority in effect, which may be an inherited one.
    if (priority) *priority = t->tx_thread_priority;
    if (preemption_threshold) *preemption_threshold = t->tx_thread_preempt_threshold;
    if (time_slice) *time_slice = t->tx_thread_time_slice;
    if (next_thread) *next_thread = t->tx_thread_created_next;
    if (next_suspended_thread) *next_suspended_thread = t->tx_thread_suspended_next;
    return TX_SUCCESS;
}

UINT tx_thread_preemption_change(TX_THREAD* t, UINT new_threshold, UINT* old_threshold) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    if (!old_threshold) return TX_PTR_ERROR;
    Lock lk(k().m);
    // Compared with the thread's own priority, not an inherited one. A refusal leaves
    // old_threshold unwritten.
    if (new_threshold > t->tx_thread_user_priority) return TX_THRESH_ERROR;
    *old_threshold = t->tx_thread_user_preempt_threshold;
    t->tx_thread_user_preempt_threshold = new_threshold;
    t->tx_thread_preempt_threshold = new_threshold;
    service_exit(lk);
    return TX_SUCCESS;
}

UINT tx_thread_priority_change(TX_THREAD* t, UINT new_priority, UINT* old_priority) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    if (new_priority >= TX_MAX_PRIORITIES) return TX_PRIORITY_ERROR;
    if (!old_priority) return TX_PTR_ERROR;
    Lock lk(k().m);
    *old_priority = t->tx_thread_user_priority;
    t->tx_thread_user_priority = new_priority;
    // A priority change discards an earlier threshold by setting it equal to the new priority.
    t->tx_thread_user_preempt_threshold = new_priority;
    // An inherited, more urgent priority stays until the mutex is released.
    UINT effective = new_priority;
    if (t->tx_thread_owned_mutex_count && t->tx_thread_priority < new_priority)
        effective = t->tx_thread_priority;
    // With a mutex held, a priority of 4 in effect and a new priority of 8, the thread runs on at
    // 4 and recompute_priority can bring it to 8 later. A new priority of 2 applies at once.
    set_priority(t, effective);
    t->tx_thread_preempt_threshold = effective;
    service_exit(lk);
    return TX_SUCCESS;
}

VOID tx_thread_relinquish(VOID) {
    if (context() != Context::Thread) return;
    Lock lk(k().m);
    TX_THREAD* self = tl_self;
    // Going to the back of the queue lets ready threads of the same priority run first. The state
    // stays TX_READY, so the thread can be picked again.
    ready_remove(self);
    ready_insert_tail(self);
    host(self)->yield_pending = true;
    reschedule(lk, self);
}

UINT tx_thread_resume(TX_THREAD* t) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    Lock lk(k().m);
    if (t->tx_thread_state == TX_SUSPENDED) {
        make_ready(t);
        service_exit(lk);
        return TX_SUCCESS;
    }
    // The thread is still waiting for something else. Just the suspension postponed by
    // tx_thread_suspend is cancelled, and the wait goes on.
    if (t->tx_thread_suspending) {
        t->tx_thread_suspending = 0;
        return TX_SUSPEND_LIFTED;
    }
    return TX_RESUME_ERROR;
}

UINT tx_thread_sleep(ULONG ticks) {
    if (context() != Context::Thread || tl_in_timer) return TX_CALLER_ERROR;
    if (ticks == 0) return TX_SUCCESS;
    Lock lk(k().m);
    // Running out of time is the normal end of a sleep, hence TX_SUCCESS as the time-out status;
    // tx_thread_wait_abort still makes it return TX_WAIT_ABORTED.
    UINT rc = suspend(lk, nullptr, TX_SLEEP, ticks, nullptr, TX_SUCCESS);
    return rc;
}

UINT tx_thread_stack_error_notify(VOID (*handler)(TX_THREAD*)) {
    Lock lk(k().m);
    k().stack_error_handler = handler;
    return TX_SUCCESS;
}

UINT tx_thread_suspend(TX_THREAD* t) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    Lock lk(k().m);
    UINT s = t->tx_thread_state;
    if (s == TX_COMPLETED || s == TX_TERMINATED) return TX_SUSPEND_ERROR;
    if (s == TX_SUSPENDED) return TX_SUCCESS;
    // A thread suspending itself has to give up the CPU, so it goes through suspend(), with no
    // list, time-out or cleanup.
    if (t == tl_self && context() == Context::Thread) {
        suspend(lk, nullptr, TX_SUSPENDED, TX_WAIT_FOREVER, nullptr, TX_SUCCESS);
        return TX_SUCCESS;
    }
    if (s == TX_READY) {
        ready_remove(t);
        t->tx_thread_state = TX_SUSPENDED;
    } else {
        t->tx_thread_suspending = 1;  // takes effect when its wait ends
    }
    return TX_SUCCESS;
}

UINT tx_thread_terminate(TX_THREAD* t) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    VOID (*notify)(TX_THREAD*, UINT) = nullptr;
    {
        Lock lk(k().m);
        UINT s = t->tx_thread_state;
        if (s == TX_COMPLETED || s == TX_TERMINATED) return TX_SUCCESS;
        // Has to come before the state change, because end_wait() leaves the thread ready or
        // suspended. It also runs the mutex cleanup, so an owner loses the priority this thread
        // lent it.
        if (t->tx_thread_suspend_list) end_wait(t, TX_WAIT_ABORTED);
        ready_remove(t);
        t->tx_thread_state = TX_TERMINATED;
        t->tx_thread_timeout_tick = 0;
        t->tx_thread_suspending = 0;
        // Otherwise the waiters would stay behind an owner that no longer runs.
        mutex_release_all(t);
        notify = t->tx_thread_entry_exit_notify;
    }
    if (notify) notify(t, TX_THREAD_EXIT);
    Lock lk(k().m);
    service_exit(lk);   // a thread that terminated itself never comes back from here
    return TX_SUCCESS;
}

UINT tx_thread_time_slice_change(TX_THREAD* t, ULONG new_time_slice, ULONG* old_time_slice) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    if (!old_time_slice) return TX_PTR_ERROR;
    Lock lk(k().m);
    *old_time_slice = t->tx_thread_new_time_slice;
    // Setting both fields makes the new slice apply now instead of at the next make_ready.
    t->tx_thread_new_time_slice = new_time_slice;
    t->tx_thread_time_slice = new_time_slice;
    return TX_SUCCESS;
}

UINT tx_thread_wait_abort(TX_THREAD* t) {
    if (!t || t->tx_thread_id != kThreadId) return TX_THREAD_ERROR;
    Lock lk(k().m);
    if (!is_waiting_state(t->tx_thread_state)) return TX_WAIT_ABORT_ERROR;
    // Dropped first, or resume() would leave the thread suspended instead of ready.
    t->tx_thread_suspending = 0;
    end_wait(t, TX_WAIT_ABORTED);
    service_exit(lk);
    return TX_SUCCESS;
}
