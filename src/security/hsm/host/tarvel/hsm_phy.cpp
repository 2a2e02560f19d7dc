// The link's physical layer: each exchange is one SPI DMA transfer of at most 32 bytes on
// cache-line buffers, after which the device pulls its ready line low.
#include <cstring>

#include "security/hsm/host/common/hsm_log.h"
#include "security/hsm/host/tarvel/hsm_link.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

constexpr const char* kModule = "hsm_phy";
constexpr const char* kSource = "src/security/hsm/host/tarvel/hsm_phy";
constexpr size_t kMaxData = 32;
// Waits are counted in timer ticks of 0.5 ms, so 20 ticks make 10 ms. The conversion in the
// ready-line wait assumes the same tick; a change of the timer rate must change all of them
// together.
constexpr ULONG kSpiWaitTicks = 20;        // 10 ms
constexpr ULONG kStartupSleepTicks = 200;  // 100 ms for the device to come up
constexpr uint32_t kSpiClockHz = 120000000;

// The condition is the failure, the reverse of assert: the handler is called when `cond` is true,
// and gets the condition's text as its message.
#define PHY_CHECK(cond) \
    do {                \
        if (cond) bug_handler(kSource, __LINE__, #cond); \
    } while (0)

// The state of the one link. The thread side and the two handlers share it through the semaphores:
// a handler puts, the exchange gets. Nothing here takes a lock, so exchanges must be made one at a
// time by the callers.
struct hsm_phy_t {
    spi_device_t* spi = nullptr;
    gpio_num_t gpio = GPIO_NUM_NONE;
    TX_SEMAPHORE spi_semaphore{};
    TX_SEMAPHORE gpio_semaphore{};
    // Also stands for the ready line's handler being bound, since that happens between the two
    // semaphore creations.
    bool semaphores_created = false;
    // How long an exchange waits for the ready line: short while start-up probes the device, then
    // long enough for a command to run.
    uint32_t gpio_timeout_ms = HSM_PHY_WAKEUP_TIMEOUT_MS;
    // Set when the last SPI wait timed out: its transfer may still hold the controller.
    bool spi_wait_timed_out = false;
    spi_dma_transfer_t transfer{};
    // SPI clocks bytes in while it clocks them out, so a send needs somewhere to put what arrives;
    // nothing reads it afterwards.
    alignas(HSM_PHY_CACHE_LINE) uint8_t rx_scratch[kMaxData]{};
    // What goes out while an answer is clocked in. Start-up fills it with a fixed byte pair.
    alignas(HSM_PHY_CACHE_LINE) uint8_t tx_filler[kMaxData]{};
    // The DMA moves only these: a transfer whose wait timed out may still run later, and must
    // not write into (or read from) a caller's buffer, which may be on its stack.
    alignas(HSM_PHY_CACHE_LINE) uint8_t tx_data[kMaxData]{};
    alignas(HSM_PHY_CACHE_LINE) uint8_t rx_data[kMaxData]{};
};

hsm_phy_t phy;

// Runs when the DMA transfer completes and wakes the thread blocked in `hsm_phy_spi_wait`. The
// transfer's own argument is not needed, as only one exchange is waited for at a time.
void hsm_phy_spi_callback(spi_dma_transfer_t*) {
    UINT rv = tx_semaphore_put(&phy.spi_semaphore);
    if (rv != TX_SUCCESS) {
        HSM_LOG(LOG_ERR, kModule, "hsm_phy_spi_callback", "Failed to put semaphore (rv=%d)", int(rv));
        PHY_CHECK(rv != TX_SUCCESS);
    }
}

// Turns the ready line's interrupt into a semaphore count for `hsm_phy_gpio_wait`. With no pending
// status it neither puts nor clears, so a call for nothing adds no false ready signal.
irqreturn_t hsm_phy_gpio_isr(unsigned int, void*) {
    uint32_t status = 0;
    PHY_CHECK(gpio_irq_status_get(phy.gpio, &status) != VLTR_OK);
    if (status) {
        PHY_CHECK(tx_semaphore_put(&phy.gpio_semaphore) != TX_SUCCESS);
        PHY_CHECK(gpio_irq_clear(phy.gpio) != VLTR_OK);
    }
    return IRQ_HANDLED;
}

// Accepts only a non-null, 32-byte aligned buffer whose size is a multiple of 32, with 1 to 32
// bytes of data in it. A 32-byte buffer with 30 bytes of data passes; a 64-byte buffer with 40
// bytes passes the buffer-size test but fails the last one, because one transfer carries at most
// 32.
vltr_rc_t check_buffer(const char* func, const void* buffer, size_t buffer_size, size_t data_size) {
    if (!buffer) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid buffer %p", buffer);
        return VLTR_ERR_INVALID_ARG;
    }
    if (reinterpret_cast<uintptr_t>(buffer) % HSM_PHY_CACHE_LINE) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid buffer %p, must be aligned to cache-line size %d", buffer,
                int(HSM_PHY_CACHE_LINE));
        return VLTR_ERR_NOT_ALIGNED;
    }
    if (buffer_size == 0) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid buffer size %zu (must be positive)", buffer_size);
        return VLTR_ERR_INVALID_ARG;
    }
    if (buffer_size % HSM_PHY_CACHE_LINE) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid buffer size %zu (must be a multiple of cache-line size %d)",
                buffer_size, int(HSM_PHY_CACHE_LINE));
        return VLTR_ERR_INVALID_ARG;
    }
    if (data_size == 0) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid data size %zu (must be positive)", data_size);
        return VLTR_ERR_INVALID_ARG;
    }
    if (data_size > buffer_size) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid data size %zu, cannot be larger than buffer size %zu", data_size,
                buffer_size);
        return VLTR_ERR_INVALID_ARG;
    }
    if (data_size > kMaxData) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid data size %zu, cannot be larger than maximum size %d", data_size,
                int(kMaxData));
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

