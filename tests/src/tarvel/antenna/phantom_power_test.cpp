// Phantom power over the GPIO model: the supply switch, the fault line's edges logged by the
// fault thread one at a time, and the configuration checks.

#include <gtest/gtest.h>

#include <string>

#include "sim_chip.h"
#include "tarvel/antenna/phantom_power.h"
#include "tarvel/cpu/reset.h"
#include "tests/support/console_capture.h"
#include "tx_api.h"

namespace {

constexpr gpio_num_t kPower = 23, kFault = 24;

// Waits up to a second for a syslog line that contains `text`.
bool logged(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
        for (const std::string& line : test_console::syslog_lines())
            if (line.find(text) != std::string::npos) return true;
        tx_thread_sleep(10);
    }
    return false;
}

struct PhantomPowerTest : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
    }
};

}  // namespace

TEST_F(PhantomPowerTest, ConfigurationChecks) {
    EXPECT_EQ(phantom_power_init(nullptr), VLTR_ERR_INVALID_ARG);
    phantom_power_config_t none{GPIO_NUM_NONE, GPIO_NUM_NONE};
    EXPECT_EQ(phantom_power_init(&none), VLTR_OK);
    EXPECT_FALSE(sim::chip::gpio_level(kPower));
}

TEST_F(PhantomPowerTest, HalfFittedBoardIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    phantom_power_config_t no_fault{kPower, GPIO_NUM_NONE}, no_power{GPIO_NUM_NONE, kFault};
    EXPECT_DEATH(phantom_power_init(&no_fault), "BUG_ON\\(phantom_fault_gpio == GPIO_NUM_NA\\)");
    EXPECT_DEATH(phantom_power_init(&no_power), "BUG_ON\\(phantom_power_gpio == GPIO_NUM_NA\\)");
}

TEST_F(PhantomPowerTest, SupplyOnAndFaultEdgesLogged) {
    phantom_power_config_t board{kPower, kFault};
    ASSERT_EQ(phantom_power_init(&board), VLTR_OK);
    EXPECT_TRUE(sim::chip::gpio_level(kPower));
    test_console::clear();
    sim::chip::gpio_drive(kFault, true);
    EXPECT_TRUE(logged("3 (phantom_power.cpp) log_event: External GNSS phantom fault set"));
    sim::chip::gpio_drive(kFault, false);
    EXPECT_TRUE(logged("6 (phantom_power.cpp) log_event: External GNSS phantom fault clear"));
    // Edges faster than the thread: the system goes on, and the last edge is logged last.
    test_console::clear();
    sim::chip::gpio_drive(kFault, true);
    sim::chip::gpio_drive(kFault, false);
    ASSERT_TRUE(logged("fault clear"));
    std::vector<std::string> lines = test_console::syslog_lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NE(lines.back().find("fault clear"), std::string::npos);
}
