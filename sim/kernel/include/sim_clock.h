// The unit's one clock. The kernel's tick and every device model read the time here and nowhere
// else: nanoseconds of the host's monotonic clock, which all units on one machine share, as
// GNSS-locked units share time. Host code only; firmware code never includes this header.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sim::clock {

constexpr uint64_t kForever = UINT64_MAX;

// Nanoseconds on the clock.
uint64_t now_ns();

// Test setting: from now on the clock reads `origin_ns` and runs on from there, so a test can
// start a unit just before a point where a conversion of the time would overflow. Set it before
// the kernel and the models start (the launcher's --clock-origin).
void origin_set(uint64_t origin_ns);

// A host thread's sleep on the clock that another thread can cut short. A wake given while no
// one sleeps is kept for the next sleep, so none is lost between a check and the sleep.
class Sleeper {
public:
    // Sleeps until the clock reads `until_ns` (kForever: until woken) or a wake comes.
    void sleep_until(uint64_t until_ns);
    // Never blocks on anything but the sleeper's own lock: callable with any other lock held.
    void wake();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool woken_ = false;
};

}  // namespace sim::clock
