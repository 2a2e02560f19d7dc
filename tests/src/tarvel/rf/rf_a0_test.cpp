// On an A0 transceiver (the revision is read once per process, so a program of its own): no
// temperature sensing, and the RX IQ calibration counts as done and refuses to run (as it does on
// 700 MHz, silently).

#include "tarvel/rf/mavrin_rx_iq.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_ops.h"
#include "tests/src/tarvel/rf/rf_fixture.h"
#include "tests/support/console_capture.h"

namespace {

using A0Test = rf_test::RfTest;

TEST_F(A0Test, TemperatureIsB0Only) {
    sim::board::mavrin_set_revision(0x00A0);
    rf_devices_reset();
    initialize_rf_chip_operations(0, RF_BAND_5GHZ, MAVRIN_DEFAULT_I2C_ADDRESS);
    test_console::clear();
    int celsius = 7;
    EXPECT_EQ(rf_get_temperature(0, &celsius), 5);
    EXPECT_EQ(celsius, 7);
    bool logged = false;
    for (const std::string& l : test_console::syslog_lines())
        logged = logged || l == "3 (rf_api) rf_get_temperature: Temperature sensing is supported for MAVRIN B0 only";
    EXPECT_TRUE(logged);
    int done = 0;
    ASSERT_EQ(rf_rx_iq_imbalance_calibrate_status_get(&done), 0);
    EXPECT_EQ(done, 1);
    // Asked all the same, the calibration refuses.
    test_console::clear();
    EXPECT_EQ(mavrin_rx_iq_calibrate(0), 3);
    logged = false;
    for (const std::string& l : test_console::syslog_lines())
        logged = logged || l == "3 (mavrin_rx_iq.cpp) mavrin_rx_iq_calibrate: RX IQ calibration is supported for MAVRIN B0 only";
    EXPECT_TRUE(logged);
    // On 700 MHz it refuses at once, without a word.
    rf_devices_reset();
    initialize_rf_chip_operations(0, RF_BAND_700MHZ, MAVRIN_DEFAULT_I2C_ADDRESS);
    test_console::clear();
    EXPECT_EQ(mavrin_rx_iq_calibrate(0), 3);
    for (const std::string& l : test_console::syslog_lines()) EXPECT_EQ(l.find("mavrin_rx_iq"), std::string::npos) << l;
}

}  // namespace
