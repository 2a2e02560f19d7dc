// The vehicle status frame (VehicleStatus): most elements are refused outside their range.
#include <algorithm>

#include <AccelSteerYawRateConfidence.h>
#include <AxleWeightList.h>
#include <AxleWeightSet.h>
#include <ConfidenceSet.h>
#include <FullPositionVector.h>
#include <J1939data.h>
#include <PositionConfidenceSet.h>
#include <SpeedandHeadingandThrottleConfidence.h>
#include <TireData.h>
#include <TireDataList.h>
#include <VehicleIdent.h>
#include <VehicleStatus.h>
#include <WiperSet.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"
#include "j2735/vehicle_status.h"

using j2735::line;
using namespace j2735::ranges;

namespace {

// Fixes the tag for this frame, so the helpers below can fail with a single return statement.
int memory_fail() { return j2735::memory_fail("VehicleStatus"); }

// "(number) field": the element's place in VehicleStatus, then its sub-element's.
int refused(const char* where, long min, long max, long value) {
    // Passes on the code from out_of_range, which the callers return unchanged as their own
    // result.
    return j2735::out_of_range("VehicleStatus", where, min, max, value);
}

// Sets an optional integer element when it lies in min..max; else refuses it.
template <typename T>
int checked(T*& slot, long value, long min, long max, const char* where) {
    // The value arrives as a long, so a narrower field is compared without wrapping and a negative
    // one stays negative. A refused value leaves the slot untouched: speed_c = 8 against 0 to 7 is
    // reported and never stored.
    if (value < min || value > max) return refused(where, min, max, value);
    return j2735::set_optional(slot, value) ? 0 : memory_fail();
}

// The angle is mandatory in this frame and is written straight into the structure. The confidence,
// rate and wheels are optional and go through their own slots.
int steering_encode(VehicleStatus::VehicleStatus__steering* out, const steering_item* in) {
    // Only the low end is tested. The upper limit of 127 is also the largest value of the int8_t
    // that the decoder reads the angle back into.
    if (in->angle < -126) return refused("(11-1) steering->angle", -126, 127, in->angle);
    out->angle = in->angle;
    int rc = 0;
    // This pattern recurs throughout the encoders: rc is assigned only when the mask is set, and a
    // nonzero rc leaves at once. An absent element therefore costs nothing and cannot fail.
    if (in->mask_confidence && (rc = checked(out->confidence, in->confidence, 0, 3, "(11-2) steering->confidence"))) return rc;
    if (in->mask_rate && (rc = checked(out->rate, in->rate, -127, 127, "(11-3) steering->rate"))) return rc;
    if (in->mask_wheels && !j2735::set_optional(out->wheels, in->wheels)) return memory_fail();
    return 0;
}

// Shared by the confidence set and by the frame's own speedHeadC element. It returns nothing,
// because out-of-limit values go through zero_above and do not make the message fail.
void speed_confidence_encode(SpeedandHeadingandThrottleConfidence_t* out, const speed_heading_throttle_confidence_item* in) {
    out->heading = zero_above(in->heading, 7);
    out->speed = zero_above(in->speed, 7);
    out->throttle = zero_above(in->throttle, 3);
}

// Mixes two policies, so check which one applies before changing an element. The acceleration,
// steering, heading and throttle confidences refuse a value outside their range, while the speed,
// time and position ones pass through zero_above and are still sent.
int confidence_set_encode(ConfidenceSet_t* out, const confidence_set_item* in) {
    if (in->mask_accel_confidence) {
        const accel_steer_yaw_rate_confidence_item& a = in->accel_confidence;
        // The three values are checked before anything is allocated, so a refusal here leaves
        // accelConfidence unset.
        if (a.yaw_rate > 7) return refused("(12-5-1) accel_confidence.yaw_rate", 0, 7, a.yaw_rate);
        if (a.acceleration > 7) return refused("(12-5-1) accel_confidence.acceleration", 0, 7, a.acceleration);
        if (a.steering_wheel_angle > 3)
            return refused("(12-5-1) accel_confidence.steering_wheel_angle", 0, 3, a.steering_wheel_angle);
        if (!j2735::alloc_into(out->accelConfidence)) return memory_fail();
        out->accelConfidence->yawRate = a.yaw_rate;
        out->accelConfidence->acceleration = a.acceleration;
        out->accelConfidence->steeringWheelAngle = a.steering_wheel_angle;
    }
    if (in->mask_speed_confidence) {
        if (!j2735::alloc_into(out->speedConfidence)) return memory_fail();
        speed_confidence_encode(out->speedConfidence, &in->speed_confidence);
    }
    // Allocation is the only way this element can fail, hence no range label.
    if (in->mask_time_confidence && !j2735::set_optional(out->timeConfidence, zero_above(in->time_confidence, 39)))
        return memory_fail();
    if (in->mask_pos_confidence) {
        if (!j2735::alloc_into(out->posConfidence)) return memory_fail();
        out->posConfidence->pos = zero_above(in->pos_confidence.pos, 15);
        out->posConfidence->elevation = zero_above(in->pos_confidence.elevation, 15);
    }
    int rc = 0;
    if (in->mask_steer_confidence && (rc = checked(out->steerConfidence, in->steer_confidence, 0, 3, "(12-5-5) steer_confidence")))
        return rc;
    if (in->mask_heading_confidence &&
        (rc = checked(out->headingConfidence, in->heading_confidence, 0, 7, "(12-5-6) heading_confidence")))
        return rc;
    if (in->mask_throttle_confidence &&
        (rc = checked(out->throttleConfidence, in->throttle_confidence, 0, 3, "(12-5-7) throttle_confidence")))
        return rc;
    return 0;
}

// The numbers in the labels follow the element's place in the frame: 12 is this set, 12-5 its
// confidence set and 12-5-6 the heading confidence in that. Keep them in step when adding an
// element.
int accel_sets_encode(VehicleStatus::VehicleStatus__accelSets* out, const accel_sets_item* in) {
    int rc = 0;
    if (in->mask_accel_4way) {
        // The structure is attached to its parent before it is filled. If the fill then fails, the
        // partly built piece can still be reached from the output and released with it.
        if (!j2735::alloc_into(out->accel4way)) return memory_fail();
        if ((rc = j2735r63_acceleration_set_4way_encode(out->accel4way, &in->accel_4way, "VehicleStatus", "(12-1) accel_4way")))
            return rc;
    }
    if (in->mask_vert_accel_thres) {
        // Five bits hold 0 to 31, so the limit matches the width given to put_bits. A value of 32
        // needs a sixth bit and is refused before the bit string is allocated.
        if (in->vert_accel_thres > 31) return refused("(12-2) vert_accel_thres", 0, 31, in->vert_accel_thres);
        if (!j2735::alloc_into(out->vertAccelThres) || !j2735::put_bits(*out->vertAccelThres, in->vert_accel_thres, 5))
            return memory_fail();
    }
    if (in->mask_yaw_rate_con && (rc = checked(out->yawRateCon, in->yaw_rate_con, 0, 7, "(12-3) yaw_rate_con"))) return rc;
    if (in->mask_hoz_accel_con && (rc = checked(out->hozAccelCon, in->hoz_accel_con, 0, 7, "(12-4) hoz_accel_con"))) return rc;
    if (in->mask_confidence_set) {
        if (!j2735::alloc_into(out->confidenceSet)) return memory_fail();
        // Last element of the set, so its result is returned directly.
        return confidence_set_encode(out->confidenceSet, &in->confidence_set);
    }
    return 0;
}

// None of the three parts is optional. Both numbers are checked before either is stored, and the
// date and time is encoded in place, since it is embedded in the structure and not pointed to.
int object_encode(VehicleStatus::VehicleStatus__object* out, const object_item* in) {
    if (in->ob_dist > 32767) return refused("(13-1) object->ob_dist", 0, 32767, in->ob_dist);
    if (in->ob_direct > 28800) return refused("(13-2) object->ob_direct", 0, 28800, in->ob_direct);
    out->obDist = in->ob_dist;
    out->obDirect = in->ob_direct;
    return j2735r63_ddate_time_encode(&out->dateTime, &in->date_time, "VehicleStatus", "(13-3) object->date_time");
}

// All checks come before the first assignment, so a refused record leaves the structure as it was.
int vehicle_data_encode(VehicleStatus::VehicleStatus__vehicleData* out, const pvd_vehicle_data_item* in) {
    if (in->height > 127) return refused("(18-1) vehicle_data->height", 0, 127, in->height);
    if (in->bumpers.front > 127) return refused("(18-2) vehicle_data->bumpers.front", 0, 127, in->bumpers.front);
    if (in->bumpers.rear > 127) return refused("(18-2) vehicle_data->bumpers.rear", 0, 127, in->bumpers.rear);
    // A 16-bit field could carry up to 65535, so values from 64256 upwards have to be caught here.
    if (in->trailer_weight > 64255) return refused("(18-4) vehicle_data->trailer_weight", 0, 64255, in->trailer_weight);
    if (in->type > 15) return refused("(18-5) vehicle_data->type", 0, 15, in->type);
    out->height = in->height;
    out->bumpers.front = in->bumpers.front;
    out->bumpers.rear = in->bumpers.rear;
    // Copied without a check, unlike its neighbours.
    out->mass = in->mass;
    out->trailerWeight = in->trailer_weight;
    out->type = in->type;
    return 0;
}

// One checked field of a tire, in the order of the tire record.
struct tire_field {
    // Printed as the last part of the label: 3 gives "(20-1-3)".
    int number;
    const char* name;
    long min;
    long max;
    // Reads the field's mask bit. A function is needed because C++ has no pointer to a bit-field.
    bool (*present)(const tires_item&);
    // Widens the field to long, which lets one loop compare fields of different widths and signs.
    long (*get)(const tires_item&);
    // Pointer to the member of TireData that receives the value. These members are themselves
    // optional long pointers, null while the element is absent.
    long* TireData::*slot;
};

// Builds one row from the record's field name, which also supplies the mask name and the printed
// name. The ASN.1 name is given apart because the spelling can differ, as with leakage_rate and
// leakageRate. The lambdas capture nothing, so they convert to plain function pointers.
#define TIRE_FIELD(n, field, asn, min, max)                                                                    \
    tire_field {                                                                                             \
        n, #field, min, max, [](const tires_item& t) { return t.mask_##field != 0; },                       \
            [](const tires_item& t) { return long(t.field); }, &TireData::asn                                 \
    }

// A new checked field needs one row here for encoding, but the decoder lists the fields by hand
// and must be extended as well.
const tire_field kTireFields[] = {
    TIRE_FIELD(1, location, location, 0, 255),
    TIRE_FIELD(2, pressure, pressure, 0, 250),
    TIRE_FIELD(3, temp, temp, -8736, 55519),
    TIRE_FIELD(4, wheel_sensor_status, wheelSensorStatus, 0, 3),
    TIRE_FIELD(5, wheel_end_elect_fault, wheelEndElectFault, 0, 3),
    TIRE_FIELD(6, leakage_rate, leakageRate, 0, 64255),
    TIRE_FIELD(7, detection, detection, 0, 7),
};

#undef TIRE_FIELD

// Index is the tire's zero-based place in the input array and serves only the error line. On
// failure the caller still owns the element and frees it, together with the fields already set.
int tire_encode(TireData_t* out, const tires_item* in, int index) {
    for (const tire_field& f : kTireFields) {
        if (!f.present(*in)) continue;
        long v = f.get(*in);
        // For example, a pressure of 251 in the third tire prints "(20-1-2)
        // j1939data->tires[2].pressure is 0~250, but your input is 251" and ends the whole encode.
        if (v < f.min || v > f.max) {
            line("[VehicleStatus] Error: (20-1-%d) j1939data->tires[%d].%s is %ld~%ld, but your input is %ld\n", f.number, index,
                 f.name, f.min, f.max, v);
            return -ELEMENT_OUT_OF_RANGE;
        }
        if (!j2735::set_optional(out->*f.slot, v)) return memory_fail();
    }
    return 0;
}

// Both fields are optional, so an axle with neither mask set still becomes an element and keeps
// its place in the list.
int axle_encode(AxleWeightSet_t* out, const axle_item* in, int index) {
    if (in->mask_location && !j2735::set_optional(out->location, in->location)) return memory_fail();
    if (in->mask_weight) {
        if (in->weight > 64255) {
            line("Error: j1939data->axle[%d].weight is 0~64255, but your input is %d\n", index, in->weight);
            return -ELEMENT_OUT_OF_RANGE;
        }
        if (!j2735::set_optional(out->weight, in->weight)) return memory_fail();
    }
    return 0;
}

// Converts count records into a new list; the element encoder prints its own refusals.
template <typename Element, typename List, typename Record>
int encode_list(List*& slot, const Record* records, unsigned count, asn_TYPE_descriptor_t* td, const char* list_name,
                int (*encode)(Element*, const Record*, int)) {
    // A list needs 1 to 16 records. An empty one is an error and not an absent element: a caller
    // with nothing to send must clear the mask or leave the pointer null.
    if (records == nullptr || count < 1 || count > 16) {
        line("[VehicleStatus] Error: j1939data->%s SEQUENCE OF input is error", list_name);
        return -ENCODE_ERROR;
    }
    if (!j2735::alloc_into(slot)) return memory_fail();
    // Elements are appended in input order, so a record's index is also its position in the list.
    for (unsigned i = 0; i < count; ++i) {
        auto element = j2735::make<Element>();
        if (element == nullptr) return memory_fail();
        int rc = encode(element, &records[i], static_cast<int>(i));
        // Ownership changes here. Until the append succeeds the element belongs to this function;
        // afterwards it belongs to the list and must not be freed separately.
        if (rc == 0 && ASN_SEQUENCE_ADD(&slot->list, element) != 0) {
            line("[VehicleStatus] Error: ASN_SEQUENCE_ADD: j1939data->%s Fail", list_name);
            rc = -ASN_SEQUENCE_ADD_ERROR;
        }
        // Reached only with an element that is not in the list, so freeing it cannot touch the
        // earlier ones. The type descriptor lets the element's own optional fields be released
        // too. Elements added before stay in slot.
        if (rc) {
            j2735::free_struct(td, element);
            return rc;
        }
    }
    return 0;
}

// Elements are handled in the order of their labels, 20-1 to 20-10, and the first failure ends the
// work.
int j1939_encode(J1939data_t* out, const j1939_data_item* in) {
    int rc = 0;
    // Both the mask and the pointer must be set. A mask with a null pointer skips the list
    // silently, whereas a non-null pointer with a zero count reaches encode_list and is refused.
    if (in->mask_tires && in->tires &&
        (rc = encode_list<TireData_t>(out->tires, in->tires, in->tires_num, &asn_DEF_TireData, "tires", tire_encode)))
        return rc;
    if (in->mask_axle && in->axle &&
        (rc = encode_list<AxleWeightSet_t>(out->axles, in->axle, in->axle_num, &asn_DEF_AxleWeightSet, "axles", axle_encode)))
        return rc;
    if (in->mask_trailer_weight && (rc = checked(out->trailerWeight, in->trailer_weight, 0, 64255, "(20-3) j1939data->trailer_weight")))
        return rc;
    if (in->mask_cargo_weight && (rc = checked(out->cargoWeight, in->cargo_weight, 0, 64255, "(20-4) j1939data->cargo_weight")))
        return rc;
    // The two axle temperatures share the range -40 to 210, and the two lube pressures below share
    // 0 to 250.
    if (in->mask_steering_axle_temperature &&
        (rc = checked(out->steeringAxleTemperature, in->steering_axle_temperature, -40, 210,
                      "(20-5) j1939data->steering_axle_temperature")))
        return rc;
    // Stored without a range check, so only allocation can fail.
    if (in->mask_drive_axle_location && !j2735::set_optional(out->driveAxleLocation, in->drive_axle_location))
        return memory_fail();
    if (in->mask_drive_axle_lift_air_pressure &&
        (rc = checked(out->driveAxleLiftAirPressure, in->drive_axle_lift_air_pressure, 0, 1000,
                      "(20-7) j1939data->drive_axle_lift_air_pressure")))
        return rc;
    if (in->mask_drive_axle_temperature &&
        (rc = checked(out->driveAxleTemperature, in->drive_axle_temperature, -40, 210, "(20-8) j1939data->drive_axle_temperature")))
        return rc;
    if (in->mask_drive_axle_lube_pressure &&
        (rc = checked(out->driveAxleLubePressure, in->drive_axle_lube_pressure, 0, 250,
                      "(20-9) j1939data->drive_axle_lube_pressure")))
        return rc;
    if (in->mask_steering_axle_lube_pressure &&
        (rc = checked(out->steeringAxleLubePressure, in->steering_axle_lube_pressure, 0, 250,
                      "(20-10) j1939data->steering_axle_lube_pressure")))
        return rc;
    return 0;
}

// Of the five elements only the precipitation situation can be refused. The others are replaced,
// limited or copied as they are.
int weather_encode(VehicleStatus::VehicleStatus__weatherReport* out, const pvd_weather_report_item* in) {
    // This element is mandatory, so something has to be sent: 1, 2 and 3 pass through and anything
    // else becomes 3. An input of 0, as in a zeroed record, is thus sent as 3.
    out->isRaining = in->is_raining >= 1 && in->is_raining <= 3 ? in->is_raining : 3;
    if (in->mask_rain_rate && !j2735::set_optional(out->rainRate, in->rain_rate)) return memory_fail();
    int rc = 0;
    // The range starts at 1, so a set mask with a value left at 0 is refused.
    if (in->mask_precip_situation &&
        (rc = checked(out->precipSituation, in->precip_situation, 1, 15, "(21-3) weather_report->precip_situation")))
        return rc;
    if (in->mask_solar_radiation && !j2735::set_optional(out->solarRadiation, in->solar_radiation)) return memory_fail();
    // Goes through clamp_above with 101 in place of a refusal.
    if (in->mask_friction && !j2735::set_optional(out->friction, clamp_above(in->friction, 101))) return memory_fail();
    return 0;
}

}  // namespace

