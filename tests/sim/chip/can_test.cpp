// The CAN controllers' register rules and their shared bus: the buffer layout (code, length,
// identifier words of standard and extended frames, data words), acceptance by mask, overrun,
// the pending, status-pending and clear registers with lines 31 and 30, the diagnostic modes
// and a transmission nobody acknowledges.

#include <array>

#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kCan[2] = {0x41036000, 0x41037000};
constexpr unsigned kLine[2] = {31, 30};
enum Word : uint32_t { Cntstat = 0, Tstp = 4, Data3 = 8, Data2 = 12, Data1 = 16, Data0 = 20, Id0 = 24, Id1 = 28 };
uint32_t buf(unsigned c, unsigned b, Word w) { return kCan[c] + b * 32 + w; }
uint32_t reg(unsigned c, unsigned r) { return kCan[c] + 0x200 + r * 4; }
constexpr unsigned kConf = 0, kGmaskLow = 2, kGmask = 3, kIntEnable = 6, kPending = 7, kClear = 8, kStatus = 10,
                   kErrors = 11;

bool line_up(unsigned c) { return (sim::chip::intc_pending(sim::chip::Intc::Peripheral) >> kLine[c]) & 1; }

// The driver's port set-up: every buffer inactive, masks all "don't care", buffers 0..7 armed for
// reception, 8..14 for transmission, every buffer's interrupt enabled.
void port_init(unsigned c, uint32_t diag = 0) {
    chip_write32(reg(c, kConf), 0);
    for (unsigned b = 0; b < 15; ++b) {
        for (Word w : {Tstp, Data3, Data2, Data1, Data0, Id0, Id1}) chip_write32(buf(c, b, w), 0);
        chip_write32(buf(c, b, Cntstat), b < 8 ? 2 : 8);
    }
    chip_write32(reg(c, kGmask), 0xFFFF);
    chip_write32(reg(c, kGmaskLow), 0xFFFF);
    chip_write32(reg(c, kClear), 0xFFFF);
    chip_write32(reg(c, kIntEnable), 0xFFFF);
    chip_write32(reg(c, kErrors), 0);
    chip_write32(reg(c, kConf), 0x10009 | diag);
}

// Loads transmit buffer `b` of controller `c`: identifier words, bytes 0..7, then cntstat.
void send(unsigned c, unsigned b, uint32_t id1, uint32_t id0, unsigned length) {
    const Word data[] = {Data0, Data1, Data2, Data3};
    for (unsigned i = 0; i < 4; ++i) chip_write32(buf(c, b, data[i]), uint32_t(0x10 + 2 * i) << 8 | (0x11 + 2 * i));
    chip_write32(buf(c, b, Id0), id0);
    chip_write32(buf(c, b, Id1), id1);
    chip_write32(buf(c, b, Cntstat), length << 12 | 12);
}

struct CanTest : ModelTest {
    CanTest() {
        port_init(0);
        port_init(1);
    }
    ~CanTest() override {
        for (unsigned c : {0u, 1u}) {
            chip_write32(reg(c, kConf), 0);
            chip_write32(reg(c, kClear), 0xFFFF);
        }
    }
};

