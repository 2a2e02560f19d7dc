/*
 * Builds, prints and releases a sample PVD record, and plugs these steps into the shared J2735
 * demo routines through pvd_member. _fill_pvd_standard_item fills the record from the top down,
 * using helpers for the nested groups, several of which are separate blocks owned by the pointer
 * that holds them. The printers walk the same tree and pass down a text prefix that grows into the
 * path of each field. _cmd_pvd_free_struct walks it again and frees inner blocks before outer
 * ones. A new owned pointer therefore needs a step in all three walks.
 */
#include "app/cmd_j2735r63_pvd.h"

#include <cstdio>
#include <cstring>

#include "app/j2735_demo.h"
#include "wave/dot3_print.h"

namespace {

// Used for allocation and release alike, so both sides of a block's life are reported under one
// label.
constexpr const char* kUnit = "cmd_j2735r63_pvd.c";

// Allocates count objects under this file's label. Callers take null as failure and test for it
// before the first write.
template <typename T>
T* new_of(size_t count = 1) {
    return j2735_demo_new<T>(kUnit, count);
}

// Holds what differs between the sample's position vectors. It is initialised by position with
// longitude ahead of lat, so in 1800000001, 900000001 the first number is the longitude. Both fit
// int32_t, whose maximum is 2147483647.
struct position_values {
    ddate_time_item time;
    int32_t longitude, lat, elevation;
    uint8_t transmission_state;
    position_confidence_set_item pos_confidence;
    uint8_t time_confidence;
    speed_heading_throttle_confidence_item speed_confidence;
};

// A full position vector with every group and its time; heading 28800, speed 8191 and accuracy
// 254, 254, 65535 in every one of the sample's vectors.
bool fill_position(full_position_vector_item& f, const position_values& v) {
    // All masks go to 1 before the values are set, including the one for utc_time, whose block
    // does not exist yet.
    f.mask_utc_time = f.mask_elevation = f.mask_heading = f.mask_speed = 1;
    f.mask_pos_accuracy = f.mask_time_confidence = f.mask_pos_confidence = f.mask_speed_confidence = 1;
    f.longitude = v.longitude;
    f.lat = v.lat;
    f.elevation = v.elevation;
    f.heading = 28800;
    f.speed = {v.transmission_state, 8191};
    f.pos_accuracy = {254, 254, 65535};
    f.time_confidence = v.time_confidence;
    f.pos_confidence = v.pos_confidence;
    f.speed_confidence = v.speed_confidence;
    // The time is held by pointer, unlike the other parts, and release_position frees it. An older
    // pointer would be overwritten here without being freed, so f must not own a time yet.
    f.utc_time = new_of<ddate_time_item>();
    // On failure mask_utc_time is already 1 while the pointer is null, which is why show_position
    // tests both.
    if (!f.utc_time) return false;
    *f.utc_time = v.time;
    return true;
}

// Builds a date-time with all its parts marked present. Nothing is range-checked: fill_data_set
// passes hour 31 and minute 60, and they go through as given.
constexpr ddate_time_item time_of(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                  uint16_t second, int16_t offset) {
    // The seven ones are the presence masks that show_time tests. The zero after them fills one
    // more member ahead of year, so it must stay for the later values to line up.
    return {1, 1, 1, 1, 1, 1, 1, 0, year, month, day, hour, minute, second, offset};
}

// Fills an identity with all its masks set. The probe and the data set both use it, with different
// texts so that the two can be told apart in the output.
void fill_ident(vehicle_ident_item& v, const char* name, char vin, const char* entity, uint8_t class_choice,
                uint32_t vehicle_class) {
    v.mask_name = v.mask_vin = v.mask_owner_code = v.mask_id = v.mask_vehicle_type = v.mask_vehicle_class = 1;
    j2735_demo_set_text(v.name, sizeof v.name, name);
    // Clearing the whole array first leaves zeros after the 17 characters written next. With '1'
    // the field holds seventeen 1s, so the array needs at least 17 bytes.
    std::memset(v.vin, 0, sizeof v.vin);
    std::memset(v.vin, vin, 17);
    j2735_demo_set_text(v.owner_code, sizeof v.owner_code, "wefo123123");
    // The choice and the member filled must agree, since the printers pick entity_id or station_id
    // by this tag.
    v.id.vehicle_id_choice = VEHICLE_ID_ENTITY_ID;
    // Copies the field's full size without looking for a terminator, so entity must supply at
    // least that many bytes. The callers pass four characters plus the terminator.
    std::memcpy(v.id.entity_id, entity, sizeof v.id.entity_id);
    v.vehicle_type = 15;
    // The choice tells which class group the number belongs to; show_class turns it into a name
    // and prints the number after it.
    v.vehicle_class_choice = class_choice;
    v.vehicle_class = vehicle_class;
}

// Fills the safety extension, with a path history that owns two further blocks: an initial
// position and an array of crumbs. A false result leaves the blocks made so far attached to s, for
// the record's release function to free.
bool fill_safety_ext(vehicle_safety_extensions_item& s) {
    s.mask_events = s.mask_path_history = s.mask_path_prediction = s.mask_lights = 1;
    s.events = 1024;
    s.path_prediction = {32767, 200};
    s.lights = 256;
    s.path_history = new_of<path_history_item>();
    if (!s.path_history) return false;
    path_history_item& h = *s.path_history;
    h.mask_initial_position = h.mask_curr_gps_status = 1;
    h.curr_gps_status = 255;
    h.initial_position = new_of<full_position_vector_item>();
    // The null test comes first, so fill_position is never called on a missing block. The initial
    // position in turn owns its own time, which makes three levels of ownership below s.
    if (!h.initial_position ||
        !fill_position(*h.initial_position, {time_of(2010, 10, 19, 10, 18, 55, -55), 1800000001, 900000001, 61439, 3,
                                             {8, 7}, 30, {3, 2, 1}}))
        return false;
    h.crumb_data = new_of<path_history_point_item>();
    if (!h.crumb_data) return false;
    // Set only after the array exists, so a failed allocation does not leave a count of 1 for a
    // missing crumb.
    h.crumb_data_num = 1;
    path_history_point_item& c = h.crumb_data[0];
    c.mask_speed = c.mask_pos_accuracy = c.mask_heading = 1;
    c.lat_offset = 131071;
    c.lon_offset = 131071;
    c.elevation_offset = 2047;
    c.time_offset = 65535;
    c.speed = 8191;
    c.pos_accuracy = {251, 250, 65533};
    c.heading = 240;
    return true;
}

// Fills the trailer and axle data. The tyre and axle arrays are owned by j and have two entries
// each; their counts are set once the allocation has succeeded.
bool fill_j1939(j1939_data_item& j) {
    j.mask_trailer_weight = j.mask_cargo_weight = j.mask_steering_axle_temperature = j.mask_drive_axle_location = 1;
    j.mask_drive_axle_lift_air_pressure = j.mask_drive_axle_temperature = j.mask_drive_axle_lube_pressure = 1;
    j.mask_steering_axle_lube_pressure = j.mask_tires = j.mask_axle = 1;
    j.tires = new_of<tires_item>(2);
    if (!j.tires) return false;
    j.tires_num = 2;
    // The initialiser is positional: presence masks come first, then one filler zero, then the
    // seven values. Both tyres get the same numbers, so only the index differs in the output.
    for (int i = 0; i < 2; ++i) j.tires[i] = {1, 1, 1, 1, 1, 1, 1, 0, 255, 250, 55519, 3, 3, 64255, 7};
    j.axle = new_of<axle_item>(2);
    if (!j.axle) return false;
    j.axle_num = 2;
    // Two masks, a filler zero, then location 255 and weight 64255, the same for both axles.
    for (int i = 0; i < 2; ++i) j.axle[i] = {1, 1, 0, 255, 64255};
    j.trailer_weight = 64255;
    j.cargo_weight = 64255;
    j.steering_axle_temperature = 210;
    j.drive_axle_location = 255;
    j.drive_axle_lift_air_pressure = 1000;
    j.drive_axle_temperature = 210;
    j.drive_axle_lube_pressure = 250;
    j.steering_axle_lube_pressure = 250;
    return true;
}

// The complete vehicle status: all twenty-two parts.
bool fill_data_set(vehicle_status_item& d) {
    // These masks cover embedded values and owned blocks alike. They are set before anything is
    // allocated, so after a failure a mask can be 1 while its pointer is still null.
    d.mask_lights = d.mask_light_bar = d.mask_wipers = d.mask_brake_status = d.mask_brake_pressure = 1;
    d.mask_road_friction = d.mask_sun_data = d.mask_rain_data = d.mask_air_temp = d.mask_air_pres = 1;
    d.mask_steering = d.mask_accel_sets = d.mask_object = d.mask_full_pos = d.mask_throttle_pos = 1;
    d.mask_speed_head_c = d.mask_speed_c = d.mask_vehicle_data = d.mask_vehicle_ident = d.mask_j1939_data = 1;
    d.mask_weather_report = d.mask_gps_status = 1;
    // The embedded values come first because they cannot fail; the allocations follow, and the
    // first one that fails ends the fill.
    d.lights = 128;
    d.light_bar = 7;
    d.wipers = {1, 1, 0, 6, 127, 0, 127};
    d.brake_status = {8, 3, 3, 3, 2, 3};
    d.brake_pressure = 15;
    d.road_friction = 50;
    d.sun_data = 1000;
    d.rain_data = 7;
    d.air_temp = 191;
    d.air_pres = 255;
    // The first three ones are the masks for confidence, rate and wheels. The angle has no mask
    // and is printed whenever steering is present.
    d.steering = {1, 1, 1, 0, 127, 3, 127, 127};
    d.throttle_pos = 200;
    d.speed_head_c = {7, 5, 3};
    d.speed_c = 7;
    d.gps_status = 3;

    d.accel_sets = new_of<accel_sets_item>();
    if (!d.accel_sets) return false;
    accel_sets_item& a = *d.accel_sets;
    // Two layers of masks apply here: mask_confidence_set admits the whole set, and the masks
    // inside it then admit each confidence.
    a.mask_accel_4way = a.mask_vert_accel_thres = a.mask_yaw_rate_con = a.mask_hoz_accel_con = a.mask_confidence_set = 1;
    a.accel_4way = {2001, 2001, 127, 32767};
    a.vert_accel_thres = 4;
    a.yaw_rate_con = 7;
    a.hoz_accel_con = 7;
    confidence_set_item& c = a.confidence_set;
    c.mask_accel_confidence = c.mask_speed_confidence = c.mask_time_confidence = c.mask_pos_confidence = 1;
    c.mask_steer_confidence = c.mask_heading_confidence = c.mask_throttle_confidence = 1;
    c.accel_confidence = {7, 7, 3};
    c.speed_confidence = {7, 7, 3};
    c.time_confidence = 39;
    c.pos_confidence = {15, 15};
    c.steer_confidence = 3;
    c.heading_confidence = 7;
    c.throttle_confidence = 3;

    // The object holds its date-time by value, so unlike a position vector it needs no second
    // allocation and only one free.
    d.object = new_of<object_item>();
    if (!d.object) return false;
    *d.object = {32767, 28800, time_of(2010, 10, 19, 10, 18, 65535, 840)};

    d.full_pos = new_of<full_position_vector_item>();
    // Short-circuit evaluation keeps fill_position away from a null block. If only the time
    // allocation fails, d.full_pos stays attached and is still released with the record.
    if (!d.full_pos || !fill_position(*d.full_pos, {time_of(2222, 10, 19, 31, 60, 55, 840), 1800000001, 900000001,
                                                    61439, 3, {15, 15}, 39, {5, 4, 3}}))
        return false;

    d.vehicle_data = new_of<pvd_vehicle_data_item>();
    if (!d.vehicle_data) return false;
    *d.vehicle_data = {127, {127, 127}, 255, 64255, 15};

    // Uses the RGROUP class here, while the probe identity uses VGROUP, so the sample exercises
    // two of the class names.
    d.vehicle_ident = new_of<vehicle_ident_item>();
    if (!d.vehicle_ident) return false;
    fill_ident(*d.vehicle_ident, "PVD_VehicleType_DescriptiveName", '1', "2222", VEHICLE_CLASS_RGROUP, 9742);

    d.j1939_data = new_of<j1939_data_item>();
    // A failure inside fill_j1939 may leave tires allocated and axle null; the release code
    // handles the two pointers separately.
    if (!d.j1939_data || !fill_j1939(*d.j1939_data)) return false;

    d.weather_report = new_of<pvd_weather_report_item>();
    if (!d.weather_report) return false;
    *d.weather_report = {1, 1, 1, 1, 0, 3, 65535, 15, 65535, 101};
    return true;
}

// Adapts the typed fill function to the void* signature that the table's slots take.
int fill_sample(void* record) { return _fill_pvd_standard_item(static_cast<pvd_standard_item*>(record)); }
constexpr auto fill_loopback = fill_sample;
constexpr auto fill_transmit = fill_sample;

// Initialised by position. Two pairs are easy to swap: the codec's free function precedes this
// file's own release function, and the transmit success text precedes the loopback one.
const j2735_demo_member pvd_member = {
    "PVD",
    "pvd",
    "Pvd",
    kUnit,
    sizeof(pvd_standard_item),
    fill_loopback,
    fill_transmit,
    [](void* r, unsigned char* buf, size_t size, size_t* length, unsigned char level) {
        return j2735r63_pvd_encode(static_cast<pvd_standard_item*>(r), buf, size, length, level);
    },
    [](void* r, unsigned char* buf, size_t size, unsigned char level) {
        return j2735r63_pvd_decode(static_cast<pvd_standard_item*>(r), buf, size, level);
    },
    [](void* r) { j2735r63_pvd_free_struct(static_cast<pvd_standard_item*>(r)); },
    [](void* r) { _cmd_pvd_free_struct(static_cast<pvd_standard_item*>(r)); },
    [](const void* r) { _show_pvd_standard_item(static_cast<const pvd_standard_item*>(r)); },
    false,
    "cmd_txPvd command executed successfully.",
    "J2735R63 pvd Test command executed successfully.",
    "pvd loopCnt = %d\n",
    &stop_pvd,
    stop_pvd_func,
};

}  // namespace

