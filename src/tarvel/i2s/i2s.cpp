// I2S playback: transmitter set-up, the mute line, and playbacks by two DMA channels of which
// the left one's stop ends the playback.

#include "tarvel/i2s/i2s.h"

#include "chip_bus.h"
#include "tarvel/base/cpu.h"
#include "tarvel/iomux/iomux.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

// Plays a pair of left and right sample buffers through two DMA channels, each feeding its own
// transmitter FIFO. Initialization checks the channels, sets up the transmitter and leaves the
// output muted. Starting a playback ends one still in progress, unmutes and programs both channels
// with interrupts off. The left channel's stop callback later mutes again and reports the result
// through the request's completion handler. The driver keeps a pointer to the request, so the
// request and its buffers must stay valid until its status is final.
constexpr uint32_t kBase = 0x41038000;
constexpr uint32_t kClockControl = kBase + 0x00, kTransmitControl = kBase + 0x08;
constexpr uint32_t kLeftFifo = kBase + 0x0C, kRightFifo = kBase + 0x10;
constexpr uint32_t kClockControlValue = 0x0007DC09;
constexpr uint32_t kTransmitControlValue = 0x0000FC1D;
// Entry 29 is IOMUX_SOR_7 in the pin table, and value 1 is what the GPIO map writes there to make
// GPIO 10 an output.
constexpr uint8_t kMuteIomuxEntry = 29;
constexpr uint32_t kMuteIomuxMode = 1;
// One transfer moves a beat of four bytes.
constexpr size_t kBytesPerTransfer = 4;
// Four bytes each give 262140 bytes, so with sizes in steps of 32 the largest buffer accepted is
// 262112 bytes per channel.
constexpr size_t kMaxTransfers = 65535;

struct Driver {
    bool initialized = false;
    i2s_driver_config_t config{};
    // The request being played, or null. It is cleared before a completion handler runs, so a
    // handler called from the stop callback can start the next playback without interrupting the
    // finished one.
    i2s_dma_playback_t* volatile playing = nullptr;
    channel_config channel{};  // reused for both channels
};

Driver d;

// Drives the line high to mute. Without a mute line it does nothing, so callers need no check of
// their own.
void mute(bool on) {
    if (d.config.mute_gpio == GPIO_NUM_NONE) return;
    vltr_rc_t rc = gpio_data_set(d.config.mute_gpio, on ? 1 : 0);
    BUG_ON(rc != VLTR_OK);
}

// Ends a playback: status and completion handler.
void finish(i2s_dma_playback_t* p, i2s_playback_status_t status) {
    // The status is stored first so that the handler reads the final value. Handlers run from the
    // stop callback or with interrupts off, and so must be short and must not block.
    p->playback_status = status;
    if (p->completion_handler) p->completion_handler(p);
}

// Only the input, destination and source differ between the channels. The rest of the shared
// configuration must already have been filled in by the caller.
vltr_rc_t program(uint8_t input, uint32_t fifo, const void* buffer, hdmac_channel_id_t channel) {
    d.channel.hdmac_input_select = input;
    d.channel.hdmac_dst_address = fifo;
    d.channel.hdmac_src_address = bus_addr(buffer);
    return hdmac_set_channel_configuration(&d.channel, channel, i2s_hdmac_cb_ptr);
}

}  // namespace

vltr_rc_t i2s_driver_init(const i2s_driver_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->right_dma_channel >= HDMAC_CHANNEL_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid DMA right channel (%d)", config->right_dma_channel);
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->left_dma_channel >= HDMAC_CHANNEL_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid DMA left channel (%d)", config->left_dma_channel);
        return VLTR_ERR_INVALID_ARG;
    }
    // The channels' stop interrupts are bound when they are reserved.
    if (hdmac_get_channel(config->left_dma_channel) != HDMAC_CHANNEL_FREE ||
        hdmac_get_channel(config->right_dma_channel) != HDMAC_CHANNEL_FREE) {
        VLTR_LOG(LOG_ERR, "DMA channel already in use (%d, %d)", config->left_dma_channel, config->right_dma_channel);
        return VLTR_ERR_ADDR_IN_USE;
    }
    // Copied, so the caller's structure need not outlive the call.
    d.config = *config;
    chip_write32(kClockControl, kClockControlValue);
    chip_write32(kTransmitControl, kTransmitControlValue);
    if (config->mute_gpio != GPIO_NUM_NONE) {
        vltr_rc_t rc = iomux_write(kMuteIomuxEntry, kMuteIomuxMode);
        BUG_ON(rc != VLTR_OK);
        rc = gpio_dir_set(config->mute_gpio, GPIO_OUTPUT);
        BUG_ON(rc != VLTR_OK);
        // The pin is already an output here, and the amplifier stays muted until the first
        // playback starts.
        mute(true);
    }
    d.initialized = true;
    return VLTR_OK;
}

