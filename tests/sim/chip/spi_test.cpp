// The SPI controllers' register rules (PL022 layout): frames exchanged only while enabled, the
// frame size from control 0, all ones without a peer, the eight-frame receive FIFO with its
// status flags and overrun interrupt, and the interrupt clear.

#include <vector>

#include "sim_spi.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr unsigned kDevice = 4;
// Each controller has a 0x1000 window, so device 4 starts at 0x41019000 + 0x4000 = 0x4101D000.
constexpr uint32_t kSpi = 0x41019000 + kDevice * 0x1000;
constexpr uint32_t kCr0 = 0x00, kCr1 = 0x04, kDr = 0x08, kSr = 0x0C, kRis = 0x18, kMis = 0x1C, kImsc = 0x14,
                   kIcr = 0x20;
constexpr uint32_t kTxEmpty = 1, kTxNotFull = 2, kRxNotEmpty = 4, kRxFull = 8;

// Answers each frame with the frame it was sent, inverted.
struct Echo : sim::spi::Peer {
    std::vector<uint16_t> seen;
    uint16_t spi_exchange(uint16_t mosi) override {
        seen.push_back(mosi);
        // All 16 bits are inverted whatever the frame size: 0x5A gives 0xFFA5, and the 0xA5
        // expected for 8 bits shows the receive side cutting it to the frame.
        return uint16_t(~mosi);
    }
};

struct SpiTest : ModelTest {
    // The peer is detached first, since the model must not keep a pointer to a member about to be
    // destroyed. Unread frames are then drained so the next test finds the FIFO empty.
    ~SpiTest() override {
        sim::spi::attach(kDevice, nullptr);
        while (chip_read32(kSpi + kSr) & kRxNotEmpty) chip_read32(kSpi + kDr);
        chip_write32(kSpi + kCr1, 0);
        chip_write32(kSpi + kIcr, 3);
    }
    Echo peer;
};

TEST_F(SpiTest, FramesAreExchangedOnlyWhileEnabledAndAtTheFrameSize) {
    // Read before any write, so an enable bit or frame left by an earlier test would fail here.
    EXPECT_EQ(chip_read32(kSpi + kCr1), 0u);
    EXPECT_EQ(chip_read32(kSpi + kSr), kTxEmpty | kTxNotFull);
    sim::spi::attach(kDevice, &peer);
    struct {
        const char* what;
        uint32_t cr0, cr1;
        uint16_t out;
        bool exchanged;
        uint16_t sent, answer;
    } const cases[] = {
        {"disabled: the frame is dropped", 0x07, 0, 0x5A, false, 0, 0},
        {"8 bits", 0x07, 2, 0x15A, true, 0x5A, 0xA5},
        {"16 bits", 0x0F, 2, 0x1234, true, 0x1234, 0xEDCB},
        {"4 bits", 0x03, 2, 0xF6, true, 0x6, 0x9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.seen.clear();
        // The low four bits hold the frame size less one: 0x03 means 4 bits, so 0xF6 goes out as
        // 0x6 and its inverse comes back as 0x9.
        chip_write16(kSpi + kCr0, uint16_t(c.cr0));
        chip_write16(kSpi + kCr1, uint16_t(c.cr1));
        chip_write16(kSpi + kDr, c.out);
        EXPECT_EQ(peer.seen.size(), c.exchanged ? 1u : 0u);
        if (!c.exchanged) {
            EXPECT_EQ(chip_read32(kSpi + kSr) & kRxNotEmpty, 0u);
            continue;
        }
        EXPECT_EQ(peer.seen.at(0), c.sent);
        EXPECT_EQ(chip_read32(kSpi + kSr) & kRxNotEmpty, kRxNotEmpty);
        EXPECT_EQ(chip_read16(kSpi + kDr), c.answer);
        EXPECT_EQ(chip_read32(kSpi + kSr) & kRxNotEmpty, 0u);
    }
}

TEST_F(SpiTest, WithoutAPeerTheLineReadsAllOnes) {
    chip_write16(kSpi + kCr0, 0x07);
    chip_write16(kSpi + kCr1, 2);
    // Zeros are sent so that the ones read back cannot be the outgoing data.
    chip_write16(kSpi + kDr, 0x00);
    EXPECT_EQ(chip_read16(kSpi + kDr), 0xFFu);
}

TEST_F(SpiTest, TheNinthUnreadFrameIsAnOverrun) {
    sim::spi::attach(kDevice, &peer);
    chip_write16(kSpi + kCr0, 0x07);
    chip_write16(kSpi + kCr1, 2);
    chip_write16(kSpi + kImsc, 1);
    for (uint16_t i = 0; i < 8; ++i) chip_write16(kSpi + kDr, i);
    EXPECT_EQ(chip_read32(kSpi + kSr) & kRxFull, kRxFull);
    // Eight frames fill the FIFO exactly, which is not yet an overrun.
    EXPECT_EQ(chip_read32(kSpi + kRis), 0u);
    chip_write16(kSpi + kDr, 8);
    EXPECT_EQ(chip_read32(kSpi + kRis) & 1, 1u);
    EXPECT_EQ(chip_read32(kSpi + kMis) & 1, 1u);
    // The answers run from 0xFF down to 0xF8; the ninth, 0xF7, is the one lost.
    for (uint16_t i = 0; i < 8; ++i) EXPECT_EQ(chip_read16(kSpi + kDr), uint16_t(~i & 0xFF)) << "the first eight kept";
    chip_write16(kSpi + kIcr, 1);
    EXPECT_EQ(chip_read32(kSpi + kRis), 0u);
    // The fixture's destructor leaves the mask alone, so it is restored here.
    chip_write16(kSpi + kImsc, 0);
}

}  // namespace
