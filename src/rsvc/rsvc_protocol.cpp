// The remote-service records: field-by-field copies between the little-endian wire records and
// the V2X parameter records, and the header checks every decoder makes (magic, version, service,
// message version; the first failure ends the decoding).

#include "rsvc/rsvc_protocol.h"

#include <cstring>

#include "tarvel/log/log.h"

namespace {

// Encodes and decodes the headers of V2X send requests and receive indications. A parameter record
// is a set of pointers to the caller's storage: encoders read through them and decoders write
// through them, so they must be set in both directions. The functions test their pointers before
// touching the wire record, and the encoders share rsvc_protocol_msg_header_set for the common
// part. The payload itself is not handled, just its length.
constexpr const char* kFile = "rsvc_protocol.c";
constexpr uint8_t kMagic[3] = {'V', 'L', 'T'};

#define PROTO_LOG(func, fmt, ...) VLTR_LOG_AT(LOG_ERR, kFile, func, fmt, ##__VA_ARGS__)

// The pointer checks of a parameter record, in their order; the socket index only for a send
// record.
template <typename Param>
bool param_complete(const char* func, const Param* param) {
    if (!param) {
        PROTO_LOG(func, "param is a NULL pointer");
        return false;
    }
    if (!param->message_id) {
        PROTO_LOG(func, "message_id is a NULL pointer");
        return false;
    }
    // Settled at compile time: for a record without this member the block is dropped, where a
    // plain if would not compile.
    if constexpr (requires { param->dest_v2x_socket_index; }) {
        if (!param->dest_v2x_socket_index) {
            PROTO_LOG(func, "dest_v2x_socket_index is a NULL pointer");
            return false;
        }
    }
    if (!param->payload_size) {
        PROTO_LOG(func, "payload_size is a NULL pointer");
        return false;
    }
    if (!param->params) {
        PROTO_LOG(func, "param->params is a NULL pointer");
        return false;
    }
    return true;
}

// Magic, version and (for a decoder that expects one) the service: 16 on the first mismatch.
vltr_rc_t header_check(const char* func, const dx_rsvc_msg_header_t& h, const rsvc_service_id_t* expected) {
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
        PROTO_LOG(func, "Wrong protocol magic");
        return VLTR_ERR_PROTOCOL_VERSION;
    }
    if (h.version != RSVC_PROTOCOL_VERSION) {
        PROTO_LOG(func, "Incompatible protocol version: %d", h.version);
        return VLTR_ERR_PROTOCOL_VERSION;
    }
    // A null expected means that the caller wants to learn the service ID and not to match it, as
    // the header parser does.
    if (expected && h.service_id != *expected) {
        PROTO_LOG(func, "Wrong service ID: %d", h.service_id);
        return VLTR_ERR_PROTOCOL_VERSION;
    }
    return VLTR_OK;
}

// Accepts 0 alone, the value that the header setter writes. Being apart from header_check, it lets
// the decoders store the message ID between the two tests.
vltr_rc_t msg_version_check(const char* func, const dx_rsvc_msg_header_t& h) {
    uint32_t v = le_get(h.msg_version);
    if (v != 0) {
        PROTO_LOG(func, "Incompatible message version: %d", int(v));
        return VLTR_ERR_PROTOCOL_VERSION;
    }
    return VLTR_OK;
}

// Octets are copied in their order, with no endian conversion. The length is that of the
// destination, so the source array must be at least as long.
void mac_put(dx_rsvc_eui48_t& out, const eui48_t& in) { std::memcpy(out.octets, in.octets, sizeof out.octets); }
void mac_take(eui48_t& out, const dx_rsvc_eui48_t& in) { std::memcpy(out.octets, in.octets, sizeof out.octets); }

}  // namespace

vltr_rc_t rsvc_protocol_msg_header_set(dx_rsvc_msg_header_t* header, rsvc_service_id_t service_id,
                                       uint16_t message_id) {
    if (!header) {
        PROTO_LOG(__func__, "Error, invalid argument");
        return VLTR_ERR_INVALID_ARG;
    }
    std::memcpy(header->magic, kMagic, sizeof kMagic);
    header->version = RSVC_PROTOCOL_VERSION;
    // Written explicitly, so a reused buffer does not send old bytes.
    header->reserved = 0;
    header->service_id = service_id;
    le_set(header->message_id, message_id);
    le_set(header->msg_version, 0);
    return VLTR_OK;
}

vltr_rc_t rsvc_protocol_msg_header_parse(const dx_rsvc_msg_header_t* header, rsvc_service_id_t* service_id,
                                         uint16_t* message_id) {
    if (!header || !service_id || !message_id) {
        PROTO_LOG(__func__, "Error, invalid argument");
        return VLTR_ERR_INVALID_ARG;
    }
    // No service is expected, so a header with any ID passes and the caller can choose a decoder
    // by it.
    vltr_rc_t rc = header_check(__func__, *header, nullptr);
    if (rc != VLTR_OK) return rc;
    *service_id = rsvc_service_id_t(header->service_id);
    *message_id = uint16_t(le_get(header->message_id));
    // Both outputs are already written, so a message version other than 0 returns an error
    // together with the IDs of the refused message.
    return msg_version_check(__func__, *header);
}

