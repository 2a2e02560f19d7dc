// Application timers. The tick marks expired timers; the kernel's timer thread (priority 0)
// runs their expiry functions, in timer context.

#include <algorithm>

#include "core.h"

// Keeps created timers in a circular list and turns clock ticks into calls of their functions.
// Creating, activating or changing a timer sets an absolute expiry tick; timers_tick then raises
// the pending count of each timer that is due and resumes the timer thread, which takes one
// pending expiry at a time and calls the function with the kernel lock released. The list, the
// timer fields and timers_from are shared under that lock. timers_from is a lower bound on the
// earliest active expiry, so ticks before it skip the list.
TX_TIMER* _tx_timer_created_ptr = nullptr;
ULONG _tx_timer_created_count = 0;

using namespace sim::kernel;

namespace {

constexpr ULONG kTimerId = 0x54494D45;  // "TIME"
constexpr ULONG kTimerThreadStack = 4096;
alignas(16) unsigned char timer_thread_stack[kTimerThreadStack];

// An active timer's expiry: the tick's plan and scan learn of it (the tick source need not wake
// for it when the waiting timer thread wakes by then itself). The lock is held.
void expiry_set(TX_TIMER* t, uint64_t tick) {
    t->tx_timer_expiry_tick = tick;
    k().timers_from = std::min(k().timers_from, tick);
    if (!timer_thread_wakes_by(tick)) tick_due_at(tick);
}

TX_TIMER* next_pending() {
    TX_TIMER* t = _tx_timer_created_ptr;
    if (!t) return nullptr;
    do {
        if (t->tx_timer_pending) return t;
        t = t->tx_timer_created_next;
    } while (t != _tx_timer_created_ptr);
    return nullptr;
}

void timer_thread_entry(ULONG) {
    Kernel& kk = k();
    for (;;) {
        Lock lk(kk.m);
        ticks_count_due();   // the expiries due by now are marked before the thread waits
        TX_TIMER* t = next_pending();
        if (!t) {
            // The thread waits until the earliest expiry itself, so an idle CPU's tick source
            // sleeps through it; an expiry set earlier meanwhile wakes the source, whose tick
            // ends this wait.
            const uint64_t next = timers_next_expiry();
            const uint64_t now = tick_current();
            // Ticks left, held between 1 and TX_WAIT_FOREVER - 1: with next 105 and now 100 the
            // thread waits 5, an expiry already past gives 1 rather than a wrapped difference, and
            // a very distant one cannot turn into an endless wait.
            const ULONG wait = next == UINT64_MAX ? TX_WAIT_FOREVER
                                                  : ULONG(std::clamp<uint64_t>(next - std::min(next, now), 1,
                                                                               TX_WAIT_FOREVER - 1));
            // timers_tick and timer_thread_wakes_by go by this flag, so it is up only around the
            // wait. How the wait ended does not matter, as the loop counts the ticks and searches
            // again.
            kk.timer_thread_waiting = true;
            suspend(lk, nullptr, TX_SUSPENDED, wait, nullptr, TX_SUCCESS);
            kk.timer_thread_waiting = false;
            continue;
        }
        t->tx_timer_pending--;
        // Function and input are copied under the lock because the timer may be deleted or created
        // anew once it is released. The release lets the function call the tx_timer functions,
        // which take the same lock.
        auto fn = t->tx_timer_expiration_function;
        ULONG input = t->tx_timer_expiration_input;
        lk.unlock();
        tl_in_timer = true;
        if (fn) fn(input);
        tl_in_timer = false;
    }
}

}  // namespace

namespace sim::kernel {

void timer_thread_create() {
    tx_thread_create(&k().timer_thread, "System Timer Thread", timer_thread_entry, 0, timer_thread_stack,
                     kTimerThreadStack, 0, 0, TX_NO_TIME_SLICE, TX_AUTO_START);
}

void timers_tick(uint64_t now) {
    Kernel& kk = k();
    TX_TIMER* t = _tx_timer_created_ptr;
    bool any = false;
    if (t && now >= kk.timers_from) {
        uint64_t from = UINT64_MAX;
        do {
            if (t->tx_timer_active && t->tx_timer_expiry_tick <= now) {
                t->tx_timer_pending++;
                any = true;
                if (ULONG period = t->tx_timer_reschedule_ticks) {
                    // Keep the phase; expiries missed by a late tick are not made up.
                    uint64_t late = now - t->tx_timer_expiry_tick;
                    // Period 10, expiry 100, now 125: late is 25, 25 / 10 + 1 is 3, and the next
                    // expiry is 130. An expiry met on time has late 0 and moves by one period.
                    t->tx_timer_expiry_tick += (late / period + 1) * period;
                } else {
                    t->tx_timer_active = 0;
                }
            }
            if (t->tx_timer_active) from = std::min<uint64_t>(from, t->tx_timer_expiry_tick);
            t = t->tx_timer_created_next;
        } while (t != _tx_timer_created_ptr);
        // Exact again after the full scan; UINT64_MAX with no active timer, which stops the scans
        // until expiry_set lowers it.
        kk.timers_from = from;
    }
    if (any && kk.timer_thread_waiting && kk.timer_thread.tx_thread_state == TX_SUSPENDED) {
        kk.timer_thread_waiting = false;
        resume(&kk.timer_thread, TX_SUCCESS);   // also ends its own time-out
    }
}

bool timer_thread_wakes_by(uint64_t tick) {
    const Kernel& kk = k();
    const TX_THREAD& t = kk.timer_thread;
    return kk.timer_thread_waiting && t.tx_thread_state == TX_SUSPENDED && t.tx_thread_timeout_tick &&
           t.tx_thread_timeout_tick <= tick;
}

uint64_t timers_next_expiry() {
    uint64_t next = UINT64_MAX;
    if (TX_TIMER* t = _tx_timer_created_ptr) {
        do {
            if (t->tx_timer_active && t->tx_timer_expiry_tick < next) next = t->tx_timer_expiry_tick;
            t = t->tx_timer_created_next;
        } while (t != _tx_timer_created_ptr);
    }
    k().timers_from = next;
    return next;
}

}  // namespace sim::kernel

