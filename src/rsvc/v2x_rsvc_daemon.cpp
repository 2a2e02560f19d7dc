// The remote-service daemon's operations. The transport calls the send-request callback for each
// datagram from the host and, in a thread per row, the receive operation.

#include "rsvc/v2x_rsvc_daemon.h"

#include <array>
#include <cstring>

#include "rsvc/rsvc_mib.h"
#include "rsvc/rsvc_protocol.h"
#include "rsvc/v2x_send_channel.h"
#include "tarvel/log/log.h"
#include "tx_api.h"

namespace {

// Moves V2X frames between radio sockets and host messages, with one socket per forwarding row.
// Opening a row reads its binding from the database, opens and records a socket and then sets the
// row's event bit; closing clears the bit before the socket goes. A host request is checked and
// decoded, and its payload is sent on the recorded socket, on a channel chosen from the interface
// that socket was bound to. The receive operation waits for the bit, takes one frame and puts an
// encoded header in front of it. v2x_rsvc_daemon_init has to come first, since setting the bits
// and waiting on them fail without the event group.
constexpr const char* kFile = "v2x_rsvc_daemon.c";
// The packed headers take 36 bytes here and 43 on the receive side; the payload starts right
// behind them.
constexpr size_t kSendHeader = sizeof(dx_rsvc_v2x_send_req_header_t);
constexpr size_t kReceiveHeader = sizeof(dx_rsvc_v2x_receive_indication_header_t);

TX_EVENT_FLAGS_GROUP v2x_rsvc_event_group;
// Guards the group: until it is true, setting or waiting on a bit gives TX_GROUP_ERROR without
// calling ThreadX on a group that does not exist.
bool event_created = false;

#define DAEMON_LOG(level, func, fmt, ...) VLTR_LOG_AT(level, kFile, func, fmt, ##__VA_ARGS__)

vltr_rc_t v2x_rsvc_daemon_event_create() {
    // A repeated initialisation keeps the existing group, so bits already set and threads already
    // waiting are not disturbed.
    if (event_created) return VLTR_OK;
    UINT rv = tx_event_flags_create(&v2x_rsvc_event_group, const_cast<CHAR*>("V2X_RSVC_EVENT"));
    if (rv != TX_SUCCESS) {
        DAEMON_LOG(LOG_ERR, __func__, "Error creating event, rv = %u", rv);
        return VLTR_ERR_INVALID_ARG;
    }
    event_created = true;
    return VLTR_OK;
}

vltr_rc_t v2x_rsvc_daemon_socket_active_event_set(unsigned row, bool active) {
    // Setting ORs the row's bit in, clearing ANDs with its complement, so the other rows' bits
    // stay as they are. Row 2 sets with 0x4 and clears with ~0x4.
    UINT rv = event_created ? active ? tx_event_flags_set(&v2x_rsvc_event_group, 1ul << row, TX_OR)
                                     : tx_event_flags_set(&v2x_rsvc_event_group, ~(1ul << row), TX_AND)
                            : TX_GROUP_ERROR;
    if (rv != TX_SUCCESS) {
        DAEMON_LOG(LOG_ERR, __func__, "Error setting event");
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

vltr_rc_t v2x_rsvc_daemon_socket_active_event_get(unsigned row) {
    ULONG actual = 0;
    // TX_OR, unlike TX_OR_CLEAR, leaves the bit set. The wait therefore blocks only while the row
    // is closed, and later receives on an open row pass straight through.
    UINT rv = event_created
                  ? tx_event_flags_get(&v2x_rsvc_event_group, 1ul << row, TX_OR, &actual, TX_WAIT_FOREVER)
                  : TX_GROUP_ERROR;
    if (rv != TX_SUCCESS) {
        DAEMON_LOG(LOG_ERR, __func__, "Error waiting on event");
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

// The binding each row's socket was opened with (the row's columns may change after).
std::array<v2x_socket_config_t, MIBCONF_rsvcWlanFwdTable_SIZE> socket_config{};

// Deletes the row's socket, if any, and clears its record.
void socket_drop(const char* func, unsigned row, v2x_socket_t* socket) {
    // A row without a socket is already in the wanted state, so removing it twice does no harm.
    if (!socket) return;
    vltr_rc_t rc = v2x_socket_delete(socket);
    if (rc != VLTR_OK) DAEMON_LOG(LOG_ERR, func, "v2x_socket_delete: %s\n", vltr_rc_to_str(rc));
    // The record is cleared even if the delete reported an error, so that later sends and receives
    // do not pick the pointer up again.
    rc = rsvc_db_local_v2x_socket_set(row, nullptr);
    if (rc != VLTR_OK) DAEMON_LOG(LOG_ERR, func, "Failed to set V2X socket to NULL on DB: %s\n", vltr_rc_to_str(rc));
}

bool bindings_overlap(const v2x_socket_config_t& a, const v2x_socket_config_t& b) {
    // Protocol id 0 overlaps every id of the same interface and frame type. On one interface and
    // frame type, 0 and 7 overlap, 7 and 7 overlap, but 5 and 7 do not.
    return a.if_index == b.if_index && a.protocol.frame_type == b.protocol.frame_type &&
           (a.protocol.protocol_id == b.protocol.protocol_id || a.protocol.protocol_id == 0 ||
            b.protocol.protocol_id == 0);
}

// Opens a socket with `config` and records it as the row's, in place of the record's `old`
// (if any, which stays open); null on failure (logged), the record left as it was.
v2x_socket_t* socket_open(const char* func, unsigned row, v2x_service_t* service, v2x_socket_t* old,
                          const v2x_socket_config_t& config) {
    v2x_socket_t* socket = nullptr;
    // The new socket is created before the record is touched, so a failure here needs no undoing.
    if (vltr_rc_t rc = v2x_socket_create(service, &socket, &config); rc != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, func, "v2x_socket_create: %s\n", vltr_rc_to_str(rc));
        return nullptr;
    }
    // Between the two calls the record reads null. A host request that looks the row up in that
    // moment is refused, and a receive returns VLTR_ERR_NOT_READY.
    if (old) rsvc_db_local_v2x_socket_set(row, nullptr);
    if (vltr_rc_t rc = rsvc_db_local_v2x_socket_set(row, socket); rc != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, func, "Failed to set V2X socket from DB: %s\n", vltr_rc_to_str(rc));
        // The new socket is recorded nowhere, so it is deleted here, and the old pointer goes back
        // into the record because its socket is still open.
        v2x_socket_delete(socket);
        if (old) rsvc_db_local_v2x_socket_set(row, old);
        return nullptr;
    }
    // Stored only once the socket is recorded, so the entry describes the socket in use. The
    // overlap test and the choice of the send channel both rely on that.
    socket_config[row] = config;
    return socket;
}

// The row's socket becomes one bound by `config`. The old socket (if any) stays until the new
// one exists, so that a failed opening leaves the row with the socket its status stands for.
// Only a binding that the old socket would block is opened after the old one is closed; should
// it fail, the old binding is opened again.
vltr_rc_t socket_replace(const char* func, unsigned row, v2x_service_t* service, v2x_socket_t* old,
                         const v2x_socket_config_t& config) {
    // Without an overlap both sockets can exist side by side. The record already names the new one
    // when the old one is deleted, so a failed delete is logged and the replacement still counts
    // as done.
    if (!old || !bindings_overlap(socket_config[row], config)) {
        if (!socket_open(func, row, service, old, config)) return VLTR_ERR_INVALID_ARG;
        if (!old) return VLTR_OK;
        if (vltr_rc_t rc = v2x_socket_delete(old); rc != VLTR_OK)
            DAEMON_LOG(LOG_ERR, func, "v2x_socket_delete: %s\n", vltr_rc_to_str(rc));
        return VLTR_OK;
    }
    // Kept so that the old binding can be restored. This path also serves a row opened again with
    // an unchanged binding, since a binding overlaps itself.
    const v2x_socket_config_t previous = socket_config[row];
    socket_drop(func, row, old);
    if (socket_open(func, row, service, nullptr, config)) return VLTR_OK;
    if (!socket_open(func, row, service, nullptr, previous))
        DAEMON_LOG(LOG_ERR, func, "Failed to open the row's previous V2X socket again\n");
    // The error is returned even when the previous binding is open again, because the requested
    // one is not. The caller then leaves the statistics and the event bit alone.
    return VLTR_ERR_INVALID_ARG;
}

// The row's check and the V2X service, which opening and closing a row start with.
vltr_rc_t row_service(const char* func, unsigned row, v2x_service_t** service) {
    // Checked before anything else because the row later indexes socket_config and is the shift
    // count of the event bit.
    if (row >= MIBCONF_rsvcWlanFwdTable_SIZE) {
        DAEMON_LOG(LOG_ERR, func, "Error, invalid argument: rsvcWlanFwdIndex");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = v2x_service_get(service);
    if (rc != VLTR_OK) DAEMON_LOG(LOG_ERR, func, "v2x_default_service_get: %s\n", vltr_rc_to_str(rc));
    return rc;
}

}  // namespace

vltr_rc_t v2x_rsvc_daemon_init() {
    vltr_rc_t rc = v2x_rsvc_daemon_event_create();
    if (rc != VLTR_OK) DAEMON_LOG(LOG_ERR, __func__, "Creating V2X RSVC event failed, rc = %d", int(rc));
    return rc;
}

vltr_rc_t v2x_rsvcd_daemon_socket_create(unsigned row) {
    const char* f = __func__;
    v2x_service_t* service = nullptr;
    vltr_rc_t rc = row_service(f, row, &service);
    if (rc != VLTR_OK) return rc;
    uint64_t protocol_id = 0;
    mib_rsvcWlanFwdFrameType_t frame_type{};
    int32_t if_index = 0;
    // All columns and the old socket are read before anything changes, so a failed read leaves the
    // row working as before.
    if ((rc = rsvc_db_get_rsvcWlanFwdProtocolId(row, &protocol_id)) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "Getting ProtocolId from DB: %s\n", vltr_rc_to_str(rc));
        return rc;
    }
    if ((rc = rsvc_db_get_rsvcWlanFwdFrameType(row, &frame_type)) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "Getting WlanFwdFrameType from DB: %s\n", vltr_rc_to_str(rc));
        return rc;
    }
    if ((rc = rsvc_db_get_rsvcWlanFwdIfIndex(row, &if_index)) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "Getting rsvcWlanFwdIfIndex from DB: %s\n", vltr_rc_to_str(rc));
        return rc;
    }
    v2x_socket_t* old = nullptr;
    if ((rc = rsvc_db_local_v2x_socket_get(row, &old)) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "Getting local V2X socket from DB: %s\n", vltr_rc_to_str(rc));
        return rc;
    }
    const v2x_socket_config_t config{v2x_if_index_t(if_index & 0xFF),
                                     {v2x_frame_type_t(frame_type), protocol_id}};
    if ((rc = socket_replace(f, row, service, old, config)) != VLTR_OK) return rc;
    // The counters start from zero with the new socket. A failure is only a warning, since the
    // socket itself is usable.
    if ((rc = rsvc_db_v2x_statistics_clear(row)) != VLTR_OK)
        DAEMON_LOG(LOG_WARNING, f, "Failed to zero V2X socket statistics on DB: %s\n", vltr_rc_to_str(rc));
    // The bit comes last, once the socket is recorded. Set earlier, it would wake the row's
    // receive to a null record, and the receive would give up with VLTR_ERR_NOT_READY.
    if (v2x_rsvc_daemon_socket_active_event_set(row, true) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "Error, setting event");
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