TEST_F(CanTest, FramesCrossTheBusInTheBufferLayout) {
    struct {
        const char* what;
        uint32_t id1, id0;   // as loaded for sending
        unsigned length;
        uint32_t rx_id1, rx_id0;
    } const cases[] = {
        {"standard 0x123", 0x123 << 5, 0, 8, 0x123 << 5, 0},
        {"standard remote request", 0x7FF << 5 | 0x10, 0, 0, 0x7FF << 5 | 0x10, 0},
        // Extended 0x1ABCDEF5: bits 28..18 in id1 15..5, 17..15 in id1 2..0, bits 3 and 4 set.
        {"extended", ((0x1ABCDEF5u >> 13) & 0xFFE0) | ((0x1ABCDEF5u >> 15) & 7) | 0x18, (0x1ABCDEF5u << 1) & 0xFFFF, 4,
         ((0x1ABCDEF5u >> 13) & 0xFFE0) | ((0x1ABCDEF5u >> 15) & 7) | 0x18, (0x1ABCDEF5u << 1) & 0xFFFF},
        {"a length above 8 carries 8 bytes", 0x55 << 5, 0, 12, 0x55 << 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        port_init(1);
        send(0, 14, c.id1, c.id0, c.length);
        EXPECT_EQ(chip_read32(buf(0, 14, Cntstat)) & 0xF, 8u) << "sent: transmit inactive again";
        EXPECT_EQ(chip_read32(buf(1, 0, Cntstat)), c.length << 12 | 4) << "received into the lowest empty buffer";
        EXPECT_EQ(chip_read32(buf(1, 0, Id1)), c.rx_id1);
        EXPECT_EQ(chip_read32(buf(1, 0, Id0)), c.rx_id0);
        bool remote = (c.rx_id1 & 0x18) == 0x10;
        EXPECT_EQ(chip_read32(buf(1, 0, Data0)), remote ? 0u : 0x1011u) << "bytes 0 and 1";
        EXPECT_EQ(chip_read32(buf(1, 0, Data3)), remote ? 0u : 0x1617u) << "bytes 6 and 7";
        EXPECT_EQ(chip_read32(buf(1, 1, Cntstat)), 2u);
        // Both ends interrupt: the sender for buffer 14, the receiver for buffer 0.
        EXPECT_EQ(chip_read32(reg(0, kPending)), 1u << 14);
        EXPECT_EQ(chip_read32(reg(0, kStatus)), 15u);
        EXPECT_EQ(chip_read32(reg(1, kPending)), 1u);
        EXPECT_EQ(chip_read32(reg(1, kStatus)), 1u);
        EXPECT_TRUE(line_up(0));
        EXPECT_TRUE(line_up(1));
        chip_write32(reg(1, kClear), 1);
        chip_write32(reg(0, kClear), 1u << 14);
        EXPECT_FALSE(line_up(0));
        EXPECT_FALSE(line_up(1));
        EXPECT_EQ(chip_read32(reg(1, kStatus)), 0u);
    }
}

TEST_F(CanTest, AcceptanceMasksAndOverrun) {
    // Buffer 3 alone waits for standard identifier 0x100 with every identifier bit compared.
    for (unsigned b = 0; b < 8; ++b) chip_write32(buf(1, b, Cntstat), b == 3 ? 2 : 8);
    chip_write32(buf(1, 3, Id1), 0x100 << 5);
    chip_write32(reg(1, kGmask), 0);
    chip_write32(reg(1, kGmaskLow), 0);
    struct {
        uint32_t id;
        uint32_t code;   // buffer 3's code after the frame
    } const frames[] = {{0x101, 2}, {0x100, 4}, {0x100, 6}, {0x180, 6}};
    for (const auto& f : frames) {
        send(0, 14, f.id << 5, 0, 1);
        EXPECT_EQ(chip_read32(buf(1, 3, Cntstat)) & 0xF, f.code) << std::hex << f.id;
    }
    // Mask bit 5 of id1 (identifier bit 0) set: "don't care" for that bit.
    chip_write32(buf(1, 3, Cntstat), 2);
    chip_write32(reg(1, kGmask), 1u << 5);
    send(0, 14, 0x101 << 5, 0, 1);
    EXPECT_EQ(chip_read32(buf(1, 3, Cntstat)) & 0xF, 4u);
}

TEST_F(CanTest, DiagnosticModesAndAMissingAcknowledge) {
    struct {
        const char* what;
        uint32_t diag;        // controller 0's diagnostic bits
        bool other_running;
        uint32_t tx_code;     // buffer 14 afterwards
        bool self, other;     // who received it
        uint32_t tx_errors;
    } const cases[] = {
        {"normal", 0, true, 8, false, true, 0},
        {"listen only never transmits", 0x440, true, 12, false, false, 0},
        {"internal loop: to itself only", 0x600, true, 8, true, false, 0},
        {"loopback: to itself and the bus", 0x500, true, 8, true, true, 0},
        {"nobody acknowledges", 0, false, 12, false, false, 8},
        {"ignore-ack needs no other node", 0x480, false, 8, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        port_init(0, c.diag);
        port_init(1);
        if (!c.other_running) chip_write32(reg(1, kConf), 0);
        send(0, 14, 0x42 << 5, 0, 2);
        EXPECT_EQ(chip_read32(buf(0, 14, Cntstat)) & 0xF, c.tx_code);
        EXPECT_EQ(chip_read32(buf(0, 0, Cntstat)) & 0xF, c.self ? 4u : 2u);
        EXPECT_EQ(chip_read32(buf(1, 0, Cntstat)) & 0xF, c.other ? 4u : 2u);
        EXPECT_EQ(chip_read32(reg(0, kErrors)) & 0xFF, c.tx_errors);
    }
    // A pending transmission goes out once the other node starts.
    port_init(0);
    chip_write32(reg(1, kConf), 0);
    send(0, 14, 0x42 << 5, 0, 2);
    chip_write32(reg(1, kConf), 0x10009);
    chip_write32(reg(0, kConf), 0x10009);
    EXPECT_EQ(chip_read32(buf(0, 14, Cntstat)) & 0xF, 8u);
    EXPECT_EQ(chip_read32(buf(1, 0, Cntstat)) & 0xF, 4u);
}

}  // namespace
