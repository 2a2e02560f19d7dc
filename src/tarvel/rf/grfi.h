// The GRFI blocks: per radio a sequencer that, on MAC/PHY events, shifts 16-bit commands to the
// transceiver over its serial port and drives the board's RF switch and front-end pins. This
// module programs their sequence memory, commands, signal mapping, delays, the VGA gain table,
// the TX power command table, software-triggered transceiver register access and the
// TX-signals word that silences the transmitter.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tarvel/rf/rf_types.h"

// Declares how the rest of the RF code reaches two GRFI instances and the transceivers behind
// them. grfi_init takes channel, signal mapping, pins, delay and front-end type together and hands
// back the grfi_dev that the register, power, gain and event calls take as first argument;
// grfi_device_get finds it again by id. Transceiver start-up uses the register entries of grfi_ops
// to move a transceiver to another I2C address. Calibration saves, overrides and restores the
// TX-signals word, which is reached by channel and not by device.
#define TARVEL_GRFI_COUNT 2
// Has to stay one above the highest event number: event_seq keeps the TX-power-set word at index
// 8, where an event numbered 8 would land.
#define GRFI_EVENT_COUNT 8
#define GRFI_EVENT_AGC 0
#define GRFI_EVENT_TX_POWER 1
#define GRFI_EVENT_TX 2
#define GRFI_EVENT_RX_MODE 3
#define GRFI_EVENT_CH0_SELECT 4
#define GRFI_EVENT_CH1_SELECT 5
#define GRFI_EVENT_DCOC 6
#define GRFI_EVENT_SW_REQUEST 7
#define GRFI_SEQ_END 0x80000000u

typedef uint8_t grfi_id_t;

enum sig_mapping_cfg {
    GRFI_SIG_MAPPING_DEFAULT = 0,
    GRFI_SIG_MAPPING_ORVETAN = 1,
    GRFI_SIG_MAPPING_TR_SWITCH_DUAL_PIN = 2,
    GRFI_SIG_MAPPING_EXT_LNA_TR_SWITCH_DUAL_PIN = 3,
    GRFI_SIG_MAPPING_EXT_LNA = 4,
    GRFI_SIG_MAPPING_EXT_LNA_VLT61847 = 5,
    GRFI_SIG_MAPPING_TR_SWITCH_CONVERT_SWn_SWp = 6,
    GRFI_SIG_MAPPING_RBX562V3 = 7,
    GRFI_SIG_MAPPING_RBX958V4 = 8,
    GRFI_SIG_MAPPING_RBX958V5 = 9,
    GRFI_SIG_MAPPING_PHANTOM = 10,
    GRFI_SIG_MAPPING_EXT_LNA_FENSK = 11,
    // Lies well apart from the real mappings, so a lookup can return it in the same type.
    GRFI_SIG_MAPPING_NOT_FOUND = 255,
};

// One bit per pin, not in pin order. Pins can be ORed into a mask, GPO_0 with GPO_2 giving 8 | 4 =
// 12, and GPO_NA adds nothing.
enum wlan_rf_gpo_t : uint8_t { GPO_NA = 0, GPO_0 = 8, GPO_1 = 2, GPO_2 = 4, GPO_3 = 1 };

struct wlan_rf_gpo_config_t {
    uint8_t switch_tx;
    uint8_t switch_rx;
    uint8_t lna_enable;
    uint8_t pa_enable;
    uint8_t compensator_control;
};

struct grfi_dev {
    grfi_id_t id;
    uint32_t base_addr;
    uint8_t event_seq[GRFI_EVENT_COUNT + 1];   // [8]: the TX-power-set word
    uint8_t tx_pwr_set_addr;
    wlan_rf_channel_t channel;
    sig_mapping_cfg sig_mapping;
    wlan_rf_gpo_config_t gpo_config;
    int tx_power_enabled;
    rf_fem_type_t rf_fem_type;
};

