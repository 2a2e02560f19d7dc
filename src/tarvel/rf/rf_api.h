// The RF side of the two WLAN devices: one control record per device (dev_id 0 and 1), the
// transceiver and GRFI behind it, and the channel operations: the full channel set (PHY and MAC
// timing for the width, transceiver tuning, the MAC's bandwidth) and the preset fast switch.
#pragma once

#include <cstdint>

#include "tarvel/phy/phy.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/mavrin.h"
#include "tarvel/rf/mavrin_tune.h"
#include "tarvel/platform/vltr_rc.h"

#define TARVEL_WLAN_IF_COUNT 2
#define WLAN_RF_MAX_CHANNELS 2
#define RF_NO_GPIO 255u
#define RF_RANGE_NONE 0xFFFFFFFFu

struct rf_ctrl {
    rf_phy_ctl_t* phy_ctl;
    uint32_t phy_base;
    uint32_t pa_base;   // the MAC register block
    int vltr_channel_width;   // MHz; 0 until the first channel set
    void* dcoc_ctrl;
    void* tssi_ctrl;
    grfi_dev* grfi;
    vltr_channel_t ch_cfg;
    mavrin_rf_chip* mavrin_chip;
    const mavrin_reg_access_ops* mavrin_access_ops;
    wlan_rf_channel_t ch;
    uint8_t tx_div_csd;
    uint8_t test_mode;
    int rf_disabled;
    int rf_calibration_disabled;
    int rx_div_enabled;
    int front_end_connected;
    rf_fem_type_t rf_fem_type;
    uint8_t lo_leakage_calibrated;
    uint8_t rx_iq_imbalance_calibrated;
    uint8_t tx_iq_imbalance_calibrated;
    uint32_t gpio_id_front_end_control;
    int32_t active_front_end_offset;
    int rx_gain_override_enable;
    wlan_rf_rx_gain_config_t rx_gain_override;
    int32_t iq_cross_enable;
};

// The record of dev_id 0 or 1; any other is a broken invariant.
rf_ctrl* rf_device_get(int dev_id);
// The record, or null outside 0..1.
rf_ctrl* rf_device_find(int dev_id);
// Clears both records and the preset tables (the power-on state).
void rf_devices_reset();
// The active presets, the preset frequencies and the range indices at their power-on values.
void rf_channel_state_reset();

// The transceiver instance and register table of the device (index 1 only for device 1 on
// 700 MHz), its PHY base, and the instance initialised once. Failures are fatal.
void initialize_rf_chip_operations(int dev_id, rf_band band, uint32_t i2c_slave_addr);
// The transceiver channel start, then (for device 0) the front-end pins of both devices.
int initialize_rf_chip(int dev_id);
// 0 with 1 (enabled) or 0; 4 on a mixed mode-register state; 5 for an unknown device.
int rf_status(int dev_id, int* enabled);

// The PHY conversion factor of a width (MHz) at a centre frequency (700 MHz band as 8 x carrier).
uint32_t calc_phy_conversion(uint32_t bw, uint32_t cf);
// Range index: the first of 5860, 5780, ..., 5180 MHz that cf reaches, else 0.
uint32_t rf_range_index(uint32_t cf);

int rf_set_channel(int dev_id, const vltr_channel_extended_t* ch);
int rf_set_channel_with_fast_switching(int dev_id, const vltr_channel_extended_t* ch);
int rf_fast_switch(int dev_id, uint8_t preset, mavrin_rf_chip* chip);
// The start's default channel on both presets, each set in full (preset 1, then preset 0, which
// stays active); a failure is logged and the other preset is still set. 0 or the last failure.
int rf_default_channels_set(int dev_id, const vltr_channel_extended_t* ch);
int rf_set_channel_frequency(int dev_id, uint32_t channel_if, uint32_t cf, int fast);
int rf_set_channel_bandwidth(int dev_id, uint32_t cf, uint32_t bw);
int rf_get_current_cf(int dev_id, uint32_t* cf);
int rf_get_current_preset_cf(int dev_id, uint32_t channel_if, uint32_t* cf);
uint8_t rf_active_mavrin_channel_get(uint32_t rf_channel);
// The range index last programmed (RF_RANGE_NONE before the first channel set).
uint32_t rf_range_band_index_get(int dev_id);

// Of "Radio MAC", reached through weak references until it is linked: the MAC's width and the
// MAC's copy of it.
int wlan_get_bandwidth(int dev_id, uint32_t* bw) __attribute__((weak));
int wlan_sync_bandwidth(int dev_id, uint32_t bw) __attribute__((weak));
