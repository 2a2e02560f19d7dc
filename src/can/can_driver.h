// CAN controller driver: the chip's two controllers (device 0 "HS CAN" and device 1), fifteen
// message buffers each. The interrupt handler takes received frames out of the buffers and queues
// them for one reader thread per device; sending loads a free transmit buffer.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

#define CAN_DEVICES_NUM 2u
#define CAN_HW_BUFFERS_NUM 15u
#define CAN_RX_QUEUE_ENTRIES 4000u

enum can_speed_t : uint8_t {
    CAN_SPEED_33_KBPS = 0,
    CAN_SPEED_250_KBPS = 1,
    CAN_SPEED_500_KBPS = 2,
    CAN_SPEED_1_MBPS = 3,
    CAN_SPEED_125_KBPS = 4,
};

// Buffer loading types, written as the buffer code (REMOTE_REQ as 12 with the remote bit).
enum can_tx_type_t : uint8_t {
    REMOTE_REQ = 0,
    TX_CANCEL = 8,
    RESPOND_TO_REMOTE = 10,
    SEND_DATA = 12,
    SEND_THEN_RTR = 14,
};

enum can_driver_tx_type_t : uint8_t { CAN_DRIVER_SEND_DATA = 0, CAN_DRIVER_REMOTE_REQ = 1 };
enum can_driver_msg_type_t : uint8_t { CAN_DRIVER_STD = 0, CAN_DRIVER_EXT = 1 };

enum can_driver_diag_mode_t : uint8_t {
    CAN_DRIVER_DIAG_OFF = 0,
    CAN_DRIVER_DIAG_LISTEN_ONLY = 1,
    CAN_DRIVER_DIAG_IGNORE_ACK = 2,
    CAN_DRIVER_DIAG_LOOPBACK_ON = 3,
    CAN_DRIVER_DIAG_INTERNAL_LOOP_ON = 4,
};

struct can_driver_config_t {
    uint8_t speed;   // can_speed_t
    uint8_t can_gpio_enable;
    uint8_t can_gpio_enable_polarity;
    uint8_t can_gpio_stbn;
    uint8_t can_gpio_stbn_polarity;
    uint8_t can_gpio_reset;
    uint8_t can_gpio_reset_polarity;
};

// Per-device counters. A frame lost because the receive queue is full counts in
// canRxOverflowCnt, with the receive side.
struct mibstat_canDevEntry_t {
    uint64_t canTxFrameCnt;
    uint64_t canRxFrameCnt;
    uint64_t canRxSwFilteredCnt;
    uint32_t canTxErrorCnt;
    uint32_t canRxErrorCnt;
    uint32_t canTxHwErrorCnt;
    uint32_t canRxHwErrorCnt;
    uint32_t canInterruptErrorCnt;
    uint32_t canBlockAllocErrorCnt;
    uint32_t canTxQueueErrorCnt;
    uint32_t canRxOverflowCnt;
};

// One received frame: a 16-byte block of the frame pool.
struct can_driver_frame_t {
    uint32_t can_id;
    uint8_t can_data_length;
    uint8_t priority;
    uint8_t tx_type;    // can_driver_tx_type_t
    uint8_t msg_type;   // can_driver_msg_type_t
    uint8_t data[8];
};
static_assert(sizeof(can_driver_frame_t) == 16);

typedef uint32_t can_hw_id_t;
enum can_hw_buffer_direction_t : uint8_t { CAN_HW_BUFFER_NA = 0, CAN_HW_BUFFER_RX = 1, CAN_HW_BUFFER_TX = 2 };

struct can_hw_buffer_t {
    can_hw_buffer_direction_t direction;
    can_hw_id_t id;   // the buffer's identifier words: id1 in the high half, id0 in the low
};

struct can_hw_buffer_config_t {
    can_hw_id_t gmask;
    can_hw_id_t bmask;
    can_hw_buffer_t buffers[CAN_HW_BUFFERS_NUM];
};

struct can_driver;
typedef struct can_driver can_driver_t;

// Per-buffer interrupt processing: (driver, buffer, status); status non-zero for an error.
typedef void (*can_isr_proc_func_t)(can_driver_t* driver, unsigned buffer, uint32_t status);
// Optional receive filter: non-zero accepts the frame.
typedef int (*can_isr_filter_t)(uint8_t device_id, uint32_t can_id);

struct can_driver {
    uint8_t can_device_id;
    can_driver_config_t can_driver_config;
    uint32_t can_conf_regs;   // bus address of the configuration registers
    uint32_t can_mbuf;        // bus address of the message buffers
    unsigned buf_idx;         // the buffer last used for sending
    uint32_t rx_buffs_mask;
    uint32_t tx_buffs_mask;
    can_isr_proc_func_t isr_proc_func;
    TX_SEMAPHORE rx_sem;
    TX_SEMAPHORE tx_sem;
    TX_QUEUE can_rx_queue;
    ULONG can_rx_queue_storage[CAN_RX_QUEUE_ENTRIES];
    mibstat_canDevEntry_t statistic;
    can_isr_filter_t isr_filter;
};

vltr_rc_t can_driver_init(uint8_t device, const can_driver_config_t* config, can_driver_t** out);
vltr_rc_t can_driver_if_start(can_driver_t* driver, const can_driver_config_t* config);
vltr_rc_t can_start(can_driver_t* driver, uint8_t speed);
vltr_rc_t can_port_init(can_driver_t* driver, uint32_t global_config, uint8_t speed,
                        can_isr_proc_func_t processing);
void can_driver_if_stop(can_driver_t* driver);
void can_shutdown(can_driver_t* driver);
// `context` is the driver; `wait` null returns at once, forever waits for the transmission.
vltr_rc_t can_driver_send(void* context, const void* data, uint32_t size, uint32_t can_id,
                          const struct vltr_wait_t* wait);
vltr_rc_t can_driver_receive(can_driver_t* driver, can_driver_frame_t* frame,
                             const struct vltr_wait_t* wait);
vltr_rc_t can_driver_get_device(uint8_t device, can_driver_t** out);
vltr_rc_t can_driver_get_statistics(can_driver_t* driver, mibstat_canDevEntry_t* out);
vltr_rc_t can_driver_set_loopback(can_driver_t* driver, can_driver_diag_mode_t mode);
vltr_rc_t can_hw_speed_set(uint8_t device, uint8_t speed);
vltr_rc_t can_hw_speed_get(uint8_t device, uint8_t* out);
vltr_rc_t can_isr_filter_callback_set(uint8_t device, can_isr_filter_t callback);
vltr_rc_t can_hw_buffer_config_set(uint8_t device, const can_hw_buffer_config_t* config);
vltr_rc_t can_hw_buffer_config_get(uint8_t device, can_hw_buffer_config_t* config);
vltr_rc_t can_config_rx(can_driver_t* driver, unsigned buffer, uint32_t id, can_driver_msg_type_t type);
void can_print_regs(can_driver_t* driver);
void can_print_buff(can_driver_t* driver, unsigned buffer);
void can_print_buffs(can_driver_t* driver);
uint32_t calc_CAN_bus_bit_timing(can_driver_t* driver, uint32_t cycles_per_bit);
