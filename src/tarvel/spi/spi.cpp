// SPI controller driver: device set-up, clock divisors, and DMA transfers completed by the DMA
// channels' stop callbacks.

#include "tarvel/spi/spi.h"

#include <array>

#include "chip_bus.h"
#include "tarvel/base/cpu.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Sets up SPI controllers and runs their transfers over DMA, with one static device record per
// controller as the shared state. The semaphores are created first, then a device is initialised
// from a checked configuration, whose divisors can be filled in beforehand for a wanted rate.
// Starting a transfer takes the device's semaphore and returns while the DMA still runs. The DMA
// callback finds the device through the channel's owner entry, counts down the directions still
// open, and on the last one frees the device and calls the completion handler.
constexpr uint32_t kBase = 0x41019000;
constexpr uint32_t kStride = 0x1000;
constexpr uint32_t kCr0 = 0x00, kCr1 = 0x04, kDr = 0x08, kSr = 0x0C, kCpsr = 0x10, kImsc = 0x14, kIcr = 0x20,
                   kDmacr = 0x24;
constexpr uint16_t kSrRxNotEmpty = 1u << 2;
constexpr uint16_t kCr1Master = 2, kCr1Slave = 6;
constexpr uint16_t kDmaBoth = 3, kClearAll = 3;
constexpr unsigned kNoDevice = 0xFF;

// The device number is not checked here, so callers pass one already known to be below
// SPI_DEVICE_COUNT. The status register of device 2 is at 0x41019000 + 2 * 0x1000 + 0x0C =
// 0x4101B00C.
constexpr uint32_t reg(spi_device_id_t dev, uint32_t offset) { return kBase + dev * kStride + offset; }

// Static storage starts as zeros, and the code relies on it: is_initialized is 0 and last_transfer
// is null before any set-up, and the null array supplies the zeros sent when there is no transmit
// buffer.
std::array<spi_device_t, SPI_DEVICE_COUNT> devices;
// The device that owns each DMA channel.
std::array<uint8_t, HDMAC_CHANNEL_COUNT> channel_owner = {kNoDevice, kNoDevice, kNoDevice, kNoDevice,
                                                         kNoDevice, kNoDevice, kNoDevice, kNoDevice};

// The bit rate is the input clock divided by divisor1 * (1 + divisor2). At 240 MHz the pair {8, 2}
// gives 240 / (8 * 3) = 10 MHz.
struct Divisors {
    uint8_t divisor1, divisor2;
};

// By rate, then by CPU clock (240, 360 MHz), for devices 0 and 1; devices 2-4 at 10 MHz only.
constexpr Divisors kFastDeviceDivisors[2][2] = {{{8, 2}, {6, 5}}, {{4, 2}, {3, 5}}};
// With the fixed 120 MHz clock of these devices, 120 / (4 * (1 + 2)) = 10 MHz.
constexpr Divisors kSlowDevice10MHz = {4, 2};

constexpr uint32_t kSlowDeviceClockHz = 120000000;

// Devices 0 and 1 take their clock from the CPU clock, so their divisors depend on it; the others
// run from a fixed clock.
bool fast_device(spi_device_id_t dev) { return dev <= 1; }

// Each call must match one successful get. An extra put would raise the count to 2 and let two
// users into the same device.
void give_back(spi_device_t* dev) {
    UINT rc = tx_semaphore_put(&dev->semaphore);
    BUG_ON(rc != TX_SUCCESS);
}

// Expects one of the device's own two channels: whatever is not the transmit channel is taken for
// the receive channel.
hdmac_channel_id_t other_channel(const spi_device_t* dev, hdmac_channel_id_t channel) {
    return channel == dev->cfg.tx_dma_channel ? dev->cfg.rx_dma_channel : dev->cfg.tx_dma_channel;
}

