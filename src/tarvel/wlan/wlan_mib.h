// The WLAN MIB adapter: the radio's getters and setters of the managed WLAN variables, each
// taking the MIB service first and, for per-interface variables, the interface index (1 or 2);
// the WLAN configuration save status; the data-rate conversions for the channel width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mibconf/mib_service.h"
#include "mibconf/mib_types.h"
#include "tarvel/platform/vltr_rc.h"

// Rates in 500 kb/s: a 20 MHz channel carries half the number a 10 MHz channel does.
vltr_rc_t wlan_correct_input_datarate_for_bandwidth(int32_t if_index, int32_t rate, int32_t* out);
vltr_rc_t wlan_correct_output_datarate_for_bandwidth(int32_t if_index, int32_t rate, int32_t* out);

vltr_rc_t mib_get_wlanConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t* value);
vltr_rc_t mib_set_wlanConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t value);
vltr_rc_t wlan_mib_config_save_status_set(mib_service_t* service, mib_ConfigSaveStatus_t value);

vltr_rc_t mib_get_wlanPresetFrequency0(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanPresetFrequency0(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanPresetFrequency1(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanPresetFrequency1(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanDcocEnabled(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_set_wlanDcocEnabled(mib_service_t* service, int32_t if_index, int value);
vltr_rc_t mib_get_wlanRfFrontEndConnected(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_get_wlanRfCalibrationRequired(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_set_wlanRfCalibrationRequired(mib_service_t* service, int32_t if_index, int value);

// The PHY's reading of wlanRfFrontEndConnected at every MAC start (interface 1 or 2).
vltr_rc_t wlan_mib_rf_front_end_connected_get(int if_index, int* connected);

// A PA look-up table's text form ("%d," per entry, whole dBm) decoded into lut_size (256)
// entries: 0, or 2 after a line naming the entry that does not decode or the missing entries.
vltr_rc_t wlan_pant_lut_ascii_2_lut(int16_t* lut, size_t lut_size, const char* ascii, size_t ascii_size);

// The WLAN MIB configuration file over the live MIB. The load applies the file's values of the
// variables the adapter serves; the save writes their live values and keeps every other value
// the file holds as it is.
#define WLAN_MIB_CONFIG_PATH "B:/wlan-mib.conf"
vltr_rc_t mibconf_load_wlanMib(const char* path, mib_service_t* service);
vltr_rc_t mibconf_save_wlanMib(const char* path, mib_service_t* service);
