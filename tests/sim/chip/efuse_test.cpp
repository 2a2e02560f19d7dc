// The eFuse block's register rules: the fuse words and the control register as the board sets
// them, read-only to the firmware (writes change nothing).

#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kEfuse = 0x411CF000;
constexpr uint32_t kControl = 0x180;

TEST_F(ModelTest, EfuseWordsAndControlAreTheBoardsAndReadOnly) {
    std::array<uint32_t, kControl / 4> words{};
    for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0xF0000000u | i;
    sim::chip::efuse_set(0x1000, words.data(), words.size());
    struct {
        const char* what;
        uint32_t offset, value;
    } const cases[] = {
        {"the first fuse word", 0x000, 0xF0000000},
        {"the word where bit 12 places the area", 0x080, 0xF0000020},
        {"the last fuse word", 0x17C, 0xF000005F},
        {"the control register", kControl, 0x1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chip_read32(kEfuse + c.offset), c.value);
        chip_write32(kEfuse + c.offset, ~c.value);
        EXPECT_EQ(chip_read32(kEfuse + c.offset), c.value) << "a firmware write changes nothing";
    }
    sim::chip::efuse_set(0, words.data(), 0);
    EXPECT_EQ(chip_read32(kEfuse + kControl), 0u) << "the control word alone";
    EXPECT_EQ(chip_read32(kEfuse), 0xF0000000u);
}

}  // namespace
