// The radios' TSF counters: microseconds on the unit's clock, the upper word latching the lower,
// a value written high word then low word taking effect at once or, in PPS mode (configuration
// bit 12), at the next PPS edge; the two interfaces apart.

#include "sim_clock.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kIf[2] = {0x41000000, 0x41180000};
constexpr uint32_t kHigh = 0x204, kLow = 0x208, kConfig = 0x87C, kPps = 1u << 12;

uint64_t tsf(unsigned i) {
    uint64_t high = chip_read32(kIf[i] + kHigh);
    return high << 32 | chip_read32(kIf[i] + kLow);
}
void tsf_write(unsigned i, uint64_t v) {
    chip_write32(kIf[i] + kHigh, uint32_t(v >> 32));
    chip_write32(kIf[i] + kLow, uint32_t(v));
}

struct TsfTest : ModelTest {
    ~TsfTest() override {
        for (uint32_t base : kIf) chip_write32(base + kConfig, 0);
    }
};

TEST_F(TsfTest, SetAtOnceOrAtThePpsEdge) {
    struct {
        const char* what;
        uint32_t config;      // of interface 0
        uint64_t value;
        bool at_once;
    } const cases[] = {
        {"normal mode", 0, 0x0000000100000000ull - 5, true},
        {"PPS mode waits for the edge", kPps, 0x123456789ull, false},
        {"other configuration bits", 0x0FFF, 5000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tsf_write(0, 1000);
        tsf_write(1, 7000000000ull);
        chip_write32(kIf[0] + kConfig, c.config);
        EXPECT_EQ(chip_read32(kIf[0] + kConfig), c.config);
        tsf_write(0, c.value);
        uint64_t v = tsf(0);
        if (c.at_once) {
            EXPECT_GE(v, c.value);
        } else {
            EXPECT_LT(v, c.value) << "not yet";
            sim::chip::tsf_pps_edge();
            EXPECT_GE(tsf(0), c.value);
        }
        EXPECT_LT(tsf(0), c.value + 10000000) << "within seconds of the value";
        EXPECT_GE(tsf(1), 7000000000ull) << "interface 2 kept its own";
        EXPECT_LT(tsf(1), 7000000000ull + 10000000);
    }
}

TEST_F(TsfTest, CountsMicrosecondsAndTheHighWordLatchesTheLow) {
    tsf_write(0, 0x500000000ull);
    // The low word read 20 ms after the high word belongs to the value latched with the high.
    uint64_t high = chip_read32(kIf[0] + kHigh);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t latched = high << 32 | chip_read32(kIf[0] + kLow);
    EXPECT_GE(tsf(0) - latched, 20000u);

    uint64_t a = tsf(0);
    uint64_t n0 = sim::clock::now_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t n1 = sim::clock::now_ns();
    uint64_t b = tsf(0);
    EXPECT_GE(b - a, (n1 - n0) / 1000 - 1) << "one count per microsecond of the clock";
}

}  // namespace
