// Internals shared by the kernel's source files. Not for use outside sim/kernel.
//
// How the one CPU works
// ---------------------
// Every kernel thread is a host thread, but it runs firmware code only while it holds the CPU:
// `k().running` names the thread that does. All kernel state is guarded by `k().m`; a thread that
// gives the CPU up hands it to the next one (`handoff`) and waits, off the lock, until `running`
// names it again (`cpu_await`): it first watches `running` for a short while, so a CPU handed
// back soon (an interrupt's answer, a reply) costs no host wake, then sleeps on a futex word of
// its own that the hand-over (`cpu_wake`) bumps once the lock is released. The CPU changes hands only inside kernel calls, at register
// accesses (sim_cpu.h preempt_point) and when interrupts are re-enabled, so tables that the
// firmware keeps without locks stay as safe as on the chip.
//
// Interrupts: device models raise sources (sim_cpu.h). While a thread holds the CPU, the handler
// runs on that thread's host thread at its next preemption point, with `in_isr` set; when the
// CPU is idle it runs on the host thread that raised it. Handlers never nest and never block.
//
// Who may call what: the services check the caller's context (a thread, an interrupt handler,
// the start-up hook, or an outside host thread such as a model) and refuse waits where the
// kernel would: only a thread may block, and never inside a timer expiry function.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "sim_clock.h"
#include "sim_cpu.h"
#include "tx_api.h"

