// "gps" over the GPS cache fed by the navigation service, and the unregistered hardware test
// handlers (antenna selection, the PCA9554A driver and command) on the I2C controller's model
// with the expander's model, whose fault mode acknowledges nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cmd_antenna_select.h"
#include "app/cmd_gpio_pca9554a.h"
#include "app/cmd_gps.h"
#include "app/gps.h"
#include "navigation/nav_service.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_gpio_expander.h"
#include "sim_host.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/i2c/i2c.h"
#include "tarvel/irq/irq.h"
#include "tarvel/timer/timer.h"
#include "tests/support/console_capture.h"
#include "tx_api.h"

namespace {

using handler_t = int (*)(cli_instance_t*, const char*, char**, int);

// The handler gets no command name: {"0", "3"} arrives as argv[0] = "0" with argc 2, and an empty
// list as argc 0 with argv[0] null. The closing nullptr is not counted in argc. The words are
// taken by value because argv points into their writable buffers, so a handler may change them
// without touching the caller's strings. The transcript is cleared first, so out() afterwards
// holds this command's text alone.
int run(handler_t handler, std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    test_console::clear();
    return handler(nullptr, "cmd", argv.data(), int(words.size()));
}

const std::string& out() { return test_console::output(); }

// Created once for the suite and shared by its tests, so a fix published in one test is still
// there for those after it.
nav_service_t* service;

class HwCommands : public ::testing::Test {
protected:
    // Runs once, before the first test. A failed ASSERT returns from this function, so gps_init()
    // is reached only when the I2C controller and the navigation service are both up.
    static void SetUpTestSuite() {
        sim::host::map_scratch_sram(true);
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        tarvel_timer_init();
        sim::board::gpio_expander_attach();
        ASSERT_EQ(sys_init_i2c(), VLTR_OK);
        ASSERT_EQ(nav_local_service_create(&service), VLTR_OK);
        gps_init();
    }
    // The tests leave pins configured as outputs, so the expander is attached afresh to bring its
    // registers back to their starting values.
    void SetUp() override {
        sim::board::gpio_expander_attach();
    }
};

TEST_F(HwCommands, GpsShowsTheNewestFixWithSevenDecimals) {
    run(cmd_gps, {});
    EXPECT_EQ(out(), "gps commands\nusage: gps <command>\n<command>: show\n");
    run(cmd_gps, {"list"});
    EXPECT_EQ(out(), "gps commands\nusage: gps <command>\n<command>: show\n");
    // The error text is expected because nothing has been published yet. A test that publishes a
    // fix ahead of this one would break the check.
    run(cmd_gps, {"show"});
    EXPECT_EQ(out(), "GPSINFO: GPS error!!\n");

    nav_fix_t f;
    nav_fix_init(&f);
    f.position_latitude_deg = 24.7781234567;
    f.position_longitude_deg = 121.0451234567;
    f.position_altitude_m = 105.25;
    f.movement_horizontal_speed_mps = 12.5;
    f.movement_horizontal_direction_deg = 271.125;
    ASSERT_EQ(nav_fix_publish(service, &f), VLTR_OK);
    gps_info_t info{};
    // A published fix does not have to be in the cache when the call returns, so the loop polls
    // until the cached latitude equals the published one. The wait is bounded at 30 s of the
    // simulated clock, and each sleep lets the other threads run.
    const uint64_t until = sim::clock::now_ns() + 30'000'000'000ull;
    while (!(get_gps_info(&info) == 0 && info.lat_deg == f.position_latitude_deg) && sim::clock::now_ns() < until)
        tx_thread_sleep(20);
    run(cmd_gps, {"show"});
    // The expected time is taken from the cached fix rather than from a clock. ctime_r ends its
    // text with a newline, which is why none is added before the latitude line. The coordinates
    // are rounded, not cut: 24.7781234567 prints as 24.7781235.
    const time_t t = info.time_s;
    char when[32];
    ctime_r(&t, when);
    EXPECT_EQ(out(), "GPSINFO: time: " + std::string(when) +
                         "    latitude 24.7781235, longitude 121.0451235\n"
                         "    altitude 105.2500000 m\n"
                         "    ground speed 12.5000000 m/s\n"
                         "    angle 271.1250000\n");
}

TEST_F(HwCommands, AntennaSelectionDrivesPinZeroByTheFirstCharacter) {
    struct Case {
        std::string arg;
        int rc;
        int pin0;   // -1: untouched (still an input, pulled up)
        const char* text;
    };
    // "10" behaves as "1" because the first character alone decides. "2" is refused with the usage
    // text.
    const Case cases[] = {
        {"1", 0, 1, "Internal GPS select FAKRA antenna\n"},
        {"10", 0, 1, "Internal GPS select FAKRA antenna\n"},
        {"0", 0, 0, "Internal GPS select MMCX antenna\n"},
        {"2", -1, -1, "Usage : \n\tantenna_select <index>\n\t<index> 0:MMCX 1:FAKRA\n\tExample : antenna_select 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        // Without this the "2" case would still see the 0xFE that the "0" case left in the
        // configuration register, and its check for 0xFF would fail.
        sim::board::gpio_expander_attach();
        sim::board::gpio_expander_set_inputs(0x00);   // an input pin would read 0
        EXPECT_EQ(run(cmd_antenna_select, {c.arg}), c.rc);
        EXPECT_EQ(out(), c.text);
        const uint8_t config = sim::board::gpio_expander_register(3);
        if (c.pin0 < 0) {
            EXPECT_EQ(config, 0xFF);
        } else {
            EXPECT_EQ(config, 0xFE);   // pin 0 an output, the others left alone
            EXPECT_EQ(sim::board::gpio_expander_pins() & 1, c.pin0);
            // Masking out bit 0, which the case itself may change, leaves the output bits of pins
            // 1 to 7; they must still be set.
            EXPECT_EQ(sim::board::gpio_expander_register(1) & 0xFE, 0xFE);
        }
    }
    EXPECT_EQ(run(cmd_antenna_select, {}), -1);
}

TEST_F(HwCommands, TheExpanderCommandReadsAndDrivesOnePin) {
    // 0x08 raises pin 3 alone, so reading pin 3 gives 1 and pin 2 gives 0.
    sim::board::gpio_expander_set_inputs(0x08);
    EXPECT_EQ(run(cmd_gpio_pca9554a, {"0", "3"}), 0);
    EXPECT_EQ(out(), "pin 0x3 = 1\n");
    EXPECT_EQ(run(cmd_gpio_pca9554a, {"0", "2"}), 0);
    EXPECT_EQ(out(), "pin 0x2 = 0\n");
    // The polarity register inverts what the input port reads.
    ASSERT_EQ(pca9554a_set_pol(kPca9554aAddress, 0x08, 0x08), 0);
    // The pin itself is still high; only the reading is inverted. The next call takes the
    // inversion back.
    EXPECT_EQ(pca9554a_get_val(kPca9554aAddress) & 0x08, 0);
    ASSERT_EQ(pca9554a_set_pol(kPca9554aAddress, 0x08, 0x00), 0);
    EXPECT_EQ(run(cmd_gpio_pca9554a, {"1", "5", "0"}), 0);
    EXPECT_EQ(out(), "pin 0x5 set to 0\n");
    EXPECT_EQ(sim::board::gpio_expander_pins() & 0x20, 0);
    // 0xDF is 0xFF with bit 5 cleared: pin 5 became an output and the other seven stayed inputs.
    EXPECT_EQ(sim::board::gpio_expander_register(3), 0xDF);
    const std::string usage =
        "Usage : \ngpio_pca9554a <direction> <PIN> <value>\n<direction> 0:input  1:output \n<PIN> 0 ~ 7 \n"
        "<value> 0 ~ 1 this parameter only for output \nExample : \ngpio_pca9554a 0 0 \ngpio_pca9554a 1 0 0 \n";
    // In order: a pin past 7, an output without a value, a value past 1, an unknown direction, a
    // missing pin, and an input with a value too many.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"0", "8"}, {"1", "5"}, {"1", "5", "2"}, {"2", "1"}, {"0"}, {"0", "1", "1"}}) {
        run(cmd_gpio_pca9554a, words);
        EXPECT_EQ(out(), usage) << words.size();
    }
}

TEST_F(HwCommands, AnExpanderThatDoesNotAcknowledgeFailsEachStep) {
    sim::board::gpio_expander_fail(true);
    test_console::clear();
    // 255 is also what eight high pins would read, so the printed line is what tells the failure
    // apart.
    EXPECT_EQ(pca9554a_get_val(kPca9554aAddress), 255);
    EXPECT_EQ(out().rfind("i2c_read : Failed to choose REG over I2C , rc = ", 0), 0u) << out();
    test_console::clear();
    EXPECT_EQ(pca9554a_set_dir(kPca9554aAddress, 1, 0), -1);
    uint8_t v = 1;
    // The failure codes differ by layer: i2c_write gives 1 where pca9554a_set_dir gives -1.
    EXPECT_EQ(i2c_write(kPca9554aAddress, 1, 1, &v, 1), 1);
    EXPECT_NE(out().find("i2c_write:Failed to set over I2C , rc = "), std::string::npos) << out();
    EXPECT_EQ(run(cmd_antenna_select, {"1"}), 0);   // the selection tells its failures, then goes on
    EXPECT_NE(out().find("i2c_read : Failed to choose REG over I2C"), std::string::npos);
    sim::board::gpio_expander_fail(false);
}

}  // namespace
