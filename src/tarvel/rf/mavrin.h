// The RF transceiver instances and their register access. One transceiver serves both devices on
// 5.9 GHz (channel A for device 0, B for device 1); on 700 MHz each device has its own. Every RF
// module reads and writes transceiver registers through the instance's operations table; the
// I2C implementation serialises every transfer sequence (page select, data, read-back) under the
// one "mavrin_i2c" semaphore.
#pragma once

#include <cstdint>

#include "tarvel/rf/rf_types.h"
#include "tx_api.h"

#define MAVRIN_CHIP_0 0
#define MAVRIN_CHIP_1 1
#define MAVRIN_CHIP_COUNT 2
#define MAVRIN_DEFAULT_I2C_ADDRESS 0x48u
#define MAVRIN_5G9_FREQS 7
#define MAVRIN_NO_PAGE 15u

struct mavrin_rf_chip;

struct mavrin_reg_access_ops {
    int (*read)(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint16_t* value);
    int (*write)(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint16_t value);
    int (*set_bit)(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t bit);
    int (*clear_bit)(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t bit);
    int (*write_field)(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t shift, uint8_t bits, uint16_t value);
};

struct freq_div_ratio {
    uint32_t integer;
    uint32_t fraction;
};

struct freq_tuning_params {
    uint32_t freq;   // MHz
    freq_div_ratio div_ratio;
    uint32_t capbank;
    uint32_t vco_bias;
    uint32_t ref_div;
    uint32_t unlock_detect_div_ratio;
};

struct bw_ctrl_regs {
    uint16_t tx_bb;
    uint16_t rx_bb;
};

struct wlan_rf_rx_gain_config_t {
    uint16_t values[4];
};

struct mavrin_tx_lut;

struct mavrin_ch_state {
    uint32_t phy_base;
    union {
        freq_tuning_params band_5g9[MAVRIN_5G9_FREQS];
        freq_tuning_params band_700m[1];
    } freq_calib_params;
    bw_ctrl_regs bw_tune_result[2];   // 10 and 20 MHz
    uint8_t is_rx_lpf_tuning_reset;   // the interface asked for no RX filter tuning
    const mavrin_tx_lut* last_configured_lut;   // the TX LUT last written
};

struct mavrin_rf_chip {
    uint32_t id;
    TX_MUTEX lock;
    const mavrin_reg_access_ops* ops;
    rf_band band;
    uint32_t i2c_slave_addr;
    uint8_t init_done;
    const wlan_rf_rx_gain_config_t* rx_gain_override;
    mavrin_ch_state rf_ch_state[2];
};

// The instance of an index below the transceiver count, else null.
mavrin_rf_chip* mavrin_chip_get(int index);
// The table of instance 0 or 1, else null.
const mavrin_reg_access_ops* mavrin_chip_ops_get(int index);
void mavrin_chip_count_set(uint8_t count);
uint8_t mavrin_chip_count_get();
void rf_mavrin_chip_count_set(uint8_t count);

// 0, -22 (illegal band), -12 (the mutex could not be made; the rest is done) or -1.
int mavrin_chip_init(mavrin_rf_chip* chip, rf_band band, const mavrin_reg_access_ops* ops);
int mavrin_if_init(mavrin_rf_chip* chip);
// Read once for the system: 0; 2 for a null output; 1 when the chip cannot be read.
unsigned mavrin_revision_get(uint32_t id, mavrin_revision_t* revision);
// Power in 1/8 dBm, -136..224: the write's result, or -22.
int mavrin_ch_set_tx_power(mavrin_rf_chip* chip, wlan_rf_channel_t channel, int power_dbm8);
uint8_t mavrin_tx_pwr_reg_get(wlan_rf_channel_t channel);

int mavrin_i2c_read_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint16_t* value);
int mavrin_i2c_write_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint16_t value);
int mavrin_i2c_set_bit_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t bit);
int mavrin_i2c_clear_bit_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t bit);
int mavrin_i2c_write_field_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t shift, uint8_t bits,
                               uint16_t value);
int mavrin_select_page(uint32_t i2c_address, uint8_t page);
// Makes the "mavrin_i2c" semaphore once.
void mavrin_i2c_lock_create();