vltr_rc_t i2s_dma_playback_start(i2s_dma_playback_t* p) {
    // The division rounds down, but the multiple-of-32 check below rejects any size with a
    // remainder.
    if (!p || !p->left_sample_buffer_ptr || !p->right_sample_buffer_ptr || !p->sample_buffer_size ||
        p->sample_buffer_size / kBytesPerTransfer > kMaxTransfers) {
        VLTR_LOG(LOG_ERR, "Invalid I2S playback request");
        return VLTR_ERR_INVALID_ARG;
    }
    if (p->sample_buffer_size % CACHE_LINE_SIZE) {
        VLTR_LOG(LOG_ERR, "I2S sample buffer size is not cache line aligned");
        return VLTR_ERR_NOT_ALIGNED;
    }
    if (reinterpret_cast<uintptr_t>(p->left_sample_buffer_ptr) % CACHE_LINE_SIZE ||
        reinterpret_cast<uintptr_t>(p->right_sample_buffer_ptr) % CACHE_LINE_SIZE) {
        VLTR_LOG(LOG_ERR, "I2S sample buffer pointer(s) is not cache line aligned");
        return VLTR_ERR_NOT_ALIGNED;
    }
    if (!d.initialized) {
        VLTR_LOG(LOG_ERR, "I2S driver is not initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    // Both buffers are committed before either channel is given its address, so the samples must
    // be complete before this call.
    tarvel_shm_commit(p->left_sample_buffer_ptr, p->sample_buffer_size);
    tarvel_shm_commit(p->right_sample_buffer_ptr, p->sample_buffer_size);

    // With interrupts off, no stop callback runs between the old playback's end and both
    // channels of the new one being programmed.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    i2s_dma_playback_t* old = d.playing;
    // Passing the request that is already playing restarts it: its handler is called with
    // I2S_PLAYBACK_INTERRUPTED, then the status returns to in progress.
    if (old && old->playback_status == I2S_PLAYBACK_IN_PROGRESS) {
        // Stopped without their stop interrupts: the old request hears of it once, from here.
        hdmac_channel_stop(d.config.left_dma_channel);
        hdmac_channel_stop(d.config.right_dma_channel);
        d.playing = nullptr;
        finish(old, I2S_PLAYBACK_INTERRUPTED);
    }

    // Addresses and request inputs are set per channel; the error interrupt is on so that a
    // failed playback ends too.
    channel_config& c = d.channel;
    // The count is in transfers, not bytes: a 1024-byte buffer gives 256. The source address
    // advances through the buffer while the destination stays on the FIFO.
    c = hdmac_block_transfer(HDMAC_BEAT_INCR4, uint32_t(p->sample_buffer_size / kBytesPerTransfer),
                             HDMAC_TRANSFER_WIDTH_8_BITS, 0, HDMAC_ADDRESS_TYPE_INCREMENT, 0, HDMAC_ADDRESS_TYPE_FIXED);
    c.hdmac_reload_count = HDMAC_RELOAD_ENABLE;
    c.hdmac_reload_destination = HDMAC_RELOAD_ENABLE;
    // Recorded before the channels are programmed, because the stop callback requires a request to
    // be present.
    d.playing = p;
    p->playback_status = I2S_PLAYBACK_IN_PROGRESS;
    mute(false);
    vltr_rc_t rc = program(HDMAC_INPUT_I2S_LEFT, kLeftFifo, p->left_sample_buffer_ptr, d.config.left_dma_channel);
    if (rc == VLTR_OK)
        rc = program(HDMAC_INPUT_I2S_RIGHT, kRightFifo, p->right_sample_buffer_ptr, d.config.right_dma_channel);
    // The caller learns of this failure from the return code alone; the completion handler is not
    // called.
    if (rc != VLTR_OK) {
        d.playing = nullptr;
        p->playback_status = I2S_PLAYBACK_NOT_STARTED;
        mute(true);
    }
    tx_interrupt_control(posture);
    return rc;
}

void i2s_hdmac_cb_ptr(hdmac_channel_id_t channel, hdmac_stop_status status) {
    d.channel.hdmac_enable_mode = HDMAC_MODE_DISABLE;
    // Both channels share this callback. The right one's stop is ignored, so that a playback is
    // reported once.
    if (channel != d.config.left_dma_channel) return;
    i2s_dma_playback_t* i2s_play_req = d.playing;
    BUG_ON(!i2s_play_req);
    mute(true);
    d.playing = nullptr;
    // Stop codes from the address overflow error up to HDMAC_SS_DA_ERROR, both included, count as
    // failures; any other code counts as complete.
    bool failed = status >= HDMAC_SS_ADDR_OVERFLOW_ERROR && status <= HDMAC_SS_DA_ERROR;
    finish(i2s_play_req, failed ? I2S_PLAYBACK_FAILED : I2S_PLAYBACK_COMPLETE);
}
