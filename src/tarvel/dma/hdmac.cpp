// The DMA controller driver: controller start, channel reservation, channel programming and the
// per-channel stop interrupt.

#include "tarvel/dma/hdmac.h"

#include <array>

#include "chip_bus.h"
#include "tarvel/irq/irq.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

constexpr uint32_t kBase = 0x4100A000;
constexpr uint32_t kConfig = kBase + 0x00;
constexpr uint32_t kConfigEnable = 1u << 31;
constexpr uint32_t kConfigRotatingPriority = 1u << 28;

// Each channel owns 16 bytes of registers after the first 16 bytes of the block: channel 2's
// source register is 0x4100A000 + 0x10 + 0x20 + 0x8 = 0x4100A038.
constexpr uint32_t channel_reg(hdmac_channel_id_t c, uint32_t reg) { return kBase + 0x10 + 0x10u * c + reg; }
constexpr uint32_t kCtrlA = 0x0, kCtrlB = 0x4, kSrc = 0x8, kDst = 0xC;

constexpr uint32_t kStopShift = 16;
constexpr uint32_t kStopMask = 7u << kStopShift;

struct Hdmac {
    std::array<hdmac_cb_ptr, HDMAC_CHANNEL_COUNT> callback{};
    std::array<hdmac_channel_status, HDMAC_CHANNEL_COUNT> status{};
    // Shared by all channels: it holds the status of the latest stop handled by the interrupt,
    // normal completion included, so a later stop on another channel overwrites it. Stops
    // collected by hdmac_channel_stop are not recorded here.
    volatile hdmac_stop_status dma_errno = HDMAC_SS_RESET;
    TX_MUTEX channel_mutex{};
};

Hdmac g;

// Packs the enable bit, request input, beat type and counts. Each field is masked to its width, so
// an oversized value is cut rather than spilling into its neighbour. An enabled block transfer of
// 64 on input 17 gives 0x80000000 | 0x11000000 | 0x3F = 0x9100003F.
uint32_t control_a(const channel_config& c) {
    return (uint32_t(c.hdmac_enable_mode & 1) << 31) | (uint32_t(c.hdmac_software_trigger & 1) << 29) |
           (uint32_t(c.hdmac_input_select & 0x1F) << 24) | (uint32_t(c.hdmac_beat_type & 0xF) << 20) |
           ((c.hdmac_block_count & 0xF) << 16) | (c.hdmac_transfer_count & 0xFFFF);
}

// Packs mode, width, address types, reloads and interrupt enables. Bits 16 to 18, the stop status,
// stay zero, so writing this word also clears what the previous transfer left there.
uint32_t control_b(const channel_config& c) {
    return (uint32_t(c.hdmac_transfer_mode & 3) << 28) | (uint32_t(c.hdmac_transfer_width & 3) << 26) |
           (uint32_t(c.hdmac_source_type & 1) << 25) | (uint32_t(c.hdmac_destination_type & 1) << 24) |
           (uint32_t(c.hdmac_reload_count & 1) << 23) | (uint32_t(c.hdmac_reload_source & 1) << 22) |
           (uint32_t(c.hdmac_reload_destination & 1) << 21) | (uint32_t(c.hdmac_error_interrupt & 1) << 20) |
           (uint32_t(c.hdmac_completion_interrupt & 1) << 19);
}

// One handler serves all channels; the channel number travels in the dev pointer given when the
// interrupt was bound. A control B value with 0x50000 under the mask decodes to 5, HDMAC_SS_STOP.
irqreturn_t dma_isr(unsigned int line, void* dev) {
    auto channel = hdmac_channel_id_t(reinterpret_cast<uintptr_t>(dev));
    uint32_t b = chip_read32(channel_reg(channel, kCtrlB));
    auto status = hdmac_stop_status((b & kStopMask) >> kStopShift);
    if (status == HDMAC_SS_RESET) return IRQ_NONE;  // stopped and cleared by its owner meanwhile
    g.dma_errno = status;
    // The status is cleared before the callback runs, so a callback that programs the next
    // transfer does not have its new control B overwritten by this older value.
    chip_write32(channel_reg(channel, kCtrlB), b & ~kStopMask);
    if (g.callback[channel]) g.callback[channel](channel, status);
    return IRQ_HANDLED;
}