// Walks the elements in label order and returns 0, or the code of the first one that fails; later
// elements are then not looked at. Slots of absent elements are never written, so out must arrive
// with its optional pointers null. On failure it keeps what was built so far.
int j2735r63_vehicle_status_encode(VehicleStatus_t* out, vehicle_status_item* in) {
    int rc = 0;
    if (in->mask_lights) {
        // Nine bits hold 0 to 511, the same width as put_bits gets below and get_bits in the
        // decoder. All three must change together.
        if (in->lights > 511) return refused("(1) lights", 0, 511, in->lights);
        if (!j2735::alloc_into(out->lights) || !j2735::put_bits(*out->lights, in->lights, 9)) return memory_fail();
    }
    if (in->mask_light_bar && (rc = checked(out->lightBar, in->light_bar, 0, 7, "(2) light_bar"))) return rc;
    if (in->mask_wipers) {
        if (!j2735::alloc_into(out->wipers)) return memory_fail();
        // The braced pair becomes a temporary wiper_rate_names that lives until the call ends. The
        // rates are elements 2 and 4 of the wiper set, hence 3-2 and 3-4.
        if ((rc = j2735r63_wiper_set_encode(out->wipers, &in->wipers, "VehicleStatus",
                                            {"(3-2) wipers->rate_front", "(3-4) wipers->rate_rear"})))
            return rc;
    }
    if (in->mask_brake_status) {
        if (!j2735::alloc_into(out->brakeStatus)) return memory_fail();
        if ((rc = j2735r63_brake_system_status_encode(out->brakeStatus, &in->brake_status, "VehicleStatus", "(4) brake_status")))
            return rc;
    }
    if (in->mask_brake_pressure && (rc = checked(out->brakePressure, in->brake_pressure, 0, 15, "(5) brake_pressure"))) return rc;
    if (in->mask_road_friction && (rc = checked(out->roadFriction, in->road_friction, 0, 50, "(6) road_friction"))) return rc;
    if (in->mask_sun_data && (rc = checked(out->sunData, in->sun_data, 0, 1000, "(7) sun_data"))) return rc;
    if (in->mask_rain_data && (rc = checked(out->rainData, in->rain_data, 0, 7, "(8) rain_data"))) return rc;
    if (in->mask_air_temp && (rc = checked(out->airTemp, in->air_temp, 0, 191, "(9) air_temp"))) return rc;
    // No range is checked here, so the value goes out as given.
    if (in->mask_air_pres && !j2735::set_optional(out->airPres, in->air_pres)) return memory_fail();
    if (in->mask_steering) {
        if (!j2735::alloc_into(out->steering)) return memory_fail();
        if ((rc = steering_encode(out->steering, &in->steering))) return rc;
    }
    // Large parts are held by pointer in the record, so they need both the mask and a non-null
    // pointer. If either is missing, the element is left out without an error.
    if (in->mask_accel_sets && in->accel_sets) {
        if (!j2735::alloc_into(out->accelSets)) return memory_fail();
        if ((rc = accel_sets_encode(out->accelSets, in->accel_sets))) return rc;
    }
    if (in->mask_object && in->object) {
        if (!j2735::alloc_into(out->object)) return memory_fail();
        if ((rc = object_encode(out->object, in->object))) return rc;
    }
    if (in->mask_full_pos && in->full_pos) {
        if (!j2735::alloc_into(out->fullPos)) return memory_fail();
        if ((rc = j2735r63_full_position_vector_encode(out->fullPos, in->full_pos))) return rc;
    }
    if (in->mask_throttle_pos && (rc = checked(out->throttlePos, in->throttle_pos, 0, 200, "(15) throttle_pos"))) return rc;
    // Held by value, so the mask alone decides, and the conversion has no result to test.
    if (in->mask_speed_head_c) {
        if (!j2735::alloc_into(out->speedHeadC)) return memory_fail();
        speed_confidence_encode(out->speedHeadC, &in->speed_head_c);
    }
    if (in->mask_speed_c && (rc = checked(out->speedC, in->speed_c, 0, 7, "(17) speed_c"))) return rc;
    if (in->mask_vehicle_data && in->vehicle_data) {
        if (!j2735::alloc_into(out->vehicleData)) return memory_fail();
        if ((rc = vehicle_data_encode(out->vehicleData, in->vehicle_data))) return rc;
    }
    // The identity encoder logs its own refusals under the probe data tag, so a failure here shows
    // up as "[PVD]" and not "[VehicleStatus]".
    if (in->mask_vehicle_ident && in->vehicle_ident) {
        if (!j2735::alloc_into(out->vehicleIdent)) return memory_fail();
        if ((rc = j2735r63_vehicle_ident_encode(out->vehicleIdent, in->vehicle_ident))) return rc;
    }
    if (in->mask_j1939_data && in->j1939_data) {
        if (!j2735::alloc_into(out->j1939data)) return memory_fail();
        if ((rc = j1939_encode(out->j1939data, in->j1939_data))) return rc;
    }
    if (in->mask_weather_report && in->weather_report) {
        if (!j2735::alloc_into(out->weatherReport)) return memory_fail();
        if ((rc = weather_encode(out->weatherReport, in->weather_report))) return rc;
    }
    // Eight bits are sent as they stand, with no range test before them.
    if (in->mask_gps_status && (!j2735::alloc_into(out->gnssStatus) || !j2735::put_bits(*out->gnssStatus, in->gps_status, 8)))
        return memory_fail();
    return 0;
}