// Counts a transfer that timed out may still give: none of them belongs to the next transfer.
void drain(TX_SEMAPHORE* semaphore) {
    // TX_NO_WAIT makes the get return at once when the count is zero, which is what ends the loop.
    while (tx_semaphore_get(semaphore, TX_NO_WAIT) == TX_SUCCESS) {
    }
}

vltr_rc_t hsm_phy_spi_wait() {
    UINT rv = tx_semaphore_get(&phy.spi_semaphore, kSpiWaitTicks);
    if (rv != TX_SUCCESS) {
        HSM_LOG(LOG_ERR, kModule, "hsm_phy_spi_wait", "Failed to get semaphore after %lu timer ticks (rv=%d)",
                static_cast<unsigned long>(kSpiWaitTicks), int(rv));
        // The flag outlives this call: it is cleared only when a later transfer is accepted. Until
        // then it tells a refused start from a programming error, and keeps the receive path from
        // copying out of a buffer the DMA may still fill.
        phy.spi_wait_timed_out = true;
        return VLTR_ERR_TIMEOUT;
    }
    return VLTR_OK;
}

vltr_rc_t hsm_phy_gpio_wait() {
    // Converts milliseconds to 500 us ticks, rounding up: 50 ms gives 50499 / 500 = 100 ticks, and
    // 15000 ms gives 30000. The product must fit a ULONG.
    ULONG ticks = (ULONG(phy.gpio_timeout_ms) * 1000 + 499) / 500;
    UINT rv = tx_semaphore_get(&phy.gpio_semaphore, ticks);
    // An expired wait is an ordinary outcome, as the device may be slow or absent. Any other
    // status means the semaphore itself is unusable.
    if (rv == TX_NO_INSTANCE) return VLTR_ERR_TIMEOUT;
    if (rv != TX_SUCCESS) bug_handler(kSource, __LINE__, "rv != TX_SUCCESS && rv != TX_NO_INSTANCE");
    uint32_t level = 0;
    vltr_rc_t rc = gpio_data_get(phy.gpio, &level);
    if (rc != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, "hsm_phy_gpio_wait", "Failed to receive GPIO %d data (rc=%d)", int(phy.gpio),
                int(rc));
        PHY_CHECK(rc != VLTR_OK);
    }
    // The interrupt only says that the line went low at some time. It must still read low here, or
    // the exchange is reported as a protocol error and not as ready.
    if (level != 0) {
        HSM_LOG(LOG_ERR, kModule, "hsm_phy_gpio_wait", "Invalid GPIO %d data %d", int(phy.gpio), int(level));
        return VLTR_ERR_PROTOCOL;
    }
    return VLTR_OK;
}

