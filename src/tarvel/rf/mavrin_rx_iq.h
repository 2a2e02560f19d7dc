// RX IQ calibration between the unit's own two radios: the other device broadcasts test frames,
// the device under calibration receives them over the transceiver's loop-back, and its PHY RX IQ
// correction is searched (phase, then amplitude) for the lowest mean EVM the RX out-of-band
// statistics report. Codes: 0, 3 (not 5.9 GHz or not B0), 4 (DCOC calibration failed), 8 (the
// search ran past its 30 s), or the failing step's code.
#pragma once

#include <cstdint>

#include "tarvel/rf/mavrin.h"
#include "tarvel/wlan/wlan_rxoob.h"

enum { RX_IQ_DIR_LEFT = 0, RX_IQ_DIR_RIGHT = 1 };

// One search: the extreme points measured on each side of the start, the range, the step and the
// tolerance, the direction of the last step (bit 1 left, 2 right), the sides still open, and the
// best point found on each side.
struct rx_iq_stats {
    float x_coordinate[2];
    float y_coordinate[2];
    float x_min, x_max;
    uint32_t search_dir;
    uint32_t search_dir_opt;
    float x_coordinate_jump;
    float y_max_diff_allowed;
    float optimal_x[2];
    float optimal_y[2];
};

// What the calibration changes and puts back.
struct sys_rx_iq_regs_state {
    int old_tx_power_enabled;
    int old_tx_signals;
    uint16_t old_tx_prof_channel;
    uint16_t old_tx_prof_opposite_channel;
    uint16_t old_dcoc_regs[6];
};

int mavrin_rx_iq_calibrate(int dev_id);
int mavrin_rx_iq_iteration(mavrin_rf_chip* chip, int dev_id, rxoob_result* result);
// A fresh record: every float NaN but a step of 0.5, no directions.
rx_iq_stats rx_iq_stats_fresh();
// Records a point and gives the next x to try, NaN when the search is over.
void rx_iq_add_stats_point(rx_iq_stats* stats, float x, float y, float* x_next);
void mavrin_apply_phase_amplitude(int dev_id, double phase_deg, double amplitude_db);
int mavrin_rx_iq_save_context(mavrin_rf_chip* chip, int dev_id, sys_rx_iq_regs_state* state);
int mavrin_rx_iq_restore_context(mavrin_rf_chip* chip, int dev_id, const sys_rx_iq_regs_state* state);
int mavrin_rx_iq_setup_calibration(mavrin_rf_chip* chip, int dev_id);