// The routines that get pvd_member reach this flag through its pointer, while stop_pvd_func may
// set it from another thread; the atomic makes that exchange well defined.
std::atomic<int> stop_pvd{0};

// Only stores 1 and ignores the argument. Nothing in this file sets the flag back to 0.
VOID stop_pvd_func(ULONG) { stop_pvd.store(1); }

void* j2735_pvd_calloc(size_t count, size_t size) { return j2735_demo_calloc(kUnit, count, size); }

// Encodes the same sample that the commands use into the caller's buffer, and returns the shared
// routine's result unchanged.
int _encode_txPvd(unsigned char* buf, size_t size, size_t* length) {
    return j2735_demo_encode_sample(pvd_member, buf, size, length);
}

// Arguments are ignored for loopback, whereas transmit and receive hand theirs to the shared
// routines, which interpret them.
int cmd_j2735r63_pvd(cli_instance_t*, const char*, char*[], int) { return j2735_demo_loopback(pvd_member); }
int cmd_txPvd(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_transmit(pvd_member, argv, argc); }
int cmd_rxPvd(cli_instance_t*, const char*, char* argv[], int argc) { return j2735_demo_receive(pvd_member, argv, argc); }

// Returns 0, or -MEMORY_ALLOCATE_FAIL when a block cannot be had. The record should arrive zeroed:
// after a fill that stops halfway, _cmd_pvd_free_struct follows pointers that were not reached and
// needs them to be null.
int _fill_pvd_standard_item(pvd_standard_item* item) {
    pvd_standard_item& p = *item;
    p.mask_time_stamp = p.mask_seg_num = p.mask_probe_ID = 1;
    p.time_stamp = 527040;
    p.seg_num = 32767;
    // The vin becomes seventeen a characters, and the entity bytes bbbb appear in the probe's
    // output as 62 62 62 62.
    fill_ident(p.probe_ID, "ProbeVehicleData.probe_ID.name", 'a', "bbbb", VEHICLE_CLASS_VGROUP, 9250);
    // start_vector is embedded in the record, so only its time is allocated here.
    if (!fill_position(p.start_vector, {time_of(2016, 11, 19, 10, 18, 55, 840), 1800000001, 900000001, 61439, 7,
                                        {15, 15}, 39, {7, 7, 3}}))
        return -MEMORY_ALLOCATE_FAIL;
    vehicle_classification_item& k = p.vehicle_type;
    // The classification has no mask of its own at record level; these eight masks alone decide
    // what show_classification prints.
    k.mask_key_type = k.mask_role = k.mask_iso3883 = k.mask_hpms_type = 1;
    k.mask_vehicle_type = k.mask_response_equip = k.mask_responder_type = k.mask_fuel_type = 1;
    k.key_type = 255;
    k.role = 22;
    k.iso3883 = 100;
    k.hpms_type = 15;
    k.vehicle_type = 9251;
    k.response_equip = 10114;
    k.responder_type = 9742;
    k.fuel_type = 9;
    p.snapshots = new_of<snapshots_item>();
    if (!p.snapshots) return -MEMORY_ALLOCATE_FAIL;
    // Set before the snapshot is filled, so that release visits the snapshot even if one of the
    // nested fills below fails.
    p.snapshots_num = 1;
    snapshots_item& s = p.snapshots[0];
    s.mask_safety_ext = s.mask_data_set = 1;
    // The chain runs left to right and stops at the first failure. Blocks attached by then stay
    // reachable through p.snapshots and are freed with the record.
    if (!fill_position(s.the_position, {time_of(2017, 12, 31, 20, 8, 59, 59), -1799999999, -900000000, -4095, 5,
                                        {10, 15}, 20, {5, 4, 2}}) ||
        !fill_safety_ext(s.safety_ext) || !fill_data_set(s.data_set))
        return -MEMORY_ALLOCATE_FAIL;
    return 0;
}

