// CPU set-up: MPU regions, the clock straps and the calibrated delays, shared-memory cache
// maintenance, the ADC/DAC configuration.

#include <gtest/gtest.h>

#include "chip_bus.h"
#include "sim_chip.h"
#include "tarvel/base/cpu.h"
#include "tarvel/cpu/mpu.h"

namespace {

struct CpuTest : ::testing::Test {
    // The models are installed once for the suite, so register contents carry over from test to
    // test.
    static void SetUpTestSuite() { sim::chip::install_models(); }
};

}  // namespace

TEST_F(CpuTest, MpuRegionsAreCheckedAndReadBack) {
    struct {
        uint8_t id;
        uint32_t size;
        // A region needs a power-of-two size of at least 32 bytes, so 16 and 48 are refused; ids
        // end at 11, so 12 is refused.
        int rc;
    } const cases[] = {{0, 16, -22}, {0, 48, -22}, {12, 64, -22}, {11, 32, 0}, {3, 1u << 31, 0}};
    for (const auto& c : cases) {
        tarvel_mpu_region r{c.id, 0x60000000, c.size, TARVEL_MPU_RGN_TYPE_NORMAL_CACHEABLE,
                            TARVEL_MPU_RGN_ACCESS_RW, 1};
        EXPECT_EQ(tarvel_mpu_region_set(&r), c.rc) << int(c.id) << " size " << c.size;
    }
    // Reprograms the regions, after which region 4 must read back with the values below.
    set_cpu_mpu_ioregions();
    tarvel_mpu_region r{};
    ASSERT_EQ(tarvel_mpu_region_get(4, &r), 0);
    EXPECT_EQ(r.base, 0x41140000u);
    EXPECT_EQ(r.size, 128u * 1024);
    EXPECT_EQ(r.type, TARVEL_MPU_RGN_TYPE_SHARED_DEVICE);
    // Only the access bits under mask 0x700 come back.
    EXPECT_EQ(r.access, TARVEL_MPU_RGN_ACCESS_RW & 0x700);
    EXPECT_EQ(r.enable, 1);
    EXPECT_EQ(tarvel_mpu_region_get(12, &r), -22);
}

TEST_F(CpuTest, ClockStrapSetsSpeedSharedWordAndDelays) {
    struct {
        uint32_t strap;
        enum cpu_clock clock;
        // `word` is half the clock in kHz: 240 MHz gives 240000 / 2 = 120000. Loop turns and flash
        // access nops grow with the clock, so both are 1.5 times higher at 360 MHz.
        uint32_t word, bloop10, nops;
    } const cases[] = {{1u << 5, CPU_CLOCK_240MHZ, 120000, 220, 8}, {0, CPU_CLOCK_360MHZ, 180000, 330, 12}};
    for (const auto& c : cases) {
        sim::chip::sysctl_set_strap(c.strap);
        tarvel_cpu_clock_init();
        // Starts as CPU_CLOCK_NA so that a getter which left it unwritten would be noticed.
        enum cpu_clock clock = CPU_CLOCK_NA;
        ASSERT_EQ(tarvel_cpu_clock_get(&clock), VLTR_OK);
        EXPECT_EQ(clock, c.clock);
        EXPECT_EQ(cpu_clock.khz_half, c.word);
        EXPECT_EQ(bloop_turns(10), c.bloop10);
        EXPECT_EQ(hcc_nor_flash_access_nops(), c.nops);
        bloop(10);
    }
    EXPECT_EQ(tarvel_cpu_clock_get(nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(tarvel_get_cpu_id(), CPU_ID_ARM);
}

TEST_F(CpuTest, SharedMemoryMaintenanceWalksWholeLines) {
    alignas(32) static unsigned char shared[128];
    // The counters run on across tests, so only differences count: 128 / 32 = 4 lines cleaned and
    // 64 / 32 = 2 invalidated.
    auto before = sim::chip::cp15_cache_counters();
    tarvel_shm_commit(shared, sizeof shared);
    tarvel_shm_update(shared, 64);
    auto after = sim::chip::cp15_cache_counters();
    EXPECT_EQ(after.cleaned - before.cleaned, 4u);
    EXPECT_EQ(after.invalidated - before.invalidated, 2u);
}

TEST_F(CpuTest, MisalignedSharedRangeIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    alignas(32) static unsigned char shared[128];
    // The start is aligned, so the end check trips: 40 leaves 8 bytes over a 32-byte line. In the
    // next call the start itself is 4 bytes off.
    EXPECT_DEATH(tarvel_shm_commit(shared, 40), "BUG_ON\\(end % CACHE_LINE_SIZE\\)");
    EXPECT_DEATH(tarvel_shm_update(shared + 4, 64), "BUG_ON\\(start % CACHE_LINE_SIZE\\)");
}

TEST_F(CpuTest, AdcConfigurationSetsAndClearsItsBits) {
    // Starting from all ones makes the cleared bits visible, and bit 0 shows that the rest of the
    // register is kept.
    chip_write32(0x41015158, 0xFFFFFFFFu);
    tarvel_adc_configuration();
    uint32_t v = chip_read32(0x41015158);
    EXPECT_EQ(v & ((1u << 3) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 29) | (1u << 30)), 0u);
    EXPECT_EQ(v & ((1u << 7) | (1u << 12)), (1u << 7) | (1u << 12));
    EXPECT_EQ(v & 1u, 1u);  // other bits kept
}
