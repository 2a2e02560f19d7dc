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

// Of "Radio management": the RX IQ calibration of a device (a weak reference until it is linked).
int mavrin_rx_iq_calibrate(int dev_id) __attribute__((weak));