namespace {

// A date-time's present parts, every one with "%d".
void show_time(const char* p, const ddate_time_item& t) {
    // The prefix must bring its own separator, as the format adds none. With
    // start_vector.utc_time-> the sample's first line reads start_vector.utc_time->year = 2016.
    if (t.mask_year) dot3_printf("%syear = %d\n", p, t.year);
    if (t.mask_month) dot3_printf("%smonth = %d\n", p, t.month);
    if (t.mask_day) dot3_printf("%sday = %d\n", p, t.day);
    if (t.mask_hour) dot3_printf("%shour = %d\n", p, t.hour);
    if (t.mask_minute) dot3_printf("%sminute = %d\n", p, t.minute);
    if (t.mask_second) dot3_printf("%ssecond = %d\n", p, t.second);
    if (t.mask_offset) dot3_printf("%soffset = %d\n", p, t.offset);
}

// A position in the probe's own path style: the time under time_prefix, the rest under prefix
// with "->" into each group.
void show_position(const char* time_prefix, const char* p, const full_position_vector_item& f) {
    if (f.mask_utc_time && f.utc_time) show_time(time_prefix, *f.utc_time);
    // Longitude and latitude have no mask and are printed for any position. The cast to long makes
    // the argument match %ld on platforms where int32_t is a plain int.
    dot3_printf("%slongitude = %ld\n", p, static_cast<long>(f.longitude));
    dot3_printf("%slat = %ld\n", p, static_cast<long>(f.lat));
    if (f.mask_elevation) dot3_printf("%selevation = %d\n", p, f.elevation);
    if (f.mask_heading) dot3_printf("%sheading = %d\n", p, f.heading);
    if (f.mask_speed) {
        dot3_printf("%sspeed->speed = %d\n", p, f.speed.speed);
        dot3_printf("%sspeed->transmission_state = %d\n", p, f.speed.transmission_state);
    }
    if (f.mask_pos_accuracy) {
        dot3_printf("%spos_accuracy->semi_major = %d\n", p, f.pos_accuracy.semi_major);
        dot3_printf("%spos_accuracy->semi_minor = %d\n", p, f.pos_accuracy.semi_minor);
        // The printed label semi_major_orient differs from the member name orientation, so a
        // search for one does not find the other.
        dot3_printf("%spos_accuracy->semi_major_orient = %d\n", p, f.pos_accuracy.orientation);
    }
    if (f.mask_time_confidence) dot3_printf("%stime_confidence = %d\n", p, f.time_confidence);
    if (f.mask_pos_confidence) {
        dot3_printf("%spos_confidence->pos = %d\n", p, f.pos_confidence.pos);
        dot3_printf("%spos_confidence->elevation = %d\n", p, f.pos_confidence.elevation);
    }
    if (f.mask_speed_confidence) {
        dot3_printf("%sspeed_confidence->heading = %d\n", p, f.speed_confidence.heading);
        dot3_printf("%sspeed_confidence->speed = %d\n", p, f.speed_confidence.speed);
        dot3_printf("%sspeed_confidence->throttle = %d\n", p, f.speed_confidence.throttle);
    }
}

// A position whose time follows its own prefix.
void show_position(const char* p, const full_position_vector_item& f) {
    // Large enough for the prefixes built in this file's 200-byte buffers: at most 199 characters,
    // plus ten for utc_time-> and the terminator, makes 210.
    char t[224];
    std::snprintf(t, sizeof t, "%sutc_time->", p);
    show_position(t, p, f);
}

// The class alternatives under prefix; other is the line for any other choice.
void show_class(const char* p, uint8_t choice, uint32_t value, const char* other) {
    // Indexed by choice - 1, so the order must follow the constants, with VEHICLE_CLASS_VGROUP
    // equal to 1 and the others consecutive. Choice 2 then gives VEHICLE_CLASS_RGROUP.
    static constexpr const char* kNames[] = {"VEHICLE_CLASS_VGROUP", "VEHICLE_CLASS_RGROUP", "VEHICLE_CLASS_REQUIP"};
    // Keeps the index within the three names. A choice outside the range prints the caller's
    // fallback text and no class number, since the number has no meaning without its group.
    if (choice < VEHICLE_CLASS_VGROUP || choice > VEHICLE_CLASS_REQUIP) {
        dot3_printf("%svehicle_class_choice = %s\n", p, other);
        return;
    }
    dot3_printf("%svehicle_class_choice = %s\n", p, kNames[choice - 1]);
    dot3_printf("%svehicle_class = %d\n", p, static_cast<int>(value));
}

// Prints the probe's identity under a fixed prefix. It shows entity_id as four hex bytes, while
// show_vehicle_ident shows the same field as text.
void show_probe_id(const vehicle_ident_item& v) {
    const char* p = "probe_ID->";
    if (v.mask_name) j2735_demo_show_text(p, "name", v.name, sizeof v.name);
    if (v.mask_vin) j2735_demo_show_text(p, "vin", v.vin, sizeof v.vin);
    if (v.mask_owner_code) j2735_demo_show_text(p, "owner_code", v.owner_code, sizeof v.owner_code);
    if (v.mask_id && v.id.vehicle_id_choice == VEHICLE_ID_ENTITY_ID)
        dot3_printf("%sentity_id = %x %x %x %x\n", p, v.id.entity_id[0], v.id.entity_id[1], v.id.entity_id[2],
                    v.id.entity_id[3]);
    else if (v.mask_id && v.id.vehicle_id_choice == VEHICLE_ID_STATION_ID)
        dot3_printf("%sstation_id = %ld\n", p, static_cast<long>(v.id.station_id));
    if (v.mask_vehicle_type) dot3_printf("%svehicle_type = %d\n", p, v.vehicle_type);
    // Called without testing mask_vehicle_class, so a class line appears in any case; a choice
    // outside the range shows as VEHICLE_CLASS_NOTHING.
    show_class(p, v.vehicle_class_choice, v.vehicle_class, "VEHICLE_CLASS_NOTHING");
}

void show_classification(const vehicle_classification_item& k) {
    if (k.mask_key_type) dot3_printf("vehicle_type.key_type = %d\n", k.key_type);
    if (k.mask_role) dot3_printf("vehicle_type.role = %d\n", k.role);
    if (k.mask_iso3883) dot3_printf("vehicle_type.iso3883 = %d\n", k.iso3883);
    if (k.mask_hpms_type) dot3_printf("vehicle_type.hpms_type = %d\n", k.hpms_type);
    if (k.mask_vehicle_type) dot3_printf("vehicle_type.vehicle_type = %d\n", k.vehicle_type);
    if (k.mask_response_equip) dot3_printf("vehicle_type.response_equip = %d\n", k.response_equip);
    if (k.mask_responder_type) dot3_printf("vehicle_type.responder_type = %d\n", k.responder_type);
    if (k.mask_fuel_type) dot3_printf("vehicle_type.fuel_type = %d\n", k.fuel_type);
}

// Prints the safety extension. Parts held by pointer need both their mask and a non-null pointer,
// so a partly built record can be printed too.
void show_safety_ext(const char* p, const vehicle_safety_extensions_item& s) {
    // Scratch space for longer prefixes, reused for the initial position and then for each crumb.
    // It must stay separate from p, which is still read after q has been written.
    char q[200];
    if (s.mask_events) dot3_printf("%sevents = %d\n", p, s.events);
    if (s.mask_path_history && s.path_history) {
        const path_history_item& h = *s.path_history;
        if (h.mask_initial_position && h.initial_position) {
            std::snprintf(q, sizeof q, "%spath_history->initial_position->", p);
            // The two-argument overload derives the time prefix itself, so the year appears under
            // path_history->initial_position->utc_time->.
            show_position(q, *h.initial_position);
        }
        if (h.mask_curr_gps_status) dot3_printf("%spath_history->curr_gps_status = %d\n", p, h.curr_gps_status);
        dot3_printf("%spath_history->crumb_data_num = %d\n", p, h.crumb_data_num);
        // The pointer test guards against a count without an array; the count line above is
        // printed even then. An empty array prints no crumbs.
        for (int j = 0; h.crumb_data && j < h.crumb_data_num; ++j) {
            const path_history_point_item& c = h.crumb_data[j];
            // For the sample's only crumb the prefix ends in crumb_data[0]., and its first line
            // ends in crumb_data[0].lat_offset = 131071.
            std::snprintf(q, sizeof q, "%spath_history->crumb_data[%d].", p, j);
            dot3_printf("%slat_offset = %d\n", q, c.lat_offset);
            dot3_printf("%slon_offset = %d\n", q, c.lon_offset);
            dot3_printf("%selevation_offset = %d\n", q, c.elevation_offset);
            dot3_printf("%stime_offset = %d\n", q, c.time_offset);
            // The four offsets above are printed for each crumb, while speed, accuracy and heading
            // depend on masks inside the crumb.
            if (c.mask_speed) dot3_printf("%sspeed = %d\n", q, c.speed);
            if (c.mask_pos_accuracy) {
                dot3_printf("%spos_accuracy->semi_major = %d\n", q, c.pos_accuracy.semi_major);
                dot3_printf("%spos_accuracy->semi_minor = %d\n", q, c.pos_accuracy.semi_minor);
                dot3_printf("%spos_accuracy->semi_major_orient = %d\n", q, c.pos_accuracy.orientation);
            }
            if (c.mask_heading) dot3_printf("%sheading = %d\n", q, c.heading);
        }
    }
    if (s.mask_path_prediction) {
        dot3_printf("%spath_prediction->radius_of_curve = %d\n", p, s.path_prediction.radius_of_curve);
        dot3_printf("%spath_prediction->confidence = %d\n", p, s.path_prediction.confidence);
    }
    if (s.mask_lights) dot3_printf("%slights = %d\n", p, s.lights);
}

// Prints the acceleration group. Its confidence set is embedded, so a mask is enough to guard it
// and no pointer test is needed.
void show_accel_sets(const char* p, const accel_sets_item& a) {
    if (a.mask_accel_4way) {
        dot3_printf("%saccel_4way->longitude = %d\n", p, a.accel_4way.longitude);
        dot3_printf("%saccel_4way->lat = %d\n", p, a.accel_4way.lat);
        dot3_printf("%saccel_4way->vert = %d\n", p, a.accel_4way.vert);
        dot3_printf("%saccel_4way->yaw = %d\n", p, a.accel_4way.yaw);
    }
    if (a.mask_vert_accel_thres) dot3_printf("%svert_accel_thres = %d\n", p, a.vert_accel_thres);
    if (a.mask_yaw_rate_con) dot3_printf("%syaw_rate_con = %d\n", p, a.yaw_rate_con);
    if (a.mask_hoz_accel_con) dot3_printf("%shoz_accel_con = %d\n", p, a.hoz_accel_con);
    // Ends the function early, so a line for another part of accel_sets belongs above this point
    // or it would vanish whenever the confidence set is absent.
    if (!a.mask_confidence_set) return;
    const confidence_set_item& c = a.confidence_set;
    if (c.mask_accel_confidence) {
        dot3_printf("%sconfidence_set.accel_confidence->yaw_rate = %d\n", p, c.accel_confidence.yaw_rate);
        dot3_printf("%sconfidence_set.accel_confidence->acceleration = %d\n", p, c.accel_confidence.acceleration);
        dot3_printf("%sconfidence_set.accel_confidence->steering_wheel_angle = %d\n", p,
                    c.accel_confidence.steering_wheel_angle);
    }
    if (c.mask_speed_confidence) {
        dot3_printf("%sconfidence_set.speed_confidence->heading = %d\n", p, c.speed_confidence.heading);
        dot3_printf("%sconfidence_set.speed_confidence->speed = %d\n", p, c.speed_confidence.speed);
        dot3_printf("%sconfidence_set.speed_confidence->throttle = %d\n", p, c.speed_confidence.throttle);
    }
    if (c.mask_time_confidence) dot3_printf("%sconfidence_set.time_confidence = %d\n", p, c.time_confidence);
    if (c.mask_pos_confidence) {
        dot3_printf("%sconfidence_set.pos_confidence->pos = %d\n", p, c.pos_confidence.pos);
        dot3_printf("%sconfidence_set.pos_confidence->elevation = %d\n", p, c.pos_confidence.elevation);
    }
    if (c.mask_steer_confidence) dot3_printf("%sconfidence_set.steer_confidence = %d\n", p, c.steer_confidence);
    if (c.mask_heading_confidence) dot3_printf("%sconfidence_set.heading_confidence = %d\n", p, c.heading_confidence);
    if (c.mask_throttle_confidence)
        dot3_printf("%sconfidence_set.throttle_confidence = %d\n", p, c.throttle_confidence);
}

// Prints the identity inside a data set. In contrast to show_probe_id, the prefix comes from the
// caller and the class depends on its mask.
void show_vehicle_ident(const char* p, const vehicle_ident_item& v) {
    if (v.mask_name) j2735_demo_show_text(p, "name", v.name, sizeof v.name);
    if (v.mask_vin) j2735_demo_show_text(p, "vin", v.vin, sizeof v.vin);
    if (v.mask_owner_code) j2735_demo_show_text(p, "owner_code", v.owner_code, sizeof v.owner_code);
    // The size goes along because entity_id is a byte array that need not end in a zero: the
    // sample's 2222 can fill it completely.
    if (v.mask_id && v.id.vehicle_id_choice == VEHICLE_ID_ENTITY_ID)
        j2735_demo_show_text(p, "id.entity_id", reinterpret_cast<const char*>(v.id.entity_id), sizeof v.id.entity_id);
    else if (v.mask_id && v.id.vehicle_id_choice == VEHICLE_ID_STATION_ID)
        dot3_printf("%sid.station_id = %ld\n", p, static_cast<long>(v.id.station_id));
    if (v.mask_vehicle_type) dot3_printf("%svehicle_type = %d\n", p, v.vehicle_type);
    if (v.mask_vehicle_class)
        show_class(p, v.vehicle_class_choice, v.vehicle_class, "VEHICLE_IDENT__VEHICLE_CLASS_NOTHING");
}

// Prints tyres, axles and then the single numbers. Each array prints its count first, followed by
// one group of lines per entry.
void show_j1939(const char* p, const j1939_data_item& j) {
    if (j.mask_tires) {
        dot3_printf("%stires_num = %d\n", p, j.tires_num);
        // As with the crumbs, a null array prints nothing below its count. The index goes into
        // each label, so the sample gives tires[0] and tires[1].
        for (int i = 0; j.tires && i < j.tires_num; ++i) {
            const tires_item& t = j.tires[i];
            if (t.mask_location) dot3_printf("%stires[%d].location = %d\n", p, i, t.location);
            if (t.mask_pressure) dot3_printf("%stires[%d].pressure = %d\n", p, i, t.pressure);
            if (t.mask_temp) dot3_printf("%stires[%d].temp = %ld\n", p, i, static_cast<long>(t.temp));
            if (t.mask_wheel_sensor_status)
                dot3_printf("%stires[%d].wheel_sensor_status = %d\n", p, i, t.wheel_sensor_status);
            if (t.mask_wheel_end_elect_fault)
                dot3_printf("%stires[%d].wheel_end_elect_fault = %d\n", p, i, t.wheel_end_elect_fault);
            if (t.mask_leakage_rate) dot3_printf("%stires[%d].leakage_rate = %d\n", p, i, t.leakage_rate);
            if (t.mask_detection) dot3_printf("%stires[%d].detection = %d\n", p, i, t.detection);
        }
    }
    if (j.mask_axle) {
        dot3_printf("%saxle_num = %d\n", p, j.axle_num);
        for (int i = 0; j.axle && i < j.axle_num; ++i) {
            if (j.axle[i].mask_location) dot3_printf("%saxle[%d].location = %d\n", p, i, j.axle[i].location);
            if (j.axle[i].mask_weight) dot3_printf("%saxle[%d].weight = %d\n", p, i, j.axle[i].weight);
        }
    }
    // Keeps eight similar mask-and-value pairs as rows. The order of the rows is the order of
    // output, and a row copies its value even when the part is absent.
    const struct {
        bool present;
        const char* name;
        int value;
    } rest[] = {
        {j.mask_trailer_weight != 0, "trailer_weight", j.trailer_weight},
        {j.mask_cargo_weight != 0, "cargo_weight", j.cargo_weight},
        {j.mask_steering_axle_temperature != 0, "steering_axle_temperature", j.steering_axle_temperature},
        {j.mask_drive_axle_location != 0, "drive_axle_location", j.drive_axle_location},
        {j.mask_drive_axle_lift_air_pressure != 0, "drive_axle_lift_air_pressure", j.drive_axle_lift_air_pressure},
        {j.mask_drive_axle_temperature != 0, "drive_axle_temperature", j.drive_axle_temperature},
        {j.mask_drive_axle_lube_pressure != 0, "drive_axle_lube_pressure", j.drive_axle_lube_pressure},
        {j.mask_steering_axle_lube_pressure != 0, "steering_axle_lube_pressure", j.steering_axle_lube_pressure},
    };
    for (const auto& r : rest)
        if (r.present) dot3_printf("%s%s = %d\n", p, r.name, r.value);
}

// Prints the parts of a data set in a fixed order. Embedded parts depend on their mask alone;
// owned blocks also need a non-null pointer.
void show_data_set(const char* p, const vehicle_status_item& d) {
    char q[200];
    // Builds the prefix for a nested part in q and returns q itself, so a result lasts only until
    // the next call. Use at most one sub() in an argument list. For accel_sets in the first
    // snapshot it gives snapshots[0].data_set.accel_sets->.
    auto sub = [&](const char* part) {
        std::snprintf(q, sizeof q, "%s%s->", p, part);
        return q;
    };
    if (d.mask_lights) dot3_printf("%slights = %d\n", p, d.lights);
    if (d.mask_light_bar) dot3_printf("%slight_bar = %d\n", p, d.light_bar);
    if (d.mask_wipers) {
        dot3_printf("%swipers->status_front = %d\n", p, d.wipers.status_front);
        dot3_printf("%swipers->rate_front = %d\n", p, d.wipers.rate_front);
        // The front wiper values are printed whenever wipers is present; the rear ones have masks
        // of their own.
        if (d.wipers.mask_status_rear) dot3_printf("%swipers->status_rear = %d\n", p, d.wipers.status_rear);
        if (d.wipers.mask_rate_rear) dot3_printf("%swipers->rate_rear = %d\n", p, d.wipers.rate_rear);
    }
    if (d.mask_brake_status) {
        const brake_system_status_item& b = d.brake_status;
        dot3_printf("%sbrake_status->wheel_brakes = %d\n", p, b.wheel_brakes);
        dot3_printf("%sbrake_status->traction = %d\n", p, b.traction);
        dot3_printf("%sbrake_status->abs = %d\n", p, b.abs);
        dot3_printf("%sbrake_status->scs = %d\n", p, b.scs);
        dot3_printf("%sbrake_status->brake_boost = %d\n", p, b.brake_boost);
        dot3_printf("%sbrake_status->aux_brakes = %d\n", p, b.aux_brakes);
    }
    if (d.mask_brake_pressure) dot3_printf("%sbrake_pressure = %d\n", p, d.brake_pressure);
    if (d.mask_road_friction) dot3_printf("%sroad_friction = %d\n", p, d.road_friction);
    if (d.mask_sun_data) dot3_printf("%ssun_data = %d\n", p, d.sun_data);
    if (d.mask_rain_data) dot3_printf("%srain_data = %d\n", p, d.rain_data);
    if (d.mask_air_temp) dot3_printf("%sair_temp = %d\n", p, d.air_temp);
    if (d.mask_air_pres) dot3_printf("%sair_pres = %d\n", p, d.air_pres);
    if (d.mask_steering) {
        const steering_item& s = d.steering;
        dot3_printf("%ssteering->angle = %d\n", p, s.angle);
        if (s.mask_confidence) dot3_printf("%ssteering->confidence = %d\n", p, s.confidence);
        if (s.mask_rate) dot3_printf("%ssteering->rate = %d\n", p, s.rate);
        if (s.mask_wheels) dot3_printf("%ssteering->wheels = %d\n", p, s.wheels);
    }
    if (d.mask_accel_sets && d.accel_sets) show_accel_sets(sub("accel_sets"), *d.accel_sets);
    if (d.mask_object && d.object) {
        dot3_printf("%sobject->ob_dist = %d\n", p, static_cast<int>(d.object->ob_dist));
        dot3_printf("%sobject->ob_direct = %d\n", p, static_cast<int>(d.object->ob_direct));
        // The object's own lines use p directly, and only its time needs a longer prefix. No
        // pointer test is needed for date_time because it lies inside the object.
        show_time(sub("object->date_time"), d.object->date_time);
    }
    if (d.mask_full_pos && d.full_pos) show_position(sub("full_pos"), *d.full_pos);
    if (d.mask_throttle_pos) dot3_printf("%sthrottle_pos = %d\n", p, d.throttle_pos);
    if (d.mask_speed_head_c) {
        dot3_printf("%sspeed_head_c->heading = %d\n", p, d.speed_head_c.heading);
        dot3_printf("%sspeed_head_c->speed = %d\n", p, d.speed_head_c.speed);
        dot3_printf("%sspeed_head_c->throttle = %d\n", p, d.speed_head_c.throttle);
    }
    if (d.mask_speed_c) dot3_printf("%sspeed_c = %d\n", p, d.speed_c);
    if (d.mask_vehicle_data && d.vehicle_data) {
        const pvd_vehicle_data_item& v = *d.vehicle_data;
        dot3_printf("%svehicle_data->height = %d\n", p, v.height);
        // The label says frnt while the member is front; tools that read this output depend on the
        // label, not the member name.
        dot3_printf("%svehicle_data->bumpers.frnt = %d\n", p, v.bumpers.front);
        dot3_printf("%svehicle_data->bumpers.rear = %d\n", p, v.bumpers.rear);
        dot3_printf("%svehicle_data->mass = %d\n", p, v.mass);
        dot3_printf("%svehicle_data->trailer_weight = %d\n", p, v.trailer_weight);
        dot3_printf("%svehicle_data->type = %d\n", p, v.type);
    }
    if (d.mask_vehicle_ident && d.vehicle_ident) show_vehicle_ident(sub("vehicle_ident"), *d.vehicle_ident);
    if (d.mask_j1939_data && d.j1939_data) show_j1939(sub("j1939_data"), *d.j1939_data);
    if (d.mask_weather_report && d.weather_report) {
        const pvd_weather_report_item& w = *d.weather_report;
        dot3_printf("%sweather_report->is_raining = %d\n", p, w.is_raining);
        if (w.mask_rain_rate) dot3_printf("%sweather_report->rain_rate = %d\n", p, w.rain_rate);
        if (w.mask_precip_situation) dot3_printf("%sweather_report->precip_situation = %d\n", p, w.precip_situation);
        if (w.mask_solar_radiation) dot3_printf("%sweather_report->solar_radiation = %d\n", p, w.solar_radiation);
        if (w.mask_friction) dot3_printf("%sweather_report->friction = %d\n", p, w.friction);
    }
    if (d.mask_gps_status) dot3_printf("%sgps_status = %d\n", p, d.gps_status);
}

// Frees only the time and leaves the vector, because start_vector and the_position are embedded in
// larger blocks. The pointer is not cleared, so call it once per vector; for an allocated vector,
// free the vector afterwards.
void release_position(full_position_vector_item& f) { j2735_demo_free(kUnit, f.utc_time); }

}  // namespace

