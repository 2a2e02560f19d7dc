// The general DMA controller (HDMAC): eight channels handed out to drivers, each programmed for
// one transfer and calling its owner back, in interrupt context, when it stops.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

typedef uint8_t hdmac_channel_id_t;

#define HDMAC_CHANNEL_COUNT 8u

enum hdmac_mode { HDMAC_MODE_DISABLE = 0, HDMAC_MODE_ENABLE = 1 };

enum hdmac_beat_type {
    HDMAC_BEAT_NORMAL = 0,
    HDMAC_BEAT_SINGLE = 8,
    HDMAC_BEAT_INCR = 9,
    HDMAC_BEAT_WRAP4 = 10,
    HDMAC_BEAT_INCR4 = 11,
    HDMAC_BEAT_WRAP8 = 12,
    HDMAC_BEAT_INCR8 = 13,
    HDMAC_BEAT_WRAP16 = 14,
    HDMAC_BEAT_INCR16 = 15,
};

enum hdmac_transfer_width {
    HDMAC_TRANSFER_WIDTH_8_BITS = 0,
    HDMAC_TRANSFER_WIDTH_16_BITS = 1,
    HDMAC_TRANSFER_WIDTH_32_BITS = 2,
};

enum hdmac_transfer_mode {
    HDMAC_TRANSFER_MODE_BLOCK = 0,
    HDMAC_TRANSFER_MODE_BURST = 1,
    HDMAC_TRANSFER_MODE_DEMAND = 2,
};

enum hdmac_address_type { HDMAC_ADDRESS_TYPE_INCREMENT = 0, HDMAC_ADDRESS_TYPE_FIXED = 1 };

enum hdmac_reload { HDMAC_RELOAD_DISABLE = 0, HDMAC_RELOAD_ENABLE = 1 };

enum hdmac_stop_status {
    HDMAC_SS_RESET = 0,
    HDMAC_SS_ADDR_OVERFLOW_ERROR = 1,
    HDMAC_SS_TRANSFER_STOP_REQ_ERROR = 2,
    HDMAC_SS_SA_ERROR = 3,
    HDMAC_SS_DA_ERROR = 4,
    HDMAC_SS_STOP = 5,
    HDMAC_SS_PAUSE = 7,
};

enum hdmac_channel_status { HDMAC_CHANNEL_FREE = 0, HDMAC_CHANNEL_IN_USE = 1 };

enum hdmac_spi_dir { HDMAC_SPI_DIR_FIFO_2_BUF = 0, HDMAC_SPI_DIR_BUF_2_FIFO = 1 };

enum hdmac_priority { HDMAC_PRIORITY_FIXED = 0, HDMAC_PRIORITY_ROTATED = 1 };

struct channel_config {
    hdmac_mode hdmac_enable_mode;
    hdmac_mode hdmac_software_trigger;
    uint8_t hdmac_input_select;
    enum hdmac_beat_type hdmac_beat_type;
    uint32_t hdmac_block_count;
    uint32_t hdmac_transfer_count;  // the number of transfers - 1
    enum hdmac_transfer_width hdmac_transfer_width;
    enum hdmac_transfer_mode hdmac_transfer_mode;
    hdmac_address_type hdmac_source_type;
    hdmac_address_type hdmac_destination_type;
    hdmac_reload hdmac_reload_count;
    hdmac_reload hdmac_reload_source;
    hdmac_reload hdmac_reload_destination;
    hdmac_mode hdmac_completion_interrupt;
    hdmac_mode hdmac_error_interrupt;
    uint32_t hdmac_src_address;
    uint32_t hdmac_dst_address;
};

// Called in interrupt context when a channel stops.
typedef void (*hdmac_cb_ptr)(hdmac_channel_id_t channel, hdmac_stop_status status);

// Request inputs of the SPI devices and of the I2S transmitter.
#define HDMAC_INPUT_SPI_TX(device) (2u * (device) + 17u)
#define HDMAC_INPUT_SPI_RX(device) (2u * (device) + 16u)
#define HDMAC_INPUT_I2S_LEFT 31u
#define HDMAC_INPUT_I2S_RIGHT 30u

vltr_rc_t hdmac_init();
vltr_rc_t hdmac_sw_init();
vltr_rc_t hdmac_set_mode(uint32_t mode);
hdmac_channel_status hdmac_get_channel(hdmac_channel_id_t channel);
vltr_rc_t hdmac_set_channel_configuration(const channel_config* config, hdmac_channel_id_t channel,
                                          hdmac_cb_ptr callback);
vltr_rc_t hdmac_spi_tx(hdmac_channel_id_t channel, channel_config* config, uint8_t spi_device,
                       hdmac_cb_ptr callback);
vltr_rc_t hdmac_spi_rx(hdmac_channel_id_t channel, channel_config* config, uint8_t spi_device,
                       hdmac_cb_ptr callback);
vltr_rc_t hdmac_configure_spi_channel(hdmac_channel_id_t channel, uint8_t spi_device, uint32_t size,
                                      hdmac_transfer_width width, uint32_t fifo_address,
                                      uint32_t buffer_address, uint32_t direction, hdmac_cb_ptr callback);
hdmac_stop_status hdmac_get_errno();
// The configuration of one block-mode transfer on a request input: enabled, no software
// trigger, block count 0, `transfers` transfers of one beat each, completion and error
// interrupts on, no reload. Callers change what their transfer needs otherwise.
channel_config hdmac_block_transfer(hdmac_beat_type beat, uint32_t transfers, hdmac_transfer_width width,
                                    uint32_t src, hdmac_address_type src_type, uint32_t dst,
                                    hdmac_address_type dst_type);
// Stops a channel without its stop interrupt (an owner abandoning a transfer). Returns the stop
// status when the channel had already stopped by itself, or HDMAC_SS_RESET when it was still
// running (or idle); either way no callback follows for it.
hdmac_stop_status hdmac_channel_stop(hdmac_channel_id_t channel);
