// A recording stand-in of the V2X service's socket operations for the WLAN start-up's tests:
// what the dummy frame opened, sent and closed, and the GRFI TX signals at the moment of the send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "v2x/v2x_api.h"

namespace v2x_fake {

struct Sent {
    v2x_socket_config_t config;
    v2x_send_params_t params;
    std::string body;
    uint32_t tx_signals_at_send;
    bool waited;   // a non-null wait was passed
};

extern std::vector<Sent> sent;
extern int sockets_open;
extern int sockets_deleted;
extern vltr_rc_t service_rc;   // v2x_hw_service_get's answer

void reset();

}  // namespace v2x_fake
