// The on-chip UARTs (PL011-compatible, devices 0 and 1) as character devices: interrupt-fed
// receive rings, polled transmission, console mode with CR before LF, optional XON/XOFF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/irq/irq.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

typedef enum : uint8_t {
    UART_DEVICE_ID_0 = 0,
    UART_DEVICE_ID_1 = 1,
    UART_DEVICE_ID_2 = 2,   // the serial-over-SPI bridge
} uart_device_id_t;


constexpr size_t UART_RX_RING_BYTES = 1024;

struct uart_cnt {
    unsigned rx, tx, brk, parity, frame, overrun;
};

struct uart_dev {
    posix_file_t file;   // first: the posix_file pointer is the device pointer
    int port;
    int console;
    TX_SEMAPHORE rx_semaphore;
    TX_EVENT_FLAGS_GROUP rx_event;
    const char* name;
    unsigned irq_num;
    uint32_t membase;
    unsigned ifls, im;
    unsigned read_status_mask;
    uart_cnt ucount;
    unsigned char chars_buffer[UART_RX_RING_BYTES];
    volatile uint32_t write_index, read_index;
    uint32_t sent_xoff;
    uint32_t soft_flowctl;
    int baudrate;
    int device_initialized;
    TX_MUTEX writer;   // one write at a time goes out (see uart.cpp)
};

int uart_dev_init(int port, unsigned long baud_rate, int flow_ctrl, int console);
posix_file_t* uart_dev_file(int port);
vltr_rc_t uart_dev_speed_set(uint8_t device_id, uint32_t speed_bps);
vltr_rc_t uart_dev_speed_get(uint8_t device_id, uint32_t* speed_bps);
vltr_rc_t uart_dev_set_console_mode(uint8_t device_id, int mode);
vltr_rc_t uart_dev_get_console_mode(uint8_t device_id, int* mode);
vltr_rc_t uart_mode_set(uint8_t device_id, unsigned flags);
vltr_rc_t uart_mode_get(uint8_t device_id, unsigned* flags);
vltr_rc_t uart_rx_flush(uart_device_id_t device_id);
vltr_rc_t uart_console_read_release();
uint32_t uart_get_char(uart_dev* device);
uint32_t uart_get_char_from_console();
void uart_putchar(uart_dev* device, uint8_t byte);
int __uart_write(int port, const void* buf, size_t len);
int uart_dbg_write(const void* buf, size_t size);
// The fatal path: from now on every write goes out at once, never waiting for another writer's
// turn (that writer may never run again). There is no way back.
void uart_fatal_output_enter();
void uart_write_to_sram_log_enabled_set(int enabled);
int uart_write_to_sram_log_enabled_get();
int uart_dev_stop(int port);
vltr_rc_t uart_speed_set(uint8_t device_id, uint32_t speed_bps);
vltr_rc_t uart_speed_get(uint8_t device_id, uint32_t* speed_bps);

// Where debug output goes while the SRAM-log switch is on; the SRAM log installs its append
// routine here. Until one is installed the output stays on UART 0.
typedef int (*uart_sram_log_append_t)(const void* buf, size_t size);
void uart_sram_log_append_set(uart_sram_log_append_t append);

// The serial-over-SPI bridge's speed operations, installed by the bridge driver; until then
// device 2 answers "not supported".
typedef vltr_rc_t (*uart_bridge_speed_set_t)(uint32_t speed_bps);
typedef vltr_rc_t (*uart_bridge_speed_get_t)(uint32_t* speed_bps);
void uart_bridge_speed_ops_set(uart_bridge_speed_set_t set, uart_bridge_speed_get_t get);

// The device's record, for tests and the debug dumps; null for a port above 1.
uart_dev* uart_dev_get(int port);
