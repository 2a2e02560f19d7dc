// The RF API's operations after start, for the WLAN MIB, the command line, the initialisation and
// the PHY: raw transceiver registers, TX power, test mode, RX sample gains, the front end, the IQ
// and LO-leakage corrections, the temperature and the RX IQ calibration. Codes: 0 success,
// 2 invalid argument, 3 not supported, 4 invalid state, 5 no device or not calibrated, 7 nothing done.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tarvel/rf/mavrin.h"

// Addresses are page << 8 | register. An unknown device is fatal here.
uint16_t read_rf(int dev_id, uint16_t address);
void write_rf(int dev_id, uint16_t address, uint16_t value);
// The mode registers 0x40 (cfg0) and 0x41 (cfg1) of an RF channel's page (0x10 channel A, 0x13
// channel B), through the device of the channel's number: 0, or 2 for another channel or a null
// output.
int rf_read_config(wlan_rf_channel_t channel, uint16_t* cfg0, uint16_t* cfg1);
int rf_write_config(wlan_rf_channel_t channel, uint16_t cfg0, uint16_t cfg1);
int rf_chip_channel_get(int dev_id, mavrin_rf_chip** chip, wlan_rf_channel_t* channel);
int rf_set_tx_power_dbm8(int dev_id, int power);
int rf_set_tx_default_power_dbm8(int dev_id, int power);
int rf_lo_leakage(int dev_id, int gain_min, int gain_max);
int rf_set_test_mode(int dev_id, uint8_t mode);
int rf_get_test_mode(int dev_id, uint8_t* mode);
vltr_rc_t rf_set_sample_gain(int dev_id, int index, int tenths_db);
int rf_get_sample_gain(int dev_id, int index, int* tenths_db);
int rf_get_front_end_offset(int dev_id, int* offset);
int rf_set_front_end_offset(int dev_id, int offset);
int rf_get_front_end_connected(int dev_id, int* connected);
int rf_set_front_end_connected(int dev_id, int connected);
int rf_get_rx_iq_imbalance_amplitude(int dev_id, int* tenths_db);
int rf_set_rx_iq_imbalance_amplitude(int dev_id, int tenths_db);
int rf_get_rx_iq_imbalance_phase(int dev_id, int* tenths_deg);
int rf_set_rx_iq_imbalance_phase(int dev_id, int tenths_deg);
int rf_get_tx_iq_imbalance_amplitude(int dev_id, int* tenths_db);
int rf_set_tx_iq_imbalance_amplitude(int dev_id, int tenths_db);
int rf_get_tx_iq_imbalance_phase(int dev_id, int* tenths_deg);
int rf_set_tx_iq_imbalance_phase(int dev_id, int tenths_deg);
int rf_get_lo_leakage(int dev_id, uint16_t* value, uint32_t gain);
int rf_set_lo_leakage(int dev_id, uint16_t value, uint32_t gain);
int rf_get_temperature(int dev_id, int* celsius);
int rf_rx_iq_imbalance_calibrate();
int rf_rx_iq_imbalance_calibrate_status_get(int* done);
int rf_set_rf_calibration_disable(int dev_id, int disable);
int rf_get_rf_calibration_disable(int dev_id, int* disable);


// The GRFI path (rf_grfi_ops.cpp): transceiver registers (serial device 0) and the MxFE's 8-bit
// registers (device 1), the TX event's delay (1 without a device), the signal-mapping code and
// the TX-signals word; 5 for an unknown device.
uint32_t read_RF_reg(int dev_id, uint32_t reg);
void write_RF_reg(int dev_id, uint32_t reg, uint32_t value);
int rf_read_mxfe_reg(int dev_id, uint32_t reg, uint8_t* value);
int rf_write_mxfe_reg(int dev_id, uint32_t reg, uint8_t value);
int rf_grfi_read_delay(int dev_id, uint8_t* delay);
int rf_grfi_write_delay(int dev_id, uint8_t delay);
int rf_set_grfi_sig_mapping_cfg(int dev_id, int32_t cfg);
int rf_get_grfi_sig_mapping_cfg(int dev_id, int32_t* cfg);
int rf_set_grfi_tx_signals(int dev_id, uint32_t value);
int rf_get_grfi_tx_signals(int dev_id, uint32_t* value);

// Diversity (rf_diversity.cpp, over the MAC's flag): device 0 drives device 1's PHY.
int rf_set_tx_diversity(int enable);
int rf_get_tx_diversity(int32_t* enabled);
int rf_set_rx_diversity(int enable);
int rf_get_rx_diversity(int* enabled);
int rf_set_diversity_csd(uint8_t csd);
int rf_get_diversity_csd(uint8_t* csd);
int rf_get_diversity_counter(uint32_t* count);
