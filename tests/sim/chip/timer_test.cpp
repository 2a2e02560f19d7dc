// The chip timers' register rules: a 32-bit down counter at 120 MHz on the unit's clock, the
// reload at each wrap, the interrupt held until cleared and driven only with its enable bit.
// Timer 0 stays off the kernel's tick here: its tests never set enable and interrupt enable
// together.

#include "sim_clock.h"
#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim::chip::Intc;
using sim_chip_test::ModelTest;

constexpr uint32_t kTimer[] = {0x41032000, 0x41033000};
constexpr unsigned kLine[] = {19, 20};
constexpr uint32_t kLoad = 0x00, kValue = 0x04, kControl = 0x08, kClear = 0x0C, kRaw = 0x10, kMasked = 0x14;
constexpr uint32_t kRun = 0xE2;           // enable, periodic, interrupt enable, 32-bit
constexpr uint32_t kRunQuiet = 0xC2;      // the same without interrupt enable

struct TimerTest : ModelTest {
    ~TimerTest() override {
        for (uint32_t t : kTimer) {
            chip_write32(t + kControl, 0);
            chip_write32(t + kClear, 1);
        }
    }
};

bool line_up(unsigned line) { return (sim::chip::intc_pending(Intc::Peripheral) >> line) & 1; }

TEST_F(TimerTest, ResetValuesAndAStoppedCounter) {
    for (uint32_t t : kTimer) {
        for (uint32_t reg : {kLoad, kControl, kRaw, kMasked}) EXPECT_EQ(chip_read32(t + reg), 0u) << std::hex << t + reg;
        chip_write32(t + kLoad, 60000);
        EXPECT_EQ(chip_read32(t + kLoad), 60000u);
        EXPECT_EQ(chip_read32(t + kValue), 60000u) << "a disabled timer holds its count";
    }
}

TEST_F(TimerTest, CountsDownAt120MHzOfTheUnitsClock) {
    uint32_t t = kTimer[1];
    chip_write32(t + kLoad, 0xFFFFFFFFu);
    chip_write32(t + kControl, kRun);
    uint64_t before0 = sim::clock::now_ns();
    uint32_t v0 = chip_read32(t + kValue);
    uint64_t after0 = sim::clock::now_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t before1 = sim::clock::now_ns();
    uint32_t v1 = chip_read32(t + kValue);
    uint64_t after1 = sim::clock::now_ns();
    // 120 counts per µs: the counts between the reads lie within the clock's bracket of them.
    uint64_t counts = uint64_t(v0 - v1);
    EXPECT_GE(counts, (before1 - after0) * 120 / 1000 - 1);
    EXPECT_LE(counts, (after1 - before0) * 120 / 1000 + 1);
}

TEST_F(TimerTest, AWrapRaisesTheInterruptUntilItIsCleared) {
    struct {
        unsigned timer;
        uint32_t control;
        bool line;
    } const cases[] = {
        {1, kRun, true},
        {1, kRunQuiet, false},   // status without the line
        {0, kRunQuiet, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timer);
        uint32_t t = kTimer[c.timer];
        chip_write32(t + kLoad, 0xFFFFFFFFu);   // the next real wrap is half a minute away
        chip_write32(t + kControl, c.control);
        EXPECT_EQ(chip_read32(t + kRaw), 0u);
        sim::chip::timer_wrap_on_next_read(c.timer);
        uint32_t after_wrap = chip_read32(t + kValue);
        EXPECT_GT(after_wrap, 0xFFFFFFFFu - 120000000u) << "the counter starts again from the reload value";
        EXPECT_EQ(chip_read32(t + kRaw), 1u);
        EXPECT_EQ(chip_read32(t + kMasked), c.line ? 1u : 0u);
        EXPECT_EQ(line_up(kLine[c.timer]), c.line);
        EXPECT_EQ(chip_read32(t + kRaw), 1u) << "held until cleared";
        chip_write32(t + kClear, 1);
        EXPECT_EQ(chip_read32(t + kRaw), 0u);
        EXPECT_FALSE(line_up(kLine[c.timer]));
        chip_write32(t + kControl, 0);
    }
}

TEST_F(TimerTest, ReloadTakesEffectAtTheWrapAndLoadRestartsAtOnce) {
    uint32_t t = kTimer[1];
    chip_write32(t + kLoad, 0xFFFFFFFFu);
    chip_write32(t + kControl, kRunQuiet);
    chip_write32(t + kValue, 60000);   // the reload register: the running count goes on
    EXPECT_GT(chip_read32(t + kValue), 60000u);
    sim::chip::timer_wrap_on_next_read(1);
    EXPECT_LE(chip_read32(t + kValue), 60000u);
    chip_write32(t + kLoad, 0x80000000u);
    uint32_t v = chip_read32(t + kValue);
    EXPECT_LE(v, 0x80000000u);
    EXPECT_GT(v, 0x80000000u - 120000000u);
}

TEST_F(TimerTest, PeriodicWrapsEvery500MicrosecondsAtTheTickLoad) {
    uint32_t t = kTimer[1];
    chip_write32(t + kLoad, 60000);
    chip_write32(t + kControl, kRun);
    // The model's thread signals the wraps; each clear is followed by another wrap.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sim_chip_test::wait_until([&] { return line_up(kLine[1]); }));
        chip_write32(t + kClear, 1);
    }
    EXPECT_LE(chip_read32(t + kValue), 60000u);
}

}  // namespace
