/*
 * Fills shared parts of J2735 sample records with fixed values and prints such parts field by
 * field. The fillers take heap blocks under the caller's unit name and can stop part way; what
 * they took stays linked from the record, where the matching release finds it. The printers nest
 * by prefix: a path history extends its caller's prefix for the position, which extends it again
 * for the date-time. Optional groups are governed by mask bits that the fillers set beside the
 * values, and pointers are tested as well as their masks.
 */
#include "app/j2735_demo_frames.h"

#include <cstdio>
#include <cstring>

#include "app/j2735_demo.h"
#include "wave/dot3_print.h"

namespace {

// The initialiser is positional: eight leading values, then the arguments from year to offset.
// Reordering the members of ddate_time_item would shift the values without an error.
void set_time(ddate_time_item& t, uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
              uint16_t second, int16_t offset) {
    t = {1, 1, 1, 1, 1, 1, 1, 0, year, month, day, hour, minute, second, offset};
}

// Sets presence bits alone; the caller must still write each group's values. The time's bit is on
// before its block exists, which is why the printer also tests the pointer.
void set_all_groups(full_position_vector_item& f) {
    f.mask_utc_time = f.mask_elevation = f.mask_heading = f.mask_speed = 1;
    f.mask_pos_accuracy = f.mask_time_confidence = f.mask_pos_confidence = f.mask_speed_confidence = 1;
}

}  // namespace

void j2735_demo_fill_core_data(bsm_core_data& c) {
    c.msg_cnt = 127;
    std::memset(c.id, 0xFF, sizeof c.id);
    c.sec_mark = 65535;
    // Both coordinates count tenths of a microdegree, so 900000001 is one step past 90 degrees and
    // 1800000001 one step past 180: J2735's codes for an unavailable position.
    c.lat = 900000001;
    c.longitude = 1800000001;
    c.elev = 61439;
    // The two axes differ, so a codec that swapped them would show it in the print-out.
    c.accuracy = {255, 254, 65535};
    c.transmission_state = 7;
    c.speed = 8191;
    // Heading counts steps of 0.0125 degrees, so 28800 is 360 degrees, one step beyond the last
    // real heading.
    c.heading = 28800;
    c.angle = 127;
    c.accel_set = {2001, 2001, 127, 32767};
    c.brakes = {2, 3, 3, 2, 2, 3};
    c.size = {1023, 4095};
}

// The core data has no presence bits, so every line is printed. The prefix must bring its own
// separator, since none is added between it and the field name.
void j2735_demo_show_core_data(const char* p, const bsm_core_data& c) {
    dot3_printf("%smsg_cnt = %d\n", p, c.msg_cnt);
    dot3_printf("%sid = %x %x %x %x\n", p, c.id[0], c.id[1], c.id[2], c.id[3]);
    dot3_printf("%ssec_mark = %hu\n", p, c.sec_mark);
    dot3_printf("%slat = %d\n", p, c.lat);
    dot3_printf("%slongitude = %d\n", p, c.longitude);
    dot3_printf("%selev = %d\n", p, c.elev);
    j2735_demo_show_accuracy(p, "accuracy", c.accuracy);
    dot3_printf("%stransmission_state = %d\n", p, c.transmission_state);
    dot3_printf("%sspeed = %hu\n", p, c.speed);
    dot3_printf("%sheading = %hu\n", p, c.heading);
    dot3_printf("%sangle = %d\n", p, c.angle);
    // Printed as unsigned 16-bit, so a negative acceleration appears wrapped: -1 reads 65535.
    dot3_printf("%saccel_set.longitude = %hu\n", p, static_cast<unsigned short>(c.accel_set.longitude));
    dot3_printf("%saccel_set.lat = %hu\n", p, static_cast<unsigned short>(c.accel_set.lat));
    dot3_printf("%saccel_set.vert = %d\n", p, c.accel_set.vert);
    dot3_printf("%saccel_set.yaw = %hi\n", p, c.accel_set.yaw);
    dot3_printf("%sbrakes.wheel_brakes = %d\n", p, c.brakes.wheel_brakes);
    dot3_printf("%sbrakes.traction = %d\n", p, c.brakes.traction);
    dot3_printf("%sbrakes.abs = %d\n", p, c.brakes.abs);
    dot3_printf("%sbrakes.scs = %d\n", p, c.brakes.scs);
    dot3_printf("%sbrakes.brake_boost = %d\n", p, c.brakes.brake_boost);
    dot3_printf("%sbrakes.aux_brakes = %d\n", p, c.brakes.aux_brakes);
    dot3_printf("%ssize.width = %hu\n", p, c.size.width);
    dot3_printf("%ssize.length = %hu\n", p, c.size.length);
}