namespace {

// The braces fill the record by position: heading, speed, throttle. Reordering the fields of the
// record type would swap values here without a compile error.
void speed_confidence_decode(speed_heading_throttle_confidence_item* out, const SpeedandHeadingandThrottleConfidence_t* in) {
    *out = {static_cast<uint8_t>(in->heading), static_cast<uint8_t>(in->speed), static_cast<uint8_t>(in->throttle)};
}

// Sets masks only for elements that are present and never clears one, so it relies on a zeroed
// record from the caller.
void confidence_set_decode(confidence_set_item* out, const ConfidenceSet_t* in) {
    if (in->accelConfidence) {
        out->mask_accel_confidence = 1;
        // Filled by position again: yaw rate, acceleration, steering wheel angle.
        out->accel_confidence = {static_cast<uint8_t>(in->accelConfidence->yawRate), static_cast<uint8_t>(in->accelConfidence->acceleration),
                                 static_cast<uint8_t>(in->accelConfidence->steeringWheelAngle)};
    }
    // The comma operator joins the mask and the value into one statement, so both depend on the
    // same if. Splitting them without braces would run the second part every time.
    if (in->speedConfidence) out->mask_speed_confidence = 1, speed_confidence_decode(&out->speed_confidence, in->speedConfidence);
    if (in->timeConfidence) out->mask_time_confidence = 1, out->time_confidence = static_cast<uint8_t>(*in->timeConfidence);
    if (in->posConfidence) {
        out->mask_pos_confidence = 1;
        out->pos_confidence = {static_cast<uint8_t>(in->posConfidence->pos), static_cast<uint8_t>(in->posConfidence->elevation)};
    }
    if (in->steerConfidence) out->mask_steer_confidence = 1, out->steer_confidence = static_cast<uint8_t>(*in->steerConfidence);
    if (in->headingConfidence) out->mask_heading_confidence = 1, out->heading_confidence = static_cast<uint8_t>(*in->headingConfidence);
    if (in->throttleConfidence) out->mask_throttle_confidence = 1, out->throttle_confidence = static_cast<uint8_t>(*in->throttleConfidence);
}

template <typename T>
T* make_record(int* rc) {
    // On failure writes the error into rc and returns null, so callers can allocate, test and
    // return in one line. On success rc is left alone.
    T* p = j2735::make<T>();
    if (p == nullptr) *rc = memory_fail();
    return p;
}

// Arrays are stored in out as soon as they are allocated. If the second allocation fails, the
// first is therefore still released by the frame's free function.
int j1939_decode(j1939_data_item* out, const J1939data_t* in) {
    int rc = 0;
    // A list that is present but empty is treated as absent: the mask stays 0 and nothing is
    // allocated.
    if (in->tires && in->tires->list.count > 0) {
        // The count is stored in a uint8_t, so it is capped: 300 received tires give 255, where a
        // bare cast would give 44. Further elements are dropped silently. The encoder takes at
        // most 16, so a longer decoded list cannot be sent again unchanged.
        int count = std::min(in->tires->list.count, 255);
        out->tires = static_cast<tires_item*>(tx_alloc(count, sizeof(tires_item)));
        if (out->tires == nullptr) return memory_fail();
        out->mask_tires = 1;
        out->tires_num = static_cast<uint8_t>(count);
        // The loop writes only the fields that are present, so it needs the array to start zeroed
        // for the other masks to read as absent.
        for (int i = 0; i < count; ++i) {
            const TireData_t* t = in->tires->list.array[i];
            tires_item& r = out->tires[i];
            if (t->location) r.mask_location = 1, r.location = static_cast<uint8_t>(*t->location);
            if (t->pressure) r.mask_pressure = 1, r.pressure = static_cast<uint8_t>(*t->pressure);
            // Kept in 32 bits because the encoder's range runs to 55519, beyond what an int16_t
            // can hold.
            if (t->temp) r.mask_temp = 1, r.temp = static_cast<int32_t>(*t->temp);
            if (t->wheelSensorStatus) r.mask_wheel_sensor_status = 1, r.wheel_sensor_status = static_cast<uint8_t>(*t->wheelSensorStatus);
            if (t->wheelEndElectFault) r.mask_wheel_end_elect_fault = 1, r.wheel_end_elect_fault = static_cast<uint8_t>(*t->wheelEndElectFault);
            if (t->leakageRate) r.mask_leakage_rate = 1, r.leakage_rate = static_cast<uint16_t>(*t->leakageRate);
            if (t->detection) r.mask_detection = 1, r.detection = static_cast<uint8_t>(*t->detection);
        }
    }
    // Follows the same steps as the tires: cap the count, allocate, then set the mask and copy.
    if (in->axles && in->axles->list.count > 0) {
        int count = std::min(in->axles->list.count, 255);
        out->axle = static_cast<axle_item*>(tx_alloc(count, sizeof(axle_item)));
        if (out->axle == nullptr) return memory_fail();
        out->mask_axle = 1;
        out->axle_num = static_cast<uint8_t>(count);
        for (int i = 0; i < count; ++i) {
            const AxleWeightSet_t* a = in->axles->list.array[i];
            if (a->location) out->axle[i].mask_location = 1, out->axle[i].location = static_cast<uint8_t>(*a->location);
            if (a->weight) out->axle[i].mask_weight = 1, out->axle[i].weight = static_cast<uint16_t>(*a->weight);
        }
    }
    if (in->trailerWeight) out->mask_trailer_weight = 1, out->trailer_weight = static_cast<uint16_t>(*in->trailerWeight);
    if (in->cargoWeight) out->mask_cargo_weight = 1, out->cargo_weight = static_cast<uint16_t>(*in->cargoWeight);
    // A 16-bit type is needed, since the accepted range of -40 to 210 does not fit in an int8_t.
    if (in->steeringAxleTemperature)
        out->mask_steering_axle_temperature = 1, out->steering_axle_temperature = static_cast<int16_t>(*in->steeringAxleTemperature);
    if (in->driveAxleLocation) out->mask_drive_axle_location = 1, out->drive_axle_location = static_cast<uint8_t>(*in->driveAxleLocation);
    if (in->driveAxleLiftAirPressure)
        out->mask_drive_axle_lift_air_pressure = 1,
        out->drive_axle_lift_air_pressure = static_cast<uint16_t>(*in->driveAxleLiftAirPressure);
    if (in->driveAxleTemperature)
        out->mask_drive_axle_temperature = 1, out->drive_axle_temperature = static_cast<int16_t>(*in->driveAxleTemperature);
    if (in->driveAxleLubePressure)
        out->mask_drive_axle_lube_pressure = 1, out->drive_axle_lube_pressure = static_cast<uint8_t>(*in->driveAxleLubePressure);
    if (in->steeringAxleLubePressure)
        out->mask_steering_axle_lube_pressure = 1,
        out->steering_axle_lube_pressure = static_cast<uint8_t>(*in->steeringAxleLubePressure);
    return rc;
}

}  // namespace