// Runs once for each channel that stops. Two normal stops take the counter from 2 to 1 to 0, and
// only the call that reaches 0 completes the transfer.
void spi_dma_cb(hdmac_channel_id_t channel, hdmac_stop_status status) {
    BUG_ON(channel_owner[channel] == kNoDevice);
    spi_device_t* dev = &devices[channel_owner[channel]];
    spi_dma_transfer_t* transfer = dev->last_transfer;
    BUG_ON(!transfer);
    int done = 1;
    if (status != HDMAC_SS_STOP) {
        VLTR_LOG(LOG_ERR, "DMA transaction completed with stop status 0x%x (channel %d)", status, channel);
        // The status is written only on an error. The start function has set it to VLTR_OK, so an
        // error in one direction survives a normal stop of the other.
        transfer->status = VLTR_ERR_IO;
        // The other direction would wait for data that never comes: end it with this one.
        if (dev->counter.load() > 1) {
            // A counter above 1 means the partner channel is still open, so this call accounts for
            // both directions. At 1 the partner has already finished or was never started, and
            // only this direction is counted.
            hdmac_channel_stop(other_channel(dev, channel));
            done = 2;
        }
        // Frames left in the receive FIFO belong to this transfer, not to the next one.
        while (chip_read16(reg(dev->cfg.device_id, kSr)) & kSrRxNotEmpty) chip_read16(reg(dev->cfg.device_id, kDr));
    }
    // fetch_sub returns the value before the subtraction, so done is taken off again to get the
    // new one. From 2, a normal stop leaves 1 and returns here; an error that ends both directions
    // leaves 0 and goes on.
    if (dev->counter.fetch_sub(done) - done != 0) return;
    // The order matters. last_transfer is cleared before the semaphore is given back, or the next
    // start would get the device and still be refused. The handler comes last, when the device is
    // free, so it can start another transfer, even with the same structure.
    dev->last_transfer = nullptr;
    give_back(dev);
    if (transfer->completion_handler) transfer->completion_handler(transfer);
}

