// Whether each device's RF calibration must run again (the WLAN MIB's wlanRfCalibrationRequired):
// written by the MIB configuration reader and the MIB setter. A device outside 0..1 or a null
// value pointer is fatal.
#pragma once

#include "tarvel/platform/vltr_rc.h"

vltr_rc_t wlan_calibration_required_set(int dev_id, int value);
vltr_rc_t wlan_calibration_required_get(int dev_id, int* value);
