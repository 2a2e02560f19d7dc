// The MAC device side of wlan_init, apart from the channel-switching interface so that neither
// translation unit needs both the MAC's and the V2X service's types.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"

struct wlan_device;

// What wlan_init hands one device.
struct wlan_device_settings {
    int16_t tx_power_dbm8;
    uint32_t tx_rate;
    vltr_thread_prio_t priority;
    uint32_t time_slice_us;
    int rf_disable;
};

// The driver's pools, cleared statistics and the duplicate-filter lock, once.
void wlan_init_driver_common();
// The device record of interface if_index (fatal when missing), with the source-address
// override off and the unicast destination filter on.
wlan_device* wlan_init_device_open(int if_index);
void wlan_init_device_apply(wlan_device* device, const wlan_device_settings& settings);
void wlan_init_device_address_set(wlan_device* device, const uint8_t address[6]);
// TX diversity off, QoS data on, the broadcast BSSID, ARIB STD-T109 operation.
void wlan_init_device_finish(wlan_device* device, int is_arib_t109);
// Whether the device's RF is disabled (an unknown device counts as disabled).
bool wlan_init_device_rf_disabled(int dev_id);
// Frames of the device still in its transmit queues.
int wlan_init_device_tx_pending(int dev_id);
