// The Ethernet MAC's register rules: reset values, the management bus reaching the PHY, the DMA
// status bits cleared by writing 1 and VIC line 19 while an enabled one is set, the software
// and MMC resets, and the chained descriptor rings (own bit, frame length, first and last).

#include <array>
#include <cstring>
#include <vector>

#include "sim_board.h"
#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

// Exercises the MAC through its registers and through descriptors in memory, with model hooks to
// raise status bits, hang the reset, hand in a frame and look at sent ones. The tests share one
// block and one PHY, which the fixture resets after each test. In the ring test a frame goes from
// a transmit descriptor through MAC loopback into two receive descriptors, and the status word,
// interrupt line and counters are checked along the way. Results are read straight after the
// triggering write, so the model must finish its work within that write.
constexpr uint32_t kMac = 0x411D0000;
constexpr uint32_t kConfig = 0x0, kMiiAddress = 0x10, kMiiData = 0x14, kAddrHigh = 0x40, kAddrLow = 0x44;
constexpr uint32_t kMmcControl = 0x100, kMmcTxGood = 0x168, kMmcRxFrames = 0x180;
constexpr uint32_t kBusMode = 0x1000, kTxPoll = 0x1004, kRxList = 0x100C, kTxList = 0x1010, kStatus = 0x1014,
                   kIntEnable = 0x101C, kMissed = 0x1020;
// Top bit of a descriptor's status word: set while the DMA owns the descriptor, clear once it is
// the driver's.
constexpr uint32_t kOwn = 1u << 31;

bool line_up() { return (sim::chip::intc_pending(sim::chip::Intc::Vic) >> 19) & 1; }

struct GmacTest : ModelTest {
    ~GmacTest() override {
        chip_write32(kMac + kBusMode, 1);   // software reset: the block as after power-on
        sim::board::eth_phy_reset_model();
    }
};

TEST_F(GmacTest, ResetValuesAndTheSoftwareReset) {
    // Resets first, so the values below do not depend on what ran earlier.
    chip_write32(kMac + kBusMode, 1);
    struct {
        uint32_t offset, value;
    } const reset[] = {{kConfig, 0x8000}, {kAddrHigh, 0x8000FFFF}, {kAddrLow, 0xFFFFFFFF}, {kBusMode, 0x2100},
                       {kStatus, 0}, {kIntEnable, 0}};
    for (const auto& r : reset) EXPECT_EQ(chip_read32(kMac + r.offset), r.value) << std::hex << r.offset;
    // A nonzero enable lets the zero read below prove that the reset took effect even while its
    // bit hangs.
    chip_write32(kMac + kIntEnable, 0x10041);
    sim::chip::gmac_set_reset_stuck(true);
    chip_write32(kMac + kBusMode, 1);
    EXPECT_EQ(chip_read32(kMac + kBusMode) & 1, 1u) << "a hanging reset keeps its bit";
    EXPECT_EQ(chip_read32(kMac + kIntEnable), 0u);
    // Ending the hang lets the pending reset bit clear without another write to the register. It
    // must end here, because the fixture's destructor resets the block again.
    sim::chip::gmac_set_reset_stuck(false);
    EXPECT_EQ(chip_read32(kMac + kBusMode) & 1, 0u);
}

TEST_F(GmacTest, ManagementBusReachesThePhy) {
    // Runs one management transfer: PHY address from bit 11, register from bit 6, bit 1 for a
    // write, and bit 0 to start it and show busy. Reading register 2 of PHY 1 writes 0x800 | 0x80
    // | 8 | 1 = 0x889.
    auto mii = [](unsigned phy, unsigned reg, bool write) {
        chip_write32(kMac + kMiiAddress, phy << 11 | reg << 6 | 2u << 2 | (write ? 2u : 0u) | 1u);
        EXPECT_EQ(chip_read32(kMac + kMiiAddress) & 1, 0u) << "busy clears when done";
        return chip_read32(kMac + kMiiData) & 0xFFFF;
    };
    EXPECT_EQ(mii(1, 2, false), 0x0022u);
    EXPECT_EQ(mii(1, 3, false), 0x1561u);
    EXPECT_EQ(mii(0, 3, false), 0xFFFFu) << "no PHY at address 0";
    // The data must be in place first, since the address write is what starts the transfer.
    chip_write32(kMac + kMiiData, 0x0080);
    mii(1, 31, true);
    EXPECT_EQ(sim::board::eth_phy_register(31) & 0x80, 0x80u);
}

