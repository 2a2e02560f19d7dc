// The system-control registers' rules: reset values of zero, registers that hold what is written
// on both sides of the IO-mux's and the GPIO status word's hole, and the sample-on-reset straps,
// read-only to the firmware and set by the board.

#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kStrap = 0x4101513C;
constexpr uint32_t kIomux0 = 0x41015100;

TEST_F(ModelTest, SystemControlRegistersHoldWhatIsWrittenAroundTheHole) {
    struct {
        const char* what;
        uint32_t addr;
    } const cases[] = {
        {"the first register (AW-cache enable)", 0x410150C0},
        {"the last one below the hole", 0x410150FC},
        {"the first one above the hole", 0x41015124},
        {"the last one", 0x4101515C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chip_read32(c.addr), 0u) << "reset value";
    }
    // Distinct values, so a window that forwards to the wrong offset shows as an alias.
    for (const auto& c : cases) chip_write32(c.addr, c.addr ^ 0x5A5A0000u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chip_read32(c.addr), c.addr ^ 0x5A5A0000u);
    }
    EXPECT_EQ(chip_read32(kIomux0), 0u) << "the hole belongs to the IO mux";
    for (const auto& c : cases) chip_write32(c.addr, 0);
}

TEST_F(ModelTest, StrapsAreTheBoardsAndReadOnly) {
    EXPECT_EQ(chip_read32(kStrap), 0u) << "reset: 360 MHz, MII";
    struct {
        const char* what;
        uint32_t strap;
    } const cases[] = {{"240 MHz (bit 5)", 1u << 5}, {"RMII (bit 4)", 1u << 4}, {"none", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::chip::sysctl_set_strap(c.strap);
        EXPECT_EQ(chip_read32(kStrap), c.strap);
        chip_write32(kStrap, ~c.strap);
        EXPECT_EQ(chip_read32(kStrap), c.strap) << "a firmware write changes nothing";
    }
}

}  // namespace