struct grfi_signal_values {
    uint8_t rx;
    uint8_t tx;
    uint8_t mask;
};

// Each entry takes the device as its first argument, so one constant table can serve both
// instances.
struct grfi_ops_t {
    void (*setup)(grfi_dev* dev, uint8_t transceiver_count);
    void (*write_reg)(grfi_dev* dev, uint32_t address, uint32_t value);
    uint32_t (*read_reg)(grfi_dev* dev, uint32_t address);
    void (*tssi_set_tx_power)(grfi_dev* dev, const uint8_t* codes);
    void (*agc_force)(grfi_dev* dev, uint8_t gain);
    void (*agc_release)(grfi_dev* dev);
    void (*adjust_channel_width)(grfi_dev* dev, uint32_t width);
    void (*set_init_command)(grfi_dev* dev, uint8_t preset);
};
extern const grfi_ops_t grfi_ops;

grfi_dev* grfi_init(grfi_id_t id, wlan_rf_channel_t channel, sig_mapping_cfg mapping,
                    const wlan_rf_gpo_config_t* gpo_config, uint8_t sig_delay, uint8_t transceiver_count,
                    rf_fem_type_t fem);
// mavrin_if_init passes the transceiver's own id, so instance n must be the one wired to
// transceiver n.
grfi_dev* grfi_device_get(grfi_id_t id);

void grfi_spi_write_reg(grfi_dev* dev, uint32_t spi_device, uint32_t reg, uint32_t data);
// The register value is the whole result, which leaves no room for an error code.
uint32_t grfi_spi_read_reg(grfi_dev* dev, uint32_t spi_device, uint32_t reg);

vltr_rc_t grfi_write_delay(grfi_id_t id, uint32_t event, uint8_t delay);
vltr_rc_t grfi_read_delay(grfi_id_t id, uint32_t event, uint8_t* delay);
void grfi_set_init_command(grfi_id_t id, uint8_t preset);

void grfi_tx_power_enable_set(grfi_dev* dev, int enable);
void grfi_tx_power_enable_get(grfi_dev* dev, int* enabled);
void grfi_tssi_enable(grfi_dev* dev, int enable, uint32_t bap);
void grfi_set_bap(grfi_dev* dev, uint32_t bap);
void grfi_get_bap(grfi_dev* dev, uint32_t* bap);
void grfi_tssi_set_tx_power(grfi_dev* dev, const uint8_t* codes);
uint8_t grfi_tssi_get_tx_power(grfi_dev* dev, uint32_t index);
void grfi_agc_force(grfi_dev* dev, uint8_t gain);
void grfi_agc_release(grfi_dev* dev);
void grfi_adjust_channel_width(grfi_dev* dev, uint32_t width);

void grfi_set_tx_power_set(grfi_dev* dev);
void grfi_set_rx_mode(grfi_dev* dev);
void grfi_set_ch0_select(grfi_dev* dev);
void grfi_set_ch1_select(grfi_dev* dev);
void grfi_dcoc_event(grfi_dev* dev);
void grfi_sw_signal(grfi_dev* dev, uint8_t mask, uint8_t value);
void grfi_set_switch_tx(grfi_dev* dev);
void grfi_set_switch_rx(grfi_dev* dev);

// Code that overrides the word reads it first and writes it back afterwards, as save_state and
// restore_state do.
uint32_t grfi_tx_signals_get(wlan_rf_channel_t channel);
void grfi_tx_signals_set(wlan_rf_channel_t channel, uint32_t value);
// The pin values recorded for a channel at set-up.
grfi_signal_values grfi_signals_get(wlan_rf_channel_t channel);

uint8_t mavrin_vga_val(int dev_id, uint32_t index);
void mavrin_set_specific_vga_index(grfi_dev* dev, uint32_t index, uint8_t value);

uint8_t swap_8bits(uint8_t v);
uint16_t swap_16bits(uint16_t v);
uint32_t swap_32bits(uint32_t v);
