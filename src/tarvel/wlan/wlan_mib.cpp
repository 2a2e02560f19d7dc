// The WLAN MIB adapter: until it is linked, rates pass unchanged and every variable is refused.
#include "tarvel/wlan/wlan_mib.h"

vltr_rc_t wlan_correct_input_datarate_for_bandwidth(int32_t, int32_t rate, int32_t* out) {
    *out = rate;
    return VLTR_OK;
}
vltr_rc_t wlan_correct_output_datarate_for_bandwidth(int32_t, int32_t rate, int32_t* out) {
    *out = rate;
    return VLTR_OK;
}
vltr_rc_t mib_get_wlanConfigSaveStatus(mib_service_t*, mib_ConfigSaveStatus_t*) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_set_wlanConfigSaveStatus(mib_service_t*, mib_ConfigSaveStatus_t) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t wlan_mib_config_save_status_set(mib_service_t*, mib_ConfigSaveStatus_t) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_get_wlanPresetFrequency0(mib_service_t*, int32_t, int32_t*) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_set_wlanPresetFrequency0(mib_service_t*, int32_t, int32_t) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_get_wlanPresetFrequency1(mib_service_t*, int32_t, int32_t*) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_set_wlanPresetFrequency1(mib_service_t*, int32_t, int32_t) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_get_wlanDcocEnabled(mib_service_t*, int32_t, int*) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_set_wlanDcocEnabled(mib_service_t*, int32_t, int) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_get_wlanRfFrontEndConnected(mib_service_t*, int32_t, int*) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_get_wlanRfCalibrationRequired(mib_service_t*, int32_t, int*) { return VLTR_ERR_NOT_SUPPORTED; }
vltr_rc_t mib_set_wlanRfCalibrationRequired(mib_service_t*, int32_t, int) { return VLTR_ERR_NOT_SUPPORTED; }
