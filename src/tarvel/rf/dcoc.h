// DC-offset correction of the transceiver's receive chain: the bisection of the DC-correction DACs
// per gain state (HIGH, MID, LOW) while the PHY measures the residual DC, at start and on command,
// and a thread "RF: DCOC #n" per device that nudges the active preset's LOW DACs by one step each
// interval while the measured DC passes the threshold.
#pragma once

#include <array>
#include <cstdint>

#include "tarvel/rf/grfi.h"
#include "tarvel/rf/mavrin.h"
#include "tx_api.h"

enum dcoc_gain { DCOC_GAIN_HIGH = 0, DCOC_GAIN_MID = 1, DCOC_GAIN_LOW = 2, DCOC_GAIN_HIGH_A0 = 3 };
#define DCOC_GAINS 3

enum mib_wlanDcocStatus_t { MIB_wlanDcocStatus_success = 2, MIB_wlanDcocStatus_failure = 3 };

struct dcoc_cfg {
    uint32_t dcoc_wfp_interval;   // seconds
    int32_t dcoc_dc_out_threshold_lna_on_mixer_on;
    int32_t dcoc_dc_out_threshold_lna_on_mixer_off;
    int32_t dcoc_dc_out_threshold_lna_off_mixer_off;
    uint16_t dcoc_calibration_iter;
};

struct dc_parameter {
    int64_t real;
    int64_t imaginary;
};

struct dac_parameter {
    int8_t real;
    int8_t imaginary;
};

struct dc_hw_entry {
    int64_t img;
    int64_t real;
    uint16_t cnt;
};

struct dcoc_ioctl {
    uint32_t gain2read;
    dcoc_cfg cfg;
    dc_hw_entry entry_read[5];
    uint16_t op;
};

#define DCOC_STACK_SIZE 4096

struct dcoc_ctrl {
    int dev_id;
    uint32_t phy_base;
    dcoc_cfg cfg;
    uint32_t max_gain;
    uint32_t sw_gain;
    int en_tx_rx_switch;
    uint8_t digial_amplifier_lut[9];
    mib_wlanDcocStatus_t dcoc_status;
    grfi_dev* grfi;
    TX_THREAD dcoc_thread;
    std::array<uint8_t, DCOC_STACK_SIZE> dcoc_stack;
    char dcoc_thread_name[16];
    int iq_cross_enable;
    mavrin_rf_chip* mavrin_chip;
    rf_fem_type_t rf_fem_type;
    bool thread_created;
    // The thread's copy of the DAC pairs, per preset and gain, and whether it holds one.
    std::array<std::array<dac_parameter, DCOC_GAINS>, 2> dacs;
    std::array<std::array<bool, DCOC_GAINS>, 2> dacs_valid;
};

// The configuration the start sequence hands over: interval 30 s, thresholds 60 (x 1000), 50 rounds.
extern const dcoc_ioctl dcoc_ctrl_test;

int dcoc_init(int dev_id);
dcoc_ctrl* dcoc_device_get(int dev_id);
int vltr_dcoc_configuration(int dev_id, mavrin_rf_chip* chip, const dcoc_ioctl* config, rf_fem_type_t fem);
int vltr_dcoc_suspend(int dev_id);
// Every DC-offset operation refuses a device outside 0..1 with -22.
int dcoc_set_enabled(int dev_id, int enabled);
int dcoc_get_enabled(int dev_id, int* enabled);
int dcoc_set_iq_cross(int dev_id, int enable);
int dcoc_calibrate(int dev_id);
int dcoc_calibrate_low(int dev_id, int unused);
int dcoc_get_status(int dev_id);
int dcoc_get_wfp_interval(int dev_id, uint32_t* seconds);
int dcoc_set_wfp_interval(int dev_id, uint32_t seconds);
int dcoc_read_average_wfp(int dev_id, int calibration, dc_parameter* dc);
int dcoc_high_mid_table_to_user(int dev_id, uint32_t gain2read, dc_hw_entry* entry);
// The long-term WFP average (up to 50 readings, a second after each one with a zero part) into
// `real` and `img`, each the signed low 32 bits of its part; the table word is not used. 0, 5
// without a record, -22 for a device outside 0..1.
int dcoc_wfp_to_user(int dev_id, dc_hw_entry* entry, int table);
uint32_t dcoc_get_bb_digial_amplifier(dcoc_ctrl* record, int fixed);
// DC of a signed 16-bit sum over n samples: s x 6,000,000 / (5120 n), halved outside calibration.
int64_t dcoc_convert(int16_t sum, uint32_t count, bool calibration);
// The register of a gain for a preset (HIGH 0x70/0x78, MID 0x74/0x7C, LOW 0x76/0x7E).
uint8_t dcoc_gain_reg(dcoc_gain gain, uint32_t preset);
// One step of the periodic correction on the LOW gain of the active preset (the thread's body).
void dcoc_periodic_step(dcoc_ctrl* record);
