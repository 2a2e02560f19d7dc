// The calibration-required flags of both devices.
#include "tarvel/wlan/wlan_calibration.h"

#include <array>

#include "tarvel/platform/bug.h"
#include "tarvel/rf/rf_api.h"

namespace {
// Keeps one flag per device, zero until set, and returns the stored value unchanged.
std::array<int, TARVEL_WLAN_IF_COUNT> calibration_required{};
}

vltr_rc_t wlan_calibration_required_set(int dev_id, int value) {
    // The check comes before the cast to size_t, which would turn -1 into a huge index.
    BUG_ON((dev_id < 0) || (dev_id >= TARVEL_WLAN_IF_COUNT));
    calibration_required[size_t(dev_id)] = value;
    return VLTR_OK;
}

vltr_rc_t wlan_calibration_required_get(int dev_id, int* val) {
    BUG_ON((dev_id < 0) || (dev_id >= TARVEL_WLAN_IF_COUNT));
    BUG_ON(!val);
    *val = calibration_required[size_t(dev_id)];
    return VLTR_OK;
}
