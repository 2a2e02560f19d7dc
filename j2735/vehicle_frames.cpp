/*
 * Converts vehicle data between the plain item structs and the ASN.1 codec structs, one encode and
 * decode pair per type. Encoders check or adjust each value for its range and allocate an optional
 * field only when its mask bit is set; decoders turn non-null pointers back into mask bits and
 * narrow the values. The trailer unit functions build on the pivot point and history point
 * functions. Encoders return 0 on success, stop at the first error and leave in the output
 * whatever they had already attached, so the caller releases it. They do not clear unset optional
 * pointers, so the output struct must arrive zeroed.
 */
#include "j2735/vehicle_frames.h"

#include <array>
#include <cstdio>

#include <AccelerationSet4Way.h>
#include <BrakeSystemStatus.h>
#include <BumperHeights.h>
#include <PivotPointDescription.h>
#include <TrailerHistoryPoint.h>
#include <TrailerHistoryPointList.h>
#include <TrailerUnitDescription.h>
#include <VehicleClassification.h>
#include <WiperSet.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using j2735::line;
using namespace j2735::ranges;

namespace {

using j2735::memory_fail;
using j2735::out_of_range;

// The optional fields of a vehicle classification, in the order they are handled.
struct class_field {
    // Goes only into the error text, after the "class_details." prefix.
    const char* name;
    long min;
    long max;
    bool to_zero;  // values above max are sent as 0 instead of refused
    // Tells whether the mask bit is set. A field whose bit is clear is skipped before its value is
    // read, so a stale value in it cannot fail the encoding.
    bool (*present)(const vehicle_classification_item&);
    long (*get)(const vehicle_classification_item&);
    // Pointer to a member that is itself a pointer: it picks the optional field to fill, which
    // lets one loop serve fields of different names. It fits only members declared as long*.
    long* VehicleClassification::*slot;
};

// The row for role, for example, gets the name "role", reads mask_role and role from the item and
// points to VehicleClassification::role. The lambdas capture nothing, which is what allows them to
// convert to the plain function pointers of class_field.
#define CLASS_FIELD(field, asn, min, max, to_zero)                                              \
    class_field {                                                                               \
        #field, min, max, to_zero,                                                              \
            [](const vehicle_classification_item& c) { return c.mask_##field != 0; },           \
            [](const vehicle_classification_item& c) { return long(c.field); }, &VehicleClassification::asn \
    }

// The order decides which error is reported when several values are bad: with role 30 and
// fuel_type 20, only role is named. Change the array size together with the rows, because a size
// that is too large leaves null function pointers for the encode loop to call. The decoder does
// not use this table, so a new field needs a line there too.
const std::array<class_field, 8> kClassFields{{
    CLASS_FIELD(key_type, keyType, 0, 255, false),
    CLASS_FIELD(role, role, 0, 22, false),
    CLASS_FIELD(iso3883, iso3883, 0, 100, false),
    CLASS_FIELD(hpms_type, hpmsType, 0, 15, true),
    CLASS_FIELD(vehicle_type, vehicleType, 9216, 9471, false),
    CLASS_FIELD(response_equip, responseEquip, 9984, 10239, false),
    CLASS_FIELD(responder_type, responderType, 9728, 9983, false),
    CLASS_FIELD(fuel_type, fuelType, 0, 15, false),
}};

#undef CLASS_FIELD

}  // namespace

// Walks kClassFields and stores each present value through its slot. Fields handled before an
// error stay allocated in out.
int j2735r63_vehicle_classification_encode(VehicleClassification_t* out, vehicle_classification_item* in) {
    for (const class_field& f : kClassFields) {
        if (!f.present(*in)) continue;
        long v = f.get(*in);
        // Both limits are inclusive. A vehicle_type of 9000 lies below 9216 and is refused, while
        // an hpms_type of 20 lies above 15 and goes on as 0 because its row sets to_zero.
        if (v < f.min || v > f.max) {
            if (!f.to_zero) {
                // The minimum tells the two groups apart: the ITIS rows start at 9216 or higher,
                // the others at 0. Only the wording of the message differs, not the result.
                if (f.min >= 256)  // the ITIS categories write their range as "a to b"
                    line("[BSM] Error: class_details.%s is %ld to %ld, but your input is %ld\n", f.name, f.min, f.max, v);
                else
                    line("[BSM] Error: class_details.%s is %ld~%ld, but your input is %ld\n", f.name, f.min, f.max, v);
                return -ELEMENT_OUT_OF_RANGE;
            }
            v = 0;
        }
        // The slot selects the pointer inside out, so the value lands in the field named by the
        // row.
        if (!j2735::set_optional(out->*f.slot, v)) return memory_fail("BSM");
    }
    return 0;
}

// Clears the item first, so a field whose pointer is null ends up with mask 0 and value 0. In each
// line the comma joins both assignments into one statement under the if; splitting them needs
// braces, or the value would be read through a null pointer.
int j2735r63_vehicle_classification_decode(vehicle_classification_item* out, VehicleClassification_t* in) {
    *out = {};
    if (in->keyType) out->mask_key_type = 1, out->key_type = static_cast<uint8_t>(*in->keyType);
    if (in->role) out->mask_role = 1, out->role = static_cast<uint8_t>(*in->role);
    if (in->iso3883) out->mask_iso3883 = 1, out->iso3883 = static_cast<uint8_t>(*in->iso3883);
    if (in->hpmsType) out->mask_hpms_type = 1, out->hpms_type = static_cast<uint8_t>(*in->hpmsType);
    if (in->vehicleType) out->mask_vehicle_type = 1, out->vehicle_type = static_cast<uint16_t>(*in->vehicleType);
    if (in->responseEquip) out->mask_response_equip = 1, out->response_equip = static_cast<uint16_t>(*in->responseEquip);
    if (in->responderType) out->mask_responder_type = 1, out->responder_type = static_cast<uint16_t>(*in->responderType);
    if (in->fuelType) out->mask_fuel_type = 1, out->fuel_type = static_cast<uint8_t>(*in->fuelType);
    return 0;
}

// The decoder puts only numbers and mask bits into the item and allocates nothing, so there is
// nothing to release here.
void j2735r63_vehicle_classification_free_struct(vehicle_classification_item*) {}

// tag only labels the error message, so that the message names the part being encoded; the trailer
// unit encoder passes "UNITS".
int j2735r63_pivot_point_encode(PivotPointDescription_t* out, const pivot_point_description_item* in, const char* tag) {
    // Checked before the first write, so a refused pivot point leaves out unchanged.
    if (in->pivots > 1) {
        line("[%s] Error: pivots is 0 or 1, but your input is %d\n", tag, in->pivots);
        return -ELEMENT_OUT_OF_RANGE;
    }
    out->pivotOffset = offset_bits(in->pivot_offset, 11);
    out->pivotAngle = clamp_above(in->pivot_angle, 28800);
    out->pivots = in->pivots;
    return 0;
}

void j2735r63_pivot_point_decode(pivot_point_description_item* out, const PivotPointDescription_t* in) {
    out->pivot_offset = static_cast<int16_t>(in->pivotOffset);
    out->pivot_angle = static_cast<uint16_t>(in->pivotAngle);
    // An ASN.1 boolean counts as true for any nonzero value; reducing it to 1 keeps the result
    // acceptable to the encoder, which refuses values above 1.
    out->pivots = static_cast<uint8_t>(in->pivots ? 1 : 0);
}

// tag and path serve only the error text. The three accelerations are already written when yaw is
// refused, so out must not be used after an error.
int j2735r63_acceleration_set_4way_encode(AccelerationSet4Way_t* out, const acceleration_set_4way_item* in,
                                          const char* tag, const char* path) {
    out->Long = acceleration(in->longitude);
    out->lat = acceleration(in->lat);
    out->vert = vertical_acceleration(in->vert);
    // The allowed range is symmetric, and -32768 is the single 16-bit value outside it: -32767
    // passes, -32768 is refused.
    if (in->yaw == INT16_MIN) {
        line("[%s] Error: %s->yaw is -32767~32767, but your input is %d\n", tag, path, in->yaw);
        return -ELEMENT_OUT_OF_RANGE;
    }
    out->yaw = in->yaw;
    return 0;
}

void j2735r63_acceleration_set_4way_decode(acceleration_set_4way_item* out, const AccelerationSet4Way_t* in) {
    out->longitude = static_cast<int16_t>(in->Long);
    out->lat = static_cast<int16_t>(in->lat);
    out->vert = static_cast<int8_t>(in->vert);
    out->yaw = static_cast<int16_t>(in->yaw);
}

namespace {

// One row per status field, used for range checking only. The minimum is missing because the
// fields are unsigned, which makes 0 the natural lower end.
struct brake_field {
    const char* name;
    long max;
    uint8_t brake_system_status_item::*field;
};

const std::array<brake_field, 6> kBrakeFields{{
    {"wheelBrakes", 31, &brake_system_status_item::wheel_brakes},
    {"traction", 3, &brake_system_status_item::traction},
    {"abs", 3, &brake_system_status_item::abs},
    {"scs", 3, &brake_system_status_item::scs},
    {"brakeBoost", 2, &brake_system_status_item::brake_boost},
    {"auxBrakes", 3, &brake_system_status_item::aux_brakes},
}};

}  // namespace

// Checks all six fields before it writes any, so a range error leaves out untouched and nothing
// allocated.
int j2735r63_brake_system_status_encode(BrakeSystemStatus_t* out, const brake_system_status_item* in,
                                        const char* tag, const char* path) {
    for (const brake_field& f : kBrakeFields) {
        long v = in->*f.field;
        // A brake_boost of 3 exceeds its limit of 2 and is refused, while the same 3 is valid for
        // traction, abs, scs and aux_brakes.
        if (v > f.max) {
            char name[48];
            // Builds a name such as "path->brakeBoost" for the message. snprintf cuts it to 47
            // characters plus the zero byte, so a long path shortens the text but cannot overrun
            // the buffer.
            std::snprintf(name, sizeof(name), "%s->%s", path, f.name);
            return out_of_range(tag, name, 0, f.max, v);
        }
    }
    // wheelBrakes is a bit string rather than a number, so it goes through put_bits with a width
    // of 5. That width matches the limit of 31 in the table, and the decoder has to read the same
    // 5 bits.
    if (!j2735::put_bits(out->wheelBrakes, in->wheel_brakes, 5)) return memory_fail(tag);
    out->traction = in->traction;
    out->abs = in->abs;
    out->scs = in->scs;
    out->brakeBoost = in->brake_boost;
    out->auxBrakes = in->aux_brakes;
    return 0;
}

void j2735r63_brake_system_status_decode(brake_system_status_item* out, const BrakeSystemStatus_t* in) {
    out->wheel_brakes = static_cast<uint8_t>(j2735::get_bits(in->wheelBrakes, 5));
    out->traction = static_cast<uint8_t>(in->traction);
    out->abs = static_cast<uint8_t>(in->abs);
    out->scs = static_cast<uint8_t>(in->scs);
    out->brake_boost = static_cast<uint8_t>(in->brakeBoost);
    out->aux_brakes = static_cast<uint8_t>(in->auxBrakes);
}

int j2735r63_trailer_history_point_encode(TrailerHistoryPoint_t* out, trailer_history_point_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: TrailerHistoryPoint encode input is NULL...");
        return -FAIL;
    }
    out->pivotAngle = clamp_above(in->pivot_angle, 28800);
    // A time offset of 0 is sent as 65535, and other values pass unchanged. The decoder does not
    // reverse this, so an encoded 0 comes back as 65535.
    out->timeOffset = in->time_offset == 0 ? 65535 : in->time_offset;
    out->positionOffset.x = offset_bits(in->position_offset.x, 12);
    out->positionOffset.y = offset_bits(in->position_offset.y, 12);
    // With the mask bit clear, the && stops before set_optional and no memory is allocated. If the
    // heading below fails, an elevation offset stored here stays in out for the caller to release.
    if (in->mask_elevation_offset && !j2735::set_optional(out->elevationOffset, vert_offset_b07(in->elevation_offset)))
        return memory_fail("trailer_history_point");
    if (in->mask_heading && !j2735::set_optional(out->heading, clamp_above(in->heading, 240)))
        return memory_fail("trailer_history_point");
    return 0;
}

