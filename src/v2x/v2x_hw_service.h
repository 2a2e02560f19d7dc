// The V2X hardware service: the V2X radio service over the two MAC devices.
#pragma once

#include "v2x/v2x_api.h"

struct v2x_hw_config_t;

// Creates the one service and starts both MAC devices; the argument must be null.
vltr_rc_t v2x_hw_service_init(const v2x_hw_config_t* config);
vltr_rc_t v2x_hw_service_get(v2x_service_t** service);