namespace sim::kernel {

// Host-side state of one kernel thread.
struct Host {
    std::condition_variable cv;     // parks a thread that never runs again
    std::atomic<uint32_t> wake_word{0};   // bumped at each hand-over to the thread (futex word)
    std::atomic<bool> sleeping{false};    // asleep on wake_word: a hand-over must wake it
    bool waits_short = true;        // its last wait for the CPU ended within the long watch
    pthread_t pthread{};
    void* stack = nullptr;
    size_t stack_size = 0;
    bool host_started = false;
    bool host_finished = false;
    UINT posture = TX_INT_ENABLE;   // interrupt posture, part of the thread's context
    bool yield_pending = false;     // time slice used up: rotate among equal priorities
    bool off_cpu = false;           // inside host code (OffCpu)
    // Where the thread stood when it last gave the CPU up (its host stack, the kernel's code):
    // a fatal report taken on an idle CPU shows them.
    std::atomic<uintptr_t> left_sp{0}, left_pc{0};
    bool exiting = false;           // running its exit notification: no preemption
    ULONG64 slice_start_ns = 0;
    UINT timeout_status = TX_SUCCESS;          // what a time-out hands the waiter
    void (*wait_cleanup)(TX_THREAD*) = nullptr;  // object bookkeeping when a wait ends early
    // Stack watch (stack.cpp): the area below the thread's first frame is painted as it starts;
    // use is measured from where the thread's own frames begin against the declared size.
    unsigned char* stack_base = nullptr;       // the thread's first frame, set when it starts
    size_t stack_painted = 0;                  // bytes from the host stack's top to the paint's bottom
    const uint64_t* stack_guard = nullptr;     // words just past the declared size, or null
    bool stack_reported = false;               // its overflow has been found (and reported where reported)
    bool stack_error_pending = false;          // ... but the firmware's handler not yet told
};

enum class Context { Thread, Interrupt, Init, Outside };

struct Kernel {
    std::mutex m;
    // Holds the CPU; null when idle. Written under `m`; atomic because a host thread asks
    // whether it is the one (context()) without taking the lock, and threads waiting for the CPU
    // watch it. On a cache line of its own, so their watching never slows a write elsewhere.
    alignas(64) std::atomic<TX_THREAD*> running{nullptr};
    TX_THREAD* wake_due = nullptr;  // named by a hand-over: woken as the lock is released
    std::atomic<TX_THREAD*> last_thread{nullptr};   // the thread that held the CPU last
    bool started = false;           // scheduler running (start-up hook done)
    bool in_isr = false;            // an interrupt handler runs somewhere
    std::array<TX_THREAD*, TX_MAX_PRIORITIES> ready_head{};
    std::array<TX_THREAD*, TX_MAX_PRIORITIES> ready_tail{};
    uint64_t ready_map = 0;         // bit p set when priority p has a ready thread
    // Threads preempted while their preemption threshold was in force, most recent last: they
    // resume before ready threads that their threshold keeps out.
    std::vector<TX_THREAD*> preempted;
    uint32_t irq_pending = 0;
    std::array<cpu::IrqEntry, cpu::kIrqSourceCount> irq_entry{};
    alignas(64) std::atomic<bool> attention{false};  // something happened off the CPU: reschedule
    alignas(64) ULONG time = 0;     // tx_time_get
    uint64_t ticks_done = 0;        // ticks processed since start
    // No thread's time-out ends before tick `timeouts_from`, and no timer expires before
    // `timers_from`: the tick's scans of all threads and timers are skipped until then. Both are
    // lower bounds (a wait that ends early leaves them low), made exact by each scan.
    uint64_t timeouts_from = 0;
    uint64_t timers_from = 0;
    // Ticks a device model's pending work held back are still to be counted: a busy CPU counts
    // them at twice the tick rate, an idle one at once.
    bool ticks_lagging = false;
    // The tick the clock was at when the ticks were last counted (ticks_done, or ahead of it
    // while held-back ticks are still to be counted). Time-outs and timers count from it, so a
    // count that trails the clock never ends a wait or fires a timer before its ticks have passed
    // on the clock.
    uint64_t ticks_clock = 0;
    // The tick grid: tick n falls due when a count of `tick_hz` on the unit's time reaches
    // tick_base + n × tick_period (the stand-in counts microseconds; timer 0's model gives its
    // own counter).
    uint64_t tick_hz = 1'000'000;
    uint64_t tick_base = 0;
    uint64_t tick_period = 0;
    bool internal_tick = true;
    // The tick source (the stand-in tick, then timer 0's model). While the CPU is idle it may
    // sleep until tick `tick_sleep_until` (0: it raises every tick); it is woken when the CPU
    // gets busy or an earlier tick gets work.
    sim::clock::Sleeper* tick_source = nullptr;
    uint64_t tick_sleep_until = 0;
    // A busy CPU needs every tick, but a short burst of work should not cost the sleeping tick
    // source a wake: while it sleeps on towards the next tick with work, the thread on the CPU
    // wakes it at its first preemption point past this clock time (the next tick; 0: no watch).
    // An interrupt is only ever taken at a preemption point, so no tick comes later for it.
    alignas(64) std::atomic<uint64_t> tick_watch_ns{0};
    ULONG64 isr_ns = 0;
    uint64_t isr_since_ns = 0;      // while in_isr: when the handlers began, and how many have run
    unsigned isr_handlers = 0;
    ULONG64 idle_ns = 0;
    ULONG64 idle_since_ns = 0;
    void (*stack_error_handler)(TX_THREAD*) = nullptr;
    // Threads whose overflow the handler has not been told of yet (flagged in their Host: a
    // fault's snapshot may find one inside a signal handler, where nothing may allocate).
    unsigned stack_errors_pending = 0;
    bool stack_errors_delivering = false;
    // Timer thread.
    TX_THREAD timer_thread{};
    bool timer_thread_waiting = false;
};

Kernel& k();

// The kernel lock for a report that must come even when the lock is held for good (a fault
// inside the kernel's critical section): taken if it frees within 100 ms, else not held.
std::unique_lock<std::mutex> lock_for_report();

// The kernel lock, held as a unique_lock is. A hand-over made under it (cpu_wake) wakes the
// thread that runs next only as the lock is released, so that thread finds the lock free
// instead of sleeping on it again: a hand-over costs the one wake.
class Lock {
public:
    explicit Lock(std::mutex& m) : lk_(m) {}
    ~Lock() {
        if (lk_.owns_lock()) unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() { lk_.lock(); }
    bool try_lock() { return lk_.try_lock(); }
    void unlock();
    // Parks the calling host thread for good (its thread never runs again), the lock released.
    [[noreturn]] void park(std::condition_variable& cv);

private:
    std::unique_lock<std::mutex> lk_;
};

thread_local inline TX_THREAD* tl_self = nullptr;   // the kernel thread this host thread is
thread_local inline bool tl_in_isr = false;
thread_local inline bool tl_init = false;
thread_local inline bool tl_in_timer = false;
// The host record this host thread was started for. A control block deleted and created again
// gets a new record: a host thread whose record it no longer is belongs to the old thread.
thread_local inline Host* tl_host = nullptr;

Context context();

// Faults of kernel threads reach the firmware's trap entries (exception_stubs.cpp).
void exception_stubs_install();
Host* host(TX_THREAD* t);

// Ready lists.
void ready_insert_tail(TX_THREAD* t);
void ready_insert_head(TX_THREAD* t);
void ready_remove(TX_THREAD* t);
TX_THREAD* highest_ready();
// The thread to run when the CPU changes hands: the most urgent ready thread, unless a thread
// preempted under its preemption threshold keeps it out.
TX_THREAD* next_to_run();

// Waits until `running` names `self` (the lock released meanwhile); returns holding the lock.
void cpu_await(Lock& lk, TX_THREAD* self);
// Tells `t`, which `running` now names, that it holds the CPU, as the caller releases the lock
// (null: no thread to tell, the CPU is idle). Caller holds the lock.
void cpu_wake(TX_THREAD* t);

// Suspends the calling thread (which holds the CPU) on `list` until resumed, a time-out or an
// abort; returns the status its waker left. `state` is the TX_* waiting state.
// `timeout_status` is returned when the wait times out; `cleanup` (may be null) runs when the
// wait ends by time-out or abort.
UINT suspend(Lock& lk, TX_WAIT_LIST* list, UINT state, ULONG wait_option, void* info,
             UINT timeout_status, void (*cleanup)(TX_THREAD*) = nullptr);
// Takes a waiting thread off its list and makes it ready with `status`.
void resume(TX_THREAD* t, UINT status);
// Ends a wait early (time-out or abort): object clean-up, then resume.
void end_wait(TX_THREAD* t, UINT status);
// Caller checks shared by the services.
bool caller_may_wait(ULONG wait_option);
// Makes a ready (or suspended-by-request) thread ready again; handles delayed suspension.
void make_ready(TX_THREAD* t);
void waitlist_append(TX_WAIT_LIST* list, TX_THREAD* t);
void waitlist_remove(TX_WAIT_LIST* list, TX_THREAD* t);
void waitlist_prioritize(TX_WAIT_LIST* list);
void resume_all(TX_WAIT_LIST* list, UINT status);

// The preemption point at the end of every service: takes interrupts and switches threads as
// the priorities say. Only acts in thread context.
void service_exit(Lock& lk);
// Runs the scheduler for the calling thread until it may go on.
void reschedule(Lock& lk, TX_THREAD* self);
// Lets the idle CPU serve interrupts and start the best ready thread (any host thread).
void dispatch_idle(Lock& lk);
// After a change made outside a thread (interrupt, outside host thread): let the CPU notice.
void notify_change(Lock& lk);

// The calling thread has ended: give the CPU away without waiting for it back.
void reschedule_exit(Lock& lk, TX_THREAD* self);
void thread_set_priority(TX_THREAD* t, UINT priority);
// Releases every mutex a terminated thread owns.
void mutex_release_all(TX_THREAD* t);

void timer_thread_create();
void timers_tick(uint64_t now_tick);
// The earliest expiry tick of an active timer (UINT64_MAX: none).
uint64_t timers_next_expiry();
// The waiting timer thread's own time-out ends by `tick` (caller holds the lock).
bool timer_thread_wakes_by(uint64_t tick);
// A caller off an idle CPU is about to use the tick count: the ticks an idle tick source let pass
// are counted first (and the CPU serves what they woke).
void idle_catch_up(Lock& lk);
// A time-out or timer expiry now falls at `tick`: wakes a tick source that sleeps past it.
void tick_due_at(uint64_t tick);
// On the CPU (caller holds the lock): wakes the tick source once the watched tick has come.
void tick_watch_check();
// Counts the ticks due by now (caller holds the lock); a time-out starts from the current tick.
void ticks_count_due();
// The tick a time-out or a timer started now counts from (caller holds the lock).
uint64_t tick_current();
// The tick the clock is at, for whoever reads the count now (a timer started, tx_time_get): the
// ticks due by now are counted first, since a busy CPU or a late tick source may have left them
// uncounted, and a thread they woke gets the CPU at the caller's next preemption point. The lock
// is held.
uint64_t tick_now(Lock& lk);

// Created-list helpers.
template <class T>
void created_link(T*& head, ULONG& count, T* obj, T* T::*next, T* T::*prev) {
    if (!head) {
        head = obj;
        obj->*next = obj;
        obj->*prev = obj;
    } else {
        T* last = head->*prev;
        last->*next = obj;
        obj->*prev = last;
        obj->*next = head;
        head->*prev = obj;
    }
    ++count;
}

template <class T>
void created_unlink(T*& head, ULONG& count, T* obj, T* T::*next, T* T::*prev) {
    if (obj->*next == obj) {
        head = nullptr;
    } else {
        (obj->*prev)->*next = obj->*next;
        (obj->*next)->*prev = obj->*prev;
        if (head == obj) head = obj->*next;
    }
    obj->*next = obj->*prev = nullptr;
    --count;
}

// Stack watch (stack.cpp). Painting happens as the thread starts, on its own host thread; the checks run
// under the lock. `stack_check` looks only at the guard words and may be called on the
// thread's own host thread alone; `stack_analyze` scans the painted area (any host thread) and
// sets tx_thread_stack_highest_ptr. Both flag an overflow once; `stack_errors_deliver` tells
// the firmware's handler of the flagged threads from a calling thread that may run it.
void stack_paint(Host* h, ULONG declared);
// The thread's first frame is at `base`: paints the area below it that its frames will use
// (on its own host thread, before the lock is taken); the painted area's bottom.
unsigned char* stack_paint_below(Host* h, ULONG declared, unsigned char* base);
void stack_started(TX_THREAD* t, unsigned char* base, unsigned char* painted_bottom);
void stack_check(TX_THREAD* t);
size_t stack_analyze(TX_THREAD* t);
void stack_errors_deliver(Lock& lk);
void stack_forget(TX_THREAD* t);

// Low memory (below 4 GiB) for host stacks and the bus arena.
void* lowmem_alloc(size_t size, size_t align);

}  // namespace sim::kernel