// Clears the record and then fills in what the structure contains. Clearing also drops any
// pointers the record held, so a used record must go through the free function first. After a
// failure the record may be partly filled and still own memory, which that same function releases.
int j2735r63_vehicle_status_decode(vehicle_status_item* out, VehicleStatus_t* in) {
    *out = {};
    int rc = 0;
    // Elements are copied with narrowing casts and no range checks, so a value too large for its
    // field is cut to the field's low bits and not reported.
    if (in->lights) out->mask_lights = 1, out->lights = static_cast<uint16_t>(j2735::get_bits(*in->lights, 9));
    if (in->lightBar) out->mask_light_bar = 1, out->light_bar = static_cast<uint8_t>(*in->lightBar);
    if (in->wipers) {
        out->mask_wipers = 1;
        j2735r63_wiper_set_decode(&out->wipers, in->wipers);
    }
    if (in->brakeStatus) out->mask_brake_status = 1, j2735r63_brake_system_status_decode(&out->brake_status, in->brakeStatus);
    if (in->brakePressure) out->mask_brake_pressure = 1, out->brake_pressure = static_cast<uint8_t>(*in->brakePressure);
    if (in->roadFriction) out->mask_road_friction = 1, out->road_friction = static_cast<uint8_t>(*in->roadFriction);
    if (in->sunData) out->mask_sun_data = 1, out->sun_data = static_cast<uint16_t>(*in->sunData);
    if (in->rainData) out->mask_rain_data = 1, out->rain_data = static_cast<uint8_t>(*in->rainData);
    if (in->airTemp) out->mask_air_temp = 1, out->air_temp = static_cast<uint8_t>(*in->airTemp);
    if (in->airPres) out->mask_air_pres = 1, out->air_pres = static_cast<uint8_t>(*in->airPres);
    if (in->steering) {
        out->mask_steering = 1;
        steering_item& s = out->steering;
        // The angle has no mask of its own: it is valid whenever mask_steering is set.
        s.angle = static_cast<int8_t>(in->steering->angle);
        if (in->steering->confidence) s.mask_confidence = 1, s.confidence = static_cast<uint8_t>(*in->steering->confidence);
        if (in->steering->rate) s.mask_rate = 1, s.rate = static_cast<int8_t>(*in->steering->rate);
        if (in->steering->wheels) s.mask_wheels = 1, s.wheels = static_cast<int8_t>(*in->steering->wheels);
    }
    if (in->accelSets) {
        // The pointer is stored before it is tested and the mask is set only afterwards. A failed
        // allocation therefore leaves a null pointer and a clear mask.
        if (!(out->accel_sets = make_record<accel_sets_item>(&rc))) return rc;
        out->mask_accel_sets = 1;
        accel_sets_item& a = *out->accel_sets;
        const auto* s = in->accelSets;
        if (s->accel4way) a.mask_accel_4way = 1, j2735r63_acceleration_set_4way_decode(&a.accel_4way, s->accel4way);
        // The width of 5 must match the one used when encoding.
        if (s->vertAccelThres) a.mask_vert_accel_thres = 1, a.vert_accel_thres = static_cast<uint8_t>(j2735::get_bits(*s->vertAccelThres, 5));
        if (s->yawRateCon) a.mask_yaw_rate_con = 1, a.yaw_rate_con = static_cast<uint8_t>(*s->yawRateCon);
        if (s->hozAccelCon) a.mask_hoz_accel_con = 1, a.hoz_accel_con = static_cast<uint8_t>(*s->hozAccelCon);
        if (s->confidenceSet) a.mask_confidence_set = 1, confidence_set_decode(&a.confidence_set, s->confidenceSet);
    }
    if (in->object) {
        if (!(out->object = make_record<object_item>(&rc))) return rc;
        out->mask_object = 1;
        out->object->ob_dist = static_cast<uint32_t>(in->object->obDist);
        out->object->ob_direct = static_cast<uint32_t>(in->object->obDirect);
        // The date and time is embedded in both structures, so it is decoded in place without a
        // presence test.
        j2735r63_ddate_time_decode(&out->object->date_time, &in->object->dateTime);
    }
    if (in->fullPos) {
        if (!(out->full_pos = make_record<full_position_vector_item>(&rc))) return rc;
        out->mask_full_pos = 1;
        // The record already belongs to out at this point, so an early return does not lose it.
        if ((rc = j2735r63_full_position_vector_decode(out->full_pos, in->fullPos))) return rc;
    }
    if (in->throttlePos) out->mask_throttle_pos = 1, out->throttle_pos = static_cast<uint8_t>(*in->throttlePos);
    if (in->speedHeadC) out->mask_speed_head_c = 1, speed_confidence_decode(&out->speed_head_c, in->speedHeadC);
    if (in->speedC) out->mask_speed_c = 1, out->speed_c = static_cast<uint8_t>(*in->speedC);
    if (in->vehicleData) {
        if (!(out->vehicle_data = make_record<pvd_vehicle_data_item>(&rc))) return rc;
        out->mask_vehicle_data = 1;
        // The braces below fill the record by position, with the bumper pair nested: height, front
        // and rear, mass, trailer weight, type. A change in the record's field order must be
        // matched here.
        const auto* d = in->vehicleData;
        *out->vehicle_data = {static_cast<uint8_t>(d->height), {static_cast<uint8_t>(d->bumpers.front), static_cast<uint8_t>(d->bumpers.rear)},
                              static_cast<uint8_t>(d->mass), static_cast<uint16_t>(d->trailerWeight), static_cast<uint8_t>(d->type)};
    }
    if (in->vehicleIdent) {
        // Released later with a plain tx_freemem, which suffices while the identity record's own
        // free function has nothing to do.
        if (!(out->vehicle_ident = make_record<vehicle_ident_item>(&rc))) return rc;
        out->mask_vehicle_ident = 1;
        if ((rc = j2735r63_vehicle_ident_decode(out->vehicle_ident, in->vehicleIdent))) return rc;
    }
    if (in->j1939data) {
        if (!(out->j1939_data = make_record<j1939_data_item>(&rc))) return rc;
        out->mask_j1939_data = 1;
        // Can fail after the tire array was allocated; the array then hangs from out->j1939_data
        // and is freed with it.
        if ((rc = j1939_decode(out->j1939_data, in->j1939data))) return rc;
    }
    if (in->weatherReport) {
        if (!(out->weather_report = make_record<pvd_weather_report_item>(&rc))) return rc;
        out->mask_weather_report = 1;
        pvd_weather_report_item& w = *out->weather_report;
        const auto* r = in->weatherReport;
        // Copied as received. The rule that turns other values into 3 applies only when encoding.
        w.is_raining = static_cast<uint8_t>(r->isRaining);
        if (r->rainRate) w.mask_rain_rate = 1, w.rain_rate = static_cast<uint16_t>(*r->rainRate);
        if (r->precipSituation) w.mask_precip_situation = 1, w.precip_situation = static_cast<uint8_t>(*r->precipSituation);
        if (r->solarRadiation) w.mask_solar_radiation = 1, w.solar_radiation = static_cast<uint16_t>(*r->solarRadiation);
        if (r->friction) w.mask_friction = 1, w.friction = static_cast<uint8_t>(*r->friction);
    }
    if (in->gnssStatus) out->mask_gps_status = 1, out->gps_status = static_cast<uint8_t>(j2735::get_bits(*in->gnssStatus, 8));
    return 0;
}

