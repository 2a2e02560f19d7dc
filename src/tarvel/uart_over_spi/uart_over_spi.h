// The third serial port (UART device 2): an SPI-to-UART bridge chip with the SC16IS7xx register
// set (16C750-style UART, enhanced feature register, 64-byte FIFOs, 14.7456 MHz clock) on one
// SPI device. An event thread woken by the chip's interrupt line moves received bytes into a
// 2,048-byte software FIFO that the port's read drains.
#pragma once

#include <cstdint>

#include "tarvel/gpio/gpio.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/platform/vltr_rc.h"
#include "tarvel/spi/spi.h"

// Receive trigger levels (FCR bits 6-7) and transmit trigger levels (FCR bits 4-5).
#define UART_FCR_R_TRIG_8C 0x00u
#define UART_FCR_R_TRIG_16C 0x40u
#define UART_FCR_R_TRIG_56C 0x80u
#define UART_FCR_R_TRIG_60C 0xC0u
#define UART_FCR_T_TRIG_8S 0x00u
#define UART_FCR_T_TRIG_16S 0x10u
#define UART_FCR_T_TRIG_32S 0x20u
#define UART_FCR_T_TRIG_56S 0x30u

#define UART_OVER_SPI_RX_FIFO_SIZE 2048u
#define UART_OVER_SPI_HW_FIFO_SIZE 64u

// Bulk: 8-bit SPI words, chip select on a GPIO. Normal: 16-bit words, one register access each,
// the controller's own chip select.
enum uart_over_spi_mode_t : uint8_t { UART_OVER_SPI_MODE_NORMAL = 0, UART_OVER_SPI_MODE_BULK = 1 };

// Called with the number of free transmit FIFO places (-1 for an unknown threshold).
typedef void (*uart_over_spi_tx_fifo_empty_cb_t)(int free_places);

struct uart_over_spi_config_t {
    uint8_t rx_fifo_threshold_cfg;
    uint8_t tx_fifo_threshold_cfg;
    uart_over_spi_mode_t mode;
    gpio_num_t cs_gpio_num;
    spi_config_t spi;
    uart_over_spi_tx_fifo_empty_cb_t tx_fifo_empty_callback;
    unsigned event_thread_priority;
    gpio_num_t gpio;   // the chip's interrupt line
};

struct uart_over_spi_statistics_t {
    uint32_t oe_count;
    uint32_t pe_count;
    uint32_t fe_count;
    uint32_t bi_count;
    uint32_t rx_rate_measurement_start_time;
    uint32_t rx_rate_measurement_bytes_count;
    uint32_t rx_bytes_count;
    uint32_t tx_bytes_count;
};

struct mibstat_spi2uartMib_t {
    uint32_t spi2uartTxFrameCnt;
    uint32_t spi2uartRxFrameCnt;
    uint32_t spi2uartRxOverrunErrorCnt;
    uint32_t spi2uartRxParityErrorCnt;
    uint32_t spi2uartRxFramingErrorCnt;
};

struct uart_over_spi_hw_registers_snapshot_t {
    uint8_t LCR, LSR, MCR, MSR, IER, IIR, EFR, DLH, DLL, TXLVL, RXLVL, EFCR;
};

// Chip registers.
enum uart_over_spi_reg_t : uint8_t {
    UART_RHR = 0, UART_THR = 0, UART_DLL = 0,
    UART_IER = 1, UART_DLH = 1,
    UART_IIR = 2, UART_FCR = 2, UART_EFR = 2,
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
    UART_MSR = 6, UART_TCR = 6,
    UART_SPR = 7, UART_TLR = 7,
    UART_TXLVL = 8,
    UART_RXLVL = 9,
    UART_EFCR = 15,
};

vltr_rc_t uart_over_spi_init(const uart_over_spi_config_t* config);
posix_file_t* uart_over_spi_get_file();
int uart_over_spi_exists();
vltr_rc_t uart_over_spi_speed_set(int port, uint32_t speed);
vltr_rc_t uart_over_spi_speed_get(int port, uint32_t* speed);
vltr_rc_t uart_over_spi_flow_control_set(int on);
vltr_rc_t uart_over_spi_internal_loopback_set(int on);
vltr_rc_t uart_over_spi_register_get(uint8_t reg, uint8_t* value);
vltr_rc_t uart_over_spi_register_set(uint8_t reg, uint8_t value);
vltr_rc_t uart_over_spi_registers_snapshot_get(uart_over_spi_hw_registers_snapshot_t* out);
void uart_over_spi_change_tx_fifo_empty_callback(uart_over_spi_tx_fifo_empty_cb_t callback);
unsigned uart_over_spi_hw_fifo_size_get();
vltr_rc_t uart_over_spi_statistics_get(uart_over_spi_statistics_t* out);
void uart_over_spi_initial_timestamp_set(uint32_t time);
void uart_over_spi_uart_measurement_start_set(uint32_t time);
vltr_rc_t uart_over_spi_uart_measurement_get(uint32_t* start, uint32_t* bytes);
unsigned uart_over_spi_num_rx_bytes_in_fifo_get();
vltr_rc_t mibstat_spi2uartMib_fill(mibstat_spi2uartMib_t* out);
vltr_rc_t mibstat_get_spi2uartMib(void* service, mibstat_spi2uartMib_t* out);
vltr_rc_t mibstat_reset_spi2uartMib(void* service);
vltr_rc_t uart_flush();
void debug_print_reg(uint8_t reg);
void debug_print_all();
