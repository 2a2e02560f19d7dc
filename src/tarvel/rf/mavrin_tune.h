// Transceiver tuning of one RF channel: the fractional-N synthesiser of each preset (division
// ratio, capbank and VCO-bias searches, wide-band PLL, lock detector), the baseband filter width
// (10 or 20 MHz), the LNA/PNA bias and the TX gain table. Each operating frequency is calibrated
// once at the channel start; a later tuning to it reuses the stored results.
#pragma once

#include <cstdint>

#include "tarvel/rf/mavrin.h"

struct mavrin_ch_freq_step {
    uint8_t do_capbank;
    uint8_t do_vco_cal;
    uint8_t do_wbpll_cal;
    uint8_t do_final;
};

struct vltr_channel_t {
    uint32_t cf;   // MHz
    uint32_t conv;
    uint32_t capbank;
    uint32_t channel_if;   // preset 0 or 1
    uint32_t freq_ch_ratio;
};

struct vltr_channel_extended_t {
    vltr_channel_t channel;
    uint32_t bw;   // MHz: 10 or 20
};

struct mavrin_ch_freq_tune {
    wlan_rf_channel_t ch;
    uint32_t freq;
    freq_div_ratio ratio;
};

struct mavrin_ch_iter_freq_tune {
    mavrin_ch_freq_tune freq_params;
    mavrin_ch_freq_step freq_step;
};

#define MAVRIN_CAPBANK_FAILED 63u
#define MAVRIN_REF_DIV 512u

uint8_t mavrin_get_page_synth(wlan_rf_channel_t ch, uint32_t channel_if);
int set_channel(mavrin_rf_chip* chip, wlan_rf_channel_t ch, const vltr_channel_extended_t* channel, bool range_changed);
int mavrin_ch_freq_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t channel_if, uint32_t freq,
                       const freq_div_ratio* ratio, bool range_changed);
int mavrin_calc_div_ratio(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t freq, freq_div_ratio* ratio);
int mavrin_freq_tune(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t channel_if, uint32_t freq,
                     const freq_div_ratio* ratio, const mavrin_ch_freq_step* steps);
int mavrin_init_freq_tune(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
int mavrin_iterative_freq_tune(mavrin_rf_chip* chip, const mavrin_ch_iter_freq_tune* request);
// 0, or 4 after a logged failure.
int mavrin_fast_switch_finalize(uint32_t dev_id, wlan_rf_channel_t ch, mavrin_rf_chip* chip, uint32_t freq,
                                bool range_changed);
freq_tuning_params* mavrin_ch_freq_param_get(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t freq);
// Lock-detector divisor: (1,000,000 / (8 at 760 MHz and below, else 64)) x freq / 78125.
uint32_t mavrin_unlock_detect_divisor(uint32_t freq);
int mavrin_configure_unlock_detector(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t freq, uint32_t* divisor);
// LNA bias by frequency, and the PNA bias pair {p, q} for a stored VCO bias (B0) or none.
uint16_t mavrin_lna_bias(uint32_t freq);
void mavrin_pna_bias(const freq_tuning_params* stored, bool b0, uint16_t* p, uint16_t* q);
int mavrin_ch_bandwitdh_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t bw_index);
int mavrin_bw_tune(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t bw_index);
int mavrin_init_bandwidth_tune(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
int mavrin_bandwidth_calib_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t bw_index);
int mavrin_wbpll_configure(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
int mavrin_wbpll_calibrate(mavrin_rf_chip* chip, wlan_rf_channel_t ch);
