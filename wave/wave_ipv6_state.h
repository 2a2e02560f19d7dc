// IPv6 over WAVE's one record, shared by the start-up's lock, the link and the untrusted
// instance.
#pragma once

#include "tarvel/log/log.h"
#include "tx_api.h"
#include "wave/wave_ipv6.h"

struct wave_ipv6_record {
    v2x_service_t* v2x_service;
    v2x_socket_config_t socket_config;
    v2x_socket_t* v2x_socket;
    v2x_send_params_t send_params;
    v2x_receive_params_t receive_params;
    v2x_if_index_t if_index;   // 0 = none
    NX_IP* ip;
    TX_MUTEX mutex;
};

extern wave_ipv6_record wave_ipv6;

#define WAVE_IPV6_LOG(level, function, format, ...) \
    VLTR_LOG_AT(level, "wave_ipv6.c", function, format, ##__VA_ARGS__)
