/*
 * Answers the V2X service calls from one static service and one static socket, and records what
 * callers do with them. Creating a socket stores its configuration, and each send copies that
 * configuration into its record, so a second create replaces what later sends report. Tests read
 * the records directly and call reset between runs.
 */
#include "v2x_service_fake.h"

#include "tarvel/rf/rf_ops.h"
#include "v2x/v2x_hw_service.h"

namespace v2x_fake {

std::vector<Sent> sent;
int sockets_open = 0;
int sockets_deleted = 0;
vltr_rc_t service_rc = VLTR_OK;

namespace {
v2x_service_t service{};
struct Socket {
    v2x_socket_t socket;
    v2x_socket_config_t config;
};
Socket one{};
}  // namespace

void reset() {
    sent.clear();
    sockets_open = sockets_deleted = 0;
    service_rc = VLTR_OK;
}

}  // namespace v2x_fake

using namespace v2x_fake;

vltr_rc_t v2x_hw_service_get(v2x_service_t** s) {
    // A failing answer leaves the caller's pointer untouched.
    if (service_rc != VLTR_OK) return service_rc;
    *s = &service;
    return VLTR_OK;
}

vltr_rc_t v2x_socket_create(v2x_service_t* s, v2x_socket_t** socket_ptr, const v2x_socket_config_t* config) {
    if (s != &service || !socket_ptr || !config) return VLTR_ERR_INVALID_ARG;
    one.config = *config;
    *socket_ptr = &one.socket;
    ++sockets_open;
    return VLTR_OK;
}

vltr_rc_t v2x_send(v2x_socket_t* socket, const void* data, size_t size, const v2x_send_params_t* params,
                   const vltr_wait_t* wait) {
    if (socket != &one.socket || !params) return VLTR_ERR_INVALID_ARG;
    uint32_t signals = 0;
    // Read at the moment of the send, since the signals may change afterwards; if_index counts
    // from 1, the RF interface from 0.
    rf_get_grfi_tx_signals(one.config.if_index - 1, &signals);
    sent.push_back({one.config, *params, std::string(static_cast<const char*>(data), size), signals, wait != nullptr});
    return VLTR_OK;
}

vltr_rc_t v2x_socket_delete(v2x_socket_t* socket) {
    if (socket != &one.socket) return VLTR_ERR_INVALID_ARG;
    ++sockets_deleted;
    return VLTR_OK;
}
