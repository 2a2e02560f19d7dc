/*
 * Lets tests read and start the driver's two devices without seeing its types. A DeviceView is a
 * copy, so it shows a record as it was at the call. Device ids count from 0 here, while the
 * driver's lookups take interface indexes from 1.
 */
#include "wlan_init_devices.h"

#include <cstring>

#include "tests/src/tarvel/wlan/mac_test_user.h"

namespace wlan_init_test {

void platform_up() { mac_test::platform_up(); }

DeviceView device(int dev_id) {
    const wlan_device* d = wlan_device_get(dev_id + 1);
    DeviceView v{};
    std::memcpy(v.address.data(), d->mac_address, 6);
    std::memcpy(v.bssid.data(), d->bssid_mac_address, 6);
    v.tx_power_dbm8 = d->tx_power_dbm8;
    v.init_tx_rate = d->init_tx_rate;
    v.priority = d->event_thread_priority;
    v.time_slice_us = d->event_thread_time_slice_us;
    v.rf_disable = d->rf_disable;
    v.override_sa = d->override_sa_enabled;
    v.filter_ucast = d->filter_ucast_by_da_enabled;
    v.qos = d->qos_enabled;
    v.tx_div = d->tx_div_enabled;
    v.arib = d->is_arib_t109;
    return v;
}

bool start_devices() {
    bool ok = true;
    // The start call stands to the left of the && so that interface 2 is started even when
    // interface 1 failed.
    for (int if_index : {1, 2})
        ok = v2x_mac_dev_start(v2x_mac_devtab_get(nullptr, if_index), &mac_test::kUser, mac_test::context()) == VLTR_OK &&
             ok;
    return ok;
}

}  // namespace wlan_init_test

namespace wlan_init_test {
uint64_t tsf(int dev_id) {
    uint32_t high = 0, low = 0;
    get_machw_tsf_timer(dev_id == 0 ? WLAN_MAC_BASE_0 : WLAN_MAC_BASE_1, &high, &low);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return uint64_t(high) << 32 | low;
}
}  // namespace wlan_init_test
