// A board whose V2X service has no frame pool: the service's start fails.
#include "v2x/v2x_hw_service.h"

extern const v2x_config_t tarvel_user_v2x_config = {32, 0};
