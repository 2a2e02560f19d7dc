// Coordinate displacement: a geodetic position moved by a small offset in the vehicle's frame
// (forward along a heading, to its right, up), on the ellipsoid's local radii at the reference
// latitude; accurate for offsets of metres.
#pragma once

#include "tarvel/platform/vltr_rc.h"

struct coord_lla_t {
    double latitude_deg;
    double longitude_deg;
    double altitude_m;
};

struct coord_ego_t {
    double x_m;   // forward
    double y_m;   // right
    double z_m;   // up
};

// 0 with the displaced position, on the globe (latitude -90..90, longitude -180..180); 9 when
// the new latitude or longitude is not a finite number (out untouched); 2 for a null argument.
vltr_rc_t coord_displace(coord_lla_t* out, const coord_lla_t* reference, double heading_deg,
                         const coord_ego_t* offset);
