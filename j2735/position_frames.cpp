/*
 * Converts between the flat, mask-driven records of the application and the ASN.1 structures for
 * date and time, full position vectors, path history and path prediction. When encoding, a set
 * mask bit leads to an allocated optional member; when decoding, a non-null member sets the mask
 * bit and is copied out. The frames nest: a path history encodes its start through the full
 * position vector, which in turn encodes its time through the date converter. Date and path
 * prediction values outside their limits are refused, while the position values go through
 * adjusting helpers that report no error. Decoders allocate nested records and arrays, so a
 * decoded item has to go to its free function afterwards.
 */
#include "j2735/position_frames.h"

#include <array>
#include <cstdio>

#include <DDateTime.h>
#include <FullPositionVector.h>
#include <PathHistory.h>
#include <PathHistoryPoint.h>
#include <PathPrediction.h>

#include "j2735/j2735_codec.h"
#include "j2735/j2735_ranges.h"

using j2735::line;

namespace {

// The checked fields of a date and time, in the order they are checked.
struct date_field {
    const char* name;
    long min;
    long max;
    // Reads the mask bit through a function, because a bit-field cannot be the target of a member
    // pointer.
    bool (*present)(const ddate_time_item&);
    long (*get)(const ddate_time_item&);
    // Tells the encoder which pointer member of DDateTime receives the value, so one loop can
    // serve all fields.
    long* DDateTime::*slot;
    // False for a field whose record type cannot leave the range, which makes the comparison
    // needless.
    bool checked;
};

// Limits are inclusive: minute 60 passes and 61 is refused. The second is not compared because its
// uint16_t already spans exactly 0 to 65535. Widening that member would mean turning the check on.
const std::array<date_field, 7> kDateFields{{
    {"year", 0, 4095, [](const ddate_time_item& d) { return d.mask_year != 0; }, [](const ddate_time_item& d) { return long(d.year); }, &DDateTime::year, true},
    {"month", 0, 12, [](const ddate_time_item& d) { return d.mask_month != 0; }, [](const ddate_time_item& d) { return long(d.month); }, &DDateTime::month, true},
    {"day", 0, 31, [](const ddate_time_item& d) { return d.mask_day != 0; }, [](const ddate_time_item& d) { return long(d.day); }, &DDateTime::day, true},
    {"hour", 0, 31, [](const ddate_time_item& d) { return d.mask_hour != 0; }, [](const ddate_time_item& d) { return long(d.hour); }, &DDateTime::hour, true},
    {"minute", 0, 60, [](const ddate_time_item& d) { return d.mask_minute != 0; }, [](const ddate_time_item& d) { return long(d.minute); }, &DDateTime::minute, true},
    {"second", 0, 65535, [](const ddate_time_item& d) { return d.mask_second != 0; }, [](const ddate_time_item& d) { return long(d.second); }, &DDateTime::second, false},
    {"offset", -840, 840, [](const ddate_time_item& d) { return d.mask_offset != 0; }, [](const ddate_time_item& d) { return long(d.offset); }, &DDateTime::offset, true},
}};

}  // namespace

// Walks the table and handles only fields whose mask bit is set. The first value out of range ends
// the loop, and fields stored before it stay allocated in out. For example, hour 32 logs the
// limits 0~31 with the input 32 and returns the negative range code.
int j2735r63_ddate_time_encode(DDateTime* out, const ddate_time_item* in, const char* tag, const char* path) {
    for (const date_field& f : kDateFields) {
        if (!f.present(*in)) continue;
        long v = f.get(*in);
        if (f.checked && (v < f.min || v > f.max)) {
            line("[%s] Error: %s->%s is %ld~%ld, but your input is %ld\n", tag, path, f.name, f.min, f.max, v);
            return -ELEMENT_OUT_OF_RANGE;
        }
        // The slot has to be a reference to the pointer inside out. With a plain copy, the new
        // memory would be attached to a local variable and the field would stay absent.
        long*& slot = out->*f.slot;
        if (!j2735::alloc_into(slot)) {
            line("[%s] Error: MEMORY_ALLOCATE_FAIL", tag);
            return -MEMORY_ALLOCATE_FAIL;
        }
        *slot = v;
    }
    return 0;
}

