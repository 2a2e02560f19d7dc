// Coordinate displacement (see coord.h).
#include "coord/coord.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "tarvel/log/log.h"

namespace {

// Rotates the vehicle-frame offset into north and east metres, divides these by the local radii to
// get angle steps, and folds the sum back onto the globe. The output is written last, so an error
// leaves it untouched.
constexpr double kPi = 3.141592653589793;
constexpr double kA = 6378137.0;
constexpr double kE2 = std::bit_cast<double>(uint64_t{0x3F7B6BF640C8B37A});
constexpr double kAOneMinusE2 = 6335436.9201784395;

// A latitude and longitude in degrees brought onto the globe: past a pole the latitude folds back
// and the longitude moves half a turn; the longitude lies in -180..180 (the antimeridian -180).
void normalise(double* lat, double* lon) {
    double l = std::remainder(*lat, 360.0);   // -180..180
    if (l > 90) {
        // 95 becomes 85 on the opposite meridian.
        l = 180 - l;
        *lon += 180;
    } else if (l < -90) {
        l = -180 - l;
        *lon += 180;
    }
    *lat = l;
    *lon = std::remainder(*lon, 360.0);
    // The remainder can end on either sign (180 stays 180, 540 gives -180), so one is chosen.
    if (*lon == 180) *lon = -180;
}

}  // namespace

vltr_rc_t coord_displace(coord_lla_t* out, const coord_lla_t* reference, double heading_deg,
                         const coord_ego_t* offset) {
    if (!out || !reference || !offset) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    const double phi = reference->latitude_deg * kPi / 180;
    const double lambda = reference->longitude_deg * kPi / 180;
    const double psi = heading_deg * kPi / 180;
    const double s = std::sin(phi);
    const double w = 1 - kE2 * s * s;
    const double m = kAOneMinusE2 / std::pow(w, 1.5);
    const double n = kA / std::sqrt(w);
    // At heading 90, forward points east and right points south.
    const double north = offset->x_m * std::cos(psi) - offset->y_m * std::sin(psi);
    const double east = offset->x_m * std::sin(psi) + offset->y_m * std::cos(psi);
    double lat = (phi + north / m) * 180 / kPi;
    if (!std::isfinite(lat)) return VLTR_ERR_DOMAIN;
    // Parallels shrink with cos(phi), so the same metres east span more degrees at higher
    // latitudes.
    double lon = (lambda + east / (n * std::cos(phi))) * 180 / kPi;
    if (!std::isfinite(lon)) return VLTR_ERR_DOMAIN;
    normalise(&lat, &lon);
    *out = {lat, lon, reference->altitude_m + offset->z_m};
    return VLTR_OK;
}
