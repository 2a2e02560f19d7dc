// CAN service: sockets on the CAN devices. A socket is bound to one device, or to all (255),
// and receives every frame of its devices through its own queue; sending goes through the
// device's transmit handler. The hardware service owns one listener thread per controller.
#pragma once

#include <cstdint>

#include "can/can_driver.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/platform/vltr_os.h"
#include "tx_api.h"

// Bit 31 extended frame, bit 30 remote request, bits 28..0 the identifier.
typedef uint32_t can_id_t;
typedef uint8_t can_device_id_t;

#define CAN_ID_EXT_FLAG (1u << 31)
#define CAN_ID_RTR_FLAG (1u << 30)
#define CAN_DEVICE_ID_ALL ((can_device_id_t)255)
#define CAN_DEVICES_MAX 3u
#define CAN_SOCKETS_MAX 30u
#define CAN_DATA_MAX 8u

struct can_device_t {
    vltr_rc_t (*tx_handler)(void* context, const void* data, uint32_t size, uint32_t can_id, const vltr_wait_t* wait);
    void* context;
};

struct can_id_filter_t {
    can_id_t can_id;
    can_id_t can_id_mask;
};

struct can_hw_service_config_t {
    can_driver_t* driver[CAN_DEVICES_NUM];
    vltr_thread_sched_t sched_params;
    uint32_t supported_devices;
    uint32_t can_wd_enable;
    gpio_num_t led_gpio;
};

struct can_service;
typedef struct can_service can_service_t;
struct can_generic_service;

struct can_socket {
    can_service_t* service;
    int device_id;
    TX_QUEUE* queue;
    unsigned socket_id;
};
typedef struct can_socket can_socket_t;

struct can_socket_config_t {
    can_device_id_t device_id;
    const can_id_filter_t* filter_array_ptr;
    unsigned filter_array_size;
};

struct can_usage_bitmaps {
    uint32_t sockets_in_use;
    uint32_t device[CAN_DEVICES_MAX];
};

struct can_generic_service {
    alignas(ULONG) uint8_t queues_memory_area[30000];
    TX_QUEUE queues[CAN_SOCKETS_MAX];
    can_usage_bitmaps usage_bitmaps;
    TX_MUTEX bitmap_lock;
    can_socket sockets[CAN_SOCKETS_MAX];
    const can_id_filter_t* filter_array_ptr[2];
    unsigned filter_array_size[2];
    uint32_t supported_devices;
};

struct can_service {
    uint8_t is_init;
    can_driver_t* driver[CAN_DEVICES_NUM];
    can_device_t device[CAN_DEVICES_MAX];
    can_generic_service generic;
    TX_THREAD listener_threads[CAN_DEVICES_NUM];
    alignas(8) uint8_t listener_stack[CAN_DEVICES_NUM][4096];
    TX_MUTEX send_lock;
};

// The filter every socket must use: accept everything.
extern const can_id_filter_t CAN_DEFAULT_FILTER_ARRAY[1];

vltr_rc_t can_hw_service_init(const can_hw_service_config_t* config);
vltr_rc_t can_default_service_get(can_service_t** out);
vltr_rc_t can_hw_service_get(can_service_t** out);
vltr_rc_t can_service_delete(can_service_t* service);
can_generic_service* can_get_generic_service(can_service_t* service);
vltr_rc_t can_device_attach(can_service_t* service, can_device_id_t device_id, const can_device_t* device);
vltr_rc_t can_socket_create(can_service_t* service, can_socket_t** out, const can_socket_config_t* config);
vltr_rc_t can_socket_delete(can_socket_t* socket);
vltr_rc_t can_send(can_socket_t* socket, const void* data, uint32_t size, can_id_t can_id, const vltr_wait_t* wait);
vltr_rc_t can_receive(can_socket_t* socket, void* data, uint32_t* size, can_id_t* can_id, const vltr_wait_t* wait);
vltr_rc_t can_rx_handler(can_service_t* service, can_device_id_t device_id, const void* data, uint32_t size,
                         can_id_t can_id);