// Copies the fields without range checks. The record is cleared first, so an absent field shows
// mask 0; its value 0 alone proves nothing, since 0 is also accepted as a real value for each
// field.
void j2735r63_ddate_time_decode(ddate_time_item* out, const DDateTime* in) {
    *out = {};
    if (in->year) out->mask_year = 1, out->year = static_cast<uint16_t>(*in->year);
    if (in->month) out->mask_month = 1, out->month = static_cast<uint8_t>(*in->month);
    if (in->day) out->mask_day = 1, out->day = static_cast<uint8_t>(*in->day);
    if (in->hour) out->mask_hour = 1, out->hour = static_cast<uint8_t>(*in->hour);
    if (in->minute) out->mask_minute = 1, out->minute = static_cast<uint8_t>(*in->minute);
    if (in->second) out->mask_second = 1, out->second = static_cast<uint16_t>(*in->second);
    if (in->offset) out->mask_offset = 1, out->offset = static_cast<int16_t>(*in->offset);
}

// Apart from the date and time, nothing here is refused for its value: the range helpers hand back
// a number to send and have no way to report an error. A negative return therefore means a bad
// date field or a failed allocation.
int j2735r63_full_position_vector_encode(FullPositionVector* out, full_position_vector_item* in) {
    using namespace j2735::ranges;
    // With this mask bit set, in->utc_time must point to a record, because the date encoder reads
    // it without a null check.
    if (in->mask_utc_time) {
        if (!j2735::alloc_into(out->utcTime)) {
            line("[FPV] Error: MEMORY_ALLOCATE_FAIL");
            return -MEMORY_ALLOCATE_FAIL;
        }
        int rc = j2735r63_ddate_time_encode(out->utcTime, in->utc_time, "FPV", "anchorPoint->utc_time");
        if (rc) return rc;
    }
    out->Long = longitude_or_unavailable(in->longitude);
    out->lat = latitude_or_unavailable(in->lat);
    // Collects allocation failures. Once it turns false, the && in the later steps skips their
    // allocations, and a single message is logged at the end.
    bool ok = true;
    if (in->mask_elevation) ok = ok && j2735::set_optional(out->elevation, elevation_or_invalid(in->elevation));
    if (in->mask_heading) ok = ok && j2735::set_optional(out->heading, clamp_above(in->heading, 28800));
    // The assignment inside the condition does two jobs: it records a failed allocation in ok and
    // keeps the body from writing through a null pointer. If the heading could not be allocated,
    // ok is already false, so speed is neither allocated nor filled.
    if (in->mask_speed && (ok = ok && j2735::alloc_into(out->speed))) {
        out->speed->transmisson = clamp_above(in->speed.transmission_state, 7);
        out->speed->speed = clamp_above(in->speed.speed, 8191);
    }
    // The three accuracy numbers are copied as they are, unlike the neighbouring members, which go
    // through a limit.
    if (in->mask_pos_accuracy && (ok = ok && j2735::alloc_into(out->posAccuracy))) {
        out->posAccuracy->semiMajor = in->pos_accuracy.semi_major;
        out->posAccuracy->semiMinor = in->pos_accuracy.semi_minor;
        out->posAccuracy->orientation = in->pos_accuracy.orientation;
    }
    if (in->mask_time_confidence)
        ok = ok && j2735::set_optional(out->timeConfidence, zero_above(in->time_confidence, 39));
    if (in->mask_pos_confidence && (ok = ok && j2735::alloc_into(out->posConfidence))) {
        out->posConfidence->pos = zero_above(in->pos_confidence.pos, 15);
        out->posConfidence->elevation = zero_above(in->pos_confidence.elevation, 15);
    }
    if (in->mask_speed_confidence && (ok = ok && j2735::alloc_into(out->speedConfidence))) {
        out->speedConfidence->heading = zero_above(in->speed_confidence.heading, 7);
        out->speedConfidence->speed = zero_above(in->speed_confidence.speed, 7);
        out->speedConfidence->throttle = zero_above(in->speed_confidence.throttle, 3);
    }
    // Optional members allocated before the failure are still attached to out, so the caller has
    // to free the whole structure.
    if (!ok) {
        line("Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    return 0;
}

// The date record is the sole allocation, and it comes before the other members are read. If it
// fails, mask_utc_time is still 0 and utc_time is null, so the item stays consistent.
int j2735r63_full_position_vector_decode(full_position_vector_item* out, FullPositionVector* in) {
    *out = {};
    if (in->utcTime) {
        out->utc_time = j2735::make<ddate_time_item>();
        if (out->utc_time == nullptr) {
            line("Error: MEMORY_ALLOCATE_FAIL");
            return -MEMORY_ALLOCATE_FAIL;
        }
        out->mask_utc_time = 1;
        j2735r63_ddate_time_decode(out->utc_time, in->utcTime);
    }
    out->longitude = static_cast<int32_t>(in->Long);
    out->lat = static_cast<int32_t>(in->lat);
    if (in->elevation) out->mask_elevation = 1, out->elevation = static_cast<int32_t>(*in->elevation);
    if (in->heading) out->mask_heading = 1, out->heading = static_cast<uint16_t>(*in->heading);
    if (in->speed) {
        out->mask_speed = 1;
        out->speed.transmission_state = static_cast<uint8_t>(in->speed->transmisson);
        out->speed.speed = static_cast<uint16_t>(in->speed->speed);
    }
    if (in->posAccuracy) {
        out->mask_pos_accuracy = 1;
        // The braces fill the members in the order they are declared in the header: semi_major,
        // semi_minor, orientation. Reordering the struct would silently swap values here.
        out->pos_accuracy = {static_cast<uint8_t>(in->posAccuracy->semiMajor), static_cast<uint8_t>(in->posAccuracy->semiMinor),
                             static_cast<uint16_t>(in->posAccuracy->orientation)};
    }
    if (in->timeConfidence) out->mask_time_confidence = 1, out->time_confidence = static_cast<uint8_t>(*in->timeConfidence);
    if (in->posConfidence) {
        out->mask_pos_confidence = 1;
        out->pos_confidence = {static_cast<uint8_t>(in->posConfidence->pos), static_cast<uint8_t>(in->posConfidence->elevation)};
    }
    if (in->speedConfidence) {
        out->mask_speed_confidence = 1;
        // Relies on the declared order heading, speed, throttle in the same way; the first two
        // have the same type, so a swap would still compile.
        out->speed_confidence = {static_cast<uint8_t>(in->speedConfidence->heading), static_cast<uint8_t>(in->speedConfidence->speed),
                                 static_cast<uint8_t>(in->speedConfidence->throttle)};
    }
    return 0;
}

// Frees the date record but not the item, which may be a local variable or part of something
// larger. A caller that allocated the item frees it after this call, as the path history does.
void j2735r63_full_position_vector_free_struct(full_position_vector_item* item) {
    if (item == nullptr) return;
    tx_freemem(item->utc_time);
    item->utc_time = nullptr;
}

// Encodes one point of the trail. The three offsets go through range helpers that return a value
// and no error, while time_offset is copied unchanged. Failures come from null arguments or from
// allocation.
int j2735r63_path_history_point_encode(PathHistoryPoint_t* out, path_history_point_item* in) {
    using namespace j2735::ranges;
    if (in == nullptr || out == nullptr) {
        line("Error: PathHistoryPoint encode input is NULL...");
        return -FAIL;
    }
    out->latOffset = offset_b18(in->lat_offset);
    out->lonOffset = offset_b18(in->lon_offset);
    out->elevationOffset = vert_offset_b12(in->elevation_offset);
    out->timeOffset = in->time_offset;
    bool ok = true;
    if (in->mask_speed) ok = j2735::set_optional(out->speed, clamp_above(in->speed, 8191));
    if (in->mask_pos_accuracy && (ok = ok && j2735::alloc_into(out->posAccuracy))) {
        out->posAccuracy->semiMajor = in->pos_accuracy.semi_major;
        out->posAccuracy->semiMinor = in->pos_accuracy.semi_minor;
        out->posAccuracy->orientation = in->pos_accuracy.orientation;
    }
    // The limit is 240, not the 28800 of the full position vector, because this heading is kept in
    // a single byte. The two heading values are on different scales and must not be copied across.
    if (in->mask_heading) ok = ok && j2735::set_optional(out->heading, clamp_above(in->heading, 240));
    if (!ok) {
        line("Error: MEMORY_ALLOCATE_FAIL");
        return -MEMORY_ALLOCATE_FAIL;
    }
    return 0;
}

// Clears the record only after both pointers have been checked. It allocates nothing, so a decoded
// point needs no free call of its own.
int j2735r63_path_history_point_decode(path_history_point_item* out, PathHistoryPoint_t* in) {
    if (in == nullptr || out == nullptr) {
        line("Error: PathHistoryPoint decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    out->lat_offset = static_cast<int32_t>(in->latOffset);
    out->lon_offset = static_cast<int32_t>(in->lonOffset);
    out->elevation_offset = static_cast<int32_t>(in->elevationOffset);
    out->time_offset = static_cast<uint16_t>(in->timeOffset);
    if (in->speed) out->mask_speed = 1, out->speed = static_cast<uint16_t>(*in->speed);
    if (in->posAccuracy) {
        out->mask_pos_accuracy = 1;
        out->pos_accuracy = {static_cast<uint8_t>(in->posAccuracy->semiMajor), static_cast<uint8_t>(in->posAccuracy->semiMinor),
                             static_cast<uint16_t>(in->posAccuracy->orientation)};
    }
    if (in->heading) out->mask_heading = 1, out->heading = static_cast<uint8_t>(*in->heading);
    return 0;
}

// The start position and GNSS status are optional, but the crumb list has no mask bit and must be
// there. On an error, whatever was already attached stays in out for the caller to free.
int j2735r63_path_history_encode(PathHistory* out, path_history_item* in) {
    if (in->mask_initial_position) {
        if (!j2735::alloc_into(out->initialPosition)) {
            line("[PH] Error: MEMORY_ALLOCATE_FAIL");
            return -MEMORY_ALLOCATE_FAIL;
        }
        // Needed because the full position vector encoder reads its input without a null check. A
        // mask bit set without a record ends as an encode error.
        if (in->initial_position == nullptr) {
            line("[PH] Error: initial_position is NULL");
            return -ENCODE_ERROR;
        }
        int rc = j2735r63_full_position_vector_encode(out->initialPosition, in->initial_position);
        if (rc) return rc;
    }
    if (in->mask_curr_gps_status) {
        // The bit string structure must exist before its bits can be stored, so the order of the
        // two calls matters. Either failure is reported as an allocation failure.
        if (!j2735::alloc_into(out->currGNSSstatus) || !j2735::put_bits(*out->currGNSSstatus, in->curr_gps_status, 8)) {
            line("[PH] Error: MEMORY_ALLOCATE_FAIL");
            return -MEMORY_ALLOCATE_FAIL;
        }
    }
    // Accepts 1 to 23 points. A count of 0 or 24, or a null array, refuses the whole path history.
    if (in->crumb_data == nullptr || in->crumb_data_num < 1 || in->crumb_data_num > 23) {
        line("[PH] Error: crumb_data SEQUENCE OF input is error");
        return -ENCODE_ERROR;
    }
    for (unsigned i = 0; i < in->crumb_data_num; ++i) {
        auto point = j2735::make<PathHistoryPoint_t>();
        if (point == nullptr) {
            line("[PH] Error: MEMORY_ALLOCATE_FAIL");
            return -MEMORY_ALLOCATE_FAIL;
        }
        // A point that fails is not in the list yet and must be freed here. Its own error code is
        // replaced by the general encode error, so the cause shows only in the log.
        if (j2735r63_path_history_point_encode(point, &in->crumb_data[i]) != 0) {
            j2735::free_struct(&asn_DEF_PathHistoryPoint, point);
            line("Error: PathHistoryPoint_encode error");
            return -ENCODE_ERROR;
        }
        // From a successful add onward the point is released together with out. Freeing it here as
        // well would release it twice.
        if (ASN_SEQUENCE_ADD(&out->crumbData.list, point) != 0) {
            j2735::free_struct(&asn_DEF_PathHistoryPoint, point);
            line("ASN_SEQUENCE_ADD: crumbData Fail");
            return -ASN_SEQUENCE_ADD_ERROR;
        }
    }
    return 0;
}

// Starts from a cleared item and attaches each allocation to it at once. After an error return,
// j2735r63_path_history_free_struct() can therefore still reach what was allocated.
int j2735r63_path_history_decode(path_history_item* out, PathHistory* in) {
    *out = {};
    if (in->initialPosition) {
        out->mask_initial_position = 1;
        out->initial_position = j2735::make<full_position_vector_item>();
        if (out->initial_position == nullptr) {
            line("[PH] Error: MEMORY_ALLOCATE_FAIL");
            return -MEMORY_ALLOCATE_FAIL;
        }
        int rc = j2735r63_full_position_vector_decode(out->initial_position, in->initialPosition);
        if (rc) return rc;
    }
    if (in->currGNSSstatus) out->mask_curr_gps_status = 1, out->curr_gps_status = static_cast<uint8_t>(j2735::get_bits(*in->currGNSSstatus, 8));
    int count = in->crumbData.list.count;
    out->crumb_data_num = static_cast<uint8_t>(count);
    // An empty list is no error when decoding: crumb_data stays null with a count of 0. The
    // encoder would refuse that same item.
    if (count > 0) {
        out->crumb_data = static_cast<path_history_point_item*>(tx_alloc(count, sizeof(path_history_point_item)));
        if (out->crumb_data == nullptr) {
            line("[PH] Error: MEMORY_ALLOCATE_FAIL");
            return -MEMORY_ALLOCATE_FAIL;
        }
        for (int i = 0; i < count; ++i) {
            int rc = j2735r63_path_history_point_decode(&out->crumb_data[i], in->crumbData.list.array[i]);
            if (rc) return rc;
        }
    }
    return 0;
}

// Works from the inside out: the date record inside the start position goes first, then the
// position record, then the points. In the reverse order, the pointer to the date would be lost.
// The points hold no pointers, so one call frees the whole array.
void j2735r63_path_history_free_struct(path_history_item* item) {
    if (item == nullptr) {
        line("[PH] Error: j2735r63_path_history_free_struct() input is NULL");
        return;
    }
    if (item->initial_position) {
        j2735r63_full_position_vector_free_struct(item->initial_position);
        tx_freemem(item->initial_position);
        item->initial_position = nullptr;
    }
    tx_freemem(item->crumb_data);
    item->crumb_data = nullptr;
}

// Builds the full name of each value for the error line, such as pathPrediction.radius_of_curve.
// Both checks come before the first write, so a refused input leaves out unchanged. A long path is
// cut to fit the 64 bytes, which affects only the message.
int j2735r63_path_prediction_encode(PathPrediction* out, const path_prediction_item* in, const char* tag, const char* path) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s.radius_of_curve", path);
    int rc = j2735::check_range(in->radius_of_curve, -32767, 32767, tag, name);
    // The buffer is used again, which works because the first check has already finished with the
    // name.
    std::snprintf(name, sizeof(name), "%s.confidence", path);
    if (rc == 0) rc = j2735::check_range(in->confidence, 0, 200, tag, name);
    if (rc) return rc;
    out->radiusOfCurve = in->radius_of_curve;
    out->confidence = in->confidence;
    return 0;
}

// The braces follow the declared member order, radius first and then confidence. Nothing is
// allocated, so there is no matching free function.
void j2735r63_path_prediction_decode(path_prediction_item* out, const PathPrediction* in) {
    *out = {static_cast<int32_t>(in->radiusOfCurve), static_cast<uint8_t>(in->confidence)};
}
