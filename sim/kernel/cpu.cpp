// The CPU: who holds it, the ready lists, interrupts, the tick and the kernel's entry.
// See core.h for the rules.

#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>
#include <thread>

#include "core.h"
#include "sim_thread_name.h"

namespace sim::kernel {

namespace {

// The kernel outlives every thread, including those still blocked when the process exits, so
// it is never destroyed.
alignas(Kernel) unsigned char kernel_storage[sizeof(Kernel)];
Kernel* kernel_ptr = new (kernel_storage) Kernel();

// A forked process (a death test's child) keeps only the forking thread: the kernel lock is
// taken around the fork, so the child never inherits it held by a thread it does not have (the
// tick source takes it at every tick).
[[maybe_unused]] const int fork_guard =
    pthread_atfork([] { k().m.lock(); }, [] { k().m.unlock(); }, [] { k().m.unlock(); });

[[noreturn]] void kernel_fatal(const char* what) {
    std::fprintf(stderr, "sim: kernel: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

using sim::clock::now_ns;

Kernel& k() { return *kernel_ptr; }

Host* host(TX_THREAD* t) { return static_cast<Host*>(t->tx_thread_host); }

Context context() {
    if (tl_in_isr) return Context::Interrupt;
    if (tl_init) return Context::Init;
    if (tl_self && k().running == tl_self && !host(tl_self)->off_cpu) return Context::Thread;
    return Context::Outside;
}

// ---------------------------------------------------------------------------------------------
// Ready lists: one FIFO per priority; the running thread stays at the head of its own.

void ready_insert_tail(TX_THREAD* t) {
    Kernel& kk = k();
    UINT p = t->tx_thread_priority;
    t->tx_thread_ready_next = nullptr;
    t->tx_thread_ready_previous = kk.ready_tail[p];
    if (kk.ready_tail[p])
        kk.ready_tail[p]->tx_thread_ready_next = t;
    else
        kk.ready_head[p] = t;
    kk.ready_tail[p] = t;
    kk.ready_map |= 1ull << p;
}

void ready_insert_head(TX_THREAD* t) {
    Kernel& kk = k();
    UINT p = t->tx_thread_priority;
    t->tx_thread_ready_previous = nullptr;
    t->tx_thread_ready_next = kk.ready_head[p];
    if (kk.ready_head[p])
        kk.ready_head[p]->tx_thread_ready_previous = t;
    else
        kk.ready_tail[p] = t;
    kk.ready_head[p] = t;
    kk.ready_map |= 1ull << p;
}

void ready_remove(TX_THREAD* t) {
    Kernel& kk = k();
    UINT p = t->tx_thread_priority;
    if (t->tx_thread_ready_previous)
        t->tx_thread_ready_previous->tx_thread_ready_next = t->tx_thread_ready_next;
    else if (kk.ready_head[p] == t)
        kk.ready_head[p] = t->tx_thread_ready_next;
    else
        return;  // not in the list
    if (t->tx_thread_ready_next)
        t->tx_thread_ready_next->tx_thread_ready_previous = t->tx_thread_ready_previous;
    else
        kk.ready_tail[p] = t->tx_thread_ready_previous;
    t->tx_thread_ready_next = t->tx_thread_ready_previous = nullptr;
    if (!kk.ready_head[p]) kk.ready_map &= ~(1ull << p);
}

TX_THREAD* highest_ready() {
    Kernel& kk = k();
    if (!kk.ready_map) return nullptr;
    return kk.ready_head[__builtin_ctzll(kk.ready_map)];
}

TX_THREAD* next_to_run() {
    Kernel& kk = k();
    TX_THREAD* best = highest_ready();
    auto& pre = kk.preempted;
    for (size_t i = pre.size(); i-- > 0;) {
        TX_THREAD* p = pre[i];
        if (p->tx_thread_state != TX_READY || host(p)->off_cpu ||
            p->tx_thread_preempt_threshold >= p->tx_thread_priority) {
            pre.erase(pre.begin() + long(i));
            continue;
        }
        if (!best || best->tx_thread_priority >= p->tx_thread_preempt_threshold) return p;
    }
    return best;
}

// ---------------------------------------------------------------------------------------------
// The tick. Tick n falls due at a fixed point of the clock (the tick grid: every 500 µs from the
// kernel's start, then on timer 0's wraps once its model drives the tick); whoever looks (the
// tick interrupt, the CPU leaving idle, a reader of the time off an idle CPU) first counts every
// tick due by then, so a late tick never lets time drift and an idle tick source may skip ticks
// that have no work.

namespace {

constexpr uint64_t kUsPerS = 1'000'000;
using u128 = unsigned __int128;

// Counts of the grid's clock at clock time `ns`, and the first clock time at a count: counts of
// the unit's time, as timer 0's model counts them.
uint64_t grid_counts(const Kernel& kk, uint64_t ns) { return sim::clock::unit_counts(ns, kk.tick_hz); }
uint64_t grid_time(const Kernel& kk, u128 counts) { return sim::clock::unit_count_time(counts, kk.tick_hz); }

uint64_t ticks_due(const Kernel& kk, uint64_t now) {
    const uint64_t c = grid_counts(kk, now);
    return c > kk.tick_base ? (c - kk.tick_base) / kk.tick_period : 0;
}

uint64_t tick_time(const Kernel& kk, uint64_t tick) {
    return grid_time(kk, u128(tick) * kk.tick_period + kk.tick_base);
}

// Counts the ticks due by now: the interrupted thread's time slice, time-outs and timers.
//
// A device model's pending work holds the count at the tick its due time falls in (time waits
// for the model). Once the work is done, the ticks it held back are not counted at one go while
// the CPU is busy: the handler of the model's interrupt may have made a thread ready that has
// not run yet (the one that takes the answer a waiter expects), and a burst of ticks would end
// the waiter's time-out first. So a busy CPU counts two ticks at each look until it has caught
// up (also when new work holds the count further on), and an idle CPU, where nothing is left to
// run, counts them all. Waits and timers started meanwhile count from the clock's tick
// (`ticks_clock`), not from the trailing count, so the catch-up never ends one early.
void ticks_catch_up(Kernel& kk) {
    if (!kk.started) return;
    const uint64_t now = now_ns();
    const uint64_t due = ticks_due(kk, now);
    const uint64_t held = ticks_due(kk, sim::clock::work_due(now));
    uint64_t target = std::min(due, held);
    if (kk.ticks_lagging && kk.running) target = std::min(target, kk.ticks_done + 2);
    target = std::max(target, kk.ticks_done);
    kk.ticks_lagging = target < due;
    kk.ticks_clock = due;
    if (target == kk.ticks_done) return;
    ULONG n = ULONG(target - kk.ticks_done);
    kk.ticks_done = target;
    kk.time += n;

    if (TX_THREAD* r = kk.running) {
        if (r->tx_thread_new_time_slice && r->tx_thread_preempt_threshold == r->tx_thread_priority) {
            if (r->tx_thread_time_slice > n) {
                r->tx_thread_time_slice -= n;
            } else {
                r->tx_thread_time_slice = r->tx_thread_new_time_slice;
                if (r->tx_thread_state == TX_READY && kk.ready_head[r->tx_thread_priority] == r &&
                    r->tx_thread_ready_next) {
                    ready_remove(r);
                    ready_insert_tail(r);
                    host(r)->yield_pending = true;
                }
            }
        }
    }

    if (TX_THREAD* t = _tx_thread_created_ptr; t && kk.ticks_done >= kk.timeouts_from) {
        uint64_t from = UINT64_MAX;
        do {
            TX_THREAD* next = t->tx_thread_created_next;
            if (t->tx_thread_timeout_tick && t->tx_thread_timeout_tick <= kk.ticks_done) {
                t->tx_thread_timeout_tick = 0;
                end_wait(t, host(t)->timeout_status);
            } else if (t->tx_thread_timeout_tick) {
                from = std::min<uint64_t>(from, t->tx_thread_timeout_tick);
            }
            t = next;
        } while (t != _tx_thread_created_ptr && _tx_thread_created_ptr);
        kk.timeouts_from = from;
    }
    timers_tick(kk.ticks_done);
}

}  // namespace

void ticks_count_due() { ticks_catch_up(k()); }

uint64_t tick_current() { return std::max(k().ticks_done, k().ticks_clock); }

uint64_t tick_now(Lock& lk) {
    idle_catch_up(lk);
    const uint64_t before = k().ticks_done;
    ticks_count_due();
    if (k().ticks_done != before) notify_change(lk);
    return tick_current();
}

namespace {
void tick_watch_start(Kernel& kk);
}  // namespace

void tick_due_at(uint64_t tick) {
    Kernel& kk = k();
    if (!kk.tick_sleep_until || tick >= kk.tick_sleep_until) return;
    if (kk.tick_source && tick > tick_current()) {
        // A wait or timer that ends before the source's plan (a thread just woken by the tick
        // sleeps again): the source's sleep ends then instead, without a wake now.
        kk.tick_sleep_until = tick;
        kk.tick_source->bring_forward(tick_time(kk, tick));
        if (kk.running) tick_watch_start(kk);
        return;
    }
    kk.tick_sleep_until = 0;
    kk.tick_watch_ns.store(0, std::memory_order_relaxed);
    if (kk.tick_source) kk.tick_source->wake();
}

namespace {

// The CPU is busy while the tick source sleeps until tick `tick_sleep_until`: watch for the next
// tick unless the source wakes for one first.
void tick_watch_start(Kernel& kk) {
    if (!kk.tick_sleep_until) return;
    const uint64_t next = tick_time(kk, ticks_due(kk, now_ns()) + 1);
    kk.tick_watch_ns.store(next < tick_time(kk, kk.tick_sleep_until) ? next : 0, std::memory_order_relaxed);
}

}  // namespace

void tick_watch_check() {
    Kernel& kk = k();
    const uint64_t at = kk.tick_watch_ns.load(std::memory_order_relaxed);
    if (!at || now_ns() < at) return;
    kk.tick_watch_ns.store(0, std::memory_order_relaxed);   // one wake per watch
    tick_due_at(0);
}

// ---------------------------------------------------------------------------------------------
// Handing the CPU over.

namespace {

// A thread that gave the CPU up sleeps on a futex word of its own until a hand-over names it:
// a hand-over costs the one wake of the thread that runs next. Only while the CPU is idle does
// the thread watch `running` for a while first, since then the next hand-over most likely
// comes from an interrupt's answer (a core's result, a reply to the request it just sent), which
// then reaches it without a host wake; once another thread holds the CPU it sleeps at once, so
// waiting threads never take host time from the one that runs. Only a thread whose last wait
// was that short watches long; the others watch for the first few microseconds only, so an idle
// unit's threads, which wait for ticks and timers, use next to no CPU.
constexpr uint64_t kCpuSpinNs = 500'000;
constexpr uint64_t kCpuSpinPoliteNs = 5'000;
constexpr uint64_t kCpuYieldAfterNs = 20'000;   // a long watch yields the host CPU from here on
// On a host with more threads to run than CPUs a watch only takes time from the threads with
// work, so there every thread watches only briefly: while the host's load passes the number
// of its CPUs, and for a while after a watch finds it lost the host CPU for a whole time slice
// between two looks.
constexpr uint64_t kHostBusyGapNs = 1'000'000;
constexpr uint64_t kHostBusyHoldNs = 50'000'000;
constexpr uint64_t kCpuSpinBusyNs = 5'000;
std::atomic<uint64_t> host_busy_until{0};
// The clock time by which a model expects to answer (sim::cpu::answer_expected_at; 0: none), and
// how long past it a watch still waits for the answer.
std::atomic<uint64_t> answer_expected_ns{0};
constexpr uint64_t kAnswerMarginNs = 40'000;

// The host's load, sampled on a host thread of its own, and only when asked: at most every
// 100 ms, and not at all while no thread watches (an idle unit). A wait runs on the waiting
// firmware thread's stack, whose budget is the chip's: the request is a futex wake, which takes
// no more of it than the wait's own futex call.
class HostLoad {
public:
    HostLoad() { std::thread([this] { run(); }).detach(); }

    bool loaded(uint64_t now) {
        const uint64_t sampled = sampled_ns_.load(std::memory_order_relaxed);
        if (now - sampled >= kSampleNs && !asked_.exchange(true, std::memory_order_acq_rel)) {
            request_.fetch_add(1, std::memory_order_release);
            futex_call(&request_, FUTEX_WAKE, 1);
        }
        return loaded_.load(std::memory_order_relaxed);
    }

private:
    static constexpr uint64_t kSampleNs = 100'000'000;

    static long futex_call(std::atomic<uint32_t>* word, int op, uint32_t value) {
        return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr,
                       nullptr, 0);
    }

    void run() {
        sim::host_thread_name("host load");
        const int cpus = get_nprocs();
        uint32_t seen = 0;
        for (;;) {
            struct sysinfo si {};
            loaded_.store(sysinfo(&si) == 0 && double(si.loads[0]) / double(1u << SI_LOAD_SHIFT) > double(cpus),
                          std::memory_order_relaxed);
            sampled_ns_.store(now_ns(), std::memory_order_relaxed);
            asked_.store(false, std::memory_order_release);
            while (request_.load(std::memory_order_acquire) == seen) futex_call(&request_, FUTEX_WAIT, seen);
            seen = request_.load(std::memory_order_acquire);
        }
    }

    std::atomic<bool> loaded_{false};
    std::atomic<uint64_t> sampled_ns_{0};
    std::atomic<bool> asked_{false};
    std::atomic<uint32_t> request_{0};
};

// Made before the kernel starts; its thread outlives every caller.
HostLoad* const the_host_load = new HostLoad();

HostLoad& host_load() { return *the_host_load; }

bool host_busy(uint64_t now) {
    return now < host_busy_until.load(std::memory_order_relaxed) || host_load().loaded(now);
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

bool holds_cpu(TX_THREAD* self) { return k().running.load(std::memory_order_acquire) == self; }

// Takes the kernel lock, trying for a while before sleeping on it: the thread that handed the CPU
// over releases it within a few instructions.
void lock_spinning(Lock& lk) {
    for (int i = 0; i < 2000; ++i) {
        if (lk.try_lock()) return;
        cpu_relax();
    }
    lk.lock();
}

// A wait (FUTEX_WAIT) ends after `timeout` at the latest when one is given.
long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout = nullptr) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

// A waiting thread times its own time-out: the clock time of its tick (or, while ticks a
// model's work holds are still to be counted, of the next tick), 0 for none. The lock is held.
uint64_t timeout_deadline(const Kernel& kk, const TX_THREAD* self) {
    const uint64_t tick = self->tx_thread_timeout_tick;
    if (!tick || !kk.started) return 0;
    return tick_time(kk, std::max<uint64_t>(tick, tick_current() + 1));
}

void handoff(Kernel& kk, TX_THREAD* next);

// A waiting thread's own time-out has come: on an idle CPU it counts the ticks itself, which ends
// its wait, and hands the CPU to the thread that runs next (a busy CPU counts them at its next
// look past the tick). Interrupt handlers are not run here, on a waiting thread's stack: on an
// idle CPU whoever raises one runs it.
void own_timeout_came(Lock& lk) {
    Kernel& kk = k();
    if (!kk.started || kk.running || kk.in_isr) return;
    if (kk.irq_pending) {
        dispatch_idle(lk);
        return;
    }
    ticks_catch_up(kk);
    if (TX_THREAD* best = next_to_run()) {
        handoff(kk, best);
        tick_watch_start(kk);
    }
}

// Watches `running` while the CPU stays idle, up to the thread's watch; true when it names `self`.
bool watch_idle_cpu(Host* h, TX_THREAD* self, uint64_t start) {
    Kernel& kk = k();
    if (kk.running.load(std::memory_order_acquire) != nullptr) return holds_cpu(self);
    // Only a long watch asks for the host's load: an idle unit's short ones never make it read.
    uint64_t spin = h->waits_short ? kCpuSpinNs : kCpuSpinPoliteNs;
    if (h->waits_short && host_busy(start)) {
        spin = kCpuSpinBusyNs;
        // A model's answer due soon comes back without a wake, busy host or not.
        if (const uint64_t due = answer_expected_ns.load(std::memory_order_relaxed); due > start)
            spin = std::min(due - start + kAnswerMarginNs, sim::cpu::kAnswerWatchMaxNs);
    }
    uint64_t last_look = start;
    for (unsigned n = 0;; ++n) {
        TX_THREAD* r = kk.running.load(std::memory_order_acquire);
        if (r == self) return true;
        if (r) return false;   // another thread holds the CPU: no more watching
        if (n % 64 != 63) {
            cpu_relax();
            continue;
        }
        const uint64_t now = now_ns();
        if (now - last_look > kHostBusyGapNs) {
            host_busy_until.store(now + kHostBusyHoldNs, std::memory_order_relaxed);
            return false;
        }
        last_look = now;
        if (now - start >= spin) return false;
        // Past the first 20 microseconds the watch yields at each look, so that on a busy
        // host the threads with work (a core's model among them) get the host CPU first; a
        // yield that gave the CPU away for long shows at the next look.
        if (now - start >= kCpuYieldAfterNs) sched_yield();
    }
}

}  // namespace

void cpu_wake(TX_THREAD* t) { k().wake_due = t; }

std::unique_lock<std::mutex> lock_for_report() {
    std::unique_lock<std::mutex> g(k().m, std::try_to_lock);
    for (int i = 0; i < 100 && !g.owns_lock(); ++i) {
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
        g.try_lock();
    }
    return g;
}

void Lock::unlock() {
    TX_THREAD* t = std::exchange(k().wake_due, nullptr);
    lk_.unlock();
    if (!t) return;
    // `running` named `t` under the lock, and only `t` itself can take the CPU from it, so its
    // record stays valid here.
    Host* h = host(t);
    h->wake_word.fetch_add(1, std::memory_order_seq_cst);
    if (h->sleeping.load(std::memory_order_seq_cst)) futex(&h->wake_word, FUTEX_WAKE, 1);
}

void Lock::park(std::condition_variable& cv) {
    unlock();   // the thread handed to (if any) is woken first
    lk_.lock();
    for (;;) cv.wait(lk_);
}

void cpu_await(Lock& lk, TX_THREAD* self) {
    Host* h = host(self);
    h->left_sp.store(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), std::memory_order_relaxed);
    h->left_pc.store(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), std::memory_order_relaxed);
    while (!holds_cpu(self)) {
        const uint64_t deadline = timeout_deadline(k(), self);
        lk.unlock();
        const uint64_t start = now_ns();
        bool timed_out = false;
        // A sleeping thread gets the CPU back at its time-out (or an abort), never from an
        // interrupt's answer: it does not watch.
        if (self->tx_thread_state == TX_SLEEP || !watch_idle_cpu(h, self, start)) {
            // Dekker's order: the hand-over stores `running` and then reads `sleeping`; this
            // stores `sleeping` and then reads `running`, so one of the two sees the other.
            h->sleeping.store(true, std::memory_order_seq_cst);
            uint32_t seen = h->wake_word.load(std::memory_order_seq_cst);
            while (k().running.load(std::memory_order_seq_cst) != self) {
                if (!deadline) {
                    futex(&h->wake_word, FUTEX_WAIT, seen);
                } else if (const uint64_t now = now_ns(); now < deadline) {
                    const timespec left{time_t((deadline - now) / 1000000000u), long((deadline - now) % 1000000000u)};
                    futex(&h->wake_word, FUTEX_WAIT, seen, &left);
                } else {
                    timed_out = true;
                    break;
                }
                seen = h->wake_word.load(std::memory_order_seq_cst);
            }
            h->sleeping.store(false, std::memory_order_relaxed);
        }
        h->waits_short = now_ns() - start < kCpuSpinNs;
        lock_spinning(lk);
        if (timed_out) own_timeout_came(lk);
    }
}

namespace {

void account_switch_out(Kernel& kk, uint64_t now) {
    if (TX_THREAD* r = kk.running) {
        Host* h = host(r);
        r->tx_thread_execution_time_total += now - h->slice_start_ns;
    } else if (kk.started && kk.idle_since_ns) {
        kk.idle_ns += now - kk.idle_since_ns;
    }
}

// How often the CPU went idle (sim::cpu::idle_mark).
std::atomic<uint64_t> idle_entries{0};

// Gives the CPU to `next` (null: idle). Caller holds the lock.
void handoff(Kernel& kk, TX_THREAD* next) {
    // The outgoing thread's stack check, on its own host thread (its stack holds still).
    if (TX_THREAD* r = kk.running; r && r == tl_self) stack_check(r);
    uint64_t now = now_ns();
    account_switch_out(kk, now);
    kk.running = next;
    if (next) {
        auto& pre = kk.preempted;
        for (auto it = pre.begin(); it != pre.end(); ++it)
            if (*it == next) {
                pre.erase(it);
                break;
            }
        Host* h = host(next);
        h->slice_start_ns = now;
        next->tx_thread_run_count++;
        kk.last_thread.store(next, std::memory_order_relaxed);
        cpu_wake(next);
    } else {
        kk.idle_since_ns = now;
        idle_entries.fetch_add(1, std::memory_order_relaxed);
        kk.wake_due = nullptr;   // a thread named earlier under this lock no longer runs
        kk.tick_watch_ns.store(0, std::memory_order_relaxed);   // the idle CPU's plan holds again
    }
}

// Blocks the host thread of `self` until it holds the CPU again. A thread terminated meanwhile
// never runs again: its host thread stays parked here for good.
void wait_for_cpu(Lock& lk, TX_THREAD* self) {
    Host* h = host(self);
    for (;;) {
        cpu_await(lk, self);
        // Its control block was deleted and made into another thread, which now holds the CPU.
        if (tl_host && host(self) != tl_host) lk.park(tl_host->cv);
        if (self->tx_thread_state != TX_TERMINATED) return;
        // Terminated while it waited: pass the CPU on and park.
        ready_remove(self);
        handoff(k(), nullptr);
        dispatch_idle(lk);
        lk.park(h->cv);
    }
}

bool irq_takeable(Kernel& kk, TX_THREAD* self) {
    return kk.irq_pending && !kk.in_isr && host(self)->posture == TX_INT_ENABLE;
}

// Runs pending interrupt handlers on the calling host thread, which holds the CPU.
void run_isrs(Lock& lk) {
    Kernel& kk = k();
    if (TX_THREAD* r = kk.running; r && r == tl_self) stack_check(r);   // the interrupted thread
    kk.in_isr = true;
    tl_in_isr = true;
    uint64_t start = now_ns();
    kk.isr_since_ns = start;
    kk.isr_handlers = 0;
    while (kk.irq_pending) {
        unsigned src = unsigned(__builtin_ctz(kk.irq_pending));
        cpu::IrqEntry entry = kk.irq_entry[src];
        if (!entry) {
            kk.irq_pending &= ~(1u << src);  // nothing bound: drop it
            continue;
        }
        ++kk.isr_handlers;
        lk.unlock();
        entry();
        lk.lock();
    }
    uint64_t spent = now_ns() - start;
    kk.isr_ns += spent;
    if (kk.running) host(kk.running)->slice_start_ns += spent;  // not the thread's time
    tl_in_isr = false;
    kk.in_isr = false;
}

}  // namespace

void reschedule(Lock& lk, TX_THREAD* self) {
    Kernel& kk = k();
    Host* h = host(self);
    for (;;) {
        if (irq_takeable(kk, self)) {
            run_isrs(lk);
            continue;
        }
        bool ready = self->tx_thread_state == TX_READY && !h->off_cpu;
        TX_THREAD* best = ready ? highest_ready() : next_to_run();
        bool must_switch;
        if (!ready) {
            must_switch = true;
        } else if (h->exiting || !best || best == self) {
            must_switch = false;
        } else if (best->tx_thread_priority < self->tx_thread_preempt_threshold) {
            must_switch = true;
        } else {
            must_switch = h->yield_pending && best->tx_thread_priority <= self->tx_thread_priority;
        }
        h->yield_pending = false;
        if (!must_switch) return;
        if (ready && self->tx_thread_preempt_threshold < self->tx_thread_priority)
            kk.preempted.push_back(self);
        handoff(kk, best);
        if (!best) dispatch_idle(lk);
        if (!ready && h->off_cpu) return;  // stepping off the CPU: do not wait for it
        wait_for_cpu(lk, self);
    }
}

void dispatch_idle(Lock& lk) {
    Kernel& kk = k();
    while (kk.started && !kk.running && !kk.in_isr) {
        ticks_catch_up(kk);   // the ticks an idle tick source let pass
        if (kk.irq_pending) {
            run_isrs(lk);
            continue;
        }
        TX_THREAD* best = next_to_run();
        if (best) {
            handoff(kk, best);
            tick_watch_start(kk);   // a busy CPU counts every tick
        }
        return;
    }
}

void idle_catch_up(Lock& lk) {
    Kernel& kk = k();
    if (kk.started && !kk.running && !kk.in_isr) dispatch_idle(lk);
}

void notify_change(Lock& lk) {
    Kernel& kk = k();
    if (!kk.started) return;
    if (!kk.running && !kk.in_isr)
        dispatch_idle(lk);
    else
        kk.attention.store(true, std::memory_order_release);
}

void service_exit(Lock& lk) {
    switch (context()) {
    case Context::Thread:
        tick_watch_check();
        reschedule(lk, tl_self);
        stack_errors_deliver(lk);
        break;
    case Context::Outside:
        notify_change(lk);
        break;
    case Context::Interrupt:
    case Context::Init:
        break;  // the interrupt's exit, or the scheduler's start, will switch
    }
}

// ---------------------------------------------------------------------------------------------
// Low memory for host stacks: the chip's devices see 32-bit addresses, including of buffers on
// a thread's stack.

// LeakSanitizer's interface, linked in a sanitizer build only.
extern "C" void __lsan_register_root_region(const void* begin, size_t size) __attribute__((weak));

void* lowmem_alloc(size_t size, size_t align) {
    static std::mutex mu;
    static unsigned char* base = nullptr;
    static size_t used = 0;
    // A fixed window of the 32-bit address space that no chip address uses, ending below
    // 0x7FFF8000, where AddressSanitizer's shadow begins (docs/ARCHITECTURE.md, the memory map).
    constexpr uintptr_t kBase = 0x60000000u;
    constexpr size_t kReserve = 0x1FFF0000u;
    std::lock_guard<std::mutex> g(mu);
    if (!base) {
        void* p = mmap(reinterpret_cast<void*>(kBase), kReserve, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED) kernel_fatal("cannot reserve low memory");
        base = static_cast<unsigned char*>(p);
    }
    size_t off = (used + align - 1) & ~(align - 1);
    if (off + size > kReserve) kernel_fatal("low memory exhausted");
    used = off + size;
    // Host pointers kept in low memory (in stacks, pools, the heap arena) keep their blocks alive.
    if (__lsan_register_root_region) __lsan_register_root_region(base + off, size);
    return base + off;
}

}  // namespace sim::kernel

