// The V2X radio service: the one way to the two 802.11p interfaces. The service (one per
// system, from v2x_default_service_get) opens link sockets and carries the IEEE 1609.4 channel
// start and end requests; a socket is bound to one interface and one protocol identifier and
// sends and receives frames. Both are tables of operations with their context last; callers use
// the front-end functions below, which check what every implementation needs (a null object
// logs and gives 2) and then call the table's slot with its context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mibconf/mib_types.h"
#include "tarvel/platform/vltr_rc.h"

typedef uint8_t v2x_if_index_t;   // 1 or 2; interface n is MAC device n - 1

enum wlan_if_index : uint8_t {
    WLAN_IF_1 = 1,
    WLAN_IF_2 = 2,
    WLAN_IF_NA = 255,
};

typedef uint8_t v2x_channel_num_t;   // IEEE channel number; 0 = not applicable

enum v2x_op_class_t : uint8_t {
    V2X_OP_CLASS_NA = 0,
    V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ = 1,
    V2X_OP_CLASS_US_ITS_5GHZ_SPACING_20MHZ = 2,
    V2X_OP_CLASS_EUROPE_ITS_5GHZ_SPACING_10MHZ = 3,
    V2X_OP_CLASS_EUROPE_ITS_5GHZ_SPACING_20MHZ = 4,
};

enum v2x_time_slot_t : uint8_t {
    V2X_TIME_SLOT_NA = 0,
    V2X_TIME_SLOT_0 = 1,
    V2X_TIME_SLOT_1 = 2,
    V2X_TIME_SLOT_EITHER = 3,
};

enum v2x_frame_type_t : uint8_t {
    V2X_FRAME_TYPE_DATA = 0,
    V2X_FRAME_TYPE_VSA = 1,
};

// Units of 500 kb/s.
enum v2x_datarate_t : uint8_t {
    V2X_DATARATE_NA = 0,
    V2X_DATARATE_3MBPS = 6,
    V2X_DATARATE_4_5MBPS = 9,
    V2X_DATARATE_6MBPS = 12,
    V2X_DATARATE_9MBPS = 18,
    V2X_DATARATE_12MBPS = 24,
    V2X_DATARATE_18MBPS = 36,
    V2X_DATARATE_24MBPS = 48,
    V2X_DATARATE_27MBPS = 54,
    V2X_DATARATE_36MBPS = 72,
    V2X_DATARATE_48MBPS = 96,
    V2X_DATARATE_54MBPS = 108,
};

typedef int8_t v2x_user_priority_t;      // 802.1D 0..7; -128 = not applicable
typedef int16_t v2x_power_dbm8_t;        // 1/8 dBm; -32768 = default
typedef uint16_t v2x_expiry_time_ms_t;   // frame lifetime handed to the MAC

enum v2x_dot4_channel_end_reason_t : uint8_t {
    V2X_DOT4_CHANNEL_END_REASON_UNSPECIFIED = 0,
    V2X_DOT4_CHANNEL_END_REASON_LOSS_OF_SYNC = 1,
};

// {0, 0} is no channel.
struct v2x_channel_id_t {
    v2x_op_class_t op_class;
    v2x_channel_num_t channel_num;
};

// The 40-bit LLC/SNAP identifier (OUI in bits 39..16, EtherType in 15..0); only the EtherType
// while EPD is on. 0 is the wildcard.
struct v2x_protocol_t {
    v2x_frame_type_t frame_type;
    uint64_t protocol_id;
};

struct v2x_socket_config_t {
    v2x_if_index_t if_index;
    v2x_protocol_t protocol;
};

struct v2x_send_params_t {
    eui48_t source_address;   // zero = the interface's own
    eui48_t dest_address;
    v2x_user_priority_t user_priority;
    v2x_channel_id_t channel_id;
    v2x_datarate_t datarate;
    v2x_power_dbm8_t power_dbm8;
    v2x_expiry_time_ms_t expiry_time_ms;
};

