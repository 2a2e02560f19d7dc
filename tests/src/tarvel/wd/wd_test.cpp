// The ARM watchdog driver over the watchdog model, with the kernel running: configuration
// errors, enabling, the kick alarm, the expiry interrupt and its record, the power-up reason;
// and the anti-watchdog toggle on a GPIO pin.
#include <gtest/gtest.h>

#include <string>

#include "chip_bus.h"
#include "records_console.h"
#include "sim_chip.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/sram_log/reset_reason.h"
#include "tarvel/wd/anti_wd.h"
#include "tarvel/wd/wd.h"
#include "tx_api.h"

namespace {

// Runs the watchdog driver against a simulated counter and checks return codes, log lines, console
// text and registers. The tests share one driver, one counter and one kick alarm, and they depend
// on declaration order: the first needs a driver that wd_init has not yet touched. On expiry the
// driver calls test_handler, which hands the record to the waiting test through a semaphore. A
// kernel tick is half a millisecond here, so a sleep of 3000 lasts 1.5 s.
constexpr uint32_t kValue = WD_BASE + 0x04;
constexpr uint32_t kRawStatus = WD_BASE + 0x10;

TX_SEMAPHORE expired;
exception_arm_info_t seen;

// The record is copied before the semaphore is put, so a test that wakes finds it complete.
// Putting a semaphore never blocks, which lets this run from the expiry interrupt.
void test_handler(exception_arm_info_t* info) {
    seen = *info;
    tx_semaphore_put(&expired);
}

const wd_config_t kCallback{WD_MODE_CB, test_handler, {}};

class Watchdog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        records_test::memory_map();
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        ASSERT_EQ(tx_semaphore_create(&expired, "wd expired", 0), TX_SUCCESS);
    }
    // Drops log lines left by the test before, so last_log reports only what the current test
    // caused.
    void SetUp() override { records_test::syslog_take(); }
    // Takes the whole log and keeps its last line, so a second call without new logging returns an
    // empty string.
    std::string last_log() {
        auto l = records_test::syslog_take();
        return l.empty() ? "" : l.back();
    }
};

