// Both devices' RF side brought up on the models as the MAC start will do it, for the RF API's
// tests: the transceiver and GRFI of each device, the channel starts, and both presets of device 0
// on 5860 MHz and of device 1 on 5920 MHz. Included by one source per test program, since it
// defines the WLAN device API's width calls the RF API reaches through weak references and the
// WLAN MIB's front-end getter the PHY calls.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "sim_chip.h"
#include "tarvel/rf/rf_api.h"
#include "tests/src/tarvel/rf/rf_fixture.h"
#include "tests/support/console_capture.h"

namespace rf_test {
inline std::array<uint32_t, 2> mac_bw = {10, 10};
inline std::array<bool, 2> first_set_calibrated_wbpll{};
constexpr std::array<uint32_t, 2> kStartFreq = {5860, 5920};
constexpr std::array<uint32_t, 2> kPins = {10, 13};

inline bool wbpll_configured(const std::vector<std::string>& frames) {
    return std::find(frames.begin(), frames.end(), "w 44 00 51") != frames.end();
}
}  // namespace rf_test

// The MAC's width, as the WLAN device API will keep it.
int wlan_get_bandwidth(int dev_id, uint32_t* bw) {
    *bw = rf_test::mac_bw[size_t(dev_id)];
    return 0;
}
int wlan_sync_bandwidth(int dev_id, uint32_t bw) {
    rf_test::mac_bw[size_t(dev_id)] = bw;
    return 0;
}
// What the PHY's start reaches for its RX sample gains, the WLAN MIB's wlanRfFrontEndConnected
// (no front end) and the RF operations' setter (nothing set): the MIB, the MAC and the RX IQ
// calibration behind them stay out of programs that do not test them. Weak: a program that
// links them for its own sake has the real ones.
__attribute__((weak)) vltr_rc_t wlan_mib_rf_front_end_connected_get(int, int* connected) {
    *connected = 0;
    return VLTR_OK;
}
__attribute__((weak)) vltr_rc_t rf_set_sample_gain(int, int, int) { return VLTR_OK; }

namespace rf_test {

struct RfStartedTest : RfTest {
    static void SetUpTestSuite() {
        RfTest::SetUpTestSuite();
        static bool once = false;
        if (once) return;
        once = true;
        static constexpr wlan_rf_gpo_config_t kNoPins{};
        sim::board::mavrin_reset();
        mavrin_chip_count_set(1);
        rf_devices_reset();
        for (int dev : {0, 1}) {
            rf_ctrl* rf = rf_device_get(dev);
            rf->ch = wlan_rf_channel_t(dev);
            rf->gpio_id_front_end_control = kPins[size_t(dev)];
            initialize_rf_chip_operations(dev, RF_BAND_5GHZ, MAVRIN_DEFAULT_I2C_ADDRESS);
            rf->grfi = grfi_init(grfi_id_t(dev), rf->ch, GRFI_SIG_MAPPING_DEFAULT, &kNoPins, 13, 1, RF_FEM_TYPE_NONE);
        }
        for (int dev : {0, 1}) ASSERT_EQ(initialize_rf_chip(dev), 0);
        frames();
        for (int dev : {0, 1}) {
            const uint32_t cf = kStartFreq[size_t(dev)];
            const vltr_channel_extended_t ch{{cf, calc_phy_conversion(10, cf), 0, 0, 0}, 10};
            ASSERT_EQ(rf_default_channels_set(dev, &ch), 0);
            first_set_calibrated_wbpll[size_t(dev)] = wbpll_configured(frames());
        }
    }
    void SetUp() override {
        // The transceiver keeps its state across these cases: no model reset.
        frames();
        sim::chip::phy_writes_take(0);
        sim::chip::phy_writes_take(1);
        test_console::clear();
    }
};

}  // namespace rf_test
