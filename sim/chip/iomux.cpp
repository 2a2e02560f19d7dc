// Model of the five IO-mux configuration registers at 0x41015100: each holds what is written
// (the function-select fields of its pins), and tells its watchers of each write.

#include <array>
#include <functional>
#include <mutex>
#include <vector>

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
        std::vector<std::function<void(unsigned, uint32_t)>> watchers;
        {
            std::lock_guard<std::mutex> g(mu_);
            regs_[offset / 4] = value;
            watchers = watchers_;
        }
        for (const auto& w : watchers) w(offset / 4, value);
    }

    void watch(std::function<void(unsigned, uint32_t)> watcher) {
        std::lock_guard<std::mutex> g(mu_);
        watchers_.push_back(std::move(watcher));
    }

private:
    std::mutex mu_;
    std::array<uint32_t, 5> regs_{};
    std::vector<std::function<void(unsigned, uint32_t)>> watchers_;
};

Iomux& iomux() {
    static Iomux m;
    return m;
}

}  // namespace

void iomux_install() { sim::bus::map(0x41015100, 0x14, &iomux(), "IO mux"); }

void iomux_watch(std::function<void(unsigned, uint32_t)> watcher) { iomux().watch(std::move(watcher)); }

}  // namespace sim::chip