int j2735r63_trailer_history_point_decode(trailer_history_point_item* out, TrailerHistoryPoint_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: TrailerHistoryPoint decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->pivot_angle = static_cast<uint16_t>(in->pivotAngle);
    out->time_offset = static_cast<uint16_t>(in->timeOffset);
    out->position_offset = {static_cast<int32_t>(in->positionOffset.x), static_cast<int32_t>(in->positionOffset.y)};
    if (in->elevationOffset) out->mask_elevation_offset = 1, out->elevation_offset = static_cast<uint8_t>(*in->elevationOffset);
    if (in->heading) out->mask_heading = 1, out->heading = static_cast<uint8_t>(*in->heading);
    return 0;
}

// Fills the unit from top to bottom, handing the pivots and crumbs to their own encoders. An error
// can come after several optional parts have been allocated; they remain attached to out, and the
// caller has to release them.
int j2735r63_trailer_unit_description_encode(TrailerUnitDescription_t* out, trailer_unit_description_item* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: TrailerUnitDescription encode input is NULL...");
        return -FAIL;
    }
    if (in->is_dolly > 1) {
        line("[UNITS] Error: isDolly is 0 or 1, but your input is %d\n", in->is_dolly);
        return -ELEMENT_OUT_OF_RANGE;
    }
    out->isDolly = in->is_dolly;
    out->width = zero_above(in->width, 1023);
    out->length = zero_above(in->length, 4095);
    if (in->mask_height && !j2735::set_optional(out->height, zero_above(in->height, 127))) return memory_fail("UNITS");
    if (in->mask_mass && !j2735::set_optional(out->mass, in->mass)) return memory_fail("UNITS");
    if (in->mask_bumper_heights) {
        // The pair is allocated as one optional struct, so front and rear are either both sent or
        // both absent.
        if (!j2735::alloc_into(out->bumperHeights)) return memory_fail("UNITS");
        out->bumperHeights->front = zero_above(in->bumper_heights.front, 127);
        out->bumperHeights->rear = zero_above(in->bumper_heights.rear, 127);
    }
    if (in->mask_center_of_gravity && !j2735::set_optional(out->centerOfGravity, zero_above(in->center_of_gravity, 127)))
        return memory_fail("UNITS");
    int rc = j2735r63_pivot_point_encode(&out->frontPivot, &in->front_pivot, "UNITS");
    if (rc) return rc;
    if (in->mask_rear_pivot) {
        // The rear pivot hangs on out before it is encoded, so if its encoding fails it is still
        // reachable and is released along with out.
        if (!j2735::alloc_into(out->rearPivot)) return memory_fail("UNITS");
        rc = j2735r63_pivot_point_encode(out->rearPivot, &in->rear_pivot, "UNITS");
        if (rc) return rc;
    }
    if (in->mask_rear_wheel_offset && !j2735::set_optional(out->rearWheelOffset, offset_bits(in->rear_wheel_offset, 12)))
        return memory_fail("UNITS");
    out->positionOffset.x = offset_bits(in->position_offset.x, 12);
    out->positionOffset.y = offset_bits(in->position_offset.y, 12);
    if (in->mask_elevation_offset && !j2735::set_optional(out->elevationOffset, vert_offset_b07(in->elevation_offset)))
        return memory_fail("UNITS");
    if (in->mask_crumb_data) {
        // Presence requires a real list of 1 to 23 points. A set mask with a null pointer, 0
        // points or 24 points is refused rather than treated as an absent list.
        if (in->crumb_data == nullptr || in->crumb_data_num < 1 || in->crumb_data_num > 23) {
            line("[UNITS] Error: crumbData SEQUENCE OF input is error");
            return -ENCODE_ERROR;
        }
        if (!j2735::alloc_into(out->crumbData)) return memory_fail("UNITS");
        for (unsigned i = 0; i < in->crumb_data_num; ++i) {
            // Each point gets its own allocation because the list stores pointers, not copies.
            auto point = j2735::make<TrailerHistoryPoint_t>();
            if (point == nullptr) return memory_fail("UNITS");
            if (j2735r63_trailer_history_point_encode(point, &in->crumb_data[i]) != 0) {
                // The point is not in the list yet, so releasing out would miss it and it must be
                // freed here. The caller sees -ENCODE_ERROR whatever the point encoder returned.
                j2735::free_struct(&asn_DEF_TrailerHistoryPoint, point);
                line("Error: crumbData_encode error");
                return -ENCODE_ERROR;
            }
            // On success the list holds the pointer and the point is released with out. On failure
            // it still belongs to this function, hence the free.
            if (ASN_SEQUENCE_ADD(&out->crumbData->list, point) != 0) {
                j2735::free_struct(&asn_DEF_TrailerHistoryPoint, point);
                line("ASN_SEQUENCE_ADD: crumbData Fail");
                return -ASN_SEQUENCE_ADD_ERROR;
            }
        }
    }
    return 0;
}

