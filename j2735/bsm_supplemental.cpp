// The BSM supplemental vehicle extensions.
#include <algorithm>
#include <cstring>

#include <DisabledVehicle.h>
#include <ObstacleDetection.h>
#include <RTCMPackage.h>
#include <RTCMheader.h>
#include <SpeedProfile.h>
#include <SupplementalVehicleExtensions.h>
#include <VehicleClassification.h>
#include <VehicleData.h>
#include <WeatherProbe.h>
#include <WeatherReport.h>
#include <WiperSet.h>

#include "j2735/bsm_extensions.h"
#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using j2735::line;
using namespace j2735::ranges;

namespace {

// Converts the supplemental vehicle extensions, a set of optional parts with one encoder and
// usually one decoder helper each. The encoder walks the mask bits in a fixed order, attaches a
// zeroed part to the output, fills it and stops at the first error; what was attached by then is
// freed with the output structure. Bad input is treated in two ways: some fields are refused with
// an error naming the field, others are brought into range and sent on. The decoder sets masks
// from the pointers it finds, and the RTCM messages are the heap memory it leaves for the free
// function.
int memory_fail() { return j2735::memory_fail("BSM"); }

// Reports a value outside min to max under the BSM tag and returns the error code, so a caller can
// refuse a field in a single return statement.
int refused(const char* field, long min, long max, long value) {
    return j2735::out_of_range("BSM", field, min, max, value);
}

int vehicle_data_encode(VehicleData_t* out, const vehicle_data_item* in) {
    if (in->mask_height) {
        // The limit is part of the range: 127 is encoded, 128 is refused. The field is looked at
        // only under its mask bit, so a stale value in an unmasked field does no harm.
        if (in->height > 127) return refused("vehicle_data.height", 0, 127, in->height);
        if (!j2735::set_optional(out->height, in->height)) return memory_fail();
    }
    if (in->mask_bumpers) {
        // Both ends are checked before the allocation, so a refused rear value leaves no
        // half-filled bumpers in out.
        if (in->bumpers.front > 127) return refused("vehicle_data.bumpers.front", 0, 127, in->bumpers.front);
        if (in->bumpers.rear > 127) return refused("vehicle_data.bumpers.rear", 0, 127, in->bumpers.rear);
        if (!j2735::alloc_into(out->bumpers)) return memory_fail();
        out->bumpers->front = in->bumpers.front;
        out->bumpers->rear = in->bumpers.rear;
    }
    // No range check is made for the mass: the whole uint8_t range, 0 to 255, is passed on.
    if (in->mask_mass && !j2735::set_optional(out->mass, in->mass)) return memory_fail();
    if (in->mask_trailer_weight) {
        // The field is 16 bits wide, so the values 64256 to 65535 can be stored in it but not
        // encoded.
        if (in->trailer_weight > 64255) return refused("vehicle_data.trailer_weight", 0, 64255, in->trailer_weight);
        if (!j2735::set_optional(out->trailerWeight, in->trailer_weight)) return memory_fail();
    }
    return 0;
}

// Clears the record first, so members that are absent from the message read as 0 with their mask
// bit clear.
void vehicle_data_decode(vehicle_data_item* out, const VehicleData_t* in) {
    *out = {};
    if (in->height) out->mask_height = 1, out->height = static_cast<uint8_t>(*in->height);
    if (in->bumpers) {
        out->mask_bumpers = 1;
        out->bumpers = {static_cast<uint8_t>(in->bumpers->front), static_cast<uint8_t>(in->bumpers->rear)};
    }
    if (in->mass) out->mask_mass = 1, out->mass = static_cast<uint8_t>(*in->mass);
    if (in->trailerWeight) out->mask_trailer_weight = 1, out->trailer_weight = static_cast<uint16_t>(*in->trailerWeight);
}

int weather_report_encode(WeatherReport_t* out, const weather_report_item* in) {
    // This mandatory field is clamped instead of refused, so it can't fail the report.
    out->isRaining = clamp_above(in->is_raining, 3);
    if (in->mask_rain_rate && !j2735::set_optional(out->rainRate, in->rain_rate)) return memory_fail();
    if (in->mask_precip_situation) {
        // 0 is refused as well as 16 and above, so a caller who sets the mask bit must also set a
        // value.
        if (in->precip_situation < 1 || in->precip_situation > 15)
            return refused("weather_report.precip_situation", 1, 15, in->precip_situation);
        if (!j2735::set_optional(out->precipSituation, in->precip_situation)) return memory_fail();
    }
    if (in->mask_solar_radiation && !j2735::set_optional(out->solarRadiation, in->solar_radiation)) return memory_fail();
    // The two friction fields are handled differently when too large: this one is clamped at its
    // limit, the road friction goes through zero_above. Neither makes the encode fail.
    if (in->mask_friction && !j2735::set_optional(out->friction, clamp_above(in->friction, 101))) return memory_fail();
    if (in->mask_road_friction && !j2735::set_optional(out->roadFriction, zero_above(in->road_friction, 50)))
        return memory_fail();
    return 0;
}

void weather_report_decode(weather_report_item* out, const WeatherReport_t* in) {
    *out = {};
    out->is_raining = static_cast<uint8_t>(in->isRaining);
    if (in->rainRate) out->mask_rain_rate = 1, out->rain_rate = static_cast<uint16_t>(*in->rainRate);
    if (in->precipSituation) out->mask_precip_situation = 1, out->precip_situation = static_cast<uint8_t>(*in->precipSituation);
    if (in->solarRadiation) out->mask_solar_radiation = 1, out->solar_radiation = static_cast<uint16_t>(*in->solarRadiation);
    if (in->friction) out->mask_friction = 1, out->friction = static_cast<uint8_t>(*in->friction);
    if (in->roadFriction) out->mask_road_friction = 1, out->road_friction = static_cast<uint8_t>(*in->roadFriction);
}

int weather_probe_encode(WeatherProbe_t* out, const weather_probe_item* in) {
    if (in->mask_air_temp && !j2735::set_optional(out->airTemp, clamp_above(in->air_temp, 191))) return memory_fail();
    if (in->mask_air_pressure && !j2735::set_optional(out->airPressure, in->air_pressure)) return memory_fail();
    if (in->mask_rain_rates) {
        if (!j2735::alloc_into(out->rainRates)) return memory_fail();
        // The two names are the full paths of the wiper rates, handed over so that the shared
        // converter can name the field within this record.
        return j2735r63_wiper_set_encode(out->rainRates, &in->rain_rates, "BSM",
                                         {"weather_probe.rain_rates.rate_front", "weather_probe.rain_rates.rate_rear"});
    }
    return 0;
}

void weather_probe_decode(weather_probe_item* out, const WeatherProbe_t* in) {
    *out = {};
    if (in->airTemp) out->mask_air_temp = 1, out->air_temp = static_cast<uint8_t>(*in->airTemp);
    if (in->airPressure) out->mask_air_pressure = 1, out->air_pressure = static_cast<uint8_t>(*in->airPressure);
    if (in->rainRates) {
        out->mask_rain_rates = 1;
        j2735r63_wiper_set_decode(&out->rain_rates, in->rainRates);
    }
}

// Checks and stores a location code for both the obstacle and the disabled vehicle. The slot is a
// reference to the pointer in the ASN.1 structure, so the newly allocated value is attached there
// directly. The accepted range holds 256 values, 7936 to 8191.
int generic_location(long*& slot, uint16_t value, const char* field) {
    if (value < 7936 || value > 8191) {
        line("[BSM] Error: %s is 7936 to 8191, but your input is %d\n", field, value);
        return -ELEMENT_OUT_OF_RANGE;
    }
    return j2735::set_optional(slot, value) ? 0 : memory_fail();
}

int obstacle_encode(ObstacleDetection_t* out, const obstacle_detection_item* in) {
    // A distance above the limit fails the whole obstacle, while a direction above 28800 is
    // clamped below.
    if (in->ob_dist > 32767) return refused("obstacle.ob_dist", 0, 32767, in->ob_dist);
    out->obDist = in->ob_dist;
    out->obDirect = clamp_above(in->ob_direct, 28800);
    if (in->mask_description && !j2735::set_optional(out->description, in->description)) return memory_fail();
    // Without the mask bit the location is not checked, so the 0 of a cleared record is no error.
    if (in->mask_location_details) {
        int rc = generic_location(out->locationDetails, in->location_details, "obstacle.location_details");
        if (rc) return rc;
    }
    // The date and time are mandatory and embedded in the structure, so they are encoded without a
    // mask test or an allocation.
    int rc = j2735r63_ddate_time_encode(&out->dateTime, &in->date_time, "BSM", "obstacle.date_time");
    if (rc) return rc;
    if (in->mask_vert_event) {
        if (in->vert_event > 31) return refused("obstacle.vert_event", 0, 31, in->vert_event);
        // The order matters: put_bits writes through the pointer that alloc_into has just set, and
        // the || skips it when the allocation failed. The check above keeps the value within 5
        // bits, whose largest value is 31.
        if (!j2735::alloc_into(out->vertEvent) || !j2735::put_bits(*out->vertEvent, in->vert_event, 5)) return memory_fail();
    }
    return 0;
}

void obstacle_decode(obstacle_detection_item* out, const ObstacleDetection_t* in) {
    *out = {};
    out->ob_dist = static_cast<uint16_t>(in->obDist);
    out->ob_direct = static_cast<uint16_t>(in->obDirect);
    if (in->description) out->mask_description = 1, out->description = static_cast<uint16_t>(*in->description);
    if (in->locationDetails) out->mask_location_details = 1, out->location_details = static_cast<uint16_t>(*in->locationDetails);
    j2735r63_ddate_time_decode(&out->date_time, &in->dateTime);
    // Reads back the same 5 bits that obstacle_encode writes.
    if (in->vertEvent) out->mask_vert_event = 1, out->vert_event = static_cast<uint8_t>(j2735::get_bits(*in->vertEvent, 5));
}

int disabled_encode(DisabledVehicle_t* out, const disabled_vehicle_item* in) {
    out->statusDetails = in->status_details;
    // The status details are already in place here, so the result of the optional location is the
    // result of the part.
    if (in->mask_location_details) return generic_location(out->locationDetails, in->location_details, "status.location_details");
    return 0;
}

// Takes the whole extension record because the count and the values lie directly in it, not in a
// record of their own.
int speed_profile_encode(SpeedProfile_t* out, const supplemental_vehicle_extensions_item* in) {
    // The upper limit of 20 is also the size of speed_profile, so this check keeps the loop inside
    // the array.
    if (in->speed_profile_num < 1 || in->speed_profile_num > 20) {
        line("[BSM] Error: speedReports SEQUENCE OF input is error");
        return -ENCODE_ERROR;
    }
    for (unsigned i = 0; i < in->speed_profile_num; ++i) {
        // Values are checked one at a time, so reports before a bad one are already in the list;
        // they are released with out.
        if (in->speed_profile[i] > 31) {
            line("Error: ELEMENT_OUT_OF_RANGE. speedReportsItem: your input is out of range %d (0~31)\n", in->speed_profile[i]);
            return -ELEMENT_OUT_OF_RANGE;
        }
        int rc = j2735::append_value(out->speedReports.list, in->speed_profile[i]);
        // A lack of memory is told apart from a failed list insertion so that each prints its own
        // line.
        if (rc == -MEMORY_ALLOCATE_FAIL) return memory_fail();
        if (rc) {
            line("ASN_SEQUENCE_ADD: speedReports Fail");
            return rc;
        }
    }
    return 0;
}

int rtcm_encode(RTCMPackage_t* out, const rtcm_package_item* in) {
    // The header is optional, but the message list is encoded in every case.
    if (in->mask_rtcm_header) {
        if (!j2735::alloc_into(out->rtcmHeader)) return memory_fail();
        int rc = j2735r63_rtcm_header_encode(out->rtcmHeader, &in->rtcm_header, "BSM");
        if (rc) return rc;
    }
    return j2735r63_rtcm_messages_encode(&out->msgs, in->msgs, in->msgs_num, "BSM");
}

int rtcm_decode(rtcm_package_item* out, const RTCMPackage_t* in) {
    *out = {};
    if (in->rtcmHeader) {
        out->mask_rtcm_header = 1;
        j2735r63_rtcm_header_decode(&out->rtcm_header, in->rtcmHeader);
    }
    // The array put in out->msgs belongs to the record from here on and is released by
    // bsm_supplemental_extensions_free.
    return j2735r63_rtcm_messages_decode(&out->msgs, &out->msgs_num, &in->msgs);
}

}  // namespace

