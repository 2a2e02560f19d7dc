// The unit's one clock: the host's monotonic clock plus an offset that is zero unless a test
// sets the origin. Arithmetic is modulo 2^64, so an origin anywhere reads on without a jump.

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

std::atomic<uint64_t> g_offset{0};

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

uint64_t now_ns() { return host_ns() + g_offset.load(std::memory_order_relaxed); }

void origin_set(uint64_t origin_ns) { g_offset.store(origin_ns - host_ns()); }

Sleeper::Sleeper() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (fd_ < 0) {
        std::perror("sim: clock: timerfd_create");
        std::abort();
    }
}

Sleeper::~Sleeper() { close(fd_); }

// Sets the timer to the clock time `until_ns` (kForever: unset), as a host time reckoned from
// `now_ns`, so the clock's offset never enters the host's timer. The lock is held.
void Sleeper::arm(uint64_t until_ns, uint64_t now_ns) {
    itimerspec when{};   // all zero: unset
    if (until_ns != kForever) {
        // Differences stay far below 2^63 ns; a time already passed fires at once.
        const uint64_t at = host_ns() + (until_ns > now_ns ? until_ns - now_ns : 0);
        when.it_value.tv_sec = time_t(at / 1000000000u);
        when.it_value.tv_nsec = long(at % 1000000000u);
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
        arm(until_ns, now);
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
    if (sleeping_) arm(0, 0);   // fires at once
}

void Sleeper::bring_forward(uint64_t until_ns) {
    std::lock_guard<std::mutex> g(mu_);
    if (!sleeping_) {
        early_ = std::min(early_, until_ns);
    } else if (until_ns < planned_) {
        planned_ = until_ns;
        arm(until_ns, now_ns());
    }
}

}  // namespace sim::clock