// Each block is stored in h or in its position before it is tested, so after a failure
// j2735_demo_release_path_history can free whatever was taken. The record must arrive zeroed, or
// that release would follow stray pointers.
int j2735_demo_fill_path_history(const char* unit, path_history_item& h,
                                 const speed_heading_throttle_confidence_item& speed_confidence) {
    h.mask_initial_position = 1;
    h.initial_position = j2735_demo_new<full_position_vector_item>(unit);
    if (!h.initial_position) return -MEMORY_ALLOCATE_FAIL;
    full_position_vector_item& f = *h.initial_position;
    set_all_groups(f);
    f.longitude = 1800000001;
    f.lat = 900000001;
    // This position is not the one j2735_demo_fill_full_position builds: elevation is -4095
    // against 61439, heading 27800 against 28800, and the accuracy values are lower.
    f.elevation = -4095;
    f.heading = 27800;
    f.speed = {7, 8191};
    f.pos_accuracy = {253, 252, 65534};
    f.time_confidence = 39;
    f.pos_confidence = {15, 15};
    f.speed_confidence = speed_confidence;
    f.utc_time = j2735_demo_new<ddate_time_item>(unit);
    if (!f.utc_time) return -MEMORY_ALLOCATE_FAIL;
    set_time(*f.utc_time, 2016, 12, 31, 23, 59, 59, 840);
    h.crumb_data = j2735_demo_new<path_history_point_item>(unit);
    if (!h.crumb_data) return -MEMORY_ALLOCATE_FAIL;
    // Set once the block exists, so the count does not announce a crumb that could not be
    // allocated.
    h.crumb_data_num = 1;
    path_history_point_item& c = h.crumb_data[0];
    c.mask_speed = c.mask_pos_accuracy = c.mask_heading = 1;
    // 131071 is 2^17 - 1, the largest signed 18-bit value, and 2047 below is 2^11 - 1, the largest
    // signed 12-bit one.
    c.lat_offset = 131071;
    c.lon_offset = 131071;
    c.elevation_offset = 2047;
    c.time_offset = 65535;
    c.speed = 8191;
    c.pos_accuracy = {251, 250, 65533};
    // A crumb's heading has coarser steps of 1.5 degrees, so 240 is 360 degrees, the counterpart
    // of 28800 in a full position.
    c.heading = 240;
    return 0;
}

// Works on a partly filled history too, as null parts are skipped. Clearing the pointers makes a
// second call harmless; the mask and the crumb count stay as they were.
void j2735_demo_release_path_history(const char* unit, path_history_item& h) {
    j2735_demo_release_full_position(unit, h.initial_position);
    h.initial_position = nullptr;
    j2735_demo_free(unit, h.crumb_data);
    h.crumb_data = nullptr;
}

// The slot is a reference so that the vector reaches the caller even when the time's allocation
// then fails. On false the slot is either null or a vector without a time, and the release accepts
// both.
bool j2735_demo_fill_full_position(const char* unit, full_position_vector_item*& slot) {
    slot = j2735_demo_new<full_position_vector_item>(unit);
    if (!slot) return false;
    full_position_vector_item& f = *slot;
    set_all_groups(f);
    f.longitude = 1800000001;
    f.lat = 900000001;
    f.elevation = 61439;
    f.heading = 28800;
    f.speed = {7, 8191};
    f.pos_accuracy = {255, 254, 65535};
    f.time_confidence = 39;
    f.pos_confidence = {15, 15};
    f.speed_confidence = {7, 7, 3};
    f.utc_time = j2735_demo_new<ddate_time_item>(unit);
    if (!f.utc_time) return false;
    // 4095 is the largest 12-bit year, and the offset is in minutes: 840 is 14 hours.
    set_time(*f.utc_time, 4095, 12, 31, 23, 59, 59, 840);
    return true;
}

// The time is freed first because its pointer lives inside the vector. The caller's own pointer is
// left dangling and must be cleared there, as the path history release does.
void j2735_demo_release_full_position(const char* unit, full_position_vector_item* f) {
    if (!f) return;
    j2735_demo_free(unit, f->utc_time);
    j2735_demo_free(unit, f);
}

// A part whose bit is clear gives no line at all, so a time with no bits set prints nothing.
void j2735_demo_show_date_time(const char* p, const ddate_time_item& t) {
    if (t.mask_year) dot3_printf("%syear = %hu\n", p, t.year);
    if (t.mask_month) dot3_printf("%smonth = %d\n", p, t.month);
    if (t.mask_day) dot3_printf("%sday = %d\n", p, t.day);
    if (t.mask_hour) dot3_printf("%shour = %d\n", p, t.hour);
    if (t.mask_minute) dot3_printf("%sminute = %d\n", p, t.minute);
    if (t.mask_second) dot3_printf("%ssecond = %hu\n", p, t.second);
    if (t.mask_offset) dot3_printf("%soffset = %hi\n", p, t.offset);
}

