// TX IQ and LO-leakage calibration over the transceiver's internal loop-back: the PHY's tone
// generator sends a phasor, the transceiver's auxiliary ADC measures the detected power, and the
// searches pick the predistortion with the least ripple (IQ) or the LO correction with the least
// carrier. Also the PHY's IQ correction formats and the shared measurement primitives.
#pragma once

#include <cstdint>

#include "tarvel/rf/mavrin.h"

struct calibration_system_state {
    int old_tx_power_enabled;
    int old_tx_signals;
    uint16_t old_rf_aux_ctrl4, old_rf_aux_ctrl7, old_rf_aux_ctrl6;
    uint16_t old_rf_tx_5g9_ctrl2;
    uint16_t old_rf_rx_bb_ctrl1, old_rf_rx_bb_ctrl5;
    uint16_t old_rf_aux_adc_ctrl;
    uint32_t old_phy_rfif_cfg2, old_phy_atstmodctrl1, old_phy_rfif_dbg;
};

// The PHY's IQ corrections: 2 for a null PHY base, else 0.
int mavrin_tx_iq_amplitude_reg_set(uint32_t phy_base, double ratio);
int mavrin_tx_iq_amplitude_reg_get(uint32_t phy_base, double* ratio);
int mavrin_tx_iq_phase_reg_set(uint32_t phy_base, double degrees);
int mavrin_tx_iq_phase_reg_get(uint32_t phy_base, double* degrees);
int mavrin_rx_iq_amplitude_reg_set(uint32_t phy_base, int tenths_db);
int mavrin_rx_iq_amplitude_reg_get(uint32_t phy_base, int* tenths_db);
int mavrin_rx_iq_phase_reg_set(uint32_t phy_base, int tenths_deg);
int mavrin_rx_iq_phase_reg_get(uint32_t phy_base, int* tenths_deg);

uint32_t phy_base_get(int dev_id);
int mavrin_disconnect_signals_from_atest(mavrin_rf_chip* chip);
// Page 0 register 0x1A of the transceiver; 0 for a null instance or a failed read.
uint16_t mavrin_read_active(mavrin_rf_chip* chip);
void save_state(mavrin_rf_chip* chip, wlan_rf_channel_t ch, calibration_system_state* state);
void restore_state(mavrin_rf_chip* chip, wlan_rf_channel_t ch, const calibration_system_state* state);
void setup_calibration(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
// The same with the other channel's TX and baseband pages and PHY: a loop-back between channels.
void cross_connection_setup_calibration(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
// One conversion, 300 x value / 4095; a converter that never finishes ends after its bound with
// the value it holds, and a log line.
double read_adc(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
double measure_pl(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
void transmit_phasor(int dev, double amplitude, double angle_deg, double s, double c, double gain);
double measure_iq_error(mavrin_rf_chip* chip, wlan_rf_channel_t ch, int count, bool cross, double base, double sin_phi,
                        double cos_phi, double amplitude);
double measure_lo_leakage(mavrin_rf_chip* chip, wlan_rf_channel_t ch, double base, int count, double amplitude);
void tx_iq_phase_gain_correct(mavrin_rf_chip* chip, wlan_rf_channel_t ch, bool cross);
void mavrin_iq_tx(mavrin_rf_chip* chip, wlan_rf_channel_t ch, int count, uint16_t tx_gain_ctrl);
int mavrin_lo_leakage(mavrin_rf_chip* chip, wlan_rf_channel_t ch, int gain_min, int gain_max);
int lo_leakage_reg_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t gain, uint16_t value);
int lo_leakage_reg_get(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t gain, uint16_t* value);
// The LO-leakage register of a gain (0..15) in the bank of a preset, and its page.
uint8_t lo_leakage_reg(uint32_t preset, uint32_t gain);
uint8_t lo_leakage_page(wlan_rf_channel_t ch);
