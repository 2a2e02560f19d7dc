#include "elev_codec.h"

uint16_t elev_encode(int32_t elevation) {
    if (elevation < -4095 || elevation > 61439) return kElevationUnknownCode;
    return uint16_t(elevation);
}

int32_t elev_decode(uint16_t code) {
    // The unknown code decodes as unknown, a value the J2735 layer treats as unavailable and
    // that elev_encode maps back to it, never as the elevation 61,440.
    if (code == kElevationUnknownCode) return kElevationUnknown;
    return code < kElevationUnknownCode ? int32_t(code) : int32_t(code) - 65536;
}