void j2735_demo_show_accuracy(const char* p, const char* field, const positional_accuracy_item& a) {
    dot3_printf("%s%s.semi_major = %d\n", p, field, a.semi_major);
    dot3_printf("%s%s.semi_minor = %d\n", p, field, a.semi_minor);
    dot3_printf("%s%s.orientation = %hu\n", p, field, a.orientation);
}

void j2735_demo_show_position(const char* p, const full_position_vector_item& f) {
    // snprintf cuts a longer prefix to 199 characters instead of overrunning the buffer.
    char q[200];
    if (f.mask_utc_time && f.utc_time) {
        std::snprintf(q, sizeof q, "%sutc_time->", p);
        j2735_demo_show_date_time(q, *f.utc_time);
    }
    // The casts match %ld whatever integer type the fields have.
    dot3_printf("%slongitude = %ld\n", p, static_cast<long>(f.longitude));
    dot3_printf("%slat = %ld\n", p, static_cast<long>(f.lat));
    if (f.mask_elevation) dot3_printf("%selevation = %d\n", p, f.elevation);
    if (f.mask_heading) dot3_printf("%sheading = %hu\n", p, f.heading);
    if (f.mask_speed) {
        dot3_printf("%sspeed.transmission_state = %d\n", p, f.speed.transmission_state);
        dot3_printf("%sspeed.speed = %hu\n", p, f.speed.speed);
    }
    if (f.mask_pos_accuracy) j2735_demo_show_accuracy(p, "pos_accuracy", f.pos_accuracy);
    if (f.mask_time_confidence) dot3_printf("%stime_confidence = %d\n", p, f.time_confidence);
    if (f.mask_pos_confidence) {
        dot3_printf("%spos_confidence.pos = %d\n", p, f.pos_confidence.pos);
        dot3_printf("%spos_confidence.elevation = %d\n", p, f.pos_confidence.elevation);
    }
    if (f.mask_speed_confidence) {
        dot3_printf("%sspeed_confidence.heading = %d\n", p, f.speed_confidence.heading);
        dot3_printf("%sspeed_confidence.speed = %d\n", p, f.speed_confidence.speed);
        dot3_printf("%sspeed_confidence.throttle = %d\n", p, f.speed_confidence.throttle);
    }
}

// One buffer serves every nested prefix in turn. With prefix "x." the initial position's year
// comes out as "x.path_history->initial_position->utc_time->year = 2016".
void j2735_demo_show_path_history(const char* p, const path_history_item& h) {
    char q[200];
    if (h.mask_initial_position && h.initial_position) {
        std::snprintf(q, sizeof q, "%spath_history->initial_position->", p);
        j2735_demo_show_position(q, *h.initial_position);
    }
    if (h.mask_curr_gps_status) dot3_printf("%spath_history->curr_gps_status = %d\n", p, h.curr_gps_status);
    // Testing the pointer in the condition prints no crumbs for a null array, whatever the count
    // says.
    for (int j = 0; h.crumb_data && j < h.crumb_data_num; ++j) {
        const path_history_point_item& c = h.crumb_data[j];
        std::snprintf(q, sizeof q, "%spath_history->crumb_data[%d].", p, j);
        dot3_printf("%slat_offset = %d\n", q, c.lat_offset);
        dot3_printf("%slon_offset = %d\n", q, c.lon_offset);
        dot3_printf("%selevation_offset = %d\n", q, c.elevation_offset);
        dot3_printf("%stime_offset = %hu\n", q, c.time_offset);
        // The three offsets and the time above are printed for each crumb; speed, accuracy and
        // heading depend on its own bits.
        if (c.mask_speed) dot3_printf("%sspeed = %hu\n", q, c.speed);
        if (c.mask_pos_accuracy) j2735_demo_show_accuracy(q, "pos_accuracy", c.pos_accuracy);
        if (c.mask_heading) dot3_printf("%sheading = %d\n", q, c.heading);
    }
}

// Taking the array by reference fixes its length at compile time: a plain pointer or an array of
// another size does not compile. The caller ends the line.
void j2735_demo_show_id_items(const uint8_t (&id)[4]) {
    for (int i = 0; i < 4; ++i) dot3_printf("id[%d] = %x\t", i, id[i]);
}
