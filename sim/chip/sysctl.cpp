// Model of the system-control registers the start-up code touches: the AW-cache enable, the SoC
// general configuration, the sample-on-reset straps and the ADC/DAC configuration. They hold
// what is written; the straps are read-only.

#include <array>
#include <mutex>

#include "sim_bus.h"
#include "sim_chip.h"

namespace {

constexpr uint32_t kBase = 0x410150C0;
constexpr uint32_t kSize = 0xA0;          // up to 0x41015160
constexpr uint32_t kStrapOffset = 0x7C;   // 0x4101513C

class Sysctl final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        return offset == kStrapOffset ? strap_ : regs_[offset / 4];
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset != kStrapOffset) regs_[offset / 4] = value;
    }
    void set_strap(uint32_t v) {
        std::lock_guard<std::mutex> g(mu_);
        strap_ = v;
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

}  // namespace

namespace sim::chip {

void sysctl_install() { sim::bus::map(kBase, kSize, &sysctl(), "system control"); }

void sysctl_set_strap(uint32_t value) { sysctl().set_strap(value); }

}  // namespace sim::chip
