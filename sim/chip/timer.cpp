// Model of the two chip timers (timer 0 at 0x41032000 on peripheral line 19, timer 1 at
// 0x41033000 on line 20): 32-bit down counters at 120 MHz. +0x00 load (restarts the count),
// +0x04 reload on write / current value on read, +0x08 control (bit 7 enable, bit 5 interrupt
// enable), +0x0C interrupt clear, +0x10 raw and +0x14 masked interrupt status. Each wrap through
// zero reloads the counter and raises the interrupt, held until cleared. The counter is a
// function of the unit's time (sim_clock.h), so a read gives the right value whenever it
// comes; a host thread per timer raises the wraps.
//
// Once timer 0 runs with its interrupt enabled it is the kernel's tick, and the kernel's
// stand-in tick stops. While the CPU is idle and no tick has work, its thread sleeps through the
// wraps until the next tick that has work; the kernel counts the ticks that passed.

#include <sys/prctl.h>

#include <array>
#include <mutex>
#include <thread>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "sim_intc.h"
#include "sim_thread_name.h"

namespace sim::chip {

namespace {

constexpr uint64_t kHz = 120000000;
constexpr uint32_t kEnable = 1u << 7;
constexpr uint32_t kIntEnable = 1u << 5;

// Counts of the 120 MHz clock on the unit's time at clock time `ns`, and the first clock time at
// which the count reaches `counts`: exact over the unit's whole range.
uint64_t counts_at(uint64_t ns) { return sim::clock::unit_counts(ns, kHz); }
uint64_t time_of(uint64_t counts) { return sim::clock::unit_count_time(counts, kHz); }

class Timer final : public sim::bus::Device {
public:
    Timer(unsigned index, unsigned line) : index_(index), line_(line) {}

    uint32_t read32(uint32_t offset) override {
        bool raised = false;
        uint32_t v = 0;
        {
            std::lock_guard<std::mutex> g(mu_);
            uint64_t now = sim::clock::now_ns();
            switch (offset) {
            case 0x00: v = load_; break;
            case 0x04:
                if (wrap_on_read_) {
                    wrap_on_read_ = false;
                    restart(reload_, now);
                    wrapped();
                    raised = true;
                }
                v = value(now);
                break;
            case 0x08: v = control_; break;
            case 0x10: v = raw_status(now); break;
            case 0x14: v = (control_ & kIntEnable) ? raw_status(now) : 0; break;
            default: break;
            }
        }
        if (raised) {
            sleeper_.wake();
            intc_deliver();
        }
        return v;
    }

    void write32(uint32_t offset, uint32_t value) override {
        bool tick_taken_over = false;
        uint64_t grid_period = 0, grid_wrap = 0;
        {
            std::lock_guard<std::mutex> g(mu_);
            uint64_t now = sim::clock::now_ns();
            switch (offset) {
            case 0x00:
                load_ = reload_ = value;
                restart(value, now);
                break;
            case 0x04: reload_ = value; break;
            case 0x08: {
                uint32_t current = this->value(now);
                control_ = value;
                restart(current, now);
                tick_taken_over = index_ == 0 && ticking();
                grid_period = period();
                grid_wrap = origin_counts_ + start_ + 1;   // the count of the first wrap
                tick_ = tick_ || tick_taken_over;
                break;
            }
            case 0x0C: ris_ = 0; break;
            default: break;
            }
            update_line();
        }
        if (tick_taken_over) sim::cpu::tick_source_take_over(sleeper_, kHz, grid_period, grid_wrap);
        if (offset != 0x0C) sleeper_.wake();   // clearing the interrupt changes no wrap
        intc_deliver();
    }

    void start_thread() {
        std::thread([this] {
            sim::host_thread_name(index_ == 0 ? "timer 0" : "timer 1");
            // Its sleeps end when due, not up to the host's default slack (50 us) after.
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            run();
        }).detach();
    }