// Writes the request input into the caller's configuration, which is why the SPI entry points take
// it non-const. SPI device 0 transmits on input 17 and receives on 16; device 1 uses 19 and 18.
vltr_rc_t spi_channel(hdmac_channel_id_t channel, channel_config* config, uint8_t input, hdmac_cb_ptr callback) {
    if (channel >= HDMAC_CHANNEL_COUNT || !config) return VLTR_ERR_INVALID_ARG;
    config->hdmac_input_select = input;
    return hdmac_set_channel_configuration(config, channel, callback);
}

}  // namespace

vltr_rc_t hdmac_set_mode(uint32_t mode) {
    if (mode == HDMAC_MODE_DISABLE) chip_modify32(kConfig, kConfigEnable, 0);
    else if (mode == HDMAC_MODE_ENABLE) chip_modify32(kConfig, 0, kConfigEnable);
    else return VLTR_ERR_INVALID_ARG;
    return VLTR_OK;
}

vltr_rc_t hdmac_init() {
    hdmac_set_mode(HDMAC_MODE_ENABLE);
    chip_modify32(kConfig, 0, kConfigRotatingPriority);
    return VLTR_OK;
}

// Creates the mutex that hdmac_get_channel takes, so it must run before any reservation. It
// touches no controller register; hdmac_init does that part.
vltr_rc_t hdmac_sw_init() {
    UINT ret = tx_mutex_create(&g.channel_mutex, "hdmac_channel_mutex", TX_NO_INHERIT);
    BUG_ON(ret != TX_SUCCESS);
    g.status.fill(HDMAC_CHANNEL_FREE);
    return VLTR_OK;
}

hdmac_channel_status hdmac_get_channel(hdmac_channel_id_t channel) {
    BUG_ON(channel >= HDMAC_CHANNEL_COUNT);
    UINT ret = tx_mutex_get(&g.channel_mutex, TX_WAIT_FOREVER);
    BUG_ON(ret != TX_SUCCESS);
    // The return value is the state before the call: FREE means the caller has just obtained the
    // channel, IN_USE means someone else holds it. Test and claim share one mutex hold, so two
    // callers cannot both see FREE.
    hdmac_channel_status was = g.status[channel];
    if (was == HDMAC_CHANNEL_FREE) {
        // Bound at reservation, before the channel is marked in use, so its owner can start a
        // transfer as soon as this call returns.
        int rc = tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_HDMAC_CH_0 + channel, dma_isr,
                                            reinterpret_cast<void*>(uintptr_t(channel)));
        BUG_ON(rc != 0);
        g.status[channel] = HDMAC_CHANNEL_IN_USE;
    }
    ret = tx_mutex_put(&g.channel_mutex);
    BUG_ON(ret != TX_SUCCESS);
    return was;
}

vltr_rc_t hdmac_set_channel_configuration(const channel_config* config, hdmac_channel_id_t channel,
                                          hdmac_cb_ptr callback) {
    if (channel >= HDMAC_CHANNEL_COUNT || !config || !callback) return VLTR_ERR_INVALID_ARG;
    // Stored before the channel is enabled, since a short transfer may stop, and raise its
    // interrupt, before this function returns.
    g.callback[channel] = callback;
    chip_write32(channel_reg(channel, kCtrlB), control_b(*config));
    chip_write32(channel_reg(channel, kSrc), config->hdmac_src_address);
    chip_write32(channel_reg(channel, kDst), config->hdmac_dst_address);
    // Control A carries the enable bit, so it goes last, once mode and addresses are in place;
    // writing 0 first drops the old enable. Call this on a stopped channel, because the registers
    // above change before that write.
    chip_write32(channel_reg(channel, kCtrlA), 0);
    chip_write32(channel_reg(channel, kCtrlA), control_a(*config));
    return VLTR_OK;
}

vltr_rc_t hdmac_spi_tx(hdmac_channel_id_t channel, channel_config* config, uint8_t spi_device,
                       hdmac_cb_ptr callback) {
    return spi_channel(channel, config, uint8_t(HDMAC_INPUT_SPI_TX(spi_device)), callback);
}