struct v2x_receive_params_t {
    eui48_t source_address;
    eui48_t dest_address;
    v2x_user_priority_t user_priority;
    v2x_channel_id_t channel_id;
    v2x_datarate_t datarate;
    v2x_power_dbm8_t power_dbm8;   // received power
    uint64_t receive_time_us;
};

struct v2x_dot4_channel_start_request_t {
    v2x_if_index_t if_index;
    v2x_channel_id_t channel_id;
    v2x_time_slot_t time_slot;
    uint8_t immediate_access;   // non-zero: use the channel at once
};

struct v2x_dot4_channel_end_request_t {
    v2x_if_index_t if_index;
    v2x_channel_id_t channel_id;
};

struct v2x_dot4_channel_end_indication_t {
    v2x_if_index_t if_index;
    v2x_channel_id_t channel_id;            // out
    v2x_dot4_channel_end_reason_t reason;   // out
};

struct v2x_socket;
struct v2x_service;
typedef struct v2x_socket v2x_socket_t;
typedef struct v2x_service v2x_service_t;

struct v2x_service {
    vltr_rc_t (*service_delete)(void* context);
    vltr_rc_t (*dot4_channel_start_req)(void* context, const v2x_dot4_channel_start_request_t* request,
                                        const vltr_wait_t* wait);
    vltr_rc_t (*dot4_channel_end_req)(void* context, const v2x_dot4_channel_end_request_t* request,
                                      const vltr_wait_t* wait);
    vltr_rc_t (*dot4_channel_end_ind)(void* context, v2x_dot4_channel_end_indication_t* indication,
                                      const vltr_wait_t* wait);
    vltr_rc_t (*socket_create)(void* context, v2x_socket_t** socket_ptr, const v2x_socket_config_t* config);
    void* context;
};

struct v2x_socket {
    vltr_rc_t (*socket_delete)(void* context);
    vltr_rc_t (*send)(void* context, const void* data_ptr, size_t data_size, const v2x_send_params_t* params,
                      const vltr_wait_t* wait);
    vltr_rc_t (*receive)(void* context, void* data_ptr, size_t* data_size_ptr, v2x_receive_params_t* params,
                         const vltr_wait_t* wait);
    void* context;
};

// The one service (the hardware service the start-up created): 0; 2 for a null pointer, 5
// before the service exists.
vltr_rc_t v2x_default_service_get(v2x_service_t** service);
vltr_rc_t v2x_service_delete(v2x_service_t* service);
vltr_rc_t v2x_dot4_channel_start(v2x_service_t* service, const v2x_dot4_channel_start_request_t* request,
                                 const vltr_wait_t* wait);
vltr_rc_t v2x_dot4_channel_end(v2x_service_t* service, const v2x_dot4_channel_end_request_t* request,
                               const vltr_wait_t* wait);
vltr_rc_t v2x_dot4_channel_end_receive(v2x_service_t* service, v2x_dot4_channel_end_indication_t* indication,
                                       const vltr_wait_t* wait);
// 12 when a socket of that interface and protocol exists.
vltr_rc_t v2x_socket_create(v2x_service_t* service, v2x_socket_t** socket_ptr, const v2x_socket_config_t* config);
// A receive blocked on the socket returns 4.
vltr_rc_t v2x_socket_delete(v2x_socket_t* socket);
// Never blocks (wait must be null); a channel the interface is not running is refused with 2.
vltr_rc_t v2x_send(v2x_socket_t* socket, const void* data_ptr, size_t data_size, const v2x_send_params_t* params,
                   const vltr_wait_t* wait);
// With vltr_wait_forever blocks until a frame arrives; a longer frame is cut to the capacity.
vltr_rc_t v2x_receive(v2x_socket_t* socket, void* data_ptr, size_t* data_size_ptr, v2x_receive_params_t* params,
                      const vltr_wait_t* wait);