// -------------------------------------------------------------------------------------------------
// The CPU as models see it.

namespace sim::cpu {

using namespace sim::kernel;

void irq_bind(unsigned source, IrqEntry entry) {
    if (source >= kIrqSourceCount) kernel_fatal("irq_bind: no such source");
    Lock lk(k().m);
    k().irq_entry[source] = entry;
}

void irq_raise(unsigned source) {
    if (source >= kIrqSourceCount) kernel_fatal("irq_raise: no such source");
    Lock lk(k().m);
    k().irq_pending |= 1u << source;
    if (tl_in_isr || tl_init) return;
    notify_change(lk);
}

void irq_lower(unsigned source) {
    if (source >= kIrqSourceCount) kernel_fatal("irq_lower: no such source");
    Lock lk(k().m);
    k().irq_pending &= ~(1u << source);
}

void preempt_point() {
    if (context() != Context::Thread) return;
    Kernel& kk = k();
    if (const uint64_t at = kk.tick_watch_ns.load(std::memory_order_relaxed); at && now_ns() >= at) {
        Lock lk(kk.m);
        tick_watch_check();
    }
    // Read before the exchange: a register access is the busiest path, and a plain load keeps
    // the flag's cache line shared.
    if (!kk.attention.load(std::memory_order_acquire) || !kk.attention.exchange(false, std::memory_order_acq_rel))
        return;
    Lock lk(kk.m);
    reschedule(lk, tl_self);
}

bool on_cpu() {
    Context c = context();
    return c == Context::Thread || c == Context::Interrupt || c == Context::Init;
}

bool in_interrupt() { return tl_in_isr; }

void tick_source_take_over(sim::clock::Sleeper& source, uint64_t hz, uint64_t period, uint64_t a_tick) {
    sim::clock::Sleeper* stand_in;
    {
        Lock lk(k().m);
        Kernel& kk = k();
        // The grid moves onto the source's ticks: the tick the count is at falls on the first of
        // them at or after its time now, so the count stands still for less than a tick once
        // and no wait ends early.
        if (hz && period) {
            const uint64_t n = std::max(kk.ticks_done, kk.ticks_clock);
            const uint64_t when = tick_time(kk, n);
            u128 at = sim::clock::unit_counts(when, hz);   // the source's first count at or after it
            if (sim::clock::unit_count_time(at, hz) < when) ++at;
            const u128 first = a_tick >= at ? a_tick - (a_tick - at) / period * period
                                            : a_tick + (at - a_tick + period - 1) / period * period;
            if (first >= u128(n) * period) {
                kk.tick_hz = hz;
                kk.tick_period = period;
                kk.tick_base = uint64_t(first - u128(n) * period);
            }
        }
        kk.internal_tick = false;
        stand_in = k().tick_source;
        k().tick_source = &source;
    }
    if (stand_in && stand_in != &source) stand_in->wake();   // its loop ends
}

uint64_t tick_idle_until() {
    Kernel& kk = k();
    Lock lk(kk.m);
    kk.tick_sleep_until = 0;
    kk.tick_watch_ns.store(0, std::memory_order_relaxed);
    if (!kk.started || kk.in_isr || kk.irq_pending) return 0;
    // Waiting threads time their own time-outs (cpu_await), the timer thread among them while it
    // waits for the earliest expiry: the source sleeps to the timers that fall before that.
    uint64_t next = timers_next_expiry();
    if (timer_thread_wakes_by(next)) next = UINT64_MAX;
    if (next <= kk.ticks_done + 1) return 0;
    kk.tick_sleep_until = next;
    if (kk.running) tick_watch_start(kk);   // the thread on the CPU wakes the source for its ticks
    return tick_time(kk, next);
}

uint64_t tick_next_due() {
    Lock lk(k().m);
    return tick_time(k(), tick_current() + 1);
}

uint64_t cpu_cycles(uint64_t ns) {
    return uint64_t(static_cast<unsigned __int128>(ns) * kCpuClockHz / 1000000000u);
}

void* low_memory_alloc(size_t size, size_t align) { return lowmem_alloc(size, align); }

bool host_overloaded() { return host_busy(now_ns()); }

void answer_expected_at(uint64_t at_ns) { answer_expected_ns.store(at_ns, std::memory_order_relaxed); }

uint64_t idle_mark() { return idle_entries.load(std::memory_order_relaxed); }

bool caught_up(uint64_t mark) {
    return idle_entries.load(std::memory_order_relaxed) != mark || !k().running.load(std::memory_order_acquire);
}

void kernel_state_line(char* out, size_t size) {
    Kernel& kk = k();
    const std::unique_lock<std::mutex> g = lock_for_report();
    size_t n = 0;
    const auto add = [&](const char* format, auto... args) {
        if (n < size) n += size_t(std::max(0, std::snprintf(out + n, size - n, format, args...)));
    };
    const auto name = [](const TX_THREAD* t) { return t && t->tx_thread_name ? t->tx_thread_name : "?"; };
    const uint64_t now = now_ns();
    const uint64_t clock_ticks = ticks_due(kk, now);
    if (!g.owns_lock()) add("%s", "(unlocked) ");
    if (const TX_THREAD* r = kk.running.load()) add("cpu: \"%s\"", name(r));
    else add("%s", "cpu: idle");
    if (kk.in_isr)
        add(", in an interrupt for %llu us (%u handlers)", (unsigned long long)((now - kk.isr_since_ns) / 1000),
            kk.isr_handlers);
    add(", irq pending %x, ticks %llu (clock's %llu)", unsigned(kk.irq_pending), (unsigned long long)kk.ticks_done,
        (unsigned long long)clock_ticks);
    if (const uint64_t due = sim::clock::work_due(now); due != sim::clock::kForever && due < now)
        add(", work overdue %llu us", (unsigned long long)((now - due) / 1000));
    add(", source sleeps to tick %llu, next timer %llu, timer thread %s; ready:",
        (unsigned long long)kk.tick_sleep_until, (unsigned long long)timers_next_expiry(),
        kk.timer_thread_waiting ? "waiting" : "busy");
    for (const TX_THREAD* head : kk.ready_head)
        for (const TX_THREAD* t = head; t; t = t->tx_thread_ready_next) add(" \"%s\"/%u", name(t), t->tx_thread_priority);
    add("%s", "; time-outs due:");
    if (const TX_THREAD* t = _tx_thread_created_ptr) {
        do {
            if (t->tx_thread_timeout_tick && t->tx_thread_timeout_tick <= clock_ticks)
                add(" \"%s\"@%llu", name(t), (unsigned long long)t->tx_thread_timeout_tick);
            t = t->tx_thread_created_next;
        } while (t != _tx_thread_created_ptr);
    }
}

OffCpu::OffCpu() : released_(false) {
    if (context() != Context::Thread) return;
    Lock lk(k().m);
    TX_THREAD* self = tl_self;
    Host* h = host(self);
    h->off_cpu = true;
    ready_remove(self);
    released_ = true;
    reschedule(lk, self);   // hands the CPU on; returns at once since we are off the CPU
}

OffCpu::~OffCpu() {
    if (!released_) return;
    Lock lk(k().m);
    TX_THREAD* self = tl_self;
    Host* h = host(self);
    if (tl_host && h != tl_host) lk.park(tl_host->cv);   // deleted, made anew
    h->off_cpu = false;
    if (self->tx_thread_state == TX_TERMINATED) {
        lk.park(h->cv);  // never runs again
    }
    if (self->tx_thread_state == TX_READY) ready_insert_tail(self);
    notify_change(lk);
    wait_for_cpu(lk, self);
    // Back on the CPU: serve what became due while we were away.
    reschedule(lk, self);
}

OnCpu::OnCpu() : acquired_(false) {
    if (!tl_self) return;
    if (tl_host && host(tl_self) != tl_host) {   // deleted and made anew: the old one never runs again
        Lock lk(k().m);
        lk.park(tl_host->cv);
    }
    if (!host(tl_self)->off_cpu) return;
    Lock lk(k().m);
    TX_THREAD* self = tl_self;
    Host* h = host(self);
    h->off_cpu = false;
    if (self->tx_thread_state == TX_TERMINATED) lk.park(h->cv);
    if (self->tx_thread_state == TX_READY) ready_insert_tail(self);
    acquired_ = true;
    notify_change(lk);
    wait_for_cpu(lk, self);
    reschedule(lk, self);
}

OnCpu::~OnCpu() {
    if (!acquired_) return;
    Lock lk(k().m);
    TX_THREAD* self = tl_self;
    host(self)->off_cpu = true;
    ready_remove(self);
    reschedule(lk, self);
}

}  // namespace sim::cpu

