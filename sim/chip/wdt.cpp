// Model of the ARM core's hardware watchdog at 0x41034000. The counter starts from the load
// value when the watchdog is enabled and on every write of the load register (a kick). At zero,
// in interrupt mode (control 1) it raises peripheral line 21 until the interrupt is cleared and
// counts again from the load value; in reset mode (control 3) it resets the chip. Writing 1 to
// the load register makes it reach zero at once. While a device model owes work that holds the
// kernel's ticks (sim::clock::PendingWork), the unit's time stands still, the tick-driven kick
// with it: the count stands still too (the time held is added to the deadline when the count
// looks: at the deadline, at a read), so a host that starves a model never fires the watchdog.
//
// Each expiry in interrupt mode says so on standard error with the kernel's state. A core that
// halted (the fatal path masks interrupts and waits for good) kicks no more, and the count runs
// out again every load: the first expiry since a kick is said, the ones after it at most once a
// minute, with how many came between.
//
// Registers: 0x00 load, 0x04 current value (read), 0x08 control, 0x0C interrupt clear (write),
// 0x10 raw interrupt status (read).

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "sim_host.h"
#include "sim_intc.h"
#include "sim_irq.h"
#include "sim_thread_name.h"

namespace {

constexpr uint32_t kBase = 0x41034000;
constexpr uint32_t kSize = 0x1000;
constexpr unsigned kLine = 21;

constexpr uint32_t kLoad = 0x00;
constexpr uint32_t kValue = 0x04;
constexpr uint32_t kControl = 0x08;
constexpr uint32_t kIntClear = 0x0C;
constexpr uint32_t kRawStatus = 0x10;

constexpr uint32_t kModeMask = 3;
constexpr uint32_t kResetMode = 3;

constexpr uint64_t kRepeatReportNs = 60'000'000'000;   // expiries without a kick between: one line a minute

class Wdt final : public sim::bus::Device {
public:
    Wdt() {
        std::thread([this] {
            sim::host_thread_name("watchdog");
            run();
        }).detach();
    }

    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        switch (offset) {
        case kLoad: return load_;
        case kValue: return remaining();
        case kControl: return control_;
        case kRawStatus: return irq_ ? 1 : 0;
        default: return 0;
        }
    }

    void write32(uint32_t offset, uint32_t value) override {
        bool irq_changed = false;
        bool reset_now = false;
        {
            std::lock_guard<std::mutex> g(mu_);
            switch (offset) {
            case kLoad:
                load_ = value;
                kicked_ = true;
                if (enabled()) {
                    restart();
                    reset_now = value <= 1 && control_ == kResetMode;
                    resetting_ = resetting_ || reset_now;
                }
                break;
            case kControl: {
                bool was = enabled();
                control_ = value & kModeMask;
                if (enabled() && !was) {
                    restart();
                    kicked_ = true;
                }
                break;
            }
            case kIntClear:
                irq_changed = irq_;
                irq_ = false;
                break;
            default: break;
            }
            cv_.notify_all();
        }
        // A chip reset requested from the CPU happens on the CPU's own thread: the model's
        // thread may be the one running the interrupt handler that asked for it.
        if (reset_now) chip_reset();
        if (irq_changed) sim::irq::line_changed();
    }

    bool irq_level() {
        std::lock_guard<std::mutex> g(mu_);
        return irq_;
    }

private:
    bool enabled() const { return (control_ & kModeMask) != 0; }

    void restart() {
        const uint64_t now = sim::clock::now_ns();
        held_seen_ns_ = sim::clock::work_held_ns(now);
        deadline_ns_ = now + uint64_t(load_) * ns_per_count_;
    }

    // The time pending work held the unit's time since the count last looked counts for
    // nothing: the deadline moves on by it.
    void look(uint64_t now) {
        const uint64_t held = sim::clock::work_held_ns(now);
        if (held <= held_seen_ns_) return;
        deadline_ns_ += held - held_seen_ns_;
        held_seen_ns_ = held;
    }

    uint32_t remaining() {
        if (!enabled()) return load_;
        uint64_t now = sim::clock::now_ns();
        look(now);
        return now >= deadline_ns_ ? 0 : uint32_t((deadline_ns_ - now) / ns_per_count_);
    }

    // Whether the expiry at `now` is said: the first since a kick, then one a minute. `*unsaid`
    // is how many expiries came since the last that was. The lock is held.
    bool to_report(uint64_t now, uint64_t* unsaid) {
        if (!kicked_ && now - reported_ns_ < kRepeatReportNs) {
            ++unsaid_;
            return false;
        }
        kicked_ = false;
        reported_ns_ = now;
        *unsaid = std::exchange(unsaid_, 0);
        return true;
    }

    // The firmware's panic report says which thread last held the CPU; this says why no kick
    // came.
    static void report_kernel_state(uint64_t unsaid) {
        std::array<char, 2048> line{};
        sim::cpu::kernel_state_line(line.data(), line.size());
        using sim::chip::Intc;
        const auto active = [](Intc c) { return sim::chip::intc_pending(c) & sim::chip::intc_enabled(c); };
        std::array<char, 80> again{};
        if (unsaid) std::snprintf(again.data(), again.size(), " (%llu more times unkicked since the last line)",
                                  (unsigned long long)unsaid);
        std::fprintf(stderr, "sim: watchdog: fired%s; %s; lines up: VIC %x, peripheral %x, GP %x\n", again.data(),
                     line.data(), active(Intc::Vic), active(Intc::Peripheral), active(Intc::Gp));
    }

    [[noreturn]] static void chip_reset() {
        std::fprintf(stderr, "sim: watchdog: chip reset\n");
        sim::host::reset();
    }

    void run() {
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            if (!enabled() || resetting_) {
                cv_.wait(lk);
                continue;
            }
            uint64_t now = sim::clock::now_ns();
            look(now);
            if (now < deadline_ns_) {
                // Asleep until the deadline (or a register write): held time is counted there.
                cv_.wait_for(lk, std::chrono::nanoseconds(deadline_ns_ - now));
                continue;
            }
            if (control_ == kResetMode) {
                resetting_ = true;
                lk.unlock();
                chip_reset();   // the firmware's own reboot comes this way too: no report
            }
            irq_ = true;
            restart();
            uint64_t unsaid = 0;
            const bool report = to_report(now, &unsaid);
            lk.unlock();
            if (report) report_kernel_state(unsaid);
            sim::irq::line_changed();   // the handler may run right here when the CPU is idle
            lk.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    uint32_t load_ = 0xFFFFFFFFu;
    uint32_t control_ = 0;
    bool irq_ = false;
    bool resetting_ = false;   // one thread performs the reset
    uint64_t deadline_ns_ = 0;
    uint64_t held_seen_ns_ = 0;   // sim::clock::work_held_ns when the count last looked
    bool kicked_ = true;          // a kick (or the enable) since the last expiry said
    uint64_t reported_ns_ = 0;    // when the last expiry was said
    uint64_t unsaid_ = 0;         // expiries since then not said
    const uint64_t ns_per_count_ = 1;   // one count per nanosecond: a full reload lasts about 4.3 s
};

// Lives until the process ends: its thread never stops.
Wdt& wdt() {
    static Wdt* const w = new Wdt();
    return *w;
}

}  // namespace

namespace sim::chip {

void wdt_install() {
    sim::bus::map(kBase, kSize, &wdt(), "watchdog");
    sim::irq::line_attach(kLine, [] { return wdt().irq_level(); });
}

}  // namespace sim::chip