// Checks one direction's buffer; 0 when it is usable.
vltr_rc_t check_buffer(const void* buffer, size_t size, size_t offset, size_t data_size, bool tx) {
    // The start function does its cache maintenance on whole lines. A buffer that begins and ends
    // on line boundaries shares no line with unrelated data.
    if (reinterpret_cast<uintptr_t>(buffer) % CACHE_LINE_SIZE) {
        if (tx) VLTR_LOG(LOG_ERR, "SPI transmission buffer is not cache-line aligned");
        else VLTR_LOG(LOG_ERR, "SPI reception buffer is not cache-line aligned");
        return VLTR_ERR_NOT_ALIGNED;
    }
    // A size of 0 passes this test but fails the range check below, because the caller has already
    // refused a data_size of 0.
    if (size % CACHE_LINE_SIZE) {
        if (tx)
            VLTR_LOG(LOG_ERR, "SPI transmission buffer size (%zu) is not a multiple of cache-line size (%d)", size,
                     CACHE_LINE_SIZE);
        else
            VLTR_LOG(LOG_ERR, "SPI reception buffer size (%zu) is not a multiple of cache-line size (%d)", size,
                     CACHE_LINE_SIZE);
        return VLTR_ERR_INVALID_ARG;
    }
    // The offset is tested first so that size - offset cannot wrap below zero. With size 64,
    // offset 48 and 32 bytes of data, only 16 bytes remain and the transfer is refused.
    if (offset > size || data_size > size - offset) {
        if (tx) VLTR_LOG(LOG_ERR, "SPI TX data exceeds TX buffer");
        else VLTR_LOG(LOG_ERR, "SPI RX data exceeds RX buffer");
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

// The whole cache lines around [start, start + size).
struct Lines {
    uintptr_t first, end;
};

// Rounds the start down and the end up, which needs a line size that is a power of two. With
// 32-byte lines, 0x20 bytes at 0x1010 give 0x1000 to 0x1040, the end being exclusive.
Lines lines_of(const uint8_t* start, size_t size) {
    auto s = reinterpret_cast<uintptr_t>(start);
    return {s & ~uintptr_t(CACHE_LINE_SIZE - 1), (s + size + CACHE_LINE_SIZE - 1) & ~uintptr_t(CACHE_LINE_SIZE - 1)};
}

// Starts both directions of a checked transfer.
vltr_rc_t program_channels(spi_device_t* dev, spi_dma_transfer_t* t) {
    const spi_config_t& cfg = dev->cfg;
    bool wide = cfg.data_bits == 16;
    // The DMA counts frames, not bytes: 512 bytes are 256 beats at 16 bits and 512 at 8 bits.
    uint32_t count = uint32_t(wide ? t->data_size / 2 : t->data_size);
    hdmac_transfer_width width = wide ? HDMAC_TRANSFER_WIDTH_16_BITS : HDMAC_TRANSFER_WIDTH_8_BITS;
    uint32_t fifo = reg(cfg.device_id, kDr);
    // A missing buffer is replaced by a small array in the device record. Its address type is
    // fixed below, so each beat uses the same location and a long transfer does not run past the
    // array's 32 bytes.
    uint32_t src = t->tx_buffer_ptr ? bus_addr(static_cast<uint8_t*>(t->tx_buffer_ptr) + t->tx_data_offset)
                                    : bus_addr(dev->null);
    uint32_t dst = t->rx_buffer_ptr ? bus_addr(static_cast<uint8_t*>(t->rx_buffer_ptr) + t->rx_data_offset)
                                    : bus_addr(dev->sink);
    auto type = [](bool fixed) { return fixed ? HDMAC_ADDRESS_TYPE_FIXED : HDMAC_ADDRESS_TYPE_INCREMENT; };
    channel_config rx = hdmac_block_transfer(HDMAC_BEAT_NORMAL, count, width, fifo, HDMAC_ADDRESS_TYPE_FIXED, dst,
                                             type(!t->rx_buffer_ptr));
    channel_config tx = hdmac_block_transfer(HDMAC_BEAT_NORMAL, count, width, src, type(!t->tx_buffer_ptr), fifo,
                                             HDMAC_ADDRESS_TYPE_FIXED);
    vltr_rc_t rc;
    // A master starts the clock as soon as it has data to send, so its receive channel must be
    // ready first. A slave does not control the clock, so its transmit channel goes first to have
    // data waiting when the master begins.
    if (cfg.device_mode == SPI_MODE_MASTER) {
        rc = hdmac_spi_rx(cfg.rx_dma_channel, &rx, cfg.device_id, spi_dma_cb);
        if (rc == VLTR_OK) rc = hdmac_spi_tx(cfg.tx_dma_channel, &tx, cfg.device_id, spi_dma_cb);
    } else {
        // A slave without a transmit buffer starts no transmit channel. The counter set by the
        // start function is 1 in just this case, so the two conditions must change together.
        rc = t->tx_buffer_ptr ? hdmac_spi_tx(cfg.tx_dma_channel, &tx, cfg.device_id, spi_dma_cb) : VLTR_OK;
        if (rc == VLTR_OK) rc = hdmac_spi_rx(cfg.rx_dma_channel, &rx, cfg.device_id, spi_dma_cb);
    }
    return rc;
}

}  // namespace

// Must run before any other call that takes a device's semaphore. The initial count of 1 means the
// device is free.
vltr_rc_t spi_driver_init() {
    for (spi_device_t& dev : devices) {
        UINT rc = tx_semaphore_create(&dev.semaphore, "SPI device semaphore", 1);
        BUG_ON(rc != TX_SUCCESS);
    }
    return VLTR_OK;
}

// Checks the whole configuration before touching the device, then does the set-up while holding
// its semaphore. The configuration is copied, so the caller need not keep it.
vltr_rc_t spi_device_init(const spi_config_t* config, spi_device_t** device_ptr) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Received null SPI configuration");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!device_ptr) {
        VLTR_LOG(LOG_ERR, "Received null device_ptr");
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->device_id >= SPI_DEVICE_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid SPI device ID %d", config->device_id);
        return VLTR_ERR_INVALID_ARG;
    }
    // This also refuses SPI_MODE_NA, whose value is 255.
    if (config->device_mode > SPI_MODE_SLAVE) {
        VLTR_LOG(LOG_ERR, "Invalid SPI device mode %d", config->device_mode);
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->clock_polarity > SPI_CLOCK_POLARITY_IDLE_HIGH) {
        VLTR_LOG(LOG_ERR, "Invalid clock polarity %d", config->clock_polarity);
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->clock_phase > SPI_CLOCK_PHASE_2ND_EDGE) {
        VLTR_LOG(LOG_ERR, "Invalid clock phase %d", config->clock_phase);
        return VLTR_ERR_INVALID_ARG;
    }
    // Zero is even, so it needs the separate lower bound.
    if ((config->clock_rate_divisor1 & 1) || config->clock_rate_divisor1 < 2 || config->clock_rate_divisor1 > 254) {
        VLTR_LOG(LOG_ERR, "Invalid clock rate divisor1 (%d), Must be even in range [2, 254]",
                 config->clock_rate_divisor1);
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->tx_dma_channel >= HDMAC_CHANNEL_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid TX DMA channel ID (%d)", config->tx_dma_channel);
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->rx_dma_channel >= HDMAC_CHANNEL_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid RX DMA channel ID (%d)", config->rx_dma_channel);
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->data_bits != 8 && config->data_bits != 16) {
        VLTR_LOG(LOG_ERR, "Unsupported transfer size %d", config->data_bits);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    spi_device_t* dev = &devices[config->device_id];
    // Does not wait: a device that is busy with a transfer or another set-up is reported as not
    // ready. Every return from here on has to give the semaphore back.
    UINT trv = tx_semaphore_get(&dev->semaphore, TX_NO_WAIT);
    if (trv != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Cannot get SPI device, (trv=0x%x)", trv);
        return VLTR_ERR_NOT_READY;
    }
    if (dev->is_initialized) {
        VLTR_LOG(LOG_ERR, "SPI device %d cannot be initialized more than once", config->device_id);
        give_back(dev);
        return VLTR_ERR_INVALID_STATE;
    }
    // If a channel check below fails, this copy stays in the record, but is_initialized is still 0
    // and transfers are refused.
    dev->cfg = *config;
    dev->counter.store(0);
    if (hdmac_get_channel(config->rx_dma_channel) != HDMAC_CHANNEL_FREE) {
        VLTR_LOG(LOG_ERR, "RX DMA channel already in use (%d)", config->rx_dma_channel);
        give_back(dev);
        return VLTR_ERR_ADDR_IN_USE;
    }
    if (hdmac_get_channel(config->tx_dma_channel) != HDMAC_CHANNEL_FREE) {
        VLTR_LOG(LOG_ERR, "TX DMA channel already in use (%d)", config->tx_dma_channel);
        give_back(dev);
        return VLTR_ERR_ADDR_IN_USE;
    }
    // The callback stops at a BUG_ON for a channel without an owner, so both entries must be in
    // place before any transfer starts.
    channel_owner[config->rx_dma_channel] = config->device_id;
    channel_owner[config->tx_dma_channel] = config->device_id;
    spi_device_id_t id = config->device_id;
    // Packs frame size minus one, polarity, phase and the second divisor into one word. For 16
    // bits, idle high, second edge and divisor2 = 2 it is 0x0F | 0x40 | 0x80 | 0x200 = 0x2CF.
    chip_write16(reg(id, kCr0), uint16_t((config->data_bits - 1) | (config->clock_polarity << 6) |
                                         (config->clock_phase << 7) | (config->clock_rate_divisor2 << 8)));
    chip_write16(reg(id, kCpsr), config->clock_rate_divisor1);
    chip_write16(reg(id, kDmacr), kDmaBoth);
    // The controller's own interrupts stay masked, since completion is reported by the DMA
    // channels.
    chip_write16(reg(id, kImsc), 0);
    chip_write16(reg(id, kIcr), kClearAll);
    // The mode is written last, once frame format, divisors and DMA requests are set.
    chip_write16(reg(id, kCr1), config->device_mode == SPI_MODE_MASTER ? kCr1Master : kCr1Slave);
    *device_ptr = dev;
    // Set before the semaphore is given back, so whoever takes it next sees a fully set-up device.
    dev->is_initialized = 1;
    give_back(dev);
    return VLTR_OK;
}

