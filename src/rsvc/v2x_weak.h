// The V2X radio service's front end as weak references, so that the SNMP agent's tests link the
// remote-service and bridge groups without the radio. In the program the service is linked; where
// it is not, v2x_service_get() reports it missing (5), as the service getter does before the
// service exists.
#pragma once

#include "v2x/v2x_api.h"

vltr_rc_t v2x_default_service_get(v2x_service_t** service) __attribute__((weak));
vltr_rc_t v2x_service_delete(v2x_service_t* service) __attribute__((weak));
vltr_rc_t v2x_socket_create(v2x_service_t* service, v2x_socket_t** socket_ptr, const v2x_socket_config_t* config)
    __attribute__((weak));
vltr_rc_t v2x_socket_delete(v2x_socket_t* socket) __attribute__((weak));
vltr_rc_t v2x_send(v2x_socket_t* socket, const void* data_ptr, size_t data_size, const v2x_send_params_t* params,
                   const vltr_wait_t* wait) __attribute__((weak));
vltr_rc_t v2x_receive(v2x_socket_t* socket, void* data_ptr, size_t* data_size_ptr, v2x_receive_params_t* params,
                      const vltr_wait_t* wait) __attribute__((weak));

// The default service, or 5 while the service is not in the program.
inline vltr_rc_t v2x_service_get(v2x_service_t** service) {
    if (!v2x_default_service_get) return VLTR_ERR_NOT_FOUND;
    return v2x_default_service_get(service);
}
