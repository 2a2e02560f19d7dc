// The clock of the units on one machine. The kernel's tick and every device model read the time
// here and nowhere else: nanoseconds of the host's monotonic clock, which all units on one machine
// share, as GNSS-locked units share time, so the air carries frame times on it as they stand.
// Each unit reads its own time from it at its edge: where a count the firmware sees (a timer's
// counter, the TSF, the millisecond counter) is derived from a time, it is the count of the
// unit's time, the clock plus the unit's origin (origin_set). Host code only; firmware code
// never includes this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace sim::clock {

constexpr uint64_t kForever = UINT64_MAX;

// Nanoseconds on the clock.
uint64_t now_ns();

// Test setting: from now on the unit's time reads `origin_ns` and runs on with the clock from
// there, so a test can start a unit just before a point where a conversion of the time would
// overflow. Set it before the kernel and the models start (the launcher's --clock-origin).
// Without it the unit's time is the clock's.
void origin_set(uint64_t origin_ns);

// The count of a counter of `hz` on the unit's time at clock time `ns`. The unit's time is
// taken whole (in 128 bits: it runs on past 2^64 ns), so a count wraps only where the chip's
// counter does (modulo 2^64 here, which no counter of up to 120 MHz reaches). A time before the
// origin counts 0.
uint64_t unit_counts(uint64_t ns, uint64_t hz);
// The first clock time at which that count reaches `counts` (kForever past the clock's range,
// 0 before its start).
uint64_t unit_count_time(unsigned __int128 counts, uint64_t hz);

// A host thread's sleep on the clock that another thread can cut short. A wake given while no
// one sleeps is kept for the next sleep, so none is lost between a check and the sleep. The sleep
// is a timer's (a timerfd), so another thread can also move its end earlier without waking the
// sleeper now: one host wake where a wake and a second sleep would cost two.
class Sleeper {
public:
    Sleeper();
    ~Sleeper();
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    // Sleeps until the clock reads `until_ns` (kForever: until woken) or a wake comes. It may
    // return early; callers look at their state again.
    void sleep_until(uint64_t until_ns);
    // The same, and the sleep also ends when `fd` has input: one host thread waits for a time
    // and a socket with one wake.
    void sleep_until(uint64_t until_ns, int fd);
    // Never blocks on anything but the sleeper's own lock: callable with any other lock held.
    void wake();
    // The sleep (or the next one, when no one sleeps) ends by `until_ns` at the latest. The same
    // locking as wake().
    void bring_forward(uint64_t until_ns);

private:
    void arm(uint64_t until_ns);

    std::mutex mu_;
    int fd_ = -1;
    bool woken_ = false;
    bool sleeping_ = false;
    uint64_t planned_ = kForever;   // the end of the sleep under way
    uint64_t early_ = kForever;     // an end asked for while no one slept
};

// Work a device model owes the firmware: a bus phase, a DMA transfer, anything the model does on
// a host thread of its own a little after the firmware asked. While it is pending, the kernel
// counts no tick past the one its due time falls in, so a host that starves the model's thread
// never makes a firmware time-out expire that the chip would not (time waits for the model, as
// in a simulation). Work overdue by more than kWorkWaitLimitNs of host time holds nothing, so
// a model that never acts cannot freeze the unit's time. A model marks its work done only once
// the effect is visible (its registers set, its line driven), so that a handler run from there
// still sees the time at which the work fell due.
class PendingWork {
public:
    PendingWork();
    ~PendingWork();
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;

    // Pending from now on, due at `at_ns` on the clock (replacing an earlier due time).
    void due_at(uint64_t at_ns) { held_until_now(due_ns_.exchange(at_ns, std::memory_order_acq_rel)); }
    void done() { held_until_now(due_ns_.exchange(kForever, std::memory_order_acq_rel)); }
    bool pending() const { return due_ns_.load(std::memory_order_acquire) != kForever; }
    uint64_t due_ns() const { return due_ns_.load(std::memory_order_acquire); }

private:
    // Adds the time the work was overdue when it was due at `due_ns` (kForever: it was not
    // pending) to the total that work_held_ns reports.
    static void held_until_now(uint64_t due_ns);

    std::atomic<uint64_t> due_ns_{kForever};
};

constexpr uint64_t kWorkWaitLimitNs = 5'000'000'000;

// The host time pending work has held the unit's time up to `now_ns`, summed over every
// PendingWork of the process since it started (each work's overdue time, at most
// kWorkWaitLimitNs at a time; holds still going on included). Two works held at once count
// twice: a model that measures the unit's time by it (the watchdog) errs on the late side.
uint64_t work_held_ns(uint64_t now_ns);

// The earliest due time of the pending work that still holds the kernel's time (not overdue by
// more than kWorkWaitLimitNs at `now_ns`); kForever: none.
uint64_t work_due(uint64_t now_ns);

}  // namespace sim::clock