// VLTR_OK means the transfer was started, not that it is finished. The transfer structure and its
// buffers must stay valid until the completion handler runs, because the callback and the DMA
// still use them.
vltr_rc_t spi_dma_transfer_start(spi_dma_transfer_t* transfer) {
    if (!transfer) {
        VLTR_LOG(LOG_ERR, "Received NULL SPI DMA transfer pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    spi_device_t* dev = transfer->device_ptr;
    if (!dev) {
        VLTR_LOG(LOG_ERR, "Received NULL SPI device pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!transfer->tx_buffer_ptr && !transfer->rx_buffer_ptr) {
        VLTR_LOG(LOG_ERR, "Either TX or RX buffer must be provided");
        return VLTR_ERR_INVALID_ARG;
    }
    if (transfer->data_size == 0) {
        VLTR_LOG(LOG_ERR, "Received 'data_size' 0");
        return VLTR_ERR_INVALID_ARG;
    }
    // Not waiting lets a completion handler call this from the DMA callback, and turns a second
    // start during a running transfer into an error.
    UINT trv = tx_semaphore_get(&dev->semaphore, TX_NO_WAIT);
    if (trv != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Cannot get device (trv=0x%x)", trv);
        return VLTR_ERR_NOT_READY;
    }
    vltr_rc_t rc = VLTR_OK;
    if (!dev->is_initialized) {
        VLTR_LOG(LOG_ERR, "SPI device %d is not initlized", dev->cfg.device_id);
        rc = VLTR_ERR_INVALID_STATE;
    } else if (dev->last_transfer) {
        VLTR_LOG(LOG_ERR, "Unable to start a transfer while the previous one is not finished");
        rc = VLTR_ERR_NOT_READY;
    } else if (dev->cfg.data_bits == 16 && (transfer->data_size & 1)) {
        // The frame count is data_size / 2, so 7 bytes would make 3 frames and silently lose the
        // last byte.
        VLTR_LOG(LOG_ERR, "Invalid data size (%zu), must be even with %u data bits", transfer->data_size,
                 unsigned(dev->cfg.data_bits));
        rc = VLTR_ERR_INVALID_ARG;
    } else if (transfer->tx_buffer_ptr) {
        rc = check_buffer(transfer->tx_buffer_ptr, transfer->tx_buffer_size, transfer->tx_data_offset,
                          transfer->data_size, true);
    }
    if (rc == VLTR_OK && transfer->rx_buffer_ptr)
        rc = check_buffer(transfer->rx_buffer_ptr, transfer->rx_buffer_size, transfer->rx_data_offset,
                          transfer->data_size, false);
    // This is the last point where the semaphore is given back here; once the channels run, the
    // callback does it.
    if (rc != VLTR_OK) {
        give_back(dev);
        return rc;
    }
    if (transfer->tx_buffer_ptr) {
        Lines l = lines_of(static_cast<uint8_t*>(transfer->tx_buffer_ptr) + transfer->tx_data_offset,
                           transfer->data_size);
        // The DMA reads memory rather than the CPU cache, so the lines holding the data are
        // committed before the channel starts.
        tarvel_shm_commit(reinterpret_cast<void*>(l.first), l.end - l.first);
    }
    if (transfer->rx_buffer_ptr) {
        Lines l = lines_of(static_cast<uint8_t*>(transfer->rx_buffer_ptr) + transfer->rx_data_offset,
                           transfer->data_size);
        // The data may begin or end inside a line, whose other bytes can hold newer values in the
        // cache. The two edge lines are therefore committed before the update covers the whole
        // range. Data within a single line makes both calls name the same line.
        tarvel_shm_commit(reinterpret_cast<void*>(l.first), CACHE_LINE_SIZE);
        tarvel_shm_commit(reinterpret_cast<void*>(l.end - CACHE_LINE_SIZE), CACHE_LINE_SIZE);
        tarvel_shm_update(reinterpret_cast<void*>(l.first), l.end - l.first);
    }
    // Status, last_transfer and counter must be set before the channels start, because the
    // callback reads them and may run as soon as interrupts are back on.
    transfer->status = VLTR_OK;
    dev->last_transfer = transfer;
    dev->counter.store(dev->cfg.device_mode == SPI_MODE_SLAVE && !transfer->tx_buffer_ptr ? 1 : 2);
    // A channel that stops at once must not run the callback before its partner is programmed:
    // the callback would stop a channel that is started right after it.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    rc = program_channels(dev, transfer);
    // Restores the former state instead of enabling interrupts, so a caller that had them masked
    // keeps them masked.
    tx_interrupt_control(posture);
    BUG_ON(rc != VLTR_OK);  // channels and configuration were checked above
    return VLTR_OK;
}

// Gives the controller's input clock before division. For devices 0 and 1, any CPU clock other
// than 240 MHz is reported as 360 MHz. On an error the output is left untouched.
vltr_rc_t spi_sspclk_get(spi_device_id_t device, uint32_t* hz) {
    if (device >= SPI_DEVICE_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid SPI device ID %d", device);
        return VLTR_ERR_INVALID_ARG;
    }
    if (!hz) {
        VLTR_LOG(LOG_ERR, "Null pointer sent as arg");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!fast_device(device)) {
        *hz = kSlowDeviceClockHz;
        return VLTR_OK;
    }
    enum cpu_clock clock = CPU_CLOCK_NA;
    vltr_rc_t rc = tarvel_cpu_clock_get(&clock);
    if (rc != VLTR_OK) return rc;
    *hz = clock == CPU_CLOCK_240MHZ ? 240000000u : 360000000u;
    return VLTR_OK;
}

// Fills in only the two divisors, so it belongs before spi_device_init, which copies the
// configuration.
vltr_rc_t spi_divisor_set(spi_config_t* config, spi_rate_t rate) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (config->device_id >= SPI_DEVICE_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid device ID");
        return VLTR_ERR_INVALID_STATE;
    }
    // The rate is used as a table index below, so this check also keeps the index within the two
    // rows.
    if (rate != SPI_RATE_10_MHZ && rate != SPI_RATE_20_MHZ) {
        VLTR_LOG(LOG_ERR, "Unsupported rate");
        return VLTR_ERR_INVALID_ARG;
    }
    Divisors d = kSlowDevice10MHz;
    if (fast_device(config->device_id)) {
        enum cpu_clock clock = CPU_CLOCK_NA;
        vltr_rc_t rc = tarvel_cpu_clock_get(&clock);
        if (rc != VLTR_OK) return rc;
        // The row is the rate and the column the CPU clock. For 10 MHz at 360 MHz this picks {6,
        // 5}, and 360 / (6 * 6) = 10.
        d = kFastDeviceDivisors[rate][clock == CPU_CLOCK_240MHZ ? 0 : 1];
    } else if (rate == SPI_RATE_20_MHZ) {
        VLTR_LOG(LOG_ERR, "Device ID %u does't support 20MHz", unsigned(config->device_id));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // Written only after all checks have passed, so a refused call leaves the configuration as it
    // was.
    config->clock_rate_divisor1 = d.divisor1;
    config->clock_rate_divisor2 = d.divisor2;
    return VLTR_OK;
}
