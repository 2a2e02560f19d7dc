// The MAC device side of wlan_init.
#include "tarvel/wlan/wlan_init_device.h"

#include <cstring>

#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_stats.h"

// Carries the settings of wlan_init into the MAC device records and answers two queries about
// them. The common part prepares the pools, statistics and lock before devices are opened; the
// record returned by wlan_init_device_open is then filled by the apply, address and finish calls,
// which are plain field writes.
void wlan_init_driver_common() {
    create_memory_pools();
    for (int dev_id : {0, 1}) *vltr_drv_stats(dev_id) = {};
    vltr_drv_stats_init();
    wlan_mac_init_crc_list_lock();
}

// A missing record stops the system here, so the calls that follow use the pointer unchecked.
wlan_device* wlan_init_device_open(int if_index) {
    wlan_device* dev = wlan_device_get(if_index);
    BUG_ON(dev == NULL);
    dev->override_sa_enabled = 0;
    dev->filter_ucast_by_da_enabled = 1;
    return dev;
}

void wlan_init_device_apply(wlan_device* dev, const wlan_device_settings& s) {
    dev->tx_power_dbm8 = s.tx_power_dbm8;
    dev->init_tx_rate = s.tx_rate;
    dev->event_thread_priority = s.priority;
    dev->event_thread_time_slice_us = s.time_slice_us;
    dev->rf_disable = s.rf_disable;
}

void wlan_init_device_address_set(wlan_device* dev, const uint8_t address[6]) {
    std::memcpy(dev->mac_address, address, sizeof dev->mac_address);
}

void wlan_init_device_finish(wlan_device* dev, int is_arib_t109) {
    dev->tx_div_enabled = 0;
    dev->qos_enabled = 1;
    std::memset(dev->bssid_mac_address, 0xFF, sizeof dev->bssid_mac_address);
    dev->is_arib_t109 = is_arib_t109;
}

bool wlan_init_device_rf_disabled(int dev_id) {
    int32_t disabled = 1;
    return wlan_device_disabled_get(dev_id, &disabled) != VLTR_OK || disabled != 0;
}

int wlan_init_device_tx_pending(int dev_id) {
    // Callers count from 0 and device records from 1. A missing record reports nothing pending
    // instead of being fatal.
    const wlan_device* dev = wlan_device_get(dev_id + 1);
    if (!dev) return 0;
    const qmu_handle_t& q = dev->qmu_handle;
    return q.tx_handles[0].tx_list_count + q.tx_handles[1].tx_list_count;
}