// Releases what the decoder allocated, but not the item itself, which stays with the caller. A
// record passed here must hold heap pointers from the matching allocator and not addresses of
// local variables.
void j2735r63_vehicle_status_free_struct(vehicle_status_item* item) {
    if (item == nullptr) return;
    tx_freemem(item->accel_sets);
    tx_freemem(item->object);
    // The position vector has a free function of its own, which must run while the record still
    // exists, before the record is released.
    if (item->full_pos) {
        j2735r63_full_position_vector_free_struct(item->full_pos);
        tx_freemem(item->full_pos);
    }
    tx_freemem(item->vehicle_data);
    tx_freemem(item->vehicle_ident);
    // The two arrays go first, because their pointers are read from the record that is freed last.
    if (item->j1939_data) {
        tx_freemem(item->j1939_data->tires);
        tx_freemem(item->j1939_data->axle);
        tx_freemem(item->j1939_data);
    }
    tx_freemem(item->weather_report);
    // Clearing the pointers keeps the record from referring to freed memory. The masks stay as
    // they were, but the encoder also tests these pointers, so it would skip the released parts.
    item->accel_sets = nullptr;
    item->object = nullptr;
    item->full_pos = nullptr;
    item->vehicle_data = nullptr;
    item->vehicle_ident = nullptr;
    item->j1939_data = nullptr;
    item->weather_report = nullptr;
}
