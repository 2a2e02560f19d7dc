// Model of the five IO-mux configuration registers at 0x41015100: each holds what is written
// (the function-select fields of its pins).

#include <array>
#include <mutex>

#include "sim_bus.h"

namespace sim::chip {

namespace {

class Iomux final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        return regs_[offset / 4];
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        regs_[offset / 4] = value;
    }

private:
    std::mutex mu_;
    std::array<uint32_t, 5> regs_{};
};

}  // namespace

void iomux_install() {
    static Iomux m;
    sim::bus::map(0x41015100, 0x14, &m, "IO mux");
}

}  // namespace sim::chip
