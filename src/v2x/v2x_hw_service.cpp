// The V2X hardware service: until it is linked, the start-up goes on without one and users
// find no service.
#include "v2x/v2x_hw_service.h"

vltr_rc_t v2x_hw_service_init(const v2x_hw_config_t*) { return VLTR_OK; }
vltr_rc_t v2x_hw_service_get(v2x_service_t**) { return VLTR_ERR_NOT_FOUND; }