    void wrap_on_next_read() {
        std::lock_guard<std::mutex> g(mu_);
        wrap_on_read_ = true;
    }

private:
    bool enabled() const { return control_ & kEnable; }
    bool ticking() const { return (control_ & (kEnable | kIntEnable)) == (kEnable | kIntEnable); }
    uint64_t period() const { return uint64_t(reload_) + 1; }

    // Counts from `origin_counts_` at `start_`: down to zero, then from the reload value each
    // period. The count wraps as the chip's 32-bit counter does, at any point of the clock.
    uint64_t elapsed(uint64_t now) const { return enabled() ? counts_at(now) - origin_counts_ : 0; }
    uint32_t value(uint64_t now) const {
        uint64_t c = elapsed(now);
        if (c <= start_) return uint32_t(start_ - c);
        return uint32_t(reload_ - (c - start_ - 1) % period());
    }
    uint64_t wraps(uint64_t now) const {
        uint64_t c = elapsed(now);
        return c <= start_ ? 0 : 1 + (c - start_ - 1) / period();
    }
    // The clock time of wrap `n` (0: the first) since the restart.
    uint64_t wrap_time(uint64_t n) const { return time_of(origin_counts_ + start_ + 1 + n * period()); }
    void restart(uint64_t start, uint64_t now) {
        start_ = start;
        origin_counts_ = counts_at(now);
        wraps_seen_ = 0;
    }
    // A wrap that the model's thread has not signalled yet (it sleeps through an idle CPU's
    // ticks) shows in the status all the same.
    uint32_t raw_status(uint64_t now) const { return ris_ || (enabled() && wraps(now) > wraps_seen_); }
    void wrapped() {
        ris_ = 1;
        update_line();
    }
    void update_line() { intc_set_level(Intc::Peripheral, line_, ris_ && (control_ & kIntEnable)); }

    void run() {
        bool was_tick = false;
        for (;;) {
            // Asked before the model's lock is taken: the kernel wakes the sleeper with its own
            // lock held.
            uint64_t idle_until = was_tick ? sim::cpu::tick_idle_until() : 0;
            uint64_t until = sim::clock::kForever;
            {
                std::unique_lock<std::mutex> g(mu_);
                was_tick = tick_ && ticking();
                if (enabled()) {
                    uint64_t now = sim::clock::now_ns();
                    uint64_t w = wraps(now);
                    if (w > wraps_seen_) {
                        wraps_seen_ = w;
                        wrapped();
                        g.unlock();
                        intc_deliver();
                        continue;
                    }
                    until = wrap_time(wraps_seen_);
                    // The idle CPU's tick: on to the first wrap at or after the next tick with
                    // work (which falls on a wrap).
                    if (was_tick && idle_until > until)
                        until = idle_until == sim::clock::kForever ? idle_until : wrap_time(wraps(idle_until - 1));
                }
            }
            sleeper_.sleep_until(until);
        }
    }

    const unsigned index_;
    const unsigned line_;
    std::mutex mu_;
    sim::clock::Sleeper sleeper_;   // the model's thread: woken by register writes and the kernel
    uint32_t load_ = 0, reload_ = 0, control_ = 0, ris_ = 0;
    uint64_t start_ = 0;           // counter value at the restart
    uint64_t origin_counts_ = 0;   // clock counts at the restart
    uint64_t wraps_seen_ = 0;      // wraps since the restart already signalled
    bool wrap_on_read_ = false;
    bool tick_ = false;            // timer 0 has taken the kernel's tick over
};

// Never destroyed: their host threads run until the process ends.
std::array<Timer, 2>& timers() {
    static auto* t = new std::array<Timer, 2>{Timer(0, 19), Timer(1, 20)};
    return *t;
}

}  // namespace

void timer_wrap_on_next_read(unsigned timer) { timers().at(timer).wrap_on_next_read(); }

void timer_install() {
    sim::bus::map(0x41032000, 0x20, &timers()[0], "timer 0");
    sim::bus::map(0x41033000, 0x20, &timers()[1], "timer 1");
    for (Timer& t : timers()) t.start_thread();
}

}  // namespace sim::chip