// -------------------------------------------------------------------------------------------------
// Interrupt posture, the tick and the kernel's entry.

using namespace sim::kernel;

UINT tx_interrupt_control(UINT new_posture) {
    Lock lk(k().m);
    UINT* posture = nullptr;
    static UINT outside_posture = TX_INT_ENABLE;
    if (tl_self && (context() == Context::Thread || tl_in_isr))
        posture = &host(tl_self)->posture;
    else
        posture = &outside_posture;
    UINT old = *posture;
    if (tl_in_isr) return old;  // handlers run with interrupts masked
    *posture = new_posture & TX_INT_DISABLE;
    if (old != TX_INT_ENABLE && *posture == TX_INT_ENABLE) service_exit(lk);
    return old;
}

namespace {

void internal_tick_entry() {
    sim::cpu::irq_lower(sim::cpu::kIrqSourceInternalTick);
    _tx_timer_interrupt();
}

}  // namespace

VOID _tx_timer_interrupt(VOID) {
    Lock lk(k().m);
    ticks_catch_up(k());
}

VOID tx_kernel_enter(VOID) {
    Kernel& kk = k();
    exception_stubs_install();
    // Until timer 0 drives it, the grid counts the unit's microseconds.
    kk.tick_hz = kUsPerS;
    kk.tick_base = grid_counts(kk, now_ns());
    kk.tick_period = TX_TICK_US;
    tl_init = true;
    timer_thread_create();
    void* first_unused = lowmem_alloc(1u << 20, 64);
    tx_application_define(first_unused);
    tl_init = false;
    static sim::clock::Sleeper stand_in;
    {
        Lock lk(kk.m);
        kk.tick_source = &stand_in;
        kk.started = true;
        kk.idle_since_ns = now_ns();
        dispatch_idle(lk);
    }
    sim::cpu::irq_bind(sim::cpu::kIrqSourceInternalTick, internal_tick_entry);

    // This host thread now drives the stand-in tick until a timer model takes over: every tick
    // while the CPU is busy, else the next tick that has work.
    uint64_t next = tick_time(kk, 1);
    for (;;) {
        stand_in.sleep_until(std::max(next, sim::cpu::tick_idle_until()));
        {
            Lock lk(kk.m);
            if (!kk.internal_tick) break;
        }
        uint64_t now = now_ns();
        if (now < next) continue;   // woken early: the plan changed
        sim::cpu::irq_raise(sim::cpu::kIrqSourceInternalTick);
        next = tick_time(kk, ticks_due(kk, now) + 1);
    }
    for (;;) pause();
}

