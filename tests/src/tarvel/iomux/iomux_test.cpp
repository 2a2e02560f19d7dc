// Pin multiplexing on the IO-mux register model: field widths and positions, the board set-up.

#include <gtest/gtest.h>

#include "chip_bus.h"
#include "sim_chip.h"
#include "tarvel/iomux/iomux.h"

namespace {

// Checks that a write reaches its own bit field and no other, then reads back the pin functions
// chosen by the two set-up calls. Each field is read by register address, shift and width, so the
// tests do not rely on the entry table they check. The register models are installed once for the
// suite, and register contents carry over from test to test.
struct IomuxTest : ::testing::Test {
    static void SetUpTestSuite() { sim::chip::install_models(); }
};

}  // namespace

TEST_F(IomuxTest, WritesAreCheckedAgainstTheFieldWidth) {
    struct {
        uint8_t entry;
        uint32_t value;
        vltr_rc_t rc;
    } const cases[] = {
        {IOMUX_SOR_4, 7, VLTR_OK},            // 3-bit field
        {IOMUX_SOR_3, 4, VLTR_ERR_INVALID_ARG},   // 2-bit field
        {IOMUX_MAX_ENTRY, 0, VLTR_ERR_INVALID_ARG},
        {IOMUX_RESERVED_4, 0x1FFFF, VLTR_OK},
        {IOMUX_RESERVED_4, 0x20000, VLTR_ERR_INVALID_ARG},
    };
    for (const auto& c : cases) EXPECT_EQ(iomux_write(c.entry, c.value), c.rc) << int(c.entry);
    // Entry SOR_4 sits at bits 20 to 22, and the refused writes after it left its 7 in place.
    EXPECT_EQ(tarvel_get_iomux_func(0x15104, 20, 3), 7u);
    EXPECT_EQ(iomux_gpio_output_set(32), VLTR_ERR_INVALID_ARG);
}

TEST_F(IomuxTest, FieldWriteKeepsItsNeighbours) {
    // Starting from all ones shows any neighbouring bit that gets cleared: the expected result is
    // 0xFD6BFFFF.
    chip_write32(TARVEL_REG_IOMUX_CFG_2, 0xFFFFFFFFu);
    ASSERT_EQ(iomux_write(IOMUX_RESERVED_2, 0x5A), VLTR_OK);   // 8 bits at 18
    EXPECT_EQ(chip_read32(TARVEL_REG_IOMUX_CFG_2), (0xFFFFFFFFu & ~(0xFFu << 18)) | (0x5Au << 18));
}

TEST_F(IomuxTest, BoardSetUpLeavesCanOneOffAndI2sForMii) {
    ASSERT_EQ(iomux_init(), VLTR_OK);
    EXPECT_EQ(tarvel_get_iomux_func(0x15110, 17, 3), 0u);   // RX_CAN_1
    EXPECT_EQ(tarvel_get_iomux_func(0x15110, 20, 3), 0u);   // TX_CAN_1
    EXPECT_EQ(tarvel_get_iomux_func(0x15110, 23, 3), 4u);   // I2SSCK
    EXPECT_EQ(tarvel_get_iomux_func(0x15110, 26, 3), 5u);   // I2SWS
    EXPECT_EQ(tarvel_get_iomux_func(0x15110, 29, 3), 5u);   // I2SSD

    tarvel_iomux_map();
    EXPECT_EQ(tarvel_get_iomux_func(0x15100, 22, 2), 1u);   // IRQ_3
    EXPECT_EQ(tarvel_get_iomux_func(0x15104, 29, 3), 1u);   // GPIO 10 (SOR_7) as output
    EXPECT_EQ(tarvel_get_iomux_func(0x15104, 26, 3), 1u);   // GPIO 13 (SOR_6) as output
}
