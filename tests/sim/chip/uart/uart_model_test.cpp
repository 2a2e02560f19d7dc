// The UART model's register rules (PL011 layout): the receive FIFO with the data word's error
// bits and the empty flag, the receive and time-out interrupts while data waits, the divisors
// latched by the line-control write, and transmission only with both enable bits.

#include <thread>
#include <vector>

#include "sim/chip/uart/uart_model.h"
#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim::uart::UartModel;
using sim_chip_test::ModelTest;

constexpr unsigned kLine = 5;   // a peripheral line no model of the chip drives

bool line_up() { return (sim::chip::intc_pending(sim::chip::Intc::Peripheral) >> kLine) & 1; }

struct UartModelTest : ModelTest {
    std::vector<uint8_t> sent;
    UartModel uart{kLine, [this](uint8_t b) { sent.push_back(b); }};
};

TEST_F(UartModelTest, ResetValues) {
    for (uint32_t reg : {UartModel::kCr, UartModel::kImsc, UartModel::kRis, UartModel::kMis, UartModel::kIbrd})
        EXPECT_EQ(uart.read32(reg), 0u) << reg;
    EXPECT_EQ(uart.read32(UartModel::kFr), UartModel::kFrRxEmpty);
    EXPECT_FALSE(line_up());
}

TEST_F(UartModelTest, TransmitsOnlyWithUartAndTransmitterEnabled) {
    struct {
        uint32_t cr;
        bool sends;
    } const cases[] = {{0, false}, {UartModel::kCrEnable, false}, {UartModel::kCrTxEnable, false},
                       {UartModel::kCrEnable | UartModel::kCrTxEnable, true}};
    for (const auto& c : cases) {
        sent.clear();
        uart.write32(UartModel::kCr, c.cr);
        uart.write32(UartModel::kDr, 0x141);   // only the data byte goes out
        EXPECT_EQ(sent, c.sends ? std::vector<uint8_t>{0x41} : std::vector<uint8_t>{}) << c.cr;
    }
}

TEST_F(UartModelTest, ReceivedBytesRaiseTheMaskedInterruptsUntilDrained) {
    uart.write32(UartModel::kCr, UartModel::kCrEnable | UartModel::kCrRxEnable);
    ASSERT_TRUE(uart.receive('a'));
    ASSERT_TRUE(uart.receive('b', 0x200));   // a parity error travels with its byte
    uint32_t both = UartModel::kIntRx | UartModel::kIntRt;
    EXPECT_EQ(uart.read32(UartModel::kFr) & UartModel::kFrRxEmpty, 0u);
    EXPECT_EQ(uart.read32(UartModel::kRis), both);
    EXPECT_EQ(uart.read32(UartModel::kMis), 0u);
    EXPECT_FALSE(line_up()) << "masked";

    uart.write32(UartModel::kImsc, 0x50);
    EXPECT_EQ(uart.read32(UartModel::kMis), both);
    EXPECT_TRUE(line_up());
    EXPECT_EQ(uart.read32(UartModel::kDr), uint32_t('a'));
    EXPECT_TRUE(line_up());
    EXPECT_EQ(uart.read32(UartModel::kDr), 0x200u | 'b');
    EXPECT_EQ(uart.read32(UartModel::kRis), 0u);
    EXPECT_EQ(uart.read32(UartModel::kFr), UartModel::kFrRxEmpty);
    EXPECT_FALSE(line_up());
}

// A burst longer than the FIFO: the FIFO shows 32 words at a time and refills as the driver
// drains it, in order, with each word's error bits; the next burst waits until the line is empty
// and a single byte goes behind it.
TEST_F(UartModelTest, ABurstWaitsOnTheLineAndMovesInAsTheFifoDrains) {
    std::vector<uint32_t> burst;
    for (uint32_t i = 0; i < 100; ++i) burst.push_back(i % 7 == 0 ? 0x100u | (i & 0xFF) : i);
    uart.write32(UartModel::kCr, UartModel::kCrEnable | UartModel::kCrRxEnable);
    ASSERT_TRUE(uart.receive(burst));
    std::vector<uint32_t> read;
    for (size_t i = 0; i < burst.size(); ++i) {
        ASSERT_EQ(uart.read32(UartModel::kFr) & UartModel::kFrRxEmpty, 0u) << i;
        read.push_back(uart.read32(UartModel::kDr));
    }
    EXPECT_EQ(read, burst);
    EXPECT_EQ(uart.read32(UartModel::kFr), UartModel::kFrRxEmpty);

    std::vector<uint32_t> second(40, 'x');
    ASSERT_TRUE(uart.receive(second));
    std::thread single([this] { uart.receive('y'); });   // waits behind the burst's last word
    read.clear();
    while (read.size() < second.size() + 1) {
        if (uart.read32(UartModel::kFr) & UartModel::kFrRxEmpty) continue;
        read.push_back(uart.read32(UartModel::kDr));
    }
    single.join();
    second.push_back('y');
    EXPECT_EQ(read, second);
}

TEST_F(UartModelTest, DivisorsTakeEffectAtTheLineControlWrite) {
    uart.write32(UartModel::kIbrd, 26);
    uart.write32(UartModel::kFbrd, 0x43);   // six bits
    EXPECT_EQ(uart.ibrd(), 0u);
    EXPECT_EQ(uart.read32(UartModel::kFbrd), 0x03u);
    uart.write32(UartModel::kLcrH, 0x70);
    EXPECT_EQ(uart.ibrd(), 26u);
    EXPECT_EQ(uart.fbrd(), 0x03u);
    EXPECT_EQ(uart.read32(UartModel::kLcrH), 0x70u);
}

}  // namespace
