// The DMA controller's register rules: control A's enable, software trigger, beat type, block
// and transfer counts (transfers − 1), control B's width, fixed addresses, interrupt enables and
// stop status, and the channel's line 11 + channel while its stop status asks for service.

#include <array>
#include <cstring>

#include "sim_clock.h"
#include "sim_dma.h"
#include "sim_intc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;
using sim_chip_test::wait_until;

constexpr uint32_t kDma = 0x4100A000;
constexpr unsigned kChannel = 6;
constexpr uint32_t kA = kDma + 0x10 + 0x10 * kChannel, kB = kA + 4, kSrc = kA + 8, kDst = kA + 12;

constexpr uint32_t kEnable = 1u << 31, kSoftware = 1u << 29;
constexpr uint32_t kSrcFixed = 1u << 25, kErrorIrq = 1u << 20, kDoneIrq = 1u << 19;
uint32_t width(uint32_t w) { return w << 26; }
uint32_t stop_status(uint32_t b) { return (b >> 16) & 7; }

bool line_up() { return (sim::chip::intc_pending(sim::chip::Intc::Peripheral) >> (11 + kChannel)) & 1; }

struct HdmacTest : ModelTest {
    static void SetUpTestSuite() {
        ModelTest::SetUpTestSuite();
        chip_write32(kDma, 0x90000000u);   // controller enable, rotating priority
    }
    ~HdmacTest() override {
        chip_write32(kA, 0);
        chip_write32(kB, 0);
    }
    // Runs one software-triggered transfer and returns control B once the channel stopped.
    uint32_t run(uint32_t a, uint32_t b, const void* src, void* dst) {
        chip_write32(kB, b);
        chip_write32(kSrc, bus_addr(src));
        chip_write32(kDst, bus_addr(dst));
        chip_write32(kA, 0);
        chip_write32(kA, kEnable | kSoftware | a);
        EXPECT_TRUE(wait_until([] { return stop_status(chip_read32(kB)) != 0; }));
        return chip_read32(kB);
    }
    uint8_t* src = static_cast<uint8_t*>(bus_arena_alloc(256, 32));
    uint8_t* dst = static_cast<uint8_t*>(bus_arena_alloc(256, 32));
};

TEST_F(HdmacTest, CountsAndWidthsDecideTheBytesMoved) {
    struct {
        const char* what;
        uint32_t a, b;
        size_t bytes;            // bytes written at dst
        bool fixed_source;
    } const cases[] = {
        {"transfer count is transfers - 1", 3, width(0), 4, false},
        {"16-bit items", 3, width(1), 8, false},
        {"32-bit items", 1, width(2), 8, false},
        {"block count adds blocks", 1u << 16 | 1, width(0), 4, false},
        {"a beat of INCR4 moves four items", 11u << 20 | 0, width(0), 4, false},
        {"a fixed source repeats its item", 3, width(2) | kSrcFixed, 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 256; ++i) src[i] = uint8_t(i + 1);
        std::memset(dst, 0, 256);
        uint32_t b = run(c.a, c.b | kDoneIrq, src, dst);
        EXPECT_EQ(stop_status(b), 5u) << "a normal end";
        EXPECT_EQ(chip_read32(kA) & kEnable, 0u) << "the channel disables itself";
        for (size_t i = 0; i < c.bytes; ++i)
            ASSERT_EQ(dst[i], c.fixed_source ? src[i % 4] : src[i]) << i;
        EXPECT_EQ(dst[c.bytes], 0) << "nothing beyond the count";
        chip_write32(kB, 0);
    }
}

TEST_F(HdmacTest, StopStatusRaisesTheLineOnlyWithItsInterruptEnable) {
    struct {
        const char* what;
        uint32_t irq_bits;
        uint32_t fail;        // an injected stop error, or 0 for a normal end
        uint32_t status;
        bool line;
    } const cases[] = {
        {"completion with its interrupt", kDoneIrq, 0, 5, true},
        {"completion without", kErrorIrq, 0, 5, false},
        {"source error with the error interrupt", kErrorIrq, 3, 3, true},
        {"destination error without", kDoneIrq, 4, 4, false},
        {"address overflow", kErrorIrq, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fail) sim::chip::hdmac_fail_next(kChannel, c.fail);
        uint32_t b = run(0, width(0) | c.irq_bits, src, dst);
        EXPECT_EQ(stop_status(b), c.status);
        EXPECT_EQ(line_up(), c.line);
        chip_write32(kB, b & ~(7u << 16));   // the handler writes the stop status back cleared
        EXPECT_FALSE(line_up());
    }
}

TEST_F(HdmacTest, AnAddressBelowTheBusIsAnAddressError) {
    uint32_t b = run(0, width(0) | kErrorIrq, reinterpret_cast<void*>(0x10), dst);
    EXPECT_EQ(stop_status(b), 3u);
    chip_write32(kB, 0);
    b = run(0, width(0) | kErrorIrq, src, reinterpret_cast<void*>(0x10));
    EXPECT_EQ(stop_status(b), 4u);
}

TEST_F(HdmacTest, AChannelWaitsForItsRequestInput) {
    // Input 3 has no requester: without the software trigger the channel never moves.
    std::memset(dst, 0, 16);
    src[0] = 0xAB;
    chip_write32(kB, width(0) | kDoneIrq);
    chip_write32(kSrc, bus_addr(src));
    chip_write32(kDst, bus_addr(dst));
    chip_write32(kA, kEnable | 3u << 24);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stop_status(chip_read32(kB)), 0u);
    EXPECT_EQ(dst[0], 0);
    chip_write32(kA, 0);   // disabling stops it for good
}

// The controller owes work (which holds the unit's time, sim_clock.h) only while it can move
// items of an active channel: an enable with no channel active owes nothing, and a channel
// started while the controller is off moves nothing and owes nothing until the enable.
TEST_F(HdmacTest, ADisabledControllerOrOneWithoutChannelsOwesNothing) {
    chip_write32(kDma, 0x10000000u);   // controller off
    chip_write32(kDma, 0x90000000u);
    EXPECT_EQ(sim::clock::work_due(sim::clock::now_ns()), sim::clock::kForever) << "an enable alone holds the time";
    chip_write32(kDma, 0x10000000u);
    std::memset(dst, 0, 16);
    src[0] = 0xCD;
    chip_write32(kB, width(0) | kDoneIrq);
    chip_write32(kSrc, bus_addr(src));
    chip_write32(kDst, bus_addr(dst));
    chip_write32(kA, kEnable | kSoftware);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(sim::clock::work_due(sim::clock::now_ns()), sim::clock::kForever) << "a channel that cannot move holds the time";
    chip_write32(kDma, 0x90000000u);
    EXPECT_TRUE(wait_until([] { return stop_status(chip_read32(kB)) != 0; }));
    EXPECT_EQ(dst[0], 0xCD);
    EXPECT_TRUE(wait_until([] { return sim::clock::work_due(sim::clock::now_ns()) == sim::clock::kForever; }));
}

}  // namespace