// Mirrors the encoder: after clearing the item, it sets a mask bit for each optional part found.
// The item may own an allocated crumb array afterwards, even when an error is returned, so the
// caller has to release it.
int j2735r63_trailer_unit_description_decode(trailer_unit_description_item* out, TrailerUnitDescription_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: Units decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->is_dolly = static_cast<uint8_t>(in->isDolly ? 1 : 0);
    out->width = static_cast<uint16_t>(in->width);
    out->length = static_cast<uint16_t>(in->length);
    if (in->height) out->mask_height = 1, out->height = static_cast<uint8_t>(*in->height);
    if (in->mass) out->mask_mass = 1, out->mass = static_cast<uint8_t>(*in->mass);
    if (in->bumperHeights) {
        out->mask_bumper_heights = 1;
        out->bumper_heights = {static_cast<uint8_t>(in->bumperHeights->front), static_cast<uint8_t>(in->bumperHeights->rear)};
    }
    if (in->centerOfGravity) out->mask_center_of_gravity = 1, out->center_of_gravity = static_cast<uint8_t>(*in->centerOfGravity);
    j2735r63_pivot_point_decode(&out->front_pivot, &in->frontPivot);
    // The comma keeps the call under the if as well, so a null rearPivot is not passed on.
    if (in->rearPivot) out->mask_rear_pivot = 1, j2735r63_pivot_point_decode(&out->rear_pivot, in->rearPivot);
    if (in->rearWheelOffset) out->mask_rear_wheel_offset = 1, out->rear_wheel_offset = static_cast<int16_t>(*in->rearWheelOffset);
    out->position_offset = {static_cast<int32_t>(in->positionOffset.x), static_cast<int32_t>(in->positionOffset.y)};
    if (in->elevationOffset) out->mask_elevation_offset = 1, out->elevation_offset = static_cast<uint8_t>(*in->elevationOffset);
    // An empty list is treated like a missing one: mask, count and pointer stay 0. This fits the
    // encoder, which refuses a set mask with 0 points.
    if (in->crumbData && in->crumbData->list.count > 0) {
        int count = in->crumbData->list.count;
        out->mask_crumb_data = 1;
        out->crumb_data_num = static_cast<uint8_t>(count);
        out->crumb_data = static_cast<trailer_history_point_item*>(tx_alloc(count, sizeof(trailer_history_point_item)));
        if (out->crumb_data == nullptr) return memory_fail(nullptr);
        for (int i = 0; i < count; ++i) {
            // A null entry in the list makes the point decoder return -FAIL, which is passed on
            // unchanged. Points decoded before it stay in the array.
            int rc = j2735r63_trailer_history_point_decode(&out->crumb_data[i], in->crumbData->list.array[i]);
            if (rc) return rc;
        }
    }
    return 0;
}

