// The GPIO controllers' register rules (PL061 layout): data masked by address, direction,
// the interrupt sense, both-edges and event bits, the clear register, the status word that
// gathers the four groups and the group's GP line (group + 3).

#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kGroup2 = 0x41102000;   // pins 16-23
constexpr uint32_t kDir = 0x400, kSense = 0x404, kBoth = 0x408, kEvent = 0x40C, kEnable = 0x410, kRaw = 0x414,
                   kMasked = 0x418, kClear = 0x41C;
constexpr uint32_t kStatusWord = 0x41015120;
constexpr unsigned kGpLine = 2 + 3;

struct GpioTest : ModelTest {
    ~GpioTest() override {
        for (uint32_t reg : {kDir, kSense, kBoth, kEvent, kEnable}) chip_write32(kGroup2 + reg, 0);
        for (unsigned pin = 16; pin < 24; ++pin) sim::chip::gpio_drive(pin, false);
        chip_write32(kGroup2 + 0x3FC, 0);
        chip_write32(kGroup2 + kClear, 0xFF);
    }
};

bool gp_line_up() { return (sim::chip::intc_pending(sim::chip::Intc::Gp) >> kGpLine) & 1; }

TEST_F(GpioTest, ResetValuesAndDataMaskedByAddress) {
    for (uint32_t reg : {kDir, kSense, kBoth, kEvent, kEnable, kRaw, kMasked})
        EXPECT_EQ(chip_read32(kGroup2 + reg), 0u) << std::hex << reg;
    chip_write32(kGroup2 + kDir, 0xFF);
    chip_write32(kGroup2 + (0x0Fu << 2), 0xFF);   // only pins 0-3 of the group take the write
    EXPECT_EQ(chip_read32(kGroup2 + 0x3FC), 0x0Fu);
    chip_write32(kGroup2 + (0x02u << 2), 0);      // pin 1 low, the others kept
    EXPECT_EQ(chip_read32(kGroup2 + 0x3FC), 0x0Du);
    // A read gives the pin's bit value, only for the pins its address selects.
    EXPECT_EQ(chip_read32(kGroup2 + (0x04u << 2)), 0x04u);
    EXPECT_EQ(chip_read32(kGroup2 + (0x02u << 2)), 0u);
    EXPECT_TRUE(sim::chip::gpio_level(16 + 2));

    // An input shows the level driven from outside, not the data written.
    chip_write32(kGroup2 + kDir, 0xFE);
    sim::chip::gpio_drive(16, true);
    EXPECT_EQ(chip_read32(kGroup2 + (0x01u << 2)), 1u);
    sim::chip::gpio_drive(16, false);
    EXPECT_EQ(chip_read32(kGroup2 + (0x01u << 2)), 0u);
}

TEST_F(GpioTest, InterruptSenseEdgeAndEvent) {
    enum Sense : uint8_t { Edge, Level };
    struct {
        const char* what;
        Sense sense;
        bool both, event;
        bool from, to;        // the input's level before and after
        bool pending;         // raw status after the change
        bool after_clear;     // raw status after a clear with the level kept
    } const cases[] = {
        {"rising edge", Edge, false, true, false, true, true, false},
        {"rising edge ignores a fall", Edge, false, true, true, false, false, false},
        {"falling edge", Edge, false, false, true, false, true, false},
        {"falling edge ignores a rise", Edge, false, false, false, true, false, false},
        {"both edges: rise", Edge, true, false, false, true, true, false},
        {"both edges: fall", Edge, true, true, true, false, true, false},
        {"high level", Level, false, true, false, true, true, true},
        {"high level gone", Level, false, true, true, false, false, false},
        {"low level", Level, false, false, true, false, true, true},
    };
    constexpr unsigned kPin = 16 + 5;
    constexpr uint32_t kBit = 1u << 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chip_write32(kGroup2 + kEnable, 0);
        sim::chip::gpio_drive(kPin, c.from);
        chip_write32(kGroup2 + kSense, c.sense == Level ? kBit : 0);
        chip_write32(kGroup2 + kBoth, c.both ? kBit : 0);
        chip_write32(kGroup2 + kEvent, c.event ? kBit : 0);
        chip_write32(kGroup2 + kClear, 0xFF);
        sim::chip::gpio_drive(kPin, c.to);
        EXPECT_EQ(chip_read32(kGroup2 + kRaw), c.pending ? kBit : 0);
        EXPECT_EQ(chip_read32(kGroup2 + kMasked), 0u) << "masked until enabled";
        EXPECT_FALSE(gp_line_up());

        chip_write32(kGroup2 + kEnable, kBit);
        EXPECT_EQ(chip_read32(kGroup2 + kMasked), c.pending ? kBit : 0);
        EXPECT_EQ(chip_read32(kStatusWord), c.pending ? kBit << 16 : 0) << "group 2 is bits 16-23";
        EXPECT_EQ(gp_line_up(), c.pending);

        chip_write32(kGroup2 + kClear, kBit);
        EXPECT_EQ(chip_read32(kGroup2 + kRaw), c.after_clear ? kBit : 0) << "a level stays while it lasts";
        EXPECT_EQ(gp_line_up(), c.after_clear);
    }
}

TEST_F(GpioTest, AnOutputPinsOwnEdgeInterrupts) {
    constexpr uint32_t kBit = 1u << 3;
    chip_write32(kGroup2 + kDir, kBit);
    chip_write32(kGroup2 + kEvent, kBit);
    chip_write32(kGroup2 + kEnable, kBit);
    chip_write32(kGroup2 + (kBit << 2), 0xFF);
    EXPECT_EQ(chip_read32(kGroup2 + kMasked), kBit);
    sim::chip::gpio_drive(16 + 3, false);   // the outside level does not move an output
    EXPECT_TRUE(sim::chip::gpio_level(16 + 3));
}

}  // namespace