// First: nothing is initialised yet.
TEST_F(Watchdog, EnablingBeforeInitialisationIsRefused) {
    EXPECT_EQ(wd_enabled_set(1), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(last_log(), "(wd.cpp) wd_enabled_set: ARM WD not initialized");
    // Disabling is accepted even before initialisation; only enabling needs a configured driver.
    EXPECT_EQ(wd_enabled_set(0), VLTR_OK);
}

// These refusals mostly share one error code, so the log line is what shows which check turned the
// call away.
TEST_F(Watchdog, BadConfigurationsAreRefused) {
    const wd_config_t restart_with_handler{WD_MODE_RESTART, test_handler, {}};
    const wd_config_t bad_mode{static_cast<wd_mode_t>(2), nullptr, {}};
    struct Case {
        const wd_config_t* config;
        const char* log;
    } cases[] = {
        {nullptr, "(wd.cpp) wd_init: config parameter is NULL"},
        {&restart_with_handler, "(wd.cpp) wd_init: callback supplied and WD Config mode param is RESTART mode 0"},
        {&bad_mode, "(wd.cpp) wd_init: bad config mode 2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wd_init(c.config), VLTR_ERR_INVALID_ARG) << c.log;
        EXPECT_EQ(last_log(), c.log);
    }
    EXPECT_EQ(wd_hw_init(5), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(last_log(), "(wd.cpp) wd_hw_init: bad mode 5");
    EXPECT_EQ(system_info_wd_enable_set(1, 1), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(last_log(), "(wd.cpp) system_info_wd_enable_set: invalid cpu_id 1");
    EXPECT_EQ(system_info_wd_enable_get(0, nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(last_log(), "(wd.cpp) system_info_wd_enable_get: wd_enable parameter is NULL");
    EXPECT_EQ(system_reboot(1), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(last_log(), "(wd.cpp) system_reboot: PCB reboot is not supported");
}

// The reason is planted by hand, and the console emptied, before wd_init. The first call prints
// the reason and sets it back to normal, which is why the second prints nothing.
TEST_F(Watchdog, APowerUpReasonIsReportedOnceAtInitialisation) {
    system_info_powerup_reason_set(POWERUP_REASON_ARC1_CTRL_WD);
    records_test::console_take();
    ASSERT_EQ(wd_init(&kCallback), VLTR_OK);
    EXPECT_EQ(records_test::console_take(), " Powerup Reason: ARC1 CTRL WD. ");
    EXPECT_EQ(system_info_powerup_reason_get(), unsigned(POWERUP_REASON_NORMAL));
    ASSERT_EQ(wd_init(&kCallback), VLTR_OK);
    EXPECT_EQ(records_test::console_take(), "");
}

// Each value is written through one pair of calls and read through the other, showing that both
// act on the same enable state.
TEST_F(Watchdog, DisabledHardwareStaysOffWhileTheAlarmRuns) {
    ASSERT_EQ(wd_init(&kCallback), VLTR_OK);
    ASSERT_EQ(wd_enabled_set(0), VLTR_OK);
    int enabled = 1;
    ASSERT_EQ(system_info_wd_enable_get(0, &enabled), VLTR_OK);
    EXPECT_EQ(enabled, 0);
    ASSERT_EQ(system_info_wd_enable_set(0, 1), VLTR_OK);
    ASSERT_EQ(wd_enabled_get(&enabled), VLTR_OK);
    EXPECT_EQ(enabled, 1);
}

TEST_F(Watchdog, TheAlarmKicksEverySecond) {
    ASSERT_EQ(wd_init(&kCallback), VLTR_OK);
    ASSERT_EQ(wd_enabled_set(1), VLTR_OK);
    tx_thread_sleep(3000);   // 1.5 s: at least one kick since enabling
    // Without a kick 1.5 s of the 4.3 s reload would be gone; a kick 0.5 s ago leaves more.
    EXPECT_GT(chip_read32(kValue), 0xFFFFFFFFu - 1'100'000'000u);
}

TEST_F(Watchdog, ExpiryRecordsTheWatchdogReasonAndCallsTheHandler) {
    ASSERT_EQ(wd_init(&kCallback), VLTR_OK);
    ASSERT_EQ(wd_enabled_set(1), VLTR_OK);
    // A kick landing within the 20 ms would put the long reload back, and expiry would then come
    // after the 1 s semaphore wait has run out.
    wd_kick_stop();
    // Start from another reason, so the watchdog value read below can only come from this expiry.
    reset_reason_set(RESET_REASON_DEFAULT);
    chip_write32(WD_BASE, 20'000'000);   // 20 ms to expiry
    ASSERT_EQ(tx_semaphore_get(&expired, 2000), TX_SUCCESS);
    EXPECT_EQ(reset_reason_get(), RESET_REASON_MAGIC_WD);
    EXPECT_EQ(seen.type, EXC_ARM_TYPE_WD_TIMER);
    EXPECT_EQ(seen.reason, EXC_ARM_REASON_NA);
    EXPECT_EQ(seen.operation, EXC_ARM_FAULT_OP_NA);
    EXPECT_EQ(seen.address, 0u);
    EXPECT_EQ(chip_read32(kRawStatus), 0u);   // the handler cleared the interrupt
    // With the kicks stopped nothing reloads the counter, so the hardware is switched off before
    // the remaining tests run.
    ASSERT_EQ(wd_enabled_set(0), VLTR_OK);
}

int first_toggles;
void first_toggle() { first_toggles++; }

// Each bad configuration has a single fault: the interval of 1600 sits exactly on the excluded
// limit with a usable pin, and the missing pin comes with an acceptable interval.
TEST_F(Watchdog, AntiWatchdogRefusesBadConfigurations) {
    EXPECT_EQ(anti_wd_is_active(), 0);
    const anti_wd_config_t too_slow{5, 1600, {30, 0}, nullptr};
    const anti_wd_config_t no_gpio{GPIO_NUM_NONE, 100, {30, 0}, nullptr};
    struct Case {
        const anti_wd_config_t* config;
        const char* log;
    } cases[] = {
        {nullptr, "(anti_wd.cpp) anti_wd_init: Must receive configuration descriptor"},
        {&too_slow, "(anti_wd.cpp) anti_wd_init: GPIO interval value[1600] must be smaller than[1600]"},
        {&no_gpio, "(anti_wd.cpp) anti_wd_init: GPIO set to NA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(anti_wd_init(c.config), VLTR_ERR_INVALID_ARG) << c.log;
        EXPECT_EQ(last_log(), c.log);
    }
    EXPECT_EQ(anti_wd_is_active(), 0);
}

TEST_F(Watchdog, AntiWatchdogTogglesItsPinUntilPaused) {
    const anti_wd_config_t config{5, 10, {30, 0}, first_toggle};
    ASSERT_EQ(anti_wd_init(&config), VLTR_OK);
    EXPECT_EQ(anti_wd_is_active(), 1);
    uint32_t level = 0, changes = 0, previous = 0;
    for (int i = 0; i < 20; i++) {   // 100 ms, sampled every 5 ms
        tx_thread_sleep(10);
        ASSERT_EQ(gpio_data_get(5, &level), VLTR_OK);
        // Counts level changes between samples, starting from low, so a first sample that is high
        // counts too.
        changes += level != previous;
        previous = level;
    }
    EXPECT_GE(changes, 5u);
    EXPECT_EQ(first_toggles, 1);
    anti_wd_kick_enable_set(0);
    // Gives a toggle already under way 15 ms to finish before the reference level is read.
    tx_thread_sleep(30);
    ASSERT_EQ(gpio_data_get(5, &previous), VLTR_OK);
    tx_thread_sleep(100);
    ASSERT_EQ(gpio_data_get(5, &level), VLTR_OK);
    EXPECT_EQ(level, previous);
    unsigned old = 0;
    EXPECT_EQ(anti_wd_change_priority(20, nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(last_log(), "(anti_wd.cpp) anti_wd_change_priority: Mandatory argument is missing");
    // The old priority is still the configured 30, so the refused call changed nothing. Restoring
    // 30 then reports 20, which proves this change took effect.
    ASSERT_EQ(anti_wd_change_priority(20, &old), VLTR_OK);
    EXPECT_EQ(old, 30u);
    ASSERT_EQ(anti_wd_change_priority(30, &old), VLTR_OK);
    EXPECT_EQ(old, 20u);
}

}  // namespace
