// The serial bridge chip's register rules, through the SPI controller it sits on: one 16-bit
// frame per access (register << 3, bit 7 read), the divisor and enhanced pages, TCR/TLR behind
// EFR bit 4 and MCR bit 2, the receive FIFO with RXLVL, LSR errors cleared by reading, the
// interrupt identification by priority and the interrupt output, low while one is pending.

#include <gtest/gtest.h>

#include <vector>

#include "chip_bus.h"
#include "sim_chip.h"
#include "sim_serial_bridge.h"
#include "tests/sim/board/bridge_access.h"

namespace {

constexpr unsigned kSpi = 3;
constexpr unsigned kIrqPin = 29;
using namespace bridge_test;
constexpr BridgeAccess kBridge{0x41019000 + kSpi * 0x1000};

struct Far : sim::board::SerialPeer {
    std::vector<uint8_t> got;
    void uart_receive(uint8_t b) override { got.push_back(b); }
};

uint8_t rd(uint8_t reg) { return kBridge.rd(reg); }
void wr(uint8_t reg, uint8_t v) { kBridge.wr(reg, v); }

struct SerialBridgeTest : ::testing::Test {
    static sim::board::SerialBridge* bridge;
    static Far far;
    static void SetUpTestSuite() {
        sim::chip::install_models();
        kBridge.start();
        bridge = sim::board::serial_bridge_install(kSpi, kIrqPin);
        bridge->attach(&far);
    }
    ~SerialBridgeTest() override {
        wr(IER, 0);
        wr(LCR, 0x03);
        wr(MCR, 0);
        wr(FCR, 0x07);
        wr(FCR, 0);
        rd(LSR);
        rd(IIR);
        far.got.clear();
    }
};
sim::board::SerialBridge* SerialBridgeTest::bridge;
Far SerialBridgeTest::far;

TEST_F(SerialBridgeTest, FramesAndRegisterPages) {
    bridge->frames_take();
    EXPECT_EQ(rd(LSR), 0x60) << "transmitter empty, nothing received";
    EXPECT_EQ(bridge->frames_take(), (std::vector<uint16_t>{0xA800}));
    EXPECT_EQ(rd(TXLVL), 64);
    EXPECT_EQ(rd(IIR) & 0x01, 0x01) << "no interrupt pending";
    EXPECT_TRUE(sim::chip::gpio_level(kIrqPin)) << "the output idles high";

    struct {
        const char* what;
        uint8_t lcr, mcr, reg, value;
        uint8_t shadowed;   // the same register with LCR 0x03 and MCR 0: not changed
    } const pages[] = {
        {"DLL on the divisor page", 0x80, 0, RHR, 8, RHR},
        {"DLH on the divisor page", 0x83, 0, IER, 0x01, IER},
        {"EFR on the enhanced page", 0xBF, 0, 2, 0xD0, 2},
        {"SPR in the normal page", 0x03, 0, SPR, 0x5A, SPR},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.what);
        wr(LCR, p.lcr);
        wr(p.reg, p.value);
        EXPECT_EQ(rd(p.reg), p.value);
        wr(LCR, 0x03);
        if (p.reg != SPR) EXPECT_NE(rd(p.shadowed), p.value);
    }
    // TCR and TLR only with EFR bit 4 (enhanced functions) and MCR bit 2.
    wr(LCR, 0xBF);
    wr(2, 0x10);
    wr(LCR, 0x03);
    wr(MCR, 0x04);
    wr(SPR, 0x4D);
    wr(MSR, 0x8F);
    EXPECT_EQ(rd(SPR), 0x4D);
    EXPECT_EQ(rd(MSR), 0x8F);
    wr(MCR, 0);
    EXPECT_EQ(rd(SPR), 0x5A) << "the scratch register again";
}

TEST_F(SerialBridgeTest, InterruptIdentificationAndTheOutputPin) {
    struct {
        const char* what;
        uint8_t ier;
        bool receive, error, thr_written;
        uint8_t iir;   // low six bits
    } const cases[] = {
        {"nothing enabled", 0x00, true, true, true, 0x01},
        {"received data", 0x01, true, false, false, 0x04},
        {"line status before data", 0x05, true, true, false, 0x06},
        {"transmitter empty", 0x02, false, false, true, 0x02},
        {"data before transmitter empty", 0x03, true, false, true, 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wr(IER, 0);
        wr(FCR, 0x03);   // FIFOs on, receive FIFO reset
        rd(LSR);
        rd(IIR);
        if (c.thr_written) wr(RHR, 'x');
        if (c.error) bridge->uart_send_with_error('e', 0x04);
        else if (c.receive) bridge->uart_send(reinterpret_cast<const uint8_t*>("r"), 1);
        wr(IER, c.ier);
        uint8_t iir = rd(IIR);
        EXPECT_EQ(iir & 0x3F, c.iir);
        EXPECT_EQ(iir & 0xC0, 0xC0) << "FIFOs enabled";
        EXPECT_EQ(sim::chip::gpio_level(kIrqPin), c.iir == 0x01 || c.iir == 0x02)
            << "low while pending (reading IIR cleared the transmitter's)";
    }
}

TEST_F(SerialBridgeTest, ReceiveFifoErrorsAndLoopback) {
    std::vector<uint8_t> in(70);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i);
    bridge->uart_send(in.data(), in.size());
    EXPECT_EQ(rd(RXLVL), 64);
    EXPECT_EQ(rd(LSR), 0x60 | 0x02 | 0x01) << "data ready and an overrun";
    EXPECT_EQ(rd(LSR), 0x61) << "errors clear when read";
    for (int i = 0; i < 64; ++i) ASSERT_EQ(rd(RHR), i) << "the first 64 kept";
    EXPECT_EQ(rd(RXLVL), 0);

    wr(RHR, 'a');   // transmitted to the far side
    wr(MCR, 0x10);  // internal loopback
    wr(RHR, 'b');
    EXPECT_EQ(far.got, (std::vector<uint8_t>{'a'}));
    EXPECT_EQ(rd(RXLVL), 1);
    EXPECT_EQ(rd(RHR), 'b');

    bridge->uart_send(in.data(), 3);
    wr(FCR, 0x03);  // receive FIFO reset
    EXPECT_EQ(rd(RXLVL), 0);
}

}  // namespace