// Out-of-range values are handled differently per field, and names supplies only the field names
// for the rate errors. When the rear rate is refused, a rear status may already be allocated in
// out.
int j2735r63_wiper_set_encode(WiperSet_t* out, const wiper_set_item* in, const char* tag, const wiper_rate_names& names) {
    out->statusFront = zero_above(in->status_front, 6);
    if (in->rate_front > 127) return out_of_range(tag, names.front, 0, 127, in->rate_front);
    out->rateFront = in->rate_front;
    // A rear status above 6 is left out without an error: with the mask set and a value of 9, the
    // second test fails, statusRear is not set and encoding goes on.
    if (in->mask_status_rear && in->status_rear <= 6 && !j2735::set_optional(out->statusRear, in->status_rear))
        return memory_fail(tag);
    if (in->mask_rate_rear) {
        // Unlike the rear status, a rear rate above its limit stops the encoding: 127 is stored,
        // 128 is refused. The value is looked at only when its mask bit is set.
        if (in->rate_rear > 127) return out_of_range(tag, names.rear, 0, 127, in->rate_rear);
        if (!j2735::set_optional(out->rateRear, in->rate_rear)) return memory_fail(tag);
    }
    return 0;
}

// The rear fields are optional, so their mask bits follow the pointers; the front status and rate
// are mandatory and have no mask bit.
void j2735r63_wiper_set_decode(wiper_set_item* out, const WiperSet_t* in) {
    *out = {};
    out->status_front = static_cast<uint8_t>(in->statusFront);
    out->rate_front = static_cast<uint8_t>(in->rateFront);
    if (in->statusRear) out->mask_status_rear = 1, out->status_rear = static_cast<uint8_t>(*in->statusRear);
    if (in->rateRear) out->mask_rate_rear = 1, out->rate_rear = static_cast<uint8_t>(*in->rateRear);
}
