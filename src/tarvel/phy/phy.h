// The PHY (the OFDM modem of each radio interface): register access by index, the per-device
// PHY record, the initial programming and configuration, and the PHY and LAGC counters. PHY
// register n lies at byte 4 × n of the device's block (0x41005000, 0x411CD000).
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tarvel/rf/grfi.h"

#define PHY_CNTS 16
#define LAGC_CNTS 6
#define PHY_REG_TABLE_SIZE 236
#define PHY_BLOCK_0 0x41005000u
#define PHY_BLOCK_1 0x411CD000u

enum phy_cnts {
    PHY_LEN_ERR, PHY_LP_CNT, PHY_SP_CNT, PHY_DATA_RATE_ERR, PHY_HEADER_ERR, PHY_UNLOCK_RSSI_ABOVE_THRSH,
    PHY_AGC_F2L, PHY_TOTAL_RSSI, PHY_RSSI_ABV_THRSH, PHY_AGC_ABORT_CNT, PHY_CCA_CNT, PHY_LP_TO_CNT,
    PHY_HEADER_PASS_CNT, PHY_RX_DIV_CNT, PHY_ABORT_RX_DIV_CNT, PHY_ABORT_RX_DIV_SR_CNT,
};

enum channel_width_t { CHANNEL_WIDTH_10MHZ = 10, CHANNEL_WIDTH_20MHZ = 20 };

struct phy_vga_comp_config_t {
    uint16_t high_to_mid;
    uint16_t high_to_low;
};

// What the PHY takes of an interface's RF parameters.
struct phy_rf_params_t {
    int vga_comp_override_enable;
    phy_vga_comp_config_t vga_comp_override;
};

struct wlan_sample_gain_params {
    int32_t gain[2][3];   // [front end not connected / connected][low, mid, high], tenths of dB
};

struct rf_phy_ctl_t {
    uint32_t cur_phy_cnts[PHY_CNTS];
    uint32_t prev_phy_cnts[PHY_CNTS];
    uint32_t total_phy_cnts[PHY_CNTS];
    uint32_t cur_lagc_cnts[LAGC_CNTS];
    uint32_t prev_lagc_cnts[LAGC_CNTS];
    uint32_t total_lagc_cnts[LAGC_CNTS];
    uint8_t phy_reg_val_table[PHY_REG_TABLE_SIZE];
    uint32_t phy_base;
    uint32_t pa_base;
    int32_t ch_sample_gain[2][3];
    int dev_id;
    grfi_dev* grfi;
    int initialized;
    int vga_comp_override_enable;
    phy_vga_comp_config_t vga_comp_override;
};

void read_phy_reg(uint32_t base, uint32_t n, uint32_t* out);
void write_phy_reg(uint32_t base, uint32_t n, uint32_t value);
void write_phy_reg_field(uint32_t base, uint32_t n, uint32_t value, uint32_t shift, uint32_t width);
void read_phy_reg_field(uint32_t base, uint32_t n, uint32_t* out, uint32_t shift, uint32_t width);
vltr_rc_t phy_read_reg(int dev, uint32_t n, uint32_t* out);
vltr_rc_t phy_write_reg(int dev, uint32_t n, uint32_t value);

rf_phy_ctl_t* phy_get_ctrl_by_dev(int dev);
int phy_status_get(int dev);
vltr_rc_t phy_set_reg_val(int dev, uint32_t n, uint8_t value);
vltr_rc_t phy_get_reg_val(int dev, uint32_t n, uint8_t* out);
vltr_rc_t set_agc_val(int dev, uint8_t value);
uint8_t get_curr_agc_val(const rf_phy_ctl_t* record);
void read_phy_version(int dev, uint32_t* a, uint32_t* b);

rf_phy_ctl_t* phy_init(int dev, const phy_rf_params_t* params);
void phy_init_struct_ptr(rf_phy_ctl_t* record, int dev);
vltr_rc_t phy_ch_sample_gain_set(int dev, const wlan_sample_gain_params* gains);
vltr_rc_t initialize_phy(int dev, uint32_t phy_rate);
vltr_rc_t initialize_phy_after_mac_enable(int dev);
vltr_rc_t vltr_phy_configuration(int dev, channel_width_t width);
vltr_rc_t phy_init_lagc_tsf(int dev, const uint8_t* tsf, uint32_t length);
vltr_rc_t adjacent_enable(int dev, int on);
vltr_rc_t initialize_adjacent(int dev);

void pin_correction(uint32_t base, uint32_t correction_db, channel_width_t width);
// The input-power correction the RF start sets, and the receive backoff (register 341) it leaves.
constexpr uint32_t PHY_RF_START_PIN_CORRECTION_DB = 12;
constexpr uint32_t PHY_RF_START_BACKOFF = PHY_RF_START_PIN_CORRECTION_DB / 6;
void papr_control(uint32_t base, bool on);
void papr_lut_config(uint32_t base);
void packet_over_packet_config(uint32_t base);
uint32_t phy_read_static_counter(uint32_t base, uint32_t n);
vltr_rc_t phy_update_stats(rf_phy_ctl_t* record);

vltr_rc_t phy_get_statistic_counter(int dev, uint32_t n, uint32_t* out);
vltr_rc_t phy_get_statistics(uint32_t** out0, uint32_t** out1, uint32_t** lagc0, uint32_t** lagc1);

// The adjacent-channel filter, the MxFE set-up, the LAGC access and the RSSI of the last frame.
void _initialize_adjacent(uint32_t phy_base);
void _adjacent_enable(uint32_t phy_base, int enable);
void initialize_pmc_mxfe(grfi_dev* grfi);
void init_mxfe_arm(grfi_dev* grfi);
void write_mxfe_reg(grfi_dev* grfi, uint32_t reg, uint32_t value);
void read_mxfe_reg(grfi_dev* grfi, uint32_t reg, uint32_t* value);
void init_lagc_tsf(uint32_t phy_base, const uint8_t* tsf, uint32_t size);
uint8_t read_lagc_reg(uint32_t phy_base, uint32_t command);
float wlan_get_rssi_input_power(int if_index);

