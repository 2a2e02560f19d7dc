// The BSM core data frame (BSMcoreData).
#include <BSMcoreData.h>

#include "j2735/bsm.h"
#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using namespace j2735::ranges;

// Copies the mandatory core data field by field between bsm_core_data and the ASN.1 frame. On
// encoding, most numbers with a limited range go through range helpers that substitute a value
// instead of failing the message. Errors can come only from allocating the id and from the
// acceleration and brake converters, which are called with the names to use for their fields.
// Decoding narrows the ASN.1 integers to the record's types and always returns 0.
int j2735r63_bsm_core_data_encode(BSMcoreData_t* out, bsm_core_data* in) {
    out->msgCnt = zero_above(in->msg_cnt, 127);
    if (!j2735::put_octets(out->id, in->id, sizeof(in->id))) {
        j2735::line("[BSMcore] Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    out->secMark = in->sec_mark;
    out->lat = latitude_or_unavailable(in->lat);
    out->Long = longitude_or_unavailable(in->longitude);
    out->elev = elevation_or_invalid(in->elev);
    out->accuracy.semiMajor = in->accuracy.semi_major;
    out->accuracy.semiMinor = in->accuracy.semi_minor;
    out->accuracy.orientation = in->accuracy.orientation;
    out->transmission = clamp_above(in->transmission_state, 7);
    out->speed = clamp_above(in->speed, 8191);
    out->heading = clamp_above(in->heading, 28800);
    // The int8_t range reaches below the lowest value let through: -127 and -128 become 127, while
    // -126 is kept.
    out->angle = in->angle < -126 ? 127 : in->angle;
    int rc = j2735r63_acceleration_set_4way_encode(&out->accelSet, &in->accel_set, "BSMcore", "accelSet");
    if (rc) return rc;
    rc = j2735r63_brake_system_status_encode(&out->brakes, &in->brakes, "BSMcore", "brakes");
    if (rc) return rc;
    out->size.width = zero_above(in->size.width, 1023);
    out->size.length = zero_above(in->size.length, 4095);
    return 0;
}

int j2735r63_bsm_core_data_decode(bsm_core_data* out, BSMcoreData_t* in) {
    *out = {};
    out->msg_cnt = static_cast<uint8_t>(in->msgCnt);
    // Stops at the shorter of the two lengths. An id of 2 octets fills id[0] and id[1] and leaves
    // the other two at the zero set above; octets past the fourth are dropped.
    for (size_t i = 0; i < sizeof(out->id) && i < static_cast<size_t>(in->id.size); ++i) out->id[i] = in->id.buf[i];
    out->sec_mark = static_cast<uint16_t>(in->secMark);
    out->lat = static_cast<int32_t>(in->lat);
    out->longitude = static_cast<int32_t>(in->Long);
    out->elev = static_cast<int32_t>(in->elev);
    out->accuracy = {static_cast<uint8_t>(in->accuracy.semiMajor), static_cast<uint8_t>(in->accuracy.semiMinor),
                     static_cast<uint16_t>(in->accuracy.orientation)};
    out->transmission_state = static_cast<uint8_t>(in->transmission);
    out->speed = static_cast<uint16_t>(in->speed);
    out->heading = static_cast<uint16_t>(in->heading);
    out->angle = static_cast<int8_t>(in->angle);
    j2735r63_acceleration_set_4way_decode(&out->accel_set, &in->accelSet);
    j2735r63_brake_system_status_decode(&out->brakes, &in->brakes);
    out->size = {static_cast<uint16_t>(in->size.width), static_cast<uint16_t>(in->size.length)};
    return 0;
}
