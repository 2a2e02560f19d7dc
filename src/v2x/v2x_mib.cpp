// wlanEpdEnabled: the MIB's and the MAC device API's view of the V2X hardware service's EPD
// switch. Neither marks the WLAN configuration as changed.
#include "v2x/v2x_mib.h"

#include "tarvel/log/log.h"
#include "tarvel/wlan/wlan_mac.h"
#include "v2x/v2x_hw_service.h"

vltr_rc_t wlan_epd_enabled_get(int32_t* value) {
    int flag = 0;
    const vltr_rc_t rc = v2x_hw_epd_enabled_get(value ? &flag : nullptr);
    if (rc == VLTR_OK) *value = flag;
    return rc;
}

vltr_rc_t wlan_epd_enabled_set(int32_t value) {
    v2x_hw_epd_enabled_set(value);
    return VLTR_OK;
}

vltr_rc_t mib_get_wlanEpdEnabled(mib_service_t* service, int* value) {
    if (!service) {
        VLTR_LOG(LOG_ERR, "Invalid MIB service");
        return VLTR_ERR_INVALID_ARG;
    }
    // A null value pointer is passed on: the service answers for it.
    int32_t flag = 0;
    const vltr_rc_t rc = wlan_epd_enabled_get(value ? &flag : nullptr);
    if (rc == VLTR_OK) *value = flag;
    return rc;
}

vltr_rc_t mib_set_wlanEpdEnabled(mib_service_t* service, int value) {
    if (!service) {
        VLTR_LOG(LOG_ERR, "Invalid MIB service");
        return VLTR_ERR_INVALID_ARG;
    }
    return wlan_epd_enabled_set(value);
}