// One transfer of `data_size` bytes from `tx` into `rx`, then the wait for the ready line.
vltr_rc_t exchange(const char* func, void* tx, size_t tx_size, void* rx, size_t rx_size, size_t data_size) {
    // Both drains must come before the start. Done later, they could swallow the signals of this
    // very transfer; left out, a late count from the last one would end a wait too early.
    drain(&phy.spi_semaphore);
    drain(&phy.gpio_semaphore);
    phy.transfer = spi_dma_transfer_t{};
    phy.transfer.device_ptr = phy.spi;
    phy.transfer.tx_buffer_ptr = tx;
    phy.transfer.tx_buffer_size = tx_size;
    phy.transfer.rx_buffer_ptr = rx;
    phy.transfer.rx_buffer_size = rx_size;
    phy.transfer.data_size = data_size;
    phy.transfer.completion_handler = hsm_phy_spi_callback;
    vltr_rc_t rc = spi_dma_transfer_start(&phy.transfer);
    if (rc != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed to start SPI DMA transfer (rc=%d)", int(rc));
        // The controller is still held by a transfer whose wait timed out: this one times out
        // too. Any other refusal is a broken invariant.
        if (phy.spi_wait_timed_out) return VLTR_ERR_TIMEOUT;
        PHY_CHECK(rc != VLTR_OK);
    }
    // An accepted start shows that the controller is free again, so the earlier timeout no longer
    // matters. The wait below may set the flag anew.
    phy.spi_wait_timed_out = false;
    rc = hsm_phy_spi_wait();
    // Without a completed transfer the device has not had the whole frame, so waiting for its
    // ready line would only add up to 15 seconds.
    if (rc != VLTR_OK) return rc;
    return hsm_phy_gpio_wait();
}

}  // namespace

vltr_rc_t hsm_phy_tx(void* tx_buffer_ptr, size_t tx_buffer_size, size_t data_size) {
    vltr_rc_t rc = check_buffer("hsm_phy_tx", tx_buffer_ptr, tx_buffer_size, data_size);
    if (rc != VLTR_OK) return rc;
    // Only the first `data_size` bytes are replaced and sent; the rest of the staging buffer keeps
    // bytes of earlier frames.
    std::memcpy(phy.tx_data, tx_buffer_ptr, data_size);
    return exchange("hsm_phy_tx", phy.tx_data, sizeof phy.tx_data, phy.rx_scratch, sizeof phy.rx_scratch, data_size);
}

vltr_rc_t hsm_phy_rx(void* rx_buffer_ptr, size_t rx_buffer_size, size_t data_size) {
    vltr_rc_t rc = check_buffer("hsm_phy_rx", rx_buffer_ptr, rx_buffer_size, data_size);
    if (rc != VLTR_OK) return rc;
    rc = exchange("hsm_phy_rx", phy.tx_filler, sizeof phy.tx_filler, phy.rx_data, sizeof phy.rx_data, data_size);
    // The bytes are copied even when the ready line fails, since the SPI part was complete by
    // then. The caller must go by the return code, not by the buffer having changed. After an SPI
    // timeout the caller's buffer is left as it was.
    if (!phy.spi_wait_timed_out) std::memcpy(rx_buffer_ptr, phy.rx_data, data_size);
    return rc;
}

