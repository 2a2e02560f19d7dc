// The RF side of a device brought up at the MAC's fixed points: the PA tables once
// (rf_common_init), the device record from the interface's RF parameters (rf_interface_init), the
// transceiver channel start (initialize_rf_chip, rf_api.h) and the start sequence (rf_start: TSSI,
// both presets on the start frequency, DC-offset correction and its thread, the PHY by band, the
// DC-offset copy into preset 1, and LO-leakage and TX IQ calibration unless stored values exist).
#pragma once

#include <cstdint>

#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/tssi.h"

struct rx_balance_t {
    int32_t phase;   // tenths of a degree
    int32_t gain;    // tenths of a dB
    uint8_t is_calibrated;
};
struct tx_balance_t {
    int32_t phase;
    int32_t gain;
    uint8_t is_calibrated;
};
struct lo_leakage_t {
    int32_t value[16];
    uint8_t is_calibrated;
};

// The interface's RF parameters as the WLAN start-up hands them over (the fields the RF side uses).
struct wlan_rf_params {
    int rf_disable;
    int rf_calibration_disable;
    rx_balance_t rx_balance;
    tx_balance_t tx_balance;
    lo_leakage_t lo_leakage;
    int32_t tssi_pslope, tssi_pintercept;
    int32_t tssi_front_end_connected, tssi_front_end_offset;
    int32_t tssi_pslope_compensator, tssi_pintercept_compensator;
    uint32_t gpio_id_front_end_control;
    uint32_t pant_lut_index;
    int32_t sig_delay;
    int16_t bb_regulator;
    wlan_sample_gain_params ch_sample_gain;
    int32_t tx_power_dbm8;
    int rx_gain_override_enable;
    wlan_rf_rx_gain_config_t rx_gain_override;
    int vga_comp_override_enable;
    phy_vga_comp_config_t vga_comp_override;
    int32_t sig_mapping_cfg;
    wlan_rf_gpo_config_t gpo_config;
    int32_t iq_cross_enable;
    rf_band band;
    uint16_t channel_frequency;
    rf_fem_type_t rf_fem_type;
    int is_rx_lpf_tuning_reset;
};

struct rf_common_init_params_t {
    const wlan_pant_lut* pant_lut;
    size_t pant_lut_count;
};

void rf_common_init(const rf_common_init_params_t* params);
int rf_interface_init(int dev_id, const wlan_rf_params* params, uint32_t i2c_slave_addr, uint8_t mavrin_count);
int rf_start(int dev_id);
int rf_disable(int dev_id);
