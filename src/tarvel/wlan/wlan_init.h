// The WLAN start-up: the configuration record of both interfaces, its readers, wlan_init that
// turns it into two configured MAC devices, the start-up dummy frame and the finishing step.
#pragma once

#include "tarvel/platform/vltr_rc.h"
#include "tarvel/wlan/wlan_config.h"
#include "v2x/v2x_api.h"

// Sends the one short frame the V2X hardware service sends per interface after starting it.
vltr_rc_t send_dummy_frame(v2x_if_index_t if_index);