// Checks the IDs, sets up the ready line, then the SPI device, and last sends a wake-up transfer
// to see whether the device answers. It blocks for at least the 100 ms start-up sleep once the
// arguments are accepted.
vltr_rc_t hsm_phy_init(spi_device_id_t spi_device_id, hdmac_channel_id_t tx_dma_channel,
                       hdmac_channel_id_t rx_dma_channel, gpio_num_t gpio_num) {
    const char* func = "hsm_phy_init";
    if (spi_device_id >= SPI_DEVICE_COUNT) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid SPI device ID %u", unsigned(spi_device_id));
        return VLTR_ERR_INVALID_ARG;
    }
    if (tx_dma_channel >= HDMAC_CHANNEL_COUNT) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid Tx DMA channel %u", unsigned(tx_dma_channel));
        return VLTR_ERR_INVALID_ARG;
    }
    if (rx_dma_channel >= HDMAC_CHANNEL_COUNT) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid Rx DMA channel %u", unsigned(rx_dma_channel));
        return VLTR_ERR_INVALID_ARG;
    }
    if (gpio_num >= 32) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid GPIO number %u", unsigned(gpio_num));
        return VLTR_ERR_INVALID_ARG;
    }
    tx_thread_sleep(kStartupSleepTicks);

    // A start-up that failed after this point may run again: the semaphores, the ready line's
    // handler and the SPI device are made once and kept.
    if (!phy.semaphores_created) {
        UINT rv = tx_semaphore_create(&phy.gpio_semaphore, const_cast<char*>("HSM GPIO semaphore"), 0);
        if (rv != TX_SUCCESS) {
            HSM_LOG(LOG_ERR, kModule, func, "Failed to create semaphore (rv=%d)", int(rv));
            PHY_CHECK(rv != TX_SUCCESS);
        }
    }
    vltr_rc_t rc;
    if ((rc = gpio_dir_set(gpio_num, GPIO_INPUT)) != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed set direction for GPIO number %d (rc=%d)", int(gpio_num), int(rc));
        return rc;
    }
    if ((rc = gpio_irq_event_set(gpio_num, GPIO_EVENT_FALLING_OR_LOW)) != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed set event for GPIO number %d (rc=%d)", int(gpio_num), int(rc));
        return rc;
    }
    // Drops an event latched before this point, so that unmasking does not report an old edge as a
    // ready signal.
    if ((rc = gpio_irq_clear(gpio_num)) != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed set clear IRQ for GPIO number %d (rc=%d)", int(gpio_num), int(rc));
        return rc;
    }
    if (!phy.semaphores_created && (rc = gpio_irq_handler_set(gpio_num, hsm_phy_gpio_isr, nullptr)) != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed to bind ISR to GPIO %d (rc=%d)", int(gpio_num), int(rc));
        PHY_CHECK(rc != VLTR_OK);
    }
    // Must be set before the interrupt is unmasked: the handler reads the pin number from here and
    // could run at once.
    phy.gpio = gpio_num;
    if ((rc = gpio_irq_mask_set(gpio_num, GPIO_UNMASKED)) != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed set interrupt mask for GPIO number %d (rc=%d)", int(gpio_num),
                int(rc));
        return rc;
    }
    if (!phy.semaphores_created) {
        UINT rv = tx_semaphore_create(&phy.spi_semaphore, const_cast<char*>("HSM SPI semaphore"), 0);
        if (rv != TX_SUCCESS) {
            HSM_LOG(LOG_ERR, kModule, func, "Failed to create semaphore (rv=%d)", int(rv));
            PHY_CHECK(rv != TX_SUCCESS);
        }
        phy.semaphores_created = true;
    }
    uint32_t hz = 0;
    if ((rc = spi_sspclk_get(spi_device_id, &hz)) != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed to get SPI clock");
        return rc;
    }
    // Only a device clocked at exactly 120 MHz is accepted; another rate is refused before
    // anything is configured.
    if (hz != kSpiClockHz) {
        HSM_LOG(LOG_ERR, kModule, func, "Unsupported SPI device ID %d", int(spi_device_id));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // The device handle is kept once made, so a later run goes on with the first device and DMA
    // channels whatever IDs it passes.
    if (!phy.spi) {
        spi_config_t config{};
        config.device_id = spi_device_id;
        config.device_mode = SPI_MODE_MASTER;
        // Words are 16 bits, so data sizes should be even; the 32-byte frame, the 30-byte answer
        // and the 2-byte wake-up all are. Idle-high clock with sampling on the second edge is SPI
        // mode 3.
        config.data_bits = 16;
        config.clock_polarity = SPI_CLOCK_POLARITY_IDLE_HIGH;
        config.clock_phase = SPI_CLOCK_PHASE_2ND_EDGE;
        config.tx_dma_channel = tx_dma_channel;
        config.rx_dma_channel = rx_dma_channel;
        if ((rc = spi_divisor_set(&config, SPI_RATE_10_MHZ)) != VLTR_OK) return rc;
        if ((rc = spi_device_init(&config, &phy.spi)) != VLTR_OK) {
            HSM_LOG(LOG_ERR, kModule, func, "Failed to initialize SPI %d (rc=%d)", int(spi_device_id), int(rc));
            // A null handle makes the next start-up try the initialization again.
            phy.spi = nullptr;
            return rc;
        }
    }
    for (size_t i = 0; i < kMaxData; i += 2) {
        phy.tx_filler[i] = 0xB2;
        phy.tx_filler[i + 1] = 0xA1;
    }
    // Set again here because a run that succeeded before has left the long timeout in place.
    phy.gpio_timeout_ms = HSM_PHY_WAKEUP_TIMEOUT_MS;
    // One 16-bit word of zeros is sent, but the buffer is a full aligned line because the argument
    // check demands it.
    alignas(HSM_PHY_CACHE_LINE) uint8_t wakeup[kMaxData] = {};
    // Every failure of the probe, be it SPI or ready line, is reported as a refused connection.
    // The short timeout then stays in force, as the long one is set only after the device has
    // answered.
    if (hsm_phy_tx(wakeup, sizeof wakeup, 2) != VLTR_OK) return VLTR_ERR_CONN_REFUSED;
    phy.gpio_timeout_ms = HSM_PHY_READY_TIMEOUT_MS;
    return VLTR_OK;
}
