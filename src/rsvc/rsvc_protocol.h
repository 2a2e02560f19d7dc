// The remote-service protocol: the records a host and the unit exchange to carry V2X frames (a
// 10-byte message header, the V2X send request and receive indication headers, each followed
// by its payload), little-endian and packed, and their encoders and decoders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "v2x/v2x_api.h"

// Little-endian wire integers: bytes in wire order, read and written through le_get/le_set.
struct dx_uint16le_t {
    uint8_t b[2];
};
struct dx_uint32le_t {
    uint8_t b[4];
};
struct dx_rsvc_eui48_t {
    uint8_t octets[6];
};

template <typename W>
uint32_t le_get(const W& w) {
    uint32_t v = 0;
    for (size_t i = sizeof w.b; i-- > 0;) v = v << 8 | w.b[i];
    return v;
}
template <typename W>
void le_set(W& w, uint32_t v) {
    for (uint8_t& byte : w.b) byte = uint8_t(v), v >>= 8;
}

enum rsvc_service_id_t : uint8_t {
    RSVC_ID_CONTROL = 0,
    RSVC_ID_V2X = 1,
    RSVC_ID_HSM = 2,
    RSVC_ID_ECC = 3,
};

constexpr uint8_t RSVC_PROTOCOL_VERSION = 4;
constexpr uint16_t RSVC_MSG_V2X_SEND_REQ = 2;
constexpr uint16_t RSVC_MSG_V2X_RECEIVE_IND = 3;

#pragma pack(push, 1)
struct dx_rsvc_msg_header_t {
    uint8_t magic[3];   // "VLT"
    uint8_t version;
    uint8_t reserved;
    uint8_t service_id;
    dx_uint16le_t message_id;
    dx_uint16le_t msg_version;
};

struct dx_rsvc_v2x_rsvc_send_params_t {
    dx_rsvc_eui48_t source_address;
    dx_rsvc_eui48_t dest_address;
    dx_uint32le_t datarate;   // v2x_datarate_t in the low byte
    int8_t user_priority;
    dx_uint16le_t power_dbm8;
    dx_uint16le_t expiry_time_ms;
};

struct dx_rsvc_v2x_send_req_header_t {
    dx_rsvc_msg_header_t header;
    uint8_t dest_v2x_socket_index;
    dx_uint32le_t v2x_data_length;
    dx_rsvc_v2x_rsvc_send_params_t v2x_send_params;
};

struct dx_rsvc_v2x_receive_params_t {
    dx_rsvc_eui48_t source_address;
    dx_rsvc_eui48_t dest_address;
    dx_uint32le_t receive_time_us_msb;
    dx_uint32le_t receive_time_us_lsb;
    dx_uint32le_t datarate;
    int8_t user_priority;
    dx_uint16le_t channel_num;
    dx_uint16le_t power_dbm8;
};

struct dx_rsvc_v2x_receive_indication_header_t {
    dx_rsvc_msg_header_t header;
    dx_uint32le_t v2x_data_length;
    dx_rsvc_v2x_receive_params_t v2x_recv_params;
};
#pragma pack(pop)

static_assert(sizeof(dx_rsvc_msg_header_t) == 10);
static_assert(sizeof(dx_rsvc_v2x_rsvc_send_params_t) == 21);
static_assert(sizeof(dx_rsvc_v2x_send_req_header_t) == 36);
static_assert(sizeof(dx_rsvc_v2x_receive_params_t) == 29);
static_assert(sizeof(dx_rsvc_v2x_receive_indication_header_t) == 43);

// Parameter records of the encoders and decoders: pointers, so that a decoder writes through them.
struct rsvc_protocol_api_send_param_t {
    uint16_t* message_id;
    uint8_t* dest_v2x_socket_index;
    size_t* payload_size;
    v2x_send_params_t* params;
};

struct rsvc_protocol_api_receive_param_t {
    v2x_receive_params_t* params;
    size_t* payload_size;
    uint16_t* message_id;
};

// Each returns 0, 2 for a missing argument or 16 for a header of another protocol, version,
// service or message version, with one log line.
vltr_rc_t rsvc_protocol_msg_header_set(dx_rsvc_msg_header_t* header, rsvc_service_id_t service_id,
                                       uint16_t message_id);
vltr_rc_t rsvc_protocol_msg_header_parse(const dx_rsvc_msg_header_t* header, rsvc_service_id_t* service_id,
                                         uint16_t* message_id);
vltr_rc_t rsvc_protocol_send_request_encode(rsvc_service_id_t service_id, dx_rsvc_v2x_send_req_header_t* header,
                                            const rsvc_protocol_api_send_param_t* param);
vltr_rc_t rsvc_protocol_send_request_decode(rsvc_service_id_t service_id, rsvc_protocol_api_send_param_t* param,
                                            const dx_rsvc_v2x_send_req_header_t* header);
vltr_rc_t rsvc_protocol_receive_ind_encode(rsvc_service_id_t service_id,
                                           dx_rsvc_v2x_receive_indication_header_t* header,
                                           const rsvc_protocol_api_receive_param_t* param);
vltr_rc_t rsvc_protocol_receive_ind_decode(rsvc_service_id_t service_id, rsvc_protocol_api_receive_param_t* param,
                                           const dx_rsvc_v2x_receive_indication_header_t* header);