int bsm_supplemental_extensions_encode(SupplementalVehicleExtensions_t* out, supplemental_vehicle_extensions_item* in) {
    // This member is a single optional number, so it is set directly, with no part to allocate and
    // no range check.
    if (in->mask_classification && !j2735::set_optional(out->classification, in->classification)) return memory_fail();
    int rc = 0;
    if (in->mask_class_details) {
        if (!j2735::alloc_into(out->classDetails)) return memory_fail();
        // Assigns rc and tests it at once; a code other than 0 leaves the function with the parts
        // attached so far still owned by out.
        if ((rc = j2735r63_vehicle_classification_encode(out->classDetails, &in->class_details))) return rc;
    }
    if (in->mask_vehicle_data) {
        if (!j2735::alloc_into(out->vehicleData)) return memory_fail();
        if ((rc = vehicle_data_encode(out->vehicleData, &in->vehicle_data))) return rc;
    }
    if (in->mask_weather_report) {
        if (!j2735::alloc_into(out->weatherReport)) return memory_fail();
        if ((rc = weather_report_encode(out->weatherReport, &in->weather_report))) return rc;
    }
    if (in->mask_weather_probe) {
        if (!j2735::alloc_into(out->weatherProbe)) return memory_fail();
        if ((rc = weather_probe_encode(out->weatherProbe, &in->weather_probe))) return rc;
    }
    if (in->mask_obstacle) {
        if (!j2735::alloc_into(out->obstacle)) return memory_fail();
        if ((rc = obstacle_encode(out->obstacle, &in->obstacle))) return rc;
    }
    if (in->mask_status) {
        if (!j2735::alloc_into(out->status)) return memory_fail();
        if ((rc = disabled_encode(out->status, &in->status))) return rc;
    }
    if (in->mask_speed_profile) {
        if (!j2735::alloc_into(out->speedProfile)) return memory_fail();
        // Passes in itself, unlike its neighbours, as the speed values have no record of their
        // own.
        if ((rc = speed_profile_encode(out->speedProfile, in))) return rc;
    }
    if (in->mask_the_rtcm) {
        if (!j2735::alloc_into(out->theRTCM)) return memory_fail();
        if ((rc = rtcm_encode(out->theRTCM, &in->the_rtcm))) return rc;
    }
    return 0;
}