void _show_pvd_standard_item(const pvd_standard_item* item) {
    // Stays alive through all the nested printers called below, so the hold covers the whole
    // record.
    dot3_print_hold hold;
    const pvd_standard_item& p = *item;
    dot3_puts("********PVD Message***********");
    dot3_printf("message_id = %d\n", p.message_id);
    if (p.mask_time_stamp) dot3_printf("time_stamp = %d\n", static_cast<int>(p.time_stamp));
    if (p.mask_seg_num) dot3_printf("seg_num = %d\n", static_cast<int>(p.seg_num));
    if (p.mask_probe_ID) show_probe_id(p.probe_ID);
    show_position("start_vector.utc_time->", "start_vector.", p.start_vector);
    show_classification(p.vehicle_type);
    dot3_printf("snapshots_num = %d\n", p.snapshots_num);
    // Null snapshots end the loop at once, whatever the count says.
    for (int i = 0; p.snapshots && i < p.snapshots_num; ++i) {
        const snapshots_item& s = p.snapshots[i];
        // Both buffers hold the longest prefix: the time prefix has 35 fixed characters, and with
        // ten digits for the index and the terminator it takes 46 of 64.
        char t[64];
        char q[64];
        std::snprintf(t, sizeof t, "snapshots[%d].the_position.utc_time->", i);
        std::snprintf(q, sizeof q, "snapshots[%d].the_position->", i);
        // Passes both prefixes because the time is labelled with a dot, the_position.utc_time->,
        // whereas the two-argument overload would produce the_position->utc_time->.
        show_position(t, q, s.the_position);
        if (s.mask_safety_ext) {
            // q can be reused here because show_position has finished with it. The nested printers
            // build their longer prefixes in buffers of their own.
            std::snprintf(q, sizeof q, "snapshots[%d].safety_ext.", i);
            show_safety_ext(q, s.safety_ext);
        }
        if (s.mask_data_set) {
            std::snprintf(q, sizeof q, "snapshots[%d].data_set.", i);
            show_data_set(q, s.data_set);
        }
    }
}

