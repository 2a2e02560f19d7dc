// The PHY model's busy time (register 415, 8 us units, cleared as read): frames above the
// threshold add the time they cover, and frames that overlap count their shared time once, in
// whichever order they are heard.

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kBusyTime = 0x41005000 + 4 * 415;

TEST_F(ModelTest, PhyBusyTimeCountsOverlappingFramesOnce) {
    struct {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> frames;   // us from the case's start
        uint32_t units;
    } const cases[] = {
        {"one frame", {{0, 400}}, 50},
        {"back to back", {{0, 400}, {400, 800}}, 100},
        {"two starting one slot apart", {{0, 400}, {8, 408}}, 51},
        {"the later one heard first", {{8, 408}, {0, 400}}, 51},
        {"one inside another", {{0, 800}, {80, 160}}, 100},
        {"apart", {{0, 400}, {1000, 1400}}, 100},
        {"a third bridging two", {{0, 400}, {800, 1200}, {200, 1000}}, 150},
    };
    uint64_t base_ns = 1'000'000'000;
    chip_read32(kBusyTime);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [a, b] : c.frames) sim::chip::phy_busy_over(0, base_ns + a * 1000, base_ns + b * 1000);
        EXPECT_EQ(chip_read32(kBusyTime), c.units);
        EXPECT_EQ(chip_read32(kBusyTime), 0u) << "cleared as read";
        base_ns += 1'000'000'000;
    }
}

}  // namespace