vltr_rc_t rsvc_protocol_send_request_encode(rsvc_service_id_t service_id, dx_rsvc_v2x_send_req_header_t* header,
                                            const rsvc_protocol_api_send_param_t* param) {
    if (!param_complete(__func__, param)) {
        PROTO_LOG(__func__, "Invalid param_in");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!header) {
        PROTO_LOG(__func__, "send_req_hdr is a NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    // The result needs no test: a null header is this function's one failure, and that was ruled
    // out above.
    rsvc_protocol_msg_header_set(&header->header, service_id, *param->message_id);
    header->dest_v2x_socket_index = *param->dest_v2x_socket_index;
    // The wire field has 32 bits, so the cast keeps the low 32 bits of the size.
    le_set(header->v2x_data_length, uint32_t(*param->payload_size));
    const v2x_send_params_t& p = *param->params;
    dx_rsvc_v2x_rsvc_send_params_t& w = header->v2x_send_params;
    mac_put(w.source_address, p.source_address);
    mac_put(w.dest_address, p.dest_address);
    le_set(w.datarate, p.datarate);
    w.user_priority = p.user_priority;
    // The signed power travels as its 16-bit two's complement pattern: -8 is sent as 0xFFF8.
    le_set(w.power_dbm8, uint16_t(p.power_dbm8));
    le_set(w.expiry_time_ms, p.expiry_time_ms);
    return VLTR_OK;
}

vltr_rc_t rsvc_protocol_send_request_decode(rsvc_service_id_t service_id, rsvc_protocol_api_send_param_t* param,
                                            const dx_rsvc_v2x_send_req_header_t* header) {
    // Tested ahead of param_complete so that a null record is logged under this function's own
    // argument name.
    if (!param) {
        PROTO_LOG(__func__, "params_out is a NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!param_complete(__func__, param)) {
        PROTO_LOG(__func__, "Invalid params_out");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!header) {
        PROTO_LOG(__func__, "send_req_hdr is a NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    // On a mismatch the function ends before it has written any output.
    vltr_rc_t rc = header_check(__func__, header->header, &service_id);
    if (rc != VLTR_OK) return rc;
    *param->dest_v2x_socket_index = header->dest_v2x_socket_index;
    *param->message_id = uint16_t(le_get(header->header.message_id));
    // The socket index and the message ID are already stored, so they stay filled in when this
    // check fails; the payload size and the parameters are still untouched.
    rc = msg_version_check(__func__, header->header);
    if (rc != VLTR_OK) return rc;
    *param->payload_size = le_get(header->v2x_data_length);
    v2x_send_params_t& p = *param->params;
    const dx_rsvc_v2x_rsvc_send_params_t& w = header->v2x_send_params;
    mac_take(p.source_address, w.source_address);
    mac_take(p.dest_address, w.dest_address);
    // Takes the first byte, the low one in little-endian order, so a rate survives the round trip
    // when it is below 256.
    p.datarate = v2x_datarate_t(w.datarate.b[0]);
    p.user_priority = w.user_priority;
    // The cast brings the sign back: 0xFFF8 is read as -8, not as 65528.
    p.power_dbm8 = int16_t(le_get(w.power_dbm8));
    p.expiry_time_ms = uint16_t(le_get(w.expiry_time_ms));
    return VLTR_OK;
}

vltr_rc_t rsvc_protocol_receive_ind_encode(rsvc_service_id_t service_id,
                                           dx_rsvc_v2x_receive_indication_header_t* header,
                                           const rsvc_protocol_api_receive_param_t* param) {
    if (!param_complete(__func__, param)) {
        PROTO_LOG(__func__, "Invalid param_in");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!header) {
        PROTO_LOG(__func__, "recv_ind_hdr is a NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    rsvc_protocol_msg_header_set(&header->header, service_id, *param->message_id);
    le_set(header->v2x_data_length, uint32_t(*param->payload_size));
    const v2x_receive_params_t& p = *param->params;
    dx_rsvc_v2x_receive_params_t& w = header->v2x_recv_params;
    mac_put(w.source_address, p.source_address);
    mac_put(w.dest_address, p.dest_address);
    // The 64-bit time is sent as two 32-bit halves: 0x123456789 gives 1 here and 0x23456789 in the
    // next field.
    le_set(w.receive_time_us_msb, uint32_t(p.receive_time_us >> 32));
    le_set(w.receive_time_us_lsb, uint32_t(p.receive_time_us));
    le_set(w.datarate, p.datarate);
    w.user_priority = p.user_priority;
    le_set(w.channel_num, p.channel_id.channel_num);
    le_set(w.power_dbm8, uint16_t(p.power_dbm8));
    return VLTR_OK;
}

vltr_rc_t rsvc_protocol_receive_ind_decode(rsvc_service_id_t service_id, rsvc_protocol_api_receive_param_t* param,
                                           const dx_rsvc_v2x_receive_indication_header_t* header) {
    if (!param_complete(__func__, param)) {
        PROTO_LOG(__func__, "Invalid params_out");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!header) {
        PROTO_LOG(__func__, "recv_ind_hdr is a NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = header_check(__func__, header->header, &service_id);
    if (rc != VLTR_OK) return rc;
    *param->message_id = uint16_t(le_get(header->header.message_id));
    // The message ID is already stored when this check fails; the rest of the outputs are not.
    rc = msg_version_check(__func__, header->header);
    if (rc != VLTR_OK) return rc;
    *param->payload_size = le_get(header->v2x_data_length);
    // Reached when all checks have passed, so a refused message leaves the caller's parameters as
    // they were.
    v2x_receive_params_t& p = *param->params;
    const dx_rsvc_v2x_receive_params_t& w = header->v2x_recv_params;
    mac_take(p.source_address, w.source_address);
    mac_take(p.dest_address, w.dest_address);
    // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. Halves of 1 and 0x23456789 join to 0x123456789 again.
    p.receive_time_us = uint64_t(le_get(w.receive_time_us_msb)) << 32 | le_get(w.receive_time_us_lsb);
    p.datarate = v2x_datarate_t(w.datarate.b[0]);
    p.user_priority = w.user_priority;
    p.power_dbm8 = int16_t(le_get(w.power_dbm8));
    return VLTR_OK;
}
