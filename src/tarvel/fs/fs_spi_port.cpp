// The SPI port of the file-system kit (see fs_spi_port.h). Every send, receive or exchange holds
// the buffer mutex for the whole call; each chunk is one DMA transfer whose completion handler,
// in interrupt context, sets bit 0x1 of the port's event group.

#include "tarvel/fs/fs_spi_port.h"

#include <algorithm>
#include <cstring>

#include "tarvel/fs/fs_kit_port.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/bug.h"

namespace {

constexpr uint32_t kChunk = 512;
constexpr oal_event_flag_t kDone = 0x1;
constexpr uint32_t kBaudrate = 10000000;

struct spi_port {
    gpio_num_t cs_gpio;
    spi_device_t* device;
    alignas(32) uint8_t tx_buf[kChunk];
    alignas(32) uint8_t rx_buf[kChunk];
    alignas(32) uint8_t ff_buf[kChunk];
    spi_dma_transfer_t transfer;
};

spi_port port;
oal_mutex_t dma_buf_mutex;
oal_event_t dma_event;

void transfer_done(spi_dma_transfer_t*) { oal_event_set_int(&dma_event, kDone, nullptr); }

// One chunk: the transmit buffer (or the 0xFF buffer) goes out; an exchange receives into the
// receive buffer.
int chunk(uint32_t length, bool send_data, bool receive) {
    spi_dma_transfer_t& t = port.transfer;
    t = spi_dma_transfer_t{};
    t.device_ptr = port.device;
    t.tx_buffer_ptr = send_data ? port.tx_buf : port.ff_buf;
    t.tx_buffer_size = kChunk;
    t.rx_buffer_ptr = receive ? port.rx_buf : nullptr;
    t.rx_buffer_size = receive ? kChunk : 0;
    t.data_size = length;
    t.completion_handler = transfer_done;
    vltr_rc_t rc = spi_dma_transfer_start(&t);
    if (rc != VLTR_OK) {
        fw::printf("Failed spi_dma_transfer_start: %s\n", vltr_rc_to_str(rc));
        return OAL_ERROR;
    }
    oal_event_flag_t got = 0;
    return oal_event_get(&dma_event, kDone, &got, TX_WAIT_FOREVER) == OAL_SUCCESS ? OAL_SUCCESS : OAL_ERROR;
}

// The chunks of one call under the buffer mutex: `src` (null: 0xFF) goes out, what comes back
// lands in `dst` (null: dropped).
int transfer(const uint8_t* src, uint8_t* dst, uint32_t length) {
    BUG_ON_TEXT(__FILE__, oal_mutex_get(&dma_buf_mutex) != OAL_SUCCESS, "oal_mutex_get(&dma_buf_mutex) == OAL_SUCCESS");
    int rc = OAL_SUCCESS;
    for (uint32_t done = 0; done < length && rc == OAL_SUCCESS;) {
        const uint32_t n = std::min(kChunk, length - done);
        if (src) std::memcpy(port.tx_buf, src + done, n);
        rc = chunk(n, src != nullptr, dst != nullptr);
        if (rc == OAL_SUCCESS && dst) std::memcpy(dst + done, port.rx_buf, n);
        done += n;
    }
    BUG_ON_TEXT(__FILE__, oal_mutex_put(&dma_buf_mutex) != OAL_SUCCESS, "oal_mutex_put(&dma_buf_mutex) == OAL_SUCCESS");
    return rc;
}

}  // namespace

int psp_spi_init(const mmcsd_spi_driver_config_t* config) {
    if (!config || oal_mutex_create(&dma_buf_mutex) != OAL_SUCCESS) return OAL_ERROR;
    std::memset(port.ff_buf, 0xFF, sizeof port.ff_buf);
    if (oal_event_create(&dma_event) != OAL_SUCCESS) return OAL_ERROR;
    port.cs_gpio = config->cs_gpio;
    vltr_rc_t rc = gpio_dir_set(port.cs_gpio, GPIO_OUTPUT);
    BUG_ON_TEXT(__FILE__, rc != VLTR_OK, "vltr_error(rc)");
    if (spi_device_init(&config->spi_config, &port.device) != VLTR_OK) {
        psp_spi_cs_hi(0);
        return OAL_ERROR;
    }
    psp_spi_cs_hi(0);
    return OAL_SUCCESS;
}

void psp_spi_cs_lo(uint32_t) { gpio_data_set(port.cs_gpio, 0); }
void psp_spi_cs_hi(uint32_t) { gpio_data_set(port.cs_gpio, 1); }

int psp_spi_tx1(uint32_t, uint8_t data) { return transfer(&data, nullptr, 1); }
int psp_spi_tx(uint32_t, const uint8_t* data, uint32_t length) { return transfer(data, nullptr, length); }
int psp_spi_rx(uint32_t, uint8_t* buffer, uint32_t length) { return transfer(nullptr, buffer, length); }

int psp_spi_txrx(uint32_t, const uint8_t* src, uint8_t* dst, uint32_t length) {
    BUG_ON_TEXT(__FILE__, !(dst && src), "p_dst && p_src");
    return transfer(src, dst, length);
}

int psp_spi_get_baudrate(uint32_t, uint32_t* rate) {
    if (rate) *rate = kBaudrate;
    return OAL_SUCCESS;
}

int psp_spi_set_baudrate(uint32_t, uint32_t) { return OAL_SUCCESS; }
int psp_spi_lock(uint32_t) { return OAL_SUCCESS; }
int psp_spi_unlock(uint32_t) { return OAL_SUCCESS; }
int psp_spi_register_isr(uint32_t, void (*)(void)) { return OAL_SUCCESS; }
int psp_spi_start(uint32_t) { return OAL_SUCCESS; }
int psp_spi_stop(uint32_t) { return OAL_SUCCESS; }
int psp_spi_delete(uint32_t) { return OAL_SUCCESS; }
