// The WLAN driver's utilities on the MAC models: register access with the common range, the
// WLAN timer over a kernel timer, and the TSF reading by interface.

#include <gtest/gtest.h>

#include "chip_bus.h"
#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_cpu.h"
#include "tarvel/wlan/wlan_timer.h"
#include "tarvel/wlan/wlan_tsf.h"
#include "tx_api.h"

namespace {

// A block whose registers read as their own address.
struct EchoBlock : sim::bus::Device {
    explicit EchoBlock(uint32_t base) : base(base) {}
    uint32_t read32(uint32_t offset) override { return base + offset; }
    void write32(uint32_t, uint32_t) override {}
    uint32_t base;
};

struct WlanTest : ::testing::Test {
    static void SetUpTestSuite() { sim::chip::install_models(); }
    ~WlanTest() override { wlan_tsf_interface_used_set(1); }
};

TEST_F(WlanTest, TsfByInterface) {
    // Interface 2's counter far from interface 1's, so a read shows whose it is.
    set_machw_regs(WLAN_MAC_BLOCK_2, WLAN_TSF_HIGH, 0x77);
    set_machw_regs(WLAN_MAC_BLOCK_2, WLAN_TSF_LOW, 0);
    set_machw_regs(WLAN_MAC_BLOCK_1, WLAN_TSF_HIGH, 0x11);
    set_machw_regs(WLAN_MAC_BLOCK_1, WLAN_TSF_LOW, 0);
    // First in the run: nothing has set the interface, which counts as interface 1.
    EXPECT_EQ(wlan_tsf_interface_used_get(), 255u);
    uint64_t v = 0;
    ASSERT_EQ(wlan_get_tsf_value(&v), VLTR_OK);
    EXPECT_EQ(v >> 32, 0x11u);
    struct {
        int set;
        vltr_rc_t set_rc;
        vltr_rc_t read_rc;
        uint32_t high;   // upper word read, when the read succeeds
    } const cases[] = {
        {2, VLTR_OK, VLTR_OK, 0x77},
        {3, VLTR_ERR_INVALID_ARG, VLTR_OK, 0x77},   // refused: interface 2 stays
        {255, VLTR_ERR_INVALID_ARG, VLTR_OK, 0x77},
        {1, VLTR_OK, VLTR_OK, 0x11},
        {0, VLTR_OK, VLTR_ERR_INVALID_ARG, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(wlan_tsf_interface_used_set(c.set), c.set_rc);
        EXPECT_EQ(wlan_get_tsf_value(&v), c.read_rc);
        if (c.read_rc == VLTR_OK) {
            EXPECT_EQ(v >> 32, c.high);
        }
    }
    EXPECT_EQ(wlan_tsf_interface_used_get(), 0u);
    EXPECT_EQ(wlan_get_tsf_value(nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(wlan_get_tsf_direct(2, &v), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(wlan_get_tsf_direct(-1, &v), VLTR_ERR_INVALID_ARG);
}

// An interrupt handler that reads the TSF, raised so that it runs between a thread's two reads
// (at the preemption point after the upper word's).
constexpr unsigned kIsrSource = 7;
uint64_t isr_tsf;
void isr_reads_tsf() {
    sim::cpu::irq_lower(kIsrSource);
    wlan_get_tsf_direct(0, &isr_tsf);
}

TEST_F(WlanTest, TsfReadsStayWholeWhenAHandlerReadsItBetweenAThreadsTwoReads) {
    constexpr uint64_t kLoad = 0x00000001FFFF0000ull;   // 65 ms before the lower word's carry
    set_machw_regs(WLAN_MAC_BLOCK_1, WLAN_TSF_HIGH, uint32_t(kLoad >> 32));
    set_machw_regs(WLAN_MAC_BLOCK_1, WLAN_TSF_LOW, uint32_t(kLoad));
    sim::cpu::irq_bind(kIsrSource, isr_reads_tsf);
    sim::cpu::irq_raise(kIsrSource);
    uint64_t v = 0;
    ASSERT_EQ(wlan_get_tsf_direct(0, &v), VLTR_OK);
    EXPECT_GE(isr_tsf, kLoad) << std::hex << isr_tsf;
    EXPECT_GE(v, kLoad) << std::hex << v;
    EXPECT_LE(v, isr_tsf) << std::hex << v << ": the value the thread's first read latched";
    // Past the carry, the thread's next read is a pair of its own, not the rest of one the handler
    // left: 0x1_xxxx_xxxx there would put the time 71 minutes back.
    tx_thread_sleep(200);
    ASSERT_EQ(wlan_get_tsf_direct(0, &v), VLTR_OK);
    EXPECT_GT(v, 0x200000000ull) << std::hex << v;
    sim::cpu::irq_bind(kIsrSource, nullptr);
}

TEST_F(WlanTest, CommonRangeIsReachedFromEitherBlock) {
    // 0x15000..0x151C8 lands at 0x41000000 + offset; 0x151CC is the block's own.
    static EchoBlock past_common(WLAN_MAC_BLOCK_2 + 0x15000);
    sim::bus::map(past_common.base, 0x1000, &past_common, "past the common range");
    EXPECT_EQ(get_machw_regs(WLAN_MAC_BLOCK_2, 0x151CC), 0x411951CCu);
    sim::bus::unmap(past_common.base);

    set_machw_regs(WLAN_MAC_BLOCK_2, 0x15004, 0xA5A5F00D);
    EXPECT_EQ(chip_read32(0x41015004), 0xA5A5F00Du);
    EXPECT_EQ(get_machw_regs(WLAN_MAC_BLOCK_1, 0x15004), 0xA5A5F00Du);
    set_machw_regs(WLAN_MAC_BLOCK_2, 0x100, 0x77);
    EXPECT_EQ(chip_read32(WLAN_MAC_BLOCK_2 + 0x100), 0x77u);
    EXPECT_NE(chip_read32(WLAN_MAC_BLOCK_1 + 0x100), 0x77u);
}

TX_SEMAPHORE fired;
unsigned long fired_data;
void on_expiry(unsigned long data) {
    fired_data = data;
    tx_semaphore_put(&fired);
}

TEST_F(WlanTest, TimerSetUpChangeExpiryAndDeletion) {
    ASSERT_EQ(tx_semaphore_create(&fired, const_cast<CHAR*>("fired"), 0), TX_SUCCESS);
    timer_list t{};
    t.expires = 3;   // 3 ms: 6 ticks
    t.function = on_expiry;
    t.data = 0xBEEF;
    ASSERT_EQ(setup_timer(&t, nullptr), TX_SUCCESS);
    EXPECT_EQ(t.in_use, WLAN_TIMER_IN_USE);
    EXPECT_EQ(timer_pending(&t), 0);

    CHAR* name = nullptr;
    UINT active = 1;
    ULONG remaining = 0, reschedule = 1;
    TX_TIMER* next = nullptr;
    ASSERT_EQ(tx_timer_info_get(&t.tx_timer_handle, &name, &active, &remaining, &reschedule, &next), TX_SUCCESS);
    EXPECT_STREQ(name, "wlan_timer");
    EXPECT_EQ(active, 0u) << "not activated by the set-up";
    EXPECT_EQ(remaining, 6u);
    EXPECT_EQ(reschedule, 0u);

    ASSERT_EQ(mod_timer(&t, 5000), 0);
    ASSERT_EQ(tx_timer_info_get(&t.tx_timer_handle, &name, &active, &remaining, &reschedule, &next), TX_SUCCESS);
    EXPECT_EQ(active, 1u);
    EXPECT_GE(remaining, 9990u);
    EXPECT_LE(remaining, 10000u) << "5000 ms is 10,000 ticks";

    ASSERT_EQ(mod_timer(&t, 1), 0);   // 2 ticks
    ASSERT_EQ(tx_semaphore_get(&fired, 20000), TX_SUCCESS) << "the handler ran";
    EXPECT_EQ(fired_data, 0xBEEFu);

    EXPECT_EQ(del_timer(&t), TX_SUCCESS);
    EXPECT_EQ(t.in_use, 0u);
    EXPECT_NE(del_timer(&t), TX_SUCCESS) << "deleted: it must be set up again";
    tx_semaphore_delete(&fired);
}

}  // namespace
