// The interrupt controllers' register rules: one-bit-per-line mask, unmask, clear and pending
// words at each controller's offsets, levels against latched pulses, the cascade into VIC lines
// 12 and 9, and the vector of the lowest pending unmasked VIC line.

#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"
#include "tx_api.h"

namespace {

using sim::chip::Intc;
using sim_chip_test::ModelTest;

struct Block {
    Intc which;
    uint32_t base, mask, unmask, clear, mode, pending;
};
constexpr Block kBlocks[] = {
    {Intc::Vic, 0x4103C000, 0x0C, 0x10, 0x18, 0x14, 0x1C},
    {Intc::Peripheral, 0x41015034, 0x00, 0x04, 0x08, 0x0C, 0x10},
    {Intc::Gp, 0x41015070, 0x00, 0x04, 0x08, 0x0C, 0x10},
};
// Lines no model of the chip drives.
constexpr unsigned kFreeLine[] = {3, 5, 7};

// Interrupts stay masked at the CPU while a test leaves VIC lines pending and unmasked, so the
// CPU never takes the VIC's entry for a line without a vector.
struct IntcTest : ModelTest {
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    ~IntcTest() override {
        for (const Block& b : kBlocks) {
            chip_write32(b.base + b.mask, 0xFFFFFFFFu);
            chip_write32(b.base + b.clear, 0xFFFFFFFFu);
            chip_write32(b.base + b.mode, 0);
        }
        tx_interrupt_control(posture);
    }
};

TEST_F(IntcTest, EachControllerKeepsItsRulesAtItsOffsets) {
    for (size_t i = 0; i < std::size(kBlocks); ++i) {
        const Block& b = kBlocks[i];
        unsigned line = kFreeLine[i];
        uint32_t bit = 1u << line;
        SCOPED_TRACE(b.base);
        // Reset: every line masked, nothing pending.
        EXPECT_EQ(chip_read32(b.base + b.unmask), 0u);
        EXPECT_EQ(chip_read32(b.base + b.mask), 0xFFFFFFFFu);
        EXPECT_EQ(chip_read32(b.base + b.pending) & bit, 0u);

        // Unmask and mask take one bit each and leave the other lines alone.
        chip_write32(b.base + b.unmask, bit | 1u << 30);
        chip_write32(b.base + b.mask, 1u << 30);
        EXPECT_EQ(chip_read32(b.base + b.unmask), bit);
        EXPECT_EQ(sim::chip::intc_enabled(b.which), bit);
        chip_write32(b.base + b.mode, bit);
        EXPECT_EQ(chip_read32(b.base + b.mode), bit);

        // A pulse stays pending until its bit is written to clear; the pending word is read-only.
        sim::chip::intc_pulse(b.which, line);
        chip_write32(b.base + b.pending, 0);
        EXPECT_EQ(chip_read32(b.base + b.pending) & bit, bit);
        chip_write32(b.base + b.clear, bit);
        EXPECT_EQ(chip_read32(b.base + b.pending) & bit, 0u);

        // A level ignores the clear register: it is pending while the device holds it up.
        sim::chip::intc_set_level(b.which, line, true);
        chip_write32(b.base + b.clear, bit);
        EXPECT_EQ(chip_read32(b.base + b.pending) & bit, bit);
        sim::chip::intc_set_level(b.which, line, false);
        EXPECT_EQ(chip_read32(b.base + b.pending) & bit, 0u);
    }
}

TEST_F(IntcTest, CascadedControllersDriveTheirVicLineWhileAnUnmaskedLineIsPending) {
    struct {
        Intc which;
        uint32_t unmask;
        unsigned vic_line;
    } const cases[] = {{Intc::Peripheral, 0x41015034 + 0x04, 12}, {Intc::Gp, 0x41015070 + 0x04, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vic_line);
        uint32_t vic = 1u << c.vic_line;
        sim::chip::intc_set_level(c.which, 5, true);
        EXPECT_EQ(sim::chip::intc_pending(Intc::Vic) & vic, 0u) << "a masked line stays inside";
        chip_write32(c.unmask, 1u << 5);
        EXPECT_EQ(sim::chip::intc_pending(Intc::Vic) & vic, vic);
        sim::chip::intc_set_level(c.which, 5, false);
        EXPECT_EQ(sim::chip::intc_pending(Intc::Vic) & vic, 0u);
    }
}

TEST_F(IntcTest, VectorAddressReadsTheLowestPendingUnmaskedLinesVector) {
    constexpr uint32_t kVic = 0x4103C000;
    auto bind = [](unsigned line, uint32_t vector) {
        chip_write32(kVic + 0x04, vector);
        chip_write32(kVic + 0x08, 0x80000000u | line);
    };
    bind(3, 0x1000);
    bind(5, 0x2000);
    chip_write32(kVic + 0x08, 7);   // without bit 31 nothing is bound
    chip_write32(kVic + 0x00, 0xC0000000u);
    EXPECT_EQ(chip_read32(kVic + 0x00), 0xC0000000u);

    struct {
        uint32_t pending, unmasked, vector;
    } const cases[] = {
        {0, 0xFFFFFFFF, 0},                    // nothing pending
        {1u << 5, 0, 0},                       // pending but masked
        {1u << 5, 1u << 5, 0x2000},
        {1u << 3 | 1u << 5, 0xFFFFFFFF, 0x1000},   // the lowest line wins
        {1u << 3 | 1u << 5, 1u << 5, 0x2000},      // ... among the unmasked ones
        {1u << 7, 1u << 7, 0},                 // no vector bound
    };
    for (const auto& c : cases) {
        chip_write32(kVic + 0x0C, 0xFFFFFFFFu);
        chip_write32(kVic + 0x10, c.unmasked);
        for (unsigned line : {3u, 5u, 7u})
            sim::chip::intc_set_level(Intc::Vic, line, (c.pending >> line) & 1);
        EXPECT_EQ(chip_read32(kVic + 0x04), c.vector) << std::hex << c.pending << " " << c.unmasked;
    }
    for (unsigned line : {3u, 5u, 7u}) sim::chip::intc_set_level(Intc::Vic, line, false);
}

}  // namespace