ULONG tx_time_get(VOID) {
    Lock lk(k().m);
    // As on the chip, where a due tick's interrupt is taken before the call returns: a time
    // stamped now (a deadline) never starts from ticks the tick source has yet to count.
    tick_now(lk);
    return k().time;
}

VOID tx_time_set(ULONG new_time) {
    Lock lk(k().m);
    k().time = new_time;
}

ULONG64 tx_execution_isr_time_get(VOID) {
    Lock lk(k().m);
    return sim::cpu::cpu_cycles(k().isr_ns);
}

ULONG64 tx_execution_thread_time_get(TX_THREAD* t) {
    Lock lk(k().m);
    ULONG64 total = t->tx_thread_execution_time_total;
    if (k().running == t) total += now_ns() - host(t)->slice_start_ns;
    return sim::cpu::cpu_cycles(total);
}

VOID tx_execution_thread_time_reset(TX_THREAD* t) {
    Lock lk(k().m);
    t->tx_thread_execution_time_total = 0;
    if (k().running == t) host(t)->slice_start_ns = now_ns();
}

VOID tx_execution_isr_time_reset(VOID) {
    Lock lk(k().m);
    k().isr_ns = 0;
}

VOID tx_execution_idle_time_reset(VOID) {
    Lock lk(k().m);
    Kernel& kk = k();
    kk.idle_ns = 0;
    if (kk.started && !kk.running) kk.idle_since_ns = now_ns();
}

ULONG64 tx_execution_idle_time_get(VOID) {
    Lock lk(k().m);
    Kernel& kk = k();
    ULONG64 idle = kk.idle_ns;
    if (kk.started && !kk.running && kk.idle_since_ns) idle += now_ns() - kk.idle_since_ns;
    return sim::cpu::cpu_cycles(idle);
}
