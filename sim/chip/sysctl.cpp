// Model of the system-control registers the start-up code touches: the AW-cache enable, the SoC
// general configuration, the sample-on-reset straps, the ADC/DAC configuration and the radios'
// free-running millisecond counter. They hold what is written; the straps are read-only and the
// millisecond counter counts milliseconds of the unit's time in bits 14..0. The IO-mux registers and the GPIO status word in
// the middle of the range (0x41015100 .. 0x41015123) belong to models of their own.

#include <array>
#include <mutex>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"

namespace {

constexpr uint32_t kBase = 0x410150C0;
constexpr uint32_t kSize = 0xA0;          // up to 0x41015160
constexpr uint32_t kStrapOffset = 0x7C;   // 0x4101513C
constexpr uint32_t kMillisecondsOffset = 0x78;   // 0x41015138
constexpr uint32_t kStrap240MHz = 1u << 5;

class Sysctl final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset == kMillisecondsOffset)
            return uint32_t(sim::clock::unit_counts(sim::clock::now_ns(), 1000)) & 0x7FFF;
        return offset == kStrapOffset ? strap_ : regs_[offset / 4];
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset != kStrapOffset && offset != kMillisecondsOffset) regs_[offset / 4] = value;
    }
    void set_strap(uint32_t v) {
        std::lock_guard<std::mutex> g(mu_);
        strap_ = v;
    }
    uint32_t strap() {
        std::lock_guard<std::mutex> g(mu_);
        return strap_;
    }

private:
    std::mutex mu_;
    std::array<uint32_t, kSize / 4> regs_{};
    uint32_t strap_ = 0;  // bit 5 clear: 360 MHz
};

Sysctl& sysctl() {
    static Sysctl s;
    return s;
}

// A part of the range, mapped on its own and forwarding with its offset into the range.
class Window final : public sim::bus::Device {
public:
    explicit Window(uint32_t start) : start_(start) {}
    uint32_t read32(uint32_t offset) override { return sysctl().read32(start_ + offset); }
    void write32(uint32_t offset, uint32_t value) override { sysctl().write32(start_ + offset, value); }

private:
    uint32_t start_;
};

constexpr uint32_t kHoleStart = 0x40;   // 0x41015100
constexpr uint32_t kHoleEnd = 0x64;     // 0x41015124

}  // namespace

namespace sim::chip {

void sysctl_install() {
    static Window low(0), high(kHoleEnd);
    sim::bus::map(kBase, kHoleStart, &low, "system control");
    sim::bus::map(kBase + kHoleEnd, kSize - kHoleEnd, &high, "system control");
}

void sysctl_set_strap(uint32_t value) { sysctl().set_strap(value); }

uint32_t cpu_clock_hz() { return sysctl().strap() & kStrap240MHz ? 240000000u : 360000000u; }

}  // namespace sim::chip
