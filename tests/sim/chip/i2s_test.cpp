// The I2S transmitter's register rules: clock and transmit control hold what is written, the data
// FIFOs read 0 and take each write's bytes, least significant first, in the width written, left
// and right apart.

#include "sim_i2s.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kI2s = 0x41038000;
constexpr uint32_t kClock = kI2s + 0x00, kTransmit = kI2s + 0x08, kLeft = kI2s + 0x0C, kRight = kI2s + 0x10;

TEST_F(ModelTest, I2sControlRegistersHoldWhatIsWritten) {
    EXPECT_EQ(chip_read32(kClock), 0u);
    EXPECT_EQ(chip_read32(kTransmit), 0u);
    chip_write32(kClock, 0x0007DC09);
    chip_write32(kTransmit, 0x0000FC1C);   // transmitter off: no DMA requests
    EXPECT_EQ(chip_read32(kClock), 0x0007DC09u);
    EXPECT_EQ(chip_read32(kTransmit), 0x0000FC1Cu);
    chip_write32(kClock, 0);
    chip_write32(kTransmit, 0);
}

TEST_F(ModelTest, I2sFifosTakeEachWritesBytesInItsWidth) {
    sim::chip::i2s_take_samples(true);
    sim::chip::i2s_take_samples(false);
    struct {
        const char* what;
        uint32_t addr;
        unsigned width;
        uint32_t value;
        std::vector<uint8_t> left, right;
    } const cases[] = {
        {"a word to the left FIFO", kLeft, 4, 0x44332211, {0x11, 0x22, 0x33, 0x44}, {}},
        {"a half-word to the right FIFO", kRight, 2, 0xBBAA, {}, {0xAA, 0xBB}},
        {"a byte to the right FIFO", kRight, 1, 0xCC, {}, {0xCC}},
        {"a half-word at the left FIFO's upper half", kLeft + 2, 2, 0x6655, {0x55, 0x66}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.width == 4) chip_write32(c.addr, c.value);
        if (c.width == 2) chip_write16(c.addr, uint16_t(c.value));
        if (c.width == 1) chip_write8(c.addr, uint8_t(c.value));
        EXPECT_EQ(sim::chip::i2s_take_samples(true), c.left);
        EXPECT_EQ(sim::chip::i2s_take_samples(false), c.right);
    }
    EXPECT_EQ(chip_read32(kLeft), 0u);
    EXPECT_EQ(chip_read32(kRight), 0u);
}

}  // namespace
