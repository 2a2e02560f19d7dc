// The GNSS receiver models the system drives.
#pragma once

#include <cstdint>

typedef uint8_t gnss_model_t;
enum : gnss_model_t {
    GNSS_MODEL_STMICRO_TESEO_II = 0,
    GNSS_MODEL_STMICRO_TESEO_III = 1,
    GNSS_MODEL_UBLOX_MAX_7 = 2,
    GNSS_MODEL_UBLOX_MAX_M8 = 3,
    GNSS_MODEL_NA = 255,
};
