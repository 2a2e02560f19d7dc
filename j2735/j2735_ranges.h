// The value rules of the J2735 data elements that the encoders replace rather than refuse.
#pragma once

#include <cstdint>

namespace j2735::ranges {

// Upper bounds of elements many messages carry.
constexpr long kMinuteOfTheYearMax = 527040;
constexpr long kMsgCountMax = 127;

// The element's "unavailable" values.
constexpr long kLatitudeUnavailable = 900000001;
constexpr long kLongitudeUnavailable = 1800000001;
constexpr long kElevationUnavailable = -4096;
constexpr long kVerticalAccelerationUnavailable = -127;
constexpr long kVertOffsetB12Unavailable = -2048;
constexpr long kVertOffsetB07Unavailable = -64;

constexpr long clamp_above(long v, long max) { return v > max ? max : v; }
constexpr long zero_above(long v, long max) { return v > max ? 0 : v; }
constexpr long outside_to(long v, long min, long max, long replacement) {
    return v < min || v > max ? replacement : v;
}

constexpr long latitude_or_unavailable(long v) {
    return outside_to(v, -900000000, 900000001, kLatitudeUnavailable);
}
constexpr long longitude_or_unavailable(long v) {
    return outside_to(v, -1799999999, 1800000001, kLongitudeUnavailable);
}
// Elevation (-4096 unavailable .. 61439): anything else becomes 61440, which the UPER encoder
// refuses, so the message fails rather than carrying a wrong height.
constexpr long elevation_or_invalid(long v) { return outside_to(v, kElevationUnavailable, 61439, 61440); }

// Acceleration (-2000..2001, 2001 unavailable).
constexpr long acceleration(long v) { return v < -2000 ? -2000 : (v > 2001 ? 2000 : v); }
// VerticalAcceleration (-127 unavailable, -126 .. 127): lower values become -126.
constexpr long vertical_acceleration(long v) { return v < kVerticalAccelerationUnavailable ? -126 : v; }

// OffsetLL-B18: outside becomes -131072 (unavailable).
constexpr long offset_b18(long v) { return outside_to(v, -131072, 131071, -131072); }
// VertOffset-B12 (-2048 unavailable, -2047..2047): values beyond are clamped to the nearest bound.
constexpr long vert_offset_b12(long v) {
    return v >= 2048 ? 2047 : (v < kVertOffsetB12Unavailable ? -2047 : v);
}
// Offset-B12 / B11 / B10 / B09: outside becomes the lowest value (unavailable).
constexpr long offset_bits(long v, unsigned bits) {
    long half = 1L << (bits - 1);
    return outside_to(v, -half, half - 1, -half);
}
// VertOffset-B07 held in a byte (two's complement): -64..63 sent as such, -64 unavailable;
// any other byte value is sent as unavailable.
constexpr long vert_offset_b07(uint8_t byte) {
    long v = static_cast<int8_t>(byte);
    return outside_to(v, -64, 63, kVertOffsetB07Unavailable);
}

}  // namespace j2735::ranges
