// The I2C controller's register rules as bus master: each phase (start, address, data, stop)
// ends with its state code in the status register and raises line 10 while interrupts are
// enabled; "continue" acknowledges it; the not-acknowledge bit decides the reply to a received
// byte; a slave holding the clock hangs the bus. A phase runs inside the write that asks for it,
// so no host thread of the model has to be scheduled before its outcome shows.

#include <vector>

#include "sim_i2c.h"
#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;
using sim_chip_test::wait_until;

constexpr uint32_t kI2c = 0x41031C00;
constexpr uint32_t kData = 0x00, kStatus = 0x04, kCtrl1 = 0x0C, kCtrl2 = 0x14;
constexpr uint32_t kStart = 0x01, kStop = 0x02, kIntEnable = 0x04, kNak = 0x10, kContinue = 0x80;
constexpr uint8_t kAddress = 0x42;

struct RegisterFile : sim::i2c::Slave {
    std::vector<uint8_t> written;
    uint8_t next = 0xC0;
    int stops = 0;
    bool hold = false;
    bool i2c_write(uint8_t byte) override {
        written.push_back(byte);
        return written.size() < 3;   // the third byte is not acknowledged
    }
    uint8_t i2c_read() override { return next++; }
    void i2c_stop() override { ++stops; }
    bool i2c_holds_clock() override { return hold; }
};

bool line_up() { return (sim::chip::intc_pending(sim::chip::Intc::Peripheral) >> 10) & 1; }

struct I2cTest : ModelTest {
    I2cTest() {
        sim::i2c::attach(kAddress, &slave);
        chip_write32(kI2c + kCtrl2, 1 | (400 >> 1));
    }
    ~I2cTest() override {
        slave.hold = false;
        chip_write32(kI2c + kCtrl1, kContinue | kStop);
        wait_until([] { return chip_read32(kI2c + kStatus) == 0; });
        sim::i2c::attach(kAddress, nullptr);
    }
    // Writes control 1 and returns the state code of the phase it asked for.
    static uint32_t phase(uint32_t ctrl1) {
        chip_write32(kI2c + kCtrl1, ctrl1);
        EXPECT_TRUE(wait_until(line_up));
        return chip_read32(kI2c + kStatus) & 0x1F;
    }
    RegisterFile slave;
};

TEST_F(I2cTest, WriteTransferStepsThroughItsStateCodes) {
    EXPECT_EQ(chip_read32(kI2c + kStatus), 0u);
    EXPECT_EQ(phase(kStart | kIntEnable), 1u);
    struct {
        uint8_t data;
        uint32_t state;
    } const steps[] = {
        {kAddress << 1, 4},   // address for writing acknowledged
        {0x10, 6},
        {0x11, 6},
        {0x12, 7},            // the slave refused the byte
    };
    for (const auto& s : steps) {
        chip_write32(kI2c + kData, s.data);
        EXPECT_EQ(phase(kContinue | kIntEnable), s.state) << int(s.data);
    }
    EXPECT_EQ(slave.written, (std::vector<uint8_t>{0x10, 0x11, 0x12}));
    chip_write32(kI2c + kCtrl1, kContinue | kStop | kIntEnable);
    EXPECT_TRUE(wait_until([&] { return slave.stops == 1; }));
    EXPECT_EQ(chip_read32(kI2c + kStatus), 0u);
    EXPECT_FALSE(line_up()) << "continue lowers the line";
}

TEST_F(I2cTest, AddressPhaseOutcomes) {
    struct {
        uint8_t address_byte;
        uint32_t state;
    } const cases[] = {
        {kAddress << 1, 4},
        {kAddress << 1 | 1, 8},
        {0x11 << 1, 5},       // nobody there
        {0x11 << 1 | 1, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.address_byte));
        EXPECT_EQ(phase(kStart | kIntEnable), 1u);
        chip_write32(kI2c + kData, c.address_byte);
        EXPECT_EQ(phase(kContinue | kIntEnable), c.state);
        chip_write32(kI2c + kCtrl1, kContinue | kStop | kIntEnable);
        ASSERT_TRUE(wait_until([] { return chip_read32(kI2c + kStatus) == 0; }));
    }
}

TEST_F(I2cTest, ReadTransferAcknowledgesUntilTheNakBit) {
    EXPECT_EQ(phase(kStart | kIntEnable), 1u);
    chip_write32(kI2c + kData, kAddress << 1 | 1);
    EXPECT_EQ(phase(kContinue | kIntEnable), 8u);
    EXPECT_EQ(phase(kContinue | kIntEnable), 10u);
    EXPECT_EQ(chip_read32(kI2c + kData), 0xC0u);
    EXPECT_EQ(phase(kContinue | kIntEnable | kNak), 11u);
    EXPECT_EQ(chip_read32(kI2c + kData), 0xC1u);
    // A start during a transfer is a repeated start.
    EXPECT_EQ(phase(kContinue | kStart | kIntEnable), 2u);
}

TEST_F(I2cTest, WithoutInterruptEnableThePhaseCompletesSilently) {
    chip_write32(kI2c + kCtrl1, kStart);
    ASSERT_TRUE(wait_until([] { return chip_read32(kI2c + kStatus) == 1; }));
    EXPECT_FALSE(line_up());
}

TEST_F(I2cTest, ASlaveHoldingTheClockHangsTheBus) {
    slave.hold = true;
    chip_write32(kI2c + kCtrl1, kStart | kIntEnable);
    EXPECT_EQ(chip_read32(kI2c + kStatus), 0u);
    EXPECT_FALSE(line_up());
    slave.hold = false;
    chip_write32(kI2c + kCtrl1, kStart | kIntEnable);
    EXPECT_EQ(chip_read32(kI2c + kStatus), 1u) << "the start asked for again once the clock is free";
}

// Read straight after each write, with no wait: a model that ran its phases on a thread of its
// own shows nothing yet, and on a busy host that thread may not run for longer than the driver's
// time-out.
TEST_F(I2cTest, EachPhaseHasEndedWhenTheWriteThatAsksForItReturns) {
    struct {
        uint32_t data;   // written before the control word; none for the start
        uint32_t ctrl1;
        uint32_t state;
        bool line;
    } const steps[] = {
        {0, kStart | kIntEnable, 1, true},
        {kAddress << 1, kContinue | kIntEnable, 4, true},
        {0x21, kContinue | kIntEnable, 6, true},
        {0, kContinue | kStart | kIntEnable, 2, true},   // repeated start
        {kAddress << 1 | 1, kContinue, 8, false},        // interrupts off: the phase ends silently
        {0, kContinue | kNak | kIntEnable, 11, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.state);
        if (s.data) chip_write32(kI2c + kData, s.data);
        chip_write32(kI2c + kCtrl1, s.ctrl1);
        EXPECT_EQ(chip_read32(kI2c + kStatus) & 0x1F, s.state);
        EXPECT_EQ(line_up(), s.line);
    }
    EXPECT_EQ(chip_read32(kI2c + kData), 0xC0u);
    chip_write32(kI2c + kCtrl1, kContinue | kStop | kIntEnable);
    EXPECT_EQ(chip_read32(kI2c + kStatus), 0u);
    EXPECT_EQ(slave.stops, 1);
    EXPECT_FALSE(line_up());
}

}  // namespace