UINT tx_timer_create(TX_TIMER* t, const CHAR* name, VOID (*fn)(ULONG), ULONG input, ULONG initial_ticks,
                     ULONG reschedule_ticks, UINT auto_activate) {
    if (!t || t->tx_timer_id == kTimerId) return TX_TIMER_ERROR;
    if (initial_ticks == 0 || initial_ticks == TX_WAIT_FOREVER) return TX_TICK_ERROR;
    if (auto_activate > TX_AUTO_ACTIVATE) return TX_ACTIVATE_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    const uint64_t now = tick_now(lk);
    *t = TX_TIMER{};
    t->tx_timer_id = kTimerId;
    t->tx_timer_name = const_cast<CHAR*>(name);
    t->tx_timer_expiration_function = fn;
    t->tx_timer_expiration_input = input;
    // Kept for a timer created inactive: with 50 here, activation at tick 200 sets its expiry to
    // 250.
    t->tx_timer_remaining_ticks = initial_ticks;
    t->tx_timer_reschedule_ticks = reschedule_ticks;
    created_link(_tx_timer_created_ptr, _tx_timer_created_count, t, &TX_TIMER::tx_timer_created_next,
                 &TX_TIMER::tx_timer_created_previous);
    if (auto_activate) {
        t->tx_timer_active = 1;
        expiry_set(t, now + initial_ticks);
    }
    return TX_SUCCESS;
}

UINT tx_timer_delete(TX_TIMER* t) {
    if (!t || t->tx_timer_id != kTimerId) return TX_TIMER_ERROR;
    if (context() == Context::Interrupt) return TX_CALLER_ERROR;
    Lock lk(k().m);
    created_unlink(_tx_timer_created_ptr, _tx_timer_created_count, t, &TX_TIMER::tx_timer_created_next,
                   &TX_TIMER::tx_timer_created_previous);
    // Later calls on this block now fail, and it may be created again. Clearing the pending count
    // drops expiries not yet started; a function already taken by the timer thread still runs.
    t->tx_timer_id = 0;
    t->tx_timer_active = 0;
    t->tx_timer_pending = 0;
    return TX_SUCCESS;
}

UINT tx_timer_activate(TX_TIMER* t) {
    if (!t || t->tx_timer_id != kTimerId) return TX_TIMER_ERROR;
    Lock lk(k().m);
    const uint64_t now = tick_now(lk);
    if (t->tx_timer_active) return TX_ACTIVATE_ERROR;
    if (t->tx_timer_remaining_ticks == 0) return TX_ACTIVATE_ERROR;
    t->tx_timer_active = 1;
    expiry_set(t, now + t->tx_timer_remaining_ticks);
    return TX_SUCCESS;
}

UINT tx_timer_deactivate(TX_TIMER* t) {
    if (!t || t->tx_timer_id != kTimerId) return TX_TIMER_ERROR;
    Lock lk(k().m);
    if (t->tx_timer_active) {
        uint64_t now = tick_current();
        // Stores the rest for the next activation: expiry 130 at tick 100 leaves 30. The floor is
        // 1 because tx_timer_activate refuses 0.
        t->tx_timer_remaining_ticks = t->tx_timer_expiry_tick > now ? ULONG(t->tx_timer_expiry_tick - now) : 1;
        t->tx_timer_active = 0;
    }
    // Also for a timer that is no longer active: a one-shot that expired but has not run yet is
    // cancelled.
    t->tx_timer_pending = 0;
    return TX_SUCCESS;
}

UINT tx_timer_change(TX_TIMER* t, ULONG initial_ticks, ULONG reschedule_ticks) {
    if (!t || t->tx_timer_id != kTimerId) return TX_TIMER_ERROR;
    if (initial_ticks == 0 || initial_ticks == TX_WAIT_FOREVER) return TX_TICK_ERROR;
    Lock lk(k().m);
    const uint64_t now = tick_now(lk);
    t->tx_timer_remaining_ticks = initial_ticks;
    t->tx_timer_reschedule_ticks = reschedule_ticks;
    // An active timer starts over from now; an inactive one only keeps the new values for its next
    // activation.
    if (t->tx_timer_active) expiry_set(t, now + initial_ticks);
    return TX_SUCCESS;
}

UINT tx_timer_info_get(TX_TIMER* t, CHAR** name, UINT* active, ULONG* remaining_ticks, ULONG* reschedule_ticks,
                       TX_TIMER** next_timer) {
    if (!t || t->tx_timer_id != kTimerId) return TX_TIMER_ERROR;
    Lock lk(k().m);
    if (name) *name = t->tx_timer_name;
    if (active) *active = t->tx_timer_active;
    // An active timer already due reports 0 here, while an inactive one reports what its next
    // activation will use.
    if (remaining_ticks) {
        uint64_t now = tick_current();
        *remaining_ticks = t->tx_timer_active
                               ? (t->tx_timer_expiry_tick > now ? ULONG(t->tx_timer_expiry_tick - now) : 0)
                               : t->tx_timer_remaining_ticks;
    }
    if (reschedule_ticks) *reschedule_ticks = t->tx_timer_reschedule_ticks;
    if (next_timer) *next_timer = t->tx_timer_created_next;
    return TX_SUCCESS;
}