vltr_rc_t hdmac_spi_rx(hdmac_channel_id_t channel, channel_config* config, uint8_t spi_device,
                       hdmac_cb_ptr callback) {
    return spi_channel(channel, config, uint8_t(HDMAC_INPUT_SPI_RX(spi_device)), callback);
}

vltr_rc_t hdmac_configure_spi_channel(hdmac_channel_id_t channel, uint8_t spi_device, uint32_t size,
                                      hdmac_transfer_width width, uint32_t fifo_address,
                                      uint32_t buffer_address, uint32_t direction, hdmac_cb_ptr callback) {
    if (direction != HDMAC_SPI_DIR_FIFO_2_BUF && direction != HDMAC_SPI_DIR_BUF_2_FIFO)
        return VLTR_ERR_INVALID_ARG;
    // The FIFO end keeps a fixed address and the memory end increments, whichever of the two is
    // the source. The direction also picks the receive or transmit request input below.
    bool to_buffer = direction == HDMAC_SPI_DIR_FIFO_2_BUF;
    channel_config c = to_buffer ? hdmac_block_transfer(HDMAC_BEAT_NORMAL, size, width, fifo_address,
                                                        HDMAC_ADDRESS_TYPE_FIXED, buffer_address,
                                                        HDMAC_ADDRESS_TYPE_INCREMENT)
                                 : hdmac_block_transfer(HDMAC_BEAT_NORMAL, size, width, buffer_address,
                                                        HDMAC_ADDRESS_TYPE_INCREMENT, fifo_address,
                                                        HDMAC_ADDRESS_TYPE_FIXED);
    c.hdmac_reload_count = HDMAC_RELOAD_ENABLE;
    return to_buffer ? hdmac_spi_rx(channel, &c, spi_device, callback)
                     : hdmac_spi_tx(channel, &c, spi_device, callback);
}

hdmac_stop_status hdmac_get_errno() { return g.dma_errno; }

channel_config hdmac_block_transfer(hdmac_beat_type beat, uint32_t transfers, hdmac_transfer_width width,
                                    uint32_t src, hdmac_address_type src_type, uint32_t dst,
                                    hdmac_address_type dst_type) {
    channel_config c{};
    c.hdmac_enable_mode = HDMAC_MODE_ENABLE;
    c.hdmac_software_trigger = HDMAC_MODE_DISABLE;
    c.hdmac_beat_type = beat;
    c.hdmac_block_count = 0;
    // The register counts from zero: 64 transfers are stored as 63. The field has 16 bits, so
    // transfers must lie between 1 and 65536.
    c.hdmac_transfer_count = transfers - 1;
    c.hdmac_transfer_width = width;
    c.hdmac_transfer_mode = HDMAC_TRANSFER_MODE_BLOCK;
    c.hdmac_source_type = src_type;
    c.hdmac_destination_type = dst_type;
    c.hdmac_reload_count = HDMAC_RELOAD_DISABLE;
    c.hdmac_reload_source = HDMAC_RELOAD_DISABLE;
    c.hdmac_reload_destination = HDMAC_RELOAD_DISABLE;
    c.hdmac_completion_interrupt = HDMAC_MODE_ENABLE;
    c.hdmac_error_interrupt = HDMAC_MODE_ENABLE;
    c.hdmac_src_address = src;
    c.hdmac_dst_address = dst;
    return c;
}

hdmac_stop_status hdmac_channel_stop(hdmac_channel_id_t channel) {
    BUG_ON(channel >= HDMAC_CHANNEL_COUNT);
    // With interrupts masked, the channel's handler cannot run between the disable and the
    // clearing of the status. An interrupt already pending then finds status 0 and returns without
    // calling back.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    chip_write32(channel_reg(channel, kCtrlA), 0);
    uint32_t b = chip_read32(channel_reg(channel, kCtrlB));
    chip_write32(channel_reg(channel, kCtrlB), b & ~kStopMask);
    tx_interrupt_control(posture);
    return hdmac_stop_status((b & kStopMask) >> kStopShift);
}
