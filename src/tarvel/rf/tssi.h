// TSSI transmit-power control of the two interfaces: the auxiliary ADC's TSSI samples (detector
// reading and the compensation code the MAC used) against the PA look-up table move a
// per-interface compensation index that the MAC adds to its transmit-power code; with transmit
// diversity the step trims the GRFI's base power and the PHY's scaler instead. Steps run in the
// thread "RF: TSSI calibration" on the WLAN timer's trigger.
#pragma once

#include <array>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/rf_types.h"
#include "tarvel/wlan/wlan_timer.h"

#define TSSI_LUT_SIZE 256
#define TSSI_LUT_COUNT 4
#define TSSI_COMP_LUT_SIZE 96

struct wlan_pant_lut {
    int16_t values[TSSI_LUT_SIZE];   // 1/8 dBm by detector reading
};

struct tssi_cfg_info {
    int32_t pslope_1000_coff;
    int32_t pintercept_1000_coff;
    int32_t front_end_offset;   // half-dB
    int32_t interval;           // seconds; 0: no periodic steps
    int32_t init_interval;
    int32_t init_cnt;
    int32_t max_tx_power_tolerance;   // half-dB
    char tx_power_lut_file_name[40];
    int32_t control_low_limit;
    int32_t control_high_limit;
    int32_t one_db_scaler;
    int32_t lower_bound_dbm8;
    int32_t upper_bound_dbm8;
};

struct tssi_linear_values {
    int32_t pslope;
    int32_t pintercept;
};

enum tssi_compensator_mode { TSSI_COMPENSATOR_MODE_NOT_PRESENT = 0, TSSI_COMPENSATOR_MODE_PRESENT = 1 };

struct tssi_ctrl {
    tssi_cfg_info cfg;
    tssi_linear_values linear_values[2];
    tssi_compensator_mode compensator_mode;
    timer_list timer_handle;
    int16_t* pant_lut;
    uint32_t aux_adc_p;
    uint32_t fifo_read_reg;
    int status;
    int tx_power_compensation_index;
    int init_cnt;
    int calib_iter;
    uint32_t phy_base;
    int dev_id;
    grfi_dev* grfi;
    int16_t tx_power_dbm8;
    bool timer_set_up;
};

// What the interface's RF parameters give the TSSI record.
struct tssi_init_params {
    int32_t tssi_pslope, tssi_pintercept;
    int32_t tssi_pslope_compensator, tssi_pintercept_compensator;
    uint32_t pant_lut_index;
    rf_fem_type_t rf_fem_type;
};

// Every operation answers 5 for an interface other than 0..1 (logged at level 4).
tssi_ctrl* tssi_init_db(int dev_id, const tssi_init_params* params);
tssi_ctrl* tssi_device_get(int dev_id);
vltr_rc_t vltr_tssi_set_lut_tables(const wlan_pant_lut* tables, size_t count);
vltr_rc_t vltr_tssi_configure(int dev_id);
vltr_rc_t tssi_pant_lut_apply(int dev_id, uint32_t index);
vltr_rc_t tssi_pant_lut_init(int dev_id);
vltr_rc_t tssi_set_compensator_mode(int dev_id, int mode);
vltr_rc_t tssi_pant_lut_active_index_get(int dev_id, int* index);
vltr_rc_t tssi_pant_lut_element_get(uint32_t table, uint32_t position, int16_t* value);
vltr_rc_t tssi_pant_lut_element_set(uint32_t table, uint32_t position, int16_t value);
uint32_t tssi_get_lut_table_size();
// The same for a caller that takes a code: 2 for a null pointer.
vltr_rc_t tssi_get_lut_table_size(uint32_t* size);
vltr_rc_t tssi_get_lut_val(int dev_id, uint32_t position, int* value);
vltr_rc_t tssi_get_info(int dev_id, tssi_cfg_info* info);
vltr_rc_t tssi_get_interval(int dev_id, int* seconds);
vltr_rc_t tssi_cfg_interval(int dev_id, int seconds);
vltr_rc_t tssi_get_front_end_offset(int dev_id, int* offset);
vltr_rc_t tssi_cfg_front_end_offset(int dev_id, int offset);
vltr_rc_t tssi_get_pslope_1000_coff(int dev_id, int* v);
vltr_rc_t tssi_set_pslope_1000_coff(int dev_id, int v);
vltr_rc_t tssi_get_pintercept_1000_coff(int dev_id, int* v);
vltr_rc_t tssi_set_pintercept_1000_coff(int dev_id, int v);
vltr_rc_t tssi_update_tx_power_dbm8(int dev_id, int16_t power);
vltr_rc_t tssi_calibration(int dev_id);
vltr_rc_t tssi_tx_power_enable_set(int dev_id, int enable);
vltr_rc_t tssi_tx_power_enable_get(int dev_id, int* enable);
// PHY 398/399 for a width of 10 or 20 MHz; other widths give 2. Takes the RF channel's device.
int tssi_short_packet_threshold_adjust(wlan_rf_channel_t ch, uint32_t bw);

int16_t tssi_calc_pant_conversion(int32_t slope, int32_t intercept, int32_t i);
// Entry k of the compensation table: 8 (k div 6) + 2 + (k mod 6).
int16_t tssi_tx_power_compensation_code(uint32_t k);
// The average difference of the FIFO's samples, in half-dB (reads the FIFO).
int tssi_get_average_diff(tssi_ctrl* record);

// Of "Radio MAC": the compensation index and front-end offset the MAC adds (a weak reference).
int wlan_update_tssi_params(int dev_id, int compensation_index, int front_end_offset) __attribute__((weak));
