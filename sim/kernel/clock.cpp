// The clock: the host's monotonic clock, shared by the units on one machine. A unit's own time
// is the clock plus its origin (zero unless a test sets one), taken whole in 128 bits wherever a
// count is derived from it, so an origin anywhere reads on without a jump and no time the kernel
// or a model compares ever wraps.

#include "sim_clock.h"

#include <errno.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace sim::clock {

namespace {

// The unit's time reads g_origin at clock time g_origin_at (both 0: the unit's time is the
// clock's).
std::atomic<uint64_t> g_origin{0}, g_origin_at{0};
constexpr uint64_t kNsPerS = 1'000'000'000;
using u128 = unsigned __int128;
using i128 = __int128;

// The unit's time less the clock's.
i128 unit_ahead() {
    return i128(g_origin.load(std::memory_order_relaxed)) - i128(g_origin_at.load(std::memory_order_relaxed));
}

uint64_t host_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Every PendingWork of the process. Models live as long as the process, so the list changes
// only as they are made; the kernel reads it at every tick it counts.
struct WorkRegistry {
    std::mutex mu;
    std::vector<const PendingWork*> all;
};

WorkRegistry& registry() {
    static auto* r = new WorkRegistry();   // outlives every model
    return *r;
}

std::atomic<uint64_t> g_held_ns{0};   // overdue time of holds that have ended

// The part of a hold that counts: overdue from `due` up to `now`, within the wait limit.
uint64_t overdue(uint64_t due, uint64_t now) {
    if (due == kForever || now <= due) return 0;
    return std::min(now - due, kWorkWaitLimitNs);
}

}  // namespace

PendingWork::PendingWork() {
    WorkRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    r.all.push_back(this);
}

PendingWork::~PendingWork() {
    WorkRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    r.all.erase(std::remove(r.all.begin(), r.all.end(), this), r.all.end());
}

uint64_t work_due(uint64_t now) {
    WorkRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    uint64_t earliest = kForever;
    for (const PendingWork* w : r.all) {
        uint64_t due = w->due_ns();
        if (due != kForever && (now < due || now - due < kWorkWaitLimitNs)) earliest = std::min(earliest, due);
    }
    return earliest;
}

void PendingWork::held_until_now(uint64_t due_ns) {
    if (due_ns == kForever) return;
    if (uint64_t held = overdue(due_ns, now_ns())) g_held_ns.fetch_add(held, std::memory_order_relaxed);
}

uint64_t work_held_ns(uint64_t now) {
    WorkRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    uint64_t held = g_held_ns.load(std::memory_order_relaxed);
    for (const PendingWork* w : r.all) held += overdue(w->due_ns(), now);
    return held;
}

uint64_t now_ns() { return host_ns(); }

void origin_set(uint64_t origin_ns) {
    g_origin_at.store(host_ns());
    g_origin.store(origin_ns);
}

uint64_t unit_counts(uint64_t ns, uint64_t hz) {
    const i128 t = i128(ns) + unit_ahead();
    return t <= 0 ? 0 : uint64_t(u128(t) * hz / kNsPerS);
}

uint64_t unit_count_time(u128 counts, uint64_t hz) {
    // The unit's time at the count, back on the clock. Counts stay below 2^81 (a tick's count
    // at the kernel's "never" tick), so the product fits.
    const i128 t = i128((counts * kNsPerS + hz - 1) / hz) - unit_ahead();
    return t <= 0 ? 0 : t >= i128(kForever) ? kForever : uint64_t(t);
}

Sleeper::Sleeper() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (fd_ < 0) {
        std::perror("sim: clock: timerfd_create");
        std::abort();
    }
}

Sleeper::~Sleeper() { close(fd_); }

// Sets the timer to the clock time `until_ns` (kForever: unset; 0 fires at once, as every time
// already passed does). The lock is held.
void Sleeper::arm(uint64_t until_ns) {
    itimerspec when{};   // all zero: unset
    if (until_ns != kForever) {
        const uint64_t at = std::max<uint64_t>(until_ns, 1);   // zero would unset the timer
        when.it_value.tv_sec = time_t(at / kNsPerS);
        when.it_value.tv_nsec = long(at % kNsPerS);
    }
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void Sleeper::sleep_until(uint64_t until_ns) { sleep_until(until_ns, -1); }

void Sleeper::sleep_until(uint64_t until_ns, int fd) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (woken_) {
            woken_ = false;
            return;
        }
        until_ns = std::min(until_ns, std::exchange(early_, kForever));
        const uint64_t now = now_ns();
        if (until_ns != kForever && now >= until_ns) return;
        uint64_t expirations;
        while (read(fd_, &expirations, sizeof expirations) > 0) {
        }   // an expiry left from a timer moved after the last sleep ended
        planned_ = until_ns;
        sleeping_ = true;
        arm(until_ns);
    }
    std::array<pollfd, 2> p{{{fd_, POLLIN, 0}, {fd, POLLIN, 0}}};   // a negative fd is left out
    while (poll(p.data(), p.size(), -1) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> g(mu_);
    sleeping_ = false;
    woken_ = false;
}

void Sleeper::wake() {
    std::lock_guard<std::mutex> g(mu_);
    woken_ = true;
    if (sleeping_) arm(0);   // fires at once
}

void Sleeper::bring_forward(uint64_t until_ns) {
    std::lock_guard<std::mutex> g(mu_);
    if (!sleeping_) {
        early_ = std::min(early_, until_ns);
    } else if (until_ns < planned_) {
        planned_ = until_ns;
        arm(until_ns);
    }
}

}  // namespace sim::clock