TEST_F(GmacTest, StatusBitsClearByWritingOneAndTheSummariesDriveLine19) {
    struct {
        const char* what;
        uint32_t set, enable, write1;
        bool line;
        uint32_t status;   // afterwards
    } const cases[] = {
        {"receive and transmit, enabled", 0x41, 0x10041, 0, true, 0x10041},
        {"not enabled: no summary", 0x41, 0, 0, false, 0x41},
        {"a bit without its summary enable", 0x41, 0x00041, 0, false, 0x10041},
        {"one bit cleared, the others kept", 0x41, 0x10041, 0x40, true, 0x10001},
        {"the summary is sticky", 0x41, 0x10041, 0x41, true, 0x10000},
        {"the driver's clear", 0x41, 0x10041, 0x10041, false, 0},
        {"bits above 16 are not status", 0x41, 0x10041, 0x0FFE0000, true, 0x10041},
        {"receive buffer unavailable is abnormal", 0x80, 0x10041, 0, false, 0x80},
        {"... and raises the abnormal summary", 0x80, 0x8080, 0, true, 0x8080},
        {"transmit buffer unavailable is normal", 0x04, 0x10004, 0, true, 0x10004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Enables go off and old status is cleared before the new bits are set, so no summary or
        // line state carries over from the previous case.
        chip_write32(kMac + kIntEnable, 0);
        chip_write32(kMac + kStatus, 0x0001E7FF);
        sim::chip::gmac_register_set(kStatus, c.set);
        chip_write32(kMac + kIntEnable, c.enable);
        // The summary is a bit of its own: with 0x10041 pending, writing 0x41 leaves 0x10000 and
        // the line stays up, while writing 0x10041 clears all three bits.
        if (c.write1) chip_write32(kMac + kStatus, c.write1);
        EXPECT_EQ(chip_read32(kMac + kStatus), c.status);
        EXPECT_EQ(line_up(), c.line);
    }
    chip_write32(kMac + kStatus, 0x0001E7FF);
    EXPECT_FALSE(line_up());
}

// Chained enhanced descriptors (32 bytes: status, control/size, buffer, next) in low memory.
struct Ring {
    static constexpr unsigned kCount = 3;
    uint32_t* d = static_cast<uint32_t*>(bus_arena_alloc(kCount * 32, 32));
    uint8_t* buf = static_cast<uint8_t*>(bus_arena_alloc(kCount * 64, 32));
    // Gives all descriptors the same status and size, each with its own 64-byte buffer, and links
    // them in a circle: for i = 2 the next index is 3 % 3 = 0. The step of 8 words matches the
    // 32-byte descriptor.
    Ring(uint32_t own_status, uint32_t size) {
        for (unsigned i = 0; i < kCount; ++i) {
            uint32_t* e = d + 8 * i;
            std::memset(e, 0, 32);
            e[0] = own_status;
            e[1] = size;
            e[2] = bus_addr(buf + 64 * i);
            e[3] = bus_addr(d + 8 * ((i + 1) % kCount));
        }
    }
    uint32_t* at(unsigned i) { return d + 8 * i; }
};

TEST_F(GmacTest, DescriptorRingsWithMacLoopback) {
    // Zeroes the frame counters, so the checks below can expect exactly 1.
    chip_write32(kMac + kMmcControl, 1);
    Ring rx(kOwn, 1u << 14 | 40);   // 40-byte buffers: a 60-byte frame takes two
    Ring tx(0, 0);
    chip_write32(kMac + kRxList, bus_addr(rx.d));
    chip_write32(kMac + kTxList, bus_addr(tx.d));
    chip_write32(kMac + kConfig, 0x8000 | 1u << 12);   // MAC loopback
    chip_write32(kMac + kIntEnable, 0x10041);           // the driver's interrupts

    std::vector<uint8_t> frame(60);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i);
    std::memcpy(tx.buf, frame.data(), frame.size());
    tx.at(0)[1] = uint32_t(frame.size());
    // The own bit goes in last, after buffer and length, because from then on the descriptor
    // belongs to the DMA.
    tx.at(0)[0] = kOwn | 1u << 30 | 1u << 29 | 1u << 28 | 1u << 20;   // interrupt, last, first, chained
    chip_write32(kMac + kTxPoll, 1);

    EXPECT_EQ(tx.at(0)[0] & kOwn, 0u) << "handed back to the driver";
    auto sent = sim::chip::gmac_sent_frames();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), frame);
    // 0x10045 is bit 0 (transmit), bit 2 (transmit buffer unavailable, as the next descriptor was
    // never handed over), bit 6 (receive) and the normal summary, bit 16.
    EXPECT_EQ(chip_read32(kMac + kStatus), 0x10045u) << "transmit, transmit buffer unavailable, receive";
    EXPECT_TRUE(line_up());
    // Bit 2 stays set after this write, but it is not enabled, so the line still drops.
    chip_write32(kMac + kStatus, 0x10041);   // the handler's clear
    EXPECT_FALSE(line_up());
    EXPECT_EQ(chip_read32(kMac + kMmcTxGood), 1u);
    EXPECT_EQ(chip_read32(kMac + kMmcRxFrames), 1u);

    // Received over two descriptors: first and last marked, the length with the CRC's 4 bytes.
    EXPECT_EQ(rx.at(0)[0], 64u << 16 | 1u << 9);
    // Both descriptors carry the whole length, 60 + 4 = 64, with the own bit cleared; bit 9 marks
    // the first and bit 8 the last.
    EXPECT_EQ(rx.at(1)[0], 64u << 16 | 1u << 8);
    EXPECT_EQ(std::memcmp(rx.buf, frame.data(), 40), 0);
    // The second buffer starts 64 bytes on and holds the remaining 60 - 40 = 20 bytes of the
    // frame.
    EXPECT_EQ(std::memcmp(rx.buf + 64, frame.data() + 40, 20), 0);

    // One descriptor left to the DMA: a frame that needs two is missed.
    EXPECT_FALSE(sim::chip::gmac_receive(frame.data(), frame.size()));
    EXPECT_EQ(chip_read32(kMac + kMissed), 1u);
    // 0x80 is new; 0x04 is left over from the transmit above, which the handler's clear did not
    // touch.
    EXPECT_EQ(chip_read32(kMac + kStatus), 0x84u) << "receive buffer unavailable, abnormal: no interrupt";
    EXPECT_FALSE(line_up());
    chip_write32(kMac + kMmcControl, 1);
    EXPECT_EQ(chip_read32(kMac + kMmcRxFrames), 0u) << "the MMC reset clears the counters";
}

}  // namespace
