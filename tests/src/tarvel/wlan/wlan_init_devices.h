// The device records as wlan_init left them, and their start with the tests' user, apart from
// the start-up's headers (the MAC's types and the V2X service's are not used together).
#pragma once

#include <array>
#include <cstdint>

namespace wlan_init_test {

struct DeviceView {
    std::array<uint8_t, 6> address, bssid;
    int16_t tx_power_dbm8;
    uint32_t init_tx_rate;
    uint16_t priority;
    uint32_t time_slice_us;
    int rf_disable, override_sa, filter_ucast, qos, tx_div, arib;
};

// Maps SRAM, the models, interrupts and I2C once.
void platform_up();
DeviceView device(int dev_id);
// Starts both devices with the tests' user; true when both started.
bool start_devices();
// The platform up, wlan_init from the defaults and the board's values, both devices started
// (wlan_init_up.cpp); a failure fails the calling test.
void init_and_start();

}  // namespace wlan_init_test

namespace wlan_init_test {
// The device's TSF counter.
uint64_t tsf(int dev_id);
}  // namespace wlan_init_test
