// The SPI controller driver: five controllers, every transfer by DMA (one transmit and one
// receive channel per device), completed through a callback once both directions have ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tarvel/dma/hdmac.h"
#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

typedef uint8_t spi_device_id_t;

#define SPI_DEVICE_COUNT 5u

enum spi_mode_t : uint8_t { SPI_MODE_MASTER = 0, SPI_MODE_SLAVE = 1, SPI_MODE_NA = 255 };

enum spi_clock_polarity_t : uint8_t { SPI_CLOCK_POLARITY_IDLE_LOW = 0, SPI_CLOCK_POLARITY_IDLE_HIGH = 1 };

enum spi_clock_phase_t : uint8_t { SPI_CLOCK_PHASE_1ST_EDGE = 0, SPI_CLOCK_PHASE_2ND_EDGE = 1 };

// A fixed type, so an out-of-range rate is a value that spi_divisor_set refuses.
enum spi_rate_t : int { SPI_RATE_10_MHZ = 0, SPI_RATE_20_MHZ = 1 };

struct spi_config_t {
    spi_device_id_t device_id;
    spi_mode_t device_mode;
    uint8_t data_bits;  // 8 or 16
    spi_clock_polarity_t clock_polarity;
    spi_clock_phase_t clock_phase;
    uint8_t clock_rate_divisor1;  // even, 2..254
    uint8_t clock_rate_divisor2;
    hdmac_channel_id_t tx_dma_channel;
    hdmac_channel_id_t rx_dma_channel;
};

struct spi_dma_transfer;

struct spi_device {
    spi_config_t cfg;
    spi_dma_transfer* volatile last_transfer;
    TX_SEMAPHORE semaphore;  // held from the start of a transfer to its completion
    std::atomic<int> counter;  // directions still to finish
    int is_initialized;
    alignas(32) uint8_t null[32];   // zeros: the source of a direction without a transmit buffer
    alignas(32) uint8_t sink[32];   // where a direction without a receive buffer goes
};
typedef spi_device spi_device_t;

struct spi_dma_transfer {
    spi_device_t* device_ptr;
    void* tx_buffer_ptr;
    size_t tx_buffer_size;
    void* rx_buffer_ptr;
    size_t rx_buffer_size;
    size_t tx_data_offset;
    size_t rx_data_offset;
    size_t data_size;  // bytes
    void* context;
    void (*completion_handler)(spi_dma_transfer* transfer);
    // Set at completion: 0, or VLTR_ERR_IO when a DMA channel stopped on an error.
    vltr_rc_t status;
};
typedef spi_dma_transfer spi_dma_transfer_t;

vltr_rc_t spi_driver_init();
vltr_rc_t spi_device_init(const spi_config_t* config, spi_device_t** device_ptr);
vltr_rc_t spi_dma_transfer_start(spi_dma_transfer_t* transfer);
vltr_rc_t spi_divisor_set(spi_config_t* config, spi_rate_t rate);
vltr_rc_t spi_sspclk_get(spi_device_id_t device, uint32_t* hz);
