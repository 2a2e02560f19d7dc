// The bridge's MIB accessors.

#include "tarvel/log/log.h"
#include "zwb/zorvek_wave_bridge.h"

namespace {
// Maps the MIB's get and set calls onto the bridge's functions. Each accessor first refuses a null
// service and otherwise uses it for nothing more, since the state lives in the bridge.
constexpr const char* kFile = "zorvek_wave_bridge_mib.c";

bool service_valid(const char* func, mib_service_t* service) {
    if (service) return true;
    VLTR_LOG_AT(LOG_ERR, kFile, func, "Invalid MIB service");
    return false;
}
}  // namespace

vltr_rc_t mib_get_rsvcWlanBridgeEnabled(mib_service_t* service, int* value) {
    if (!service_valid(__func__, service)) return VLTR_ERR_INVALID_ARG;
    return zwb_get_enable(value);
}

vltr_rc_t mib_set_rsvcWlanBridgeEnabled(mib_service_t* service, int value) {
    if (!service_valid(__func__, service)) return VLTR_ERR_INVALID_ARG;
    // Any value but 0 starts the bridge. Writing 0 to a stopped bridge succeeds, but writing 1 to
    // a running one returns zwb_start's VLTR_ERR_INVALID_STATE.
    return value == 0 ? zwb_stop() : zwb_start();
}

vltr_rc_t mib_get_rsvcWlanBridgeIfIndex(mib_service_t* service, int32_t* value) {
    if (!service_valid(__func__, service)) return VLTR_ERR_INVALID_ARG;
    if (!value) return VLTR_ERR_INVALID_ARG;
    *value = 0;
    uint16_t wlan_if = 0;
    if (zwb_get_wlan_if(&wlan_if) == VLTR_OK) *value = wlan_if;
    return VLTR_OK;
}

vltr_rc_t mib_set_rsvcWlanBridgeIfIndex(mib_service_t* service, int32_t value) {
    if (!service_valid(__func__, service)) return VLTR_ERR_INVALID_ARG;
    // Without this test the cast below would turn 65538 into 2, a valid interface. Values such as
    // 0 or 3 pass here and are refused by zwb_set_wlan_if.
    if (value < 0 || value > 0xFFFF) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "'wlan_if' value is out of range: %ld", long(value));
        return VLTR_ERR_INVALID_ARG;
    }
    return zwb_set_wlan_if(uint16_t(value));
}

vltr_rc_t mib_get_rsvcWlanBridgeVlanId(mib_service_t* service, int32_t* value) {
    if (!service_valid(__func__, service)) return VLTR_ERR_INVALID_ARG;
    if (!value) return VLTR_ERR_INVALID_ARG;
    *value = 10;
    int32_t vlan = 0;
    if (zwb_get_vlan_id(&vlan) == VLTR_OK) *value = vlan;
    return VLTR_OK;
}

vltr_rc_t mib_set_rsvcWlanBridgeVlanId(mib_service_t* service, int32_t value) {
    if (!service_valid(__func__, service)) return VLTR_ERR_INVALID_ARG;
    return zwb_set_vlan_id(value);
}