// Releases a record filled here, including the record itself; null is accepted. It goes by
// pointers and not by masks, so a partly filled record is released too, provided the pointers not
// reached are null.
void _cmd_pvd_free_struct(pvd_standard_item* item) {
    if (!item) return;
    release_position(item->start_vector);
    // Frees what each snapshot owns while the array still exists; the array is one block and goes
    // after the loop.
    for (int i = 0; item->snapshots && i < item->snapshots_num; ++i) {
        snapshots_item& s = item->snapshots[i];
        release_position(s.the_position);
        // safety_ext is embedded, so only its history is freed. The history's pointers must be
        // read before h goes, which puts h last.
        if (path_history_item* h = s.safety_ext.path_history) {
            // The position's time has to go before the position, or the pointer to it would be
            // read from freed memory.
            if (h->initial_position) release_position(*h->initial_position);
            j2735_demo_free(kUnit, h->initial_position);
            j2735_demo_free(kUnit, h->crumb_data);
            j2735_demo_free(kUnit, h);
        }
        vehicle_status_item& d = s.data_set;
        j2735_demo_free(kUnit, d.accel_sets);
        // One free is enough, since the date-time is part of the object.
        j2735_demo_free(kUnit, d.object);
        if (d.full_pos) release_position(*d.full_pos);
        j2735_demo_free(kUnit, d.full_pos);
        j2735_demo_free(kUnit, d.vehicle_data);
        j2735_demo_free(kUnit, d.vehicle_ident);
        // The test protects the reads of tires and axle; both arrays must go before the block that
        // holds their pointers.
        if (d.j1939_data) {
            j2735_demo_free(kUnit, d.j1939_data->tires);
            j2735_demo_free(kUnit, d.j1939_data->axle);
        }
        j2735_demo_free(kUnit, d.j1939_data);
        j2735_demo_free(kUnit, d.weather_report);
    }
    // By now nothing inside the snapshots is needed, so the array can go, and then the record that
    // holds its pointer.
    j2735_demo_free(kUnit, item->snapshots);
    j2735_demo_free(kUnit, item);
}
