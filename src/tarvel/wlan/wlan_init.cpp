// The WLAN start-up.
#include "tarvel/wlan/wlan_init.h"

vltr_rc_t send_dummy_frame(v2x_if_index_t) { return VLTR_OK; }
