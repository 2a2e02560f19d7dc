// The UART model's register rules (PL011 layout): the receive FIFO with the data word's error
// bits and the empty flag, the receive and time-out interrupts while data waits, the divisors
// latched by the line-control write, transmission only with both enable bits, and the line's
// time for the bytes of its writer and for what the host offers.

#include <atomic>
#include <chrono>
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

// A UART disabled while a burst is on the line (the driver clears CR to change the speed): the
// FIFO drains, the rest waits on the line, and the interrupt falls with the FIFO's last word, or
// the CPU would take the same empty interrupt for ever.
TEST_F(UartModelTest, TheInterruptFallsWhenTheFifoOfADisabledUartIsDrained) {
    uart.write32(UartModel::kCr, UartModel::kCrEnable | UartModel::kCrRxEnable);
    uart.write32(UartModel::kImsc, UartModel::kIntRx | UartModel::kIntRt);
    ASSERT_TRUE(uart.receive(std::vector<uint32_t>(40, 'z')));
    uart.write32(UartModel::kCr, 0);
    EXPECT_TRUE(line_up());
    for (int i = 0; i < 32; ++i) EXPECT_EQ(uart.read32(UartModel::kDr), uint32_t('z')) << i;
    EXPECT_EQ(uart.read32(UartModel::kMis), 0u);
    EXPECT_FALSE(line_up());
    uart.write32(UartModel::kCr, UartModel::kCrEnable | UartModel::kCrRxEnable);   // the rest moves in
    EXPECT_TRUE(line_up());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(uart.read32(UartModel::kDr), uint32_t('z')) << i;
    EXPECT_FALSE(line_up());
}

// The receiver keeps the line's time too: whatever the host offers, a burst comes in only once
// the line has carried the one before it at the latched speed (every bit of a character).
TEST_F(UartModelTest, AHostsBurstsComeInNoFasterThanTheLineCarriesThem) {
    struct {
        uint32_t ibrd, fbrd, lcr_h;
        double char_us;
    } const cases[] = {
        {21, 45, 0x70, 10 / 115190.8e-6},   // 115,200 baud, 8N1
        {260, 27, 0x7A, 12 / 9599.9e-6},    // 9,600 baud, 8 bits, parity, two stop bits
    };
    constexpr size_t kBurst = 100;
    uart.write32(UartModel::kCr, UartModel::kCrEnable | UartModel::kCrRxEnable);
    std::atomic<bool> stop{false};
    std::thread driver([&] {   // drains the FIFO as the interrupt would
        while (!stop)
            if (!(uart.read32(UartModel::kFr) & UartModel::kFrRxEmpty)) uart.read32(UartModel::kDr);
            else std::this_thread::yield();
    });
    for (const auto& c : cases) {
        uart.write32(UartModel::kIbrd, c.ibrd);
        uart.write32(UartModel::kFbrd, c.fbrd);
        uart.write32(UartModel::kLcrH, c.lcr_h);
        ASSERT_TRUE(uart.receive(std::vector<uint32_t>(kBurst, 'a')));
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(uart.receive('b'));
        const double took_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
        EXPECT_GE(took_us, (kBurst - 1) * c.char_us) << c.lcr_h;
    }
    stop = true;
    driver.join();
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

// A line writer's bytes go at the latched speed, every bit of a character counted (start, data,
// parity, stop), once the 32-entry transmit FIFO is full; bytes of other writers take their
// time on the line too, so a line writer's next byte waits behind them.
TEST_F(UartModelTest, ALineWritersBytesGoAtTheLinesSpeed) {
    struct {
        uint32_t ibrd, fbrd, lcr_h;
        double char_us;   // the character's bits over the speed the divisors give
    } const cases[] = {
        {21, 45, 0x70, 10 / 115190.8e-6},   // 115,200 baud, 8N1
        {260, 27, 0x7A, 12 / 9599.9e-6},    // 9,600 baud, 8 bits, parity, two stop bits
    };
    constexpr int kOthers = 64, kOwn = 40;
    for (const auto& c : cases) {
        uart.write32(UartModel::kCr, UartModel::kCrEnable | UartModel::kCrTxEnable);
        uart.write32(UartModel::kIbrd, c.ibrd);
        uart.write32(UartModel::kFbrd, c.fbrd);
        uart.write32(UartModel::kLcrH, c.lcr_h);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the last case's bytes have left
        sent.clear();
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < kOthers; ++i) uart.write32(UartModel::kDr, 'c');
        std::thread writer([&] {
            sim::uart::t_line_writer = true;
            for (int i = 0; i < kOwn; ++i) uart.write32(UartModel::kDr, 'p');
        });
        writer.join();
        const double took_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
        // The line writer's last byte entered once all but 31 of the bytes before it had left.
        const double least_us = (kOthers + kOwn - 1 - 31) * c.char_us;
        EXPECT_GE(took_us, least_us) << c.lcr_h;
        EXPECT_EQ(sent.size(), size_t(kOthers + kOwn));
    }
}

}  // namespace
