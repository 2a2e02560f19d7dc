// The unit's one clock: the host's monotonic clock plus an offset that is zero unless a test
// sets the origin. Arithmetic is modulo 2^64, so an origin anywhere reads on without a jump.

#include "sim_clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

void Sleeper::sleep_until(uint64_t until_ns) {
    std::unique_lock<std::mutex> lk(mu_);
    if (until_ns == kForever) {
        cv_.wait(lk, [this] { return woken_; });
    } else {
        for (uint64_t now; !woken_ && (now = now_ns()) < until_ns;) {
            // Differences stay far below 2^63 ns, the range of the wait's duration type.
            uint64_t left = until_ns - now;
            cv_.wait_for(lk, std::chrono::nanoseconds(int64_t(left < (uint64_t(1) << 62) ? left : uint64_t(1) << 62)));
        }
    }
    woken_ = false;
}

void Sleeper::wake() {
    {
        std::lock_guard<std::mutex> g(mu_);
        woken_ = true;
    }
    cv_.notify_one();
}

}  // namespace sim::clock
