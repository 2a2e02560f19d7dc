// The ST Teseo II / III driver: the GNSS layer's init, firmware-version and reset slots, and
// the replies of the receiver's parameter and dead-reckoning calibration sentences.
#pragma once

#include "gnss/gnss.h"

vltr_rc_t teseo_init(const gnss_config_t* config, gnss_nmea_t* gnss_nmea);
// 0 with the text and *size = its length + 1; 19 too small; 1 not cached and no wait; 8 no reply.
vltr_rc_t teseo_fw_version_get(char* buf, size_t* size, const vltr_wait_t* wait, gnss_nmea_t* gnss_nmea);
vltr_rc_t teseo_reset(const gnss_reset_params_t* params, const vltr_wait_t* wait, gnss_nmea_t* gnss_nmea);
vltr_rc_t teseo_commands_init(nmea_t* nmea, gnss_hw_reset_t hw_reset);
void teseo_drcal_report_set(int enabled);
