// The watchdog's register rules in interrupt mode: reset values, the count from the load value
// at one unit per nanosecond, load 1 expiring at once, and the expiry's line 21 held until the
// interrupt is cleared, the count standing still while a model's pending work holds the unit's
// time, and a halted core's repeated expiries said once a minute. Reset mode resets the unit by
// re-executing it; the program tests cover it.

#include "sim_clock.h"
#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;
using sim_chip_test::wait_until;

constexpr uint32_t kWdt = 0x41034000;
constexpr uint32_t kLoad = 0x00, kValue = 0x04, kControl = 0x08, kClear = 0x0C, kRaw = 0x10;
constexpr uint32_t kInterruptMode = 1;
constexpr unsigned kLine = 21;

bool line_up() { return (sim::chip::intc_pending(sim::chip::Intc::Peripheral) >> kLine) & 1; }

struct WdtTest : ModelTest {
    ~WdtTest() override {
        chip_write32(kWdt + kControl, 0);
        chip_write32(kWdt + kLoad, 0xFFFFFFFFu);
        chip_write32(kWdt + kClear, 0);
    }
};

TEST_F(WdtTest, ResetValuesAndTheCountdown) {
    EXPECT_EQ(chip_read32(kWdt + kLoad), 0xFFFFFFFFu);
    EXPECT_EQ(chip_read32(kWdt + kControl), 0u);
    EXPECT_EQ(chip_read32(kWdt + kRaw), 0u);
    EXPECT_EQ(chip_read32(kWdt + kValue), 0xFFFFFFFFu) << "off: the count stays at the load value";

    chip_write32(kWdt + kControl, kInterruptMode);
    EXPECT_EQ(chip_read32(kWdt + kControl), kInterruptMode);
    uint32_t v0 = chip_read32(kWdt + kValue);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint32_t v1 = chip_read32(kWdt + kValue);
    EXPECT_GE(v0 - v1, 10000000u) << "one count per nanosecond";
    chip_write32(kWdt + kLoad, 0xFFFFFFFFu);   // a kick starts the count again
    EXPECT_GT(chip_read32(kWdt + kValue), v1);
    EXPECT_FALSE(line_up());
}

TEST_F(WdtTest, ExpiryRaisesLine21UntilTheInterruptIsCleared) {
    struct {
        const char* what;
        uint32_t load;
    } const cases[] = {{"load 1 expires at once", 1}, {"a short load runs out", 2000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chip_write32(kWdt + kControl, kInterruptMode);
        chip_write32(kWdt + kLoad, c.load);
        ASSERT_TRUE(wait_until(line_up));
        EXPECT_EQ(chip_read32(kWdt + kRaw), 1u);
        // Kicked with a full reload, it stays up until the clear, which takes any value.
        chip_write32(kWdt + kLoad, 0xFFFFFFFFu);
        EXPECT_TRUE(line_up());
        chip_write32(kWdt + kClear, 0);
        EXPECT_FALSE(line_up());
        EXPECT_EQ(chip_read32(kWdt + kRaw), 0u);
        chip_write32(kWdt + kControl, 0);
    }
}

// The kernel counts no tick past a model's pending work, so the kick (a kernel timer) waits with
// it; were the count to go on meanwhile, a host that starves a model's thread would fire the
// watchdog on a unit whose kick is only held.
TEST_F(WdtTest, TheCountStandsStillWhileAModelsWorkHoldsTheUnitsTime) {
    constexpr uint32_t kLoad100ms = 100000000;
    {
        sim::clock::PendingWork work;
        work.due_at(sim::clock::now_ns());
        chip_write32(kWdt + kControl, kInterruptMode);
        chip_write32(kWdt + kLoad, kLoad100ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_FALSE(line_up()) << "four loads' time passed while the work held the unit's time";
        EXPECT_EQ(chip_read32(kWdt + kRaw), 0u);
        work.done();
    }
    EXPECT_TRUE(wait_until(line_up)) << "once the work is done the count runs out";
    chip_write32(kWdt + kControl, 0);
}

// A halted core kicks no more: the count runs out every load. The first expiry since the kick
// is said on standard error, the next ones not within the minute (a halted unit printed a line
// every few milliseconds).
TEST_F(WdtTest, ExpiriesWithoutAKickBetweenAreSaidOnceAMinute) {
    constexpr uint32_t kLoad2ms = 2000000;
    constexpr const char* kFired = "sim: watchdog: fired";
    testing::internal::CaptureStderr();
    chip_write32(kWdt + kControl, kInterruptMode);
    chip_write32(kWdt + kLoad, kLoad2ms);
    ASSERT_TRUE(wait_until(line_up));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));   // some hundred loads
    chip_write32(kWdt + kControl, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = said.find(kFired); at != std::string::npos; at = said.find(kFired, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << said.substr(0, 2000);
}

TEST_F(WdtTest, AWatchdogSwitchedOffNeverExpires) {
    chip_write32(kWdt + kLoad, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(line_up());
    EXPECT_EQ(chip_read32(kWdt + kValue), 1000u);
}

}  // namespace
