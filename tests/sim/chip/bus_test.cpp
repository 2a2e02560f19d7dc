// The register bus: an access reaches the model that claims its address, and an access outside
// every model is a fatal error of the platform naming the access and the address.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "chip_bus.h"
#include "sim_bus.h"
#include "sim_chip.h"

// The kernel is not entered here.
void tx_application_define(void*) {}

namespace {

constexpr uint32_t kBase = 0x5A000000u;   // a block of the test's own, between the chip's models
constexpr uint32_t kSize = 0x100u;

class Words final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override { return 0xC0DE0000u | offset; }
    void write32(uint32_t, uint32_t value) override { last = value; }
    uint32_t last = 0;
};

class Bus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sim::chip::install_models();
        ASSERT_FALSE(sim::bus::is_mapped(kBase - 1));
        ASSERT_FALSE(sim::bus::is_mapped(kBase + kSize));
        ASSERT_FALSE(sim::bus::is_mapped(0x5B000000u));
        sim::bus::map(kBase, kSize, &words, "test words");
    }
    static Words words;
};

Words Bus::words;

TEST_F(Bus, AccessesInsideABlockReachItsModel) {
    EXPECT_EQ(chip_read32(kBase), 0xC0DE0000u);
    EXPECT_EQ(chip_read32(kBase + kSize - 4), 0xC0DE00FCu);
    chip_write32(kBase + 8, 0x12345678u);
    EXPECT_EQ(words.last, 0x12345678u);
}

// A thread remembers the block it reached last; a change of the map must end that, so a block
// mapped anew at the same address is reached at once, and an unmapped one no more.
TEST_F(Bus, ABlockMappedAnewIsReachedAtOnce) {
    constexpr uint32_t kOther = 0x5A001000u;
    Words first, second;
    sim::bus::map(kOther, kSize, &first, "first words");
    chip_write32(kOther, 1);
    EXPECT_EQ(first.last, 1u);
    sim::bus::unmap(kOther);
    sim::bus::map(kOther, kSize, &second, "second words");
    chip_write32(kOther + 4, 2);
    EXPECT_EQ(second.last, 2u);
    EXPECT_EQ(first.last, 1u);
    sim::bus::unmap(kOther);
    EXPECT_DEATH(chip_write32(kOther, 3), "unmapped address 0x5a001000");
}

TEST_F(Bus, AnAccessOutsideEveryModelIsFatalAndNamesTheAddress) {
    struct {
        void (*access)();
        const char* message;
    } cases[] = {
        {[] { chip_read32(kBase + kSize); }, "sim: bus: read32 of unmapped address 0x5a000100"},
        {[] { chip_write16(kBase - 2, 1); }, "sim: bus: write16 of unmapped address 0x59fffffe"},
        {[] { chip_read8(0x5B000000u); }, "sim: bus: read8 of unmapped address 0x5b000000"},
    };
    for (const auto& c : cases) EXPECT_DEATH(c.access(), c.message);
}

}  // namespace
