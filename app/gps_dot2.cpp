/*
 * Adapts the GPS cache to the library's position callback, passing on latitude, longitude and
 * altitude, or -1 without a fix.
 */
#include "app/gps_dot2.h"

#include "app/gps.h"
#include "security/dot2/dot2_coer.h"

namespace {

int gps_position(dot2_position_t* out) {
    gps_info_t info;
    if (get_gps_info(&info) != 0) return -1;
    *out = {info.lat_deg, info.lon_deg, info.alt_m};
    return 0;
}

}  // namespace

void gps_dot2_position_install() { dot2_position_source_set(gps_position); }
