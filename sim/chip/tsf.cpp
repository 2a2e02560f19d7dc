// Model of the radios' time-synchronisation function (TSF) counters: per interface (MAC blocks
// at 0x41000000 and 0x41180000) a 64-bit microsecond counter with its upper word at +0x204 and
// its lower word at +0x208, and the configuration register at +0x87C whose bit 12 puts the TSF
// in PPS mode. Reading the upper word latches the counter, so the lower word read next belongs
// to the same value. Writing the upper word and then the lower word sets the counter, at once,
// or at the next PPS edge in PPS mode. It stands in for the MAC models, which take these
// registers over when the radio joins the build. The counter runs on the unit's clock and wraps
// at 2^64 µs as the chip's does.

#include <array>
#include <mutex>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"

namespace sim::chip {

namespace {

constexpr uint32_t kPpsMode = 1u << 12;

struct Counter {
    uint64_t offset_us = 0;     // TSF = clock microseconds + offset, modulo 2^64 as the counter wraps
    uint64_t latched = 0;
    uint32_t high_written = 0;
    uint32_t config = 0;
    bool pps_pending = false;
    uint64_t pps_value = 0;
};

std::mutex mu;
std::array<Counter, 2> counters;

uint64_t clock_us() { return sim::clock::now_ns() / 1000; }
uint64_t now_of(const Counter& c) { return clock_us() + c.offset_us; }
void set(Counter& c, uint64_t value) { c.offset_us = value - clock_us(); }

class TsfWords final : public sim::bus::Device {
public:
    explicit TsfWords(unsigned i) : i_(i) {}
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu);
        Counter& c = counters[i_];
        if (offset == 0) {
            c.latched = now_of(c);
            return uint32_t(c.latched >> 32);
        }
        return uint32_t(c.latched);
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu);
        Counter& c = counters[i_];
        if (offset == 0) {
            c.high_written = value;
            return;
        }
        uint64_t v = (uint64_t(c.high_written) << 32) | value;
        if (c.config & kPpsMode) {
            c.pps_pending = true;
            c.pps_value = v;
        } else {
            set(c, v);
        }
    }

private:
    unsigned i_;
};

class TsfConfig final : public sim::bus::Device {
public:
    explicit TsfConfig(unsigned i) : i_(i) {}
    uint32_t read32(uint32_t) override {
        std::lock_guard<std::mutex> g(mu);
        return counters[i_].config;
    }
    void write32(uint32_t, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu);
        counters[i_].config = value;
    }

private:
    unsigned i_;
};

}  // namespace

void tsf_pps_edge() {
    std::lock_guard<std::mutex> g(mu);
    for (Counter& c : counters)
        if (c.pps_pending) {
            set(c, c.pps_value);
            c.pps_pending = false;
        }
}

void tsf_install() {
    static std::array<TsfWords, 2> words{TsfWords(0), TsfWords(1)};
    static std::array<TsfConfig, 2> config{TsfConfig(0), TsfConfig(1)};
    constexpr std::array<uint32_t, 2> kBase = {0x41000000, 0x41180000};
    for (unsigned i = 0; i < 2; ++i) {
        sim::bus::map(kBase[i] + 0x204, 8, &words[i], "TSF");
        sim::bus::map(kBase[i] + 0x87C, 4, &config[i], "TSF configuration");
    }
}

}  // namespace sim::chip