int bsm_supplemental_extensions_decode(supplemental_vehicle_extensions_item* out, SupplementalVehicleExtensions_t* in) {
    *out = {};
    // The comma joins both assignments under the one if, so the mask bit and the value are set
    // together or not at all.
    if (in->classification) out->mask_classification = 1, out->classification = static_cast<uint8_t>(*in->classification);
    if (in->classDetails) {
        out->mask_class_details = 1;
        // Of the parts before the RTCM package, the class details alone can fail here; the other
        // helpers return nothing.
        int rc = j2735r63_vehicle_classification_decode(&out->class_details, in->classDetails);
        if (rc) return rc;
    }
    if (in->vehicleData) out->mask_vehicle_data = 1, vehicle_data_decode(&out->vehicle_data, in->vehicleData);
    if (in->weatherReport) out->mask_weather_report = 1, weather_report_decode(&out->weather_report, in->weatherReport);
    if (in->weatherProbe) out->mask_weather_probe = 1, weather_probe_decode(&out->weather_probe, in->weatherProbe);
    if (in->obstacle) out->mask_obstacle = 1, obstacle_decode(&out->obstacle, in->obstacle);
    // The disabled vehicle is decoded in place, relying on the reset of the whole record above to
    // clear its own mask bit.
    if (in->status) {
        out->mask_status = 1;
        out->status.status_details = static_cast<uint16_t>(in->status->statusDetails);
        if (in->status->locationDetails)
            out->status.mask_location_details = 1, out->status.location_details = static_cast<uint16_t>(*in->status->locationDetails);
    }
    if (in->speedProfile) {
        out->mask_speed_profile = 1;
        // Limits the copy to the size of speed_profile. A list of 25 reports would give
        // speed_profile_num = 20, and the last 5 would be dropped.
        int count = std::min(in->speedProfile->speedReports.list.count, 20);
        out->speed_profile_num = static_cast<uint8_t>(count);
        for (int i = 0; i < count; ++i) out->speed_profile[i] = static_cast<uint8_t>(*in->speedProfile->speedReports.list.array[i]);
    }
    if (in->theRTCM) {
        out->mask_the_rtcm = 1;
        // The RTCM package is decoded last, so an error in it leaves the parts before it already
        // filled.
        return rtcm_decode(&out->the_rtcm, in->theRTCM);
    }
    return 0;
}

void bsm_supplemental_extensions_free(supplemental_vehicle_extensions_item* item) {
    // No mask test is needed: a record without RTCM data holds a null pointer, which tx_freemem
    // accepts as free does.
    tx_freemem(item->the_rtcm.msgs);
    // Clearing the pointer keeps a repeated call from freeing the same block again.
    item->the_rtcm.msgs = nullptr;
}
