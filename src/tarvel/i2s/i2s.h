// I2S playback: a stereo pair of sample buffers played by DMA, one channel per FIFO, with an
// optional GPIO that mutes the amplifier between playbacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/dma/hdmac.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/platform/vltr_rc.h"

struct i2s_driver_config_t {
    hdmac_channel_id_t left_dma_channel;
    hdmac_channel_id_t right_dma_channel;
    gpio_num_t mute_gpio;  // 255: no mute line
};

enum i2s_playback_status_t {
    I2S_PLAYBACK_NOT_STARTED = 0,
    I2S_PLAYBACK_IN_PROGRESS = 1,
    I2S_PLAYBACK_COMPLETE = 2,
    I2S_PLAYBACK_INTERRUPTED = 3,
    I2S_PLAYBACK_FAILED = 4,
};

struct i2s_dma_playback {
    void* left_sample_buffer_ptr;   // 32-byte aligned
    void* right_sample_buffer_ptr;  // 32-byte aligned
    size_t sample_buffer_size;      // bytes per channel, a multiple of 32
    void* context;
    void (*completion_handler)(i2s_dma_playback* playback);
    volatile i2s_playback_status_t playback_status;
};
typedef i2s_dma_playback i2s_dma_playback_t;

vltr_rc_t i2s_driver_init(const i2s_driver_config_t* config);
vltr_rc_t i2s_dma_playback_start(i2s_dma_playback_t* playback);
// The DMA channels' stop callback.
void i2s_hdmac_cb_ptr(hdmac_channel_id_t channel, hdmac_stop_status status);