vltr_rc_t v2x_rsvcd_daemon_socket_remove(unsigned row) {
    const char* f = __func__;
    v2x_service_t* service = nullptr;
    vltr_rc_t rc = row_service(f, row, &service);
    if (rc != VLTR_OK) return rc;
    v2x_socket_t* socket = nullptr;
    if ((rc = rsvc_db_local_v2x_socket_get(row, &socket)) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "Failed to get V2X socket from DB: %s\n", vltr_rc_to_str(rc));
        return rc;
    }
    // The bit goes first, so that the row's receive waits again once its socket is gone.
    if (v2x_rsvc_daemon_socket_active_event_set(row, false) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "Error, resetting event");
        return VLTR_ERR_INVALID_ARG;
    }
    // Deleting may end a receive that is still blocked on this socket; that receive returns an
    // error, and the next call waits for the bit. Errors of the delete are logged and do not
    // change the result.
    socket_drop(f, row, socket);
    return VLTR_OK;
}

vltr_rc_t v2x_rsvc_daemon_statistics_get(unsigned row, rsvc_daemon_statistics_t* statistics) {
    if (!statistics) {
        DAEMON_LOG(LOG_ERR, __func__, "statistics is a NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    if (row >= MIBCONF_rsvcWlanFwdTable_SIZE) {
        DAEMON_LOG(LOG_ERR, __func__, "rsvcWlanFwdIndex out of bounds");
        return VLTR_ERR_INVALID_ARG;
    }
    return rsvc_db_v2x_statistics_get(row, statistics);
}

vltr_rc_t v2x_rsvcd_tx_packet_received_callback(const uint8_t* pdu, const size_t* pdu_length, uint16_t, int* reply) {
    const char* f = __func__;
    if (!pdu) {
        DAEMON_LOG(LOG_ERR, f, "pdu is a NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!pdu_length) {
        DAEMON_LOG(LOG_ERR, f, "pdu_length is a NULL pointer");
        return VLTR_ERR_INVALID_ARG;
    }
    // The test below copies the header only when the datagram is long enough to hold it, and
    // compares the lengths after the copy. A datagram of 100 bytes leaves 64 behind the header: an
    // announced length of 64 passes, 65 is refused.
    dx_rsvc_v2x_send_req_header_t header;
    // The announced length is compared with what follows the header, so no sum can wrap.
    if (*pdu_length < kSendHeader ||
        (std::memcpy(&header, pdu, kSendHeader), *pdu_length - kSendHeader < le_get(header.v2x_data_length))) {
        DAEMON_LOG(LOG_ERR, f, "Invalid V2X socket packet received");
        return VLTR_ERR_IO;
    }
    uint16_t message_id = 0;
    uint8_t index = 0;
    size_t payload = 0;
    // The decoder writes through these pointers, so the defaults stand for what it does not fill
    // in. The request carries no channel field, which is why the channel is chosen separately
    // before the send.
    v2x_send_params_t params = v2x_no_channel_send_params();
    rsvc_protocol_api_send_param_t param{&message_id, &index, &payload, &params};
    vltr_rc_t rc = rsvc_protocol_send_request_decode(RSVC_ID_V2X, &param, &header);
    if (rc != VLTR_OK) {
        DAEMON_LOG(LOG_WARNING, f, "Decoding message from Host: %s\n", vltr_rc_to_str(rc));
        return rc;
    }
    // Written only after a successful decode; the earlier returns leave the caller's value as it
    // was.
    if (reply) *reply = 0;
    if (message_id != RSVC_MSG_V2X_SEND_REQ) {
        DAEMON_LOG(LOG_ERR, f, "Not a valid socket send req: %d", message_id);
        return VLTR_ERR_PROTOCOL_VERSION;
    }
    // The index is a byte from the wire, up to 255, so it is bounded before it selects a row in
    // the database and in socket_config.
    if (index >= MIBCONF_rsvcWlanFwdTable_SIZE) {
        DAEMON_LOG(LOG_ERR, f, "Invalid socket index: %u", index);
        return VLTR_ERR_INVALID_ARG;
    }
    // The result of the lookup is not checked. With the pointer starting as null, a lookup that
    // writes nothing ends in the refusal below, like a row without a socket.
    v2x_socket_t* socket = nullptr;
    rsvc_db_local_v2x_socket_get(index, &socket);
    if (!socket) {
        DAEMON_LOG(LOG_ERR, f, "Invalid socket index, points to NULL socket: %u", index);
        return VLTR_ERR_INVALID_ARG;
    }
    // Takes the interface from the stored binding and not from the row's column, which may have
    // changed since the socket was opened. The channel is worked out for each send because it can
    // differ from one moment to the next.
    v2x_send_channel_fill(socket_config[index].if_index, &params);
    rc = v2x_send(socket, pdu + kSendHeader, payload, &params, nullptr);
    vltr_rc_t counted;
    if (rc == VLTR_OK) {
        // A sent frame adds one frame and its payload bytes, a failed one adds to the failure
        // count. The caller gets the result of the send, whatever becomes of the counting.
        counted = rsvc_db_v2x_statistics_tx_add(index, 1, payload);
    } else {
        DAEMON_LOG(LOG_WARNING, f, "Forwarding V2X message: %s\n", vltr_rc_to_str(rc));
        counted = rsvc_db_v2x_statistics_tx_fail_add(index, 1);
    }
    if (counted != VLTR_OK)
        DAEMON_LOG(LOG_ERR, f, "Failed to update V2X socket statistics DB: %s\n", vltr_rc_to_str(counted));
    return rc;
}

vltr_rc_t v2x_rsvcd_rx_packet_receive(unsigned row, uint8_t* pdu, size_t* pdu_length, uint32_t* remote_ip_address,
                                      uint16_t* remote_port) {
    const char* f = __func__;
    const char* missing = !pdu                 ? "pdu is a NULL pointer"
                          : !pdu_length        ? "pdu_length is a NULL pointer"
                          : !remote_ip_address ? "remote_ip_address is a NULL pointer"
                          : !remote_port       ? "remote_port is a NULL pointer"
                                               : nullptr;
    if (missing) {
        DAEMON_LOG(LOG_ERR, f, "%s", missing);
        return VLTR_ERR_INVALID_ARG;
    }
    if (row >= MIBCONF_rsvcWlanFwdTable_SIZE) return VLTR_ERR_INVALID_ARG;
    // The buffer must hold the header and at least one payload byte, so 44 bytes is the smallest
    // accepted size. The check also keeps the subtraction for the payload room from wrapping.
    if (*pdu_length <= kReceiveHeader) {
        DAEMON_LOG(LOG_ERR, f,
                   "Length too short (length = %d), must be larger than "
                   "sizeof(dx_rsvc_v2x_receive_indication_header_t) = %u",
                   int(*pdu_length), unsigned(kReceiveHeader));
        return VLTR_ERR_INVALID_ARG;
    }
    if (v2x_rsvc_daemon_socket_active_event_get(row) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "waiting on v2x_rsvc_daemon event, rc = %d", int(VLTR_ERR_INVALID_ARG));
        return VLTR_ERR_INVALID_ARG;
    }
    v2x_socket_t* socket = nullptr;
    rsvc_db_local_v2x_socket_get(row, &socket);
    // The bit and the record are read separately, so the row can close or change its socket in
    // between. The caller is expected to try again later.
    if (!socket) return VLTR_ERR_NOT_READY;
    v2x_receive_params_t rx{};
    // Starting values for fields the receive may leave unset, the same as the send side's defaults
    // for priority and power.
    rx.user_priority = -128;
    rx.power_dbm8 = -32768;
    // Goes in as the room behind the header and comes back as the frame's length. The frame is
    // received at its final place, so only the header has to be copied in front of it: a 2048-byte
    // buffer leaves 2005 bytes, and a 100-byte frame makes a message of 143.
    size_t payload = *pdu_length - kReceiveHeader;
    vltr_rc_t rc = v2x_receive(socket, pdu + kReceiveHeader, &payload, &rx, &vltr_wait_forever);
    if (rc != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f,
                   "Receiving V2X message, socket might have been closed in the middle of receive operation, "
                   "error: %s",
                   vltr_rc_to_str(rc));
        return rc;
    }
    // A variable because the parameter record holds pointers; the encoder reads the id, the length
    // and the receive parameters through them.
    uint16_t message_id = RSVC_MSG_V2X_RECEIVE_IND;
    rsvc_protocol_api_receive_param_t param{&rx, &payload, &message_id};
    dx_rsvc_v2x_receive_indication_header_t header;
    rc = rsvc_protocol_receive_ind_encode(RSVC_ID_V2X, &header, &param);
    if (rc != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "Error encoding V2X receive indication msg, rc = %d", int(rc));
        return rc;
    }
    std::memcpy(pdu, &header, kReceiveHeader);
    // Counted once the message is built, before its destination is known, so the count covers
    // frames received on the radio and not messages delivered to the host.
    if (vltr_rc_t counted = rsvc_db_v2x_statistics_rx_add(row, 1, payload); counted != VLTR_OK)
        DAEMON_LOG(LOG_ERR, f, "Failed to update V2X socket statistics DB: %s\n", vltr_rc_to_str(counted));
    *pdu_length = payload + kReceiveHeader;
    // The port belongs to the row, while the address below is one setting for all rows. Both are
    // read for each frame, so a change applies from the next one; if either read fails, the caller
    // gets the error and does not send this frame.
    if ((rc = rsvc_db_get_rsvcWlanFwdDestPortNumber(row, remote_port)) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "Getting FwdDestPortNumber from DB: %s\n", vltr_rc_to_str(rc));
        return rc;
    }
    mib_service_t* mib = nullptr;
    if ((rc = mib_default_service_get(&mib)) != VLTR_OK ||
        (rc = mib_get_rsvcDefaultDestIpAddressIPv4(mib, remote_ip_address)) != VLTR_OK) {
        DAEMON_LOG(LOG_ERR, f, "mib_default_service_get: %s\n", vltr_rc_to_str(rc));
        return rc;
    }
    return VLTR_OK;
}
