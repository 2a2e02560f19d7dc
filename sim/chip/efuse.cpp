// Model of the eFuse block at 0x411CF000: 0x180 bytes of fuse words, read-only to the firmware,
// and the fuse control register at +0x180, whose bit 12 places the fuse area at +0x80. The
// board's fuse contents and control word are set from the sim side.

#include <array>
#include <mutex>

#include "sim_bus.h"
#include "sim_chip.h"

namespace sim::chip {

namespace {

constexpr uint32_t kControl = 0x180;

class Efuse final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu);
        return offset == kControl ? control : words[offset / 4];
    }
    void write32(uint32_t, uint32_t) override {}   // fuses are programmed outside the firmware

    std::mutex mu;
    std::array<uint32_t, kControl / 4> words{};
    uint32_t control = 0;
};

Efuse& efuse() {
    static Efuse e;
    static const bool filled = [] {
        for (size_t i = 0; i < kEfuseTestWords; ++i) e.words[i] = kEfuseTestValue[i];
        return true;
    }();
    (void)filled;
    return e;
}

}  // namespace

const uint32_t kEfuseTestValue[kEfuseTestWords] = {0x00000001, 0x3C5A9E21, 0x7B14D0C8, 0xE2F36A95, 0x0D8B47F1,
                                                   0x96C2E05B, 0x5F7A13D4, 0xA4E98B26, 0x1B6DC37F};

void efuse_set(uint32_t control, const uint32_t* words, size_t count) {
    Efuse& e = efuse();
    std::lock_guard<std::mutex> g(e.mu);
    e.control = control;
    for (size_t i = 0; i < count && i < e.words.size(); ++i) e.words[i] = words[i];
}

void efuse_install() { sim::bus::map(0x411CF000, kControl + 4, &efuse(), "eFuse"); }

}  // namespace sim::chip
