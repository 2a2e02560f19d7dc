// BSM records for the tests, each with the storage its pointers reach.
#pragma once

#include <array>
#include <cstring>

#include "j2735/bsm.h"

namespace bsm_samples {

// The core data of the demonstration samples: every field at its upper bound or unavailable.
inline bsm_core_data core() {
    // Starts from zero, so a field added to the struct later has a defined value even if it isn't
    // set here.
    bsm_core_data c{};
    c.msg_cnt = 127;
    std::memset(c.id, 0xFF, sizeof(c.id));
    c.sec_mark = 65535;
    // One step above 90 degrees, counted in tenths of a microdegree, which the standard reads as
    // unavailable. The longitude below does the same for 180 degrees.
    c.lat = 900000001;
    c.longitude = 1800000001;
    // The highest elevation, not the unavailable one, which is -4096.
    c.elev = 61439;
    c.accuracy = {255, 254, 65535};
    c.transmission_state = 7;
    c.speed = 8191;
    c.heading = 28800;
    c.angle = 127;
    c.accel_set = {2001, 2001, 127, 32767};
    c.brakes = {2, 3, 3, 2, 2, 3};
    c.size = {1023, 4095};
    return c;
}

// Holds a record and everything it can point to, linked by plain pointers between the members, so
// the sample must outlive each use of bsm. The arrays have the largest sizes the encoder accepts,
// for example 8 parts and 23 crumbs. A fresh sample is a record with core data alone.
struct sample {
    bsm_standard_item bsm{};
    std::array<partII_item, 8> parts{};
    vehicle_safety_extensions_item vse{};
    path_history_item path_history{};
    full_position_vector_item initial_position{};
    ddate_time_item utc_time{};
    std::array<path_history_point_item, 23> crumbs{};
    special_vehicle_extensions_item spve{};
    std::array<trailer_unit_description_item, 8> units{};
    std::array<trailer_history_point_item, 23> trailer_crumbs{};
    supplemental_vehicle_extensions_item suve{};
    std::array<rtcm_message_item, 5> rtcm{};

    sample() {
        bsm.core_data = core();
        // Set even while partII_num is 0, so add() only has to fill the next entry and count it.
        bsm.partII = parts.data();
    }
    // A copy would keep pointers into the source's storage, so changes to the copy's extensions
    // would not reach its own record. Declaring these also rules out moves.
    sample(const sample&) = delete;
    sample& operator=(const sample&) = delete;

    // Appends one extension, so the order of calls is the order in the frame. Each kind has a
    // single storage member, and parts has room for eight entries, so callers add each kind once.
    void add(PARTII_ID id) {
        bsm.mask_partII = 1;
        partII_item& p = parts[bsm.partII_num++];
        p.partII_id = id;
        // The comma keeps the fill and the pointer under one condition. The pointers of the other
        // kinds stay null, which the round trip test compares.
        if (id == VEHICLE_SAFETY_EXT) fill_vse(), p.vse = &vse;
        if (id == SPECIAL_VEHICLE_EXT) fill_spve(), p.spve = &spve;
        if (id == SUPPLEMENTAL_VEHICLE_EXT) fill_suve(), p.suve = &suve;
    }

    // The transmit sample's vehicle safety extension.
    void fill_vse() {
        // The mask fields tell the encoder which optional elements are present. A value set
        // without its mask is not meant to be sent.
        vse.mask_events = vse.mask_path_history = vse.mask_path_prediction = vse.mask_lights = 1;
        vse.events = 1024;
        vse.lights = 256;
        vse.path_prediction = {32767, 200};
        vse.path_history = &path_history;
        path_history.mask_initial_position = 1;
        path_history.initial_position = &initial_position;
        // One crumb is used although 23 are stored, so a test that changes crumbs[0] changes the
        // whole path.
        path_history.crumb_data_num = 1;
        path_history.crumb_data = crumbs.data();
        // The last value is the offset in minutes. 840 is its upper bound, and the obstacle's time
        // below uses the lower one, -840.
        utc_time = {1, 1, 1, 1, 1, 1, 1, 0, 2016, 12, 31, 23, 59, 59, 840};
        full_position_vector_item& f = initial_position;
        f.mask_utc_time = f.mask_elevation = f.mask_heading = f.mask_speed = 1;
        f.mask_pos_accuracy = f.mask_time_confidence = f.mask_pos_confidence = f.mask_speed_confidence = 1;
        f.utc_time = &utc_time;
        f.longitude = 1800000001;
        f.lat = 900000001;
        // The lowest real elevation, next to the unavailable -4096.
        f.elevation = -4095;
        f.heading = 27800;
        f.speed = {7, 8191};
        // Differs from the accuracy in the core data and from the crumb's, so the three can be
        // told apart after decoding.
        f.pos_accuracy = {253, 252, 65534};
        f.time_confidence = 39;
        f.pos_confidence = {15, 15};
        f.speed_confidence = {7, 7, 3};
        path_history_point_item& c = crumbs[0];
        c.mask_speed = c.mask_pos_accuracy = c.mask_heading = 1;
        c.lat_offset = 131071;
        c.lon_offset = 131071;
        c.elevation_offset = 2047;
        c.time_offset = 65535;
        c.speed = 8191;
        c.pos_accuracy = {251, 250, 65533};
        c.heading = 240;
    }

    // The loopback sample's special vehicle extension.
    void fill_spve() {
        spve.mask_vehicle_alerts = spve.mask_description = spve.mask_trailers = 1;
        emergency_details_item& a = spve.vehicle_alerts;
        a.mask_events = a.mask_response_type = 1;
        a.ssp_rights = 31;
        a.siren_use = 3;
        a.lights_use = 7;
        a.multi = 3;
        a.events = {31, 1024};
        a.response_type = 6;
        event_description_item& d = spve.description;
        d.mask_description = d.mask_priority = d.mask_heading = d.mask_extent = 1;
        d.description_num = 1;
        d.priority = 'a';
        d.heading = 8;
        d.extent = 15;
        trailer_data_item& t = spve.trailers;
        // One less than the alert's 31, so the two rights fields can be distinguished.
        t.ssp_rights = 30;
        t.connection = {-1024, 28800, 1};
        t.units_num = 1;
        t.units = units.data();
        trailer_unit_description_item& u = units[0];
        u.mask_height = u.mask_mass = u.mask_bumper_heights = u.mask_center_of_gravity = 1;
        u.mask_rear_pivot = u.mask_rear_wheel_offset = u.mask_elevation_offset = u.mask_crumb_data = 1;
        u.is_dolly = 1;
        u.width = 1023;
        u.length = 1024;
        u.height = 127;
        u.mass = 255;
        u.bumper_heights = {0, 127};
        u.center_of_gravity = 127;
        u.front_pivot = {-1024, 0, 1};
        u.rear_pivot = {1023, 28800, 1};
        u.rear_wheel_offset = -2048;
        u.position_offset = {-2048, 2047};
        // The field is unsigned but carries a signed byte: 192 is C0, or -64, which means
        // unavailable.
        u.elevation_offset = 192;
        u.crumb_data_num = 1;
        u.crumb_data = trailer_crumbs.data();
        trailer_history_point_item& c = trailer_crumbs[0];
        c.mask_elevation_offset = c.mask_heading = 1;
        c.pivot_angle = 28800;
        c.time_offset = 65535;
        c.position_offset = {2047, -2048};
        c.elevation_offset = 192;
        c.heading = 240;
    }

    // A supplemental extension with every element present.
    void fill_suve() {
        supplemental_vehicle_extensions_item& s = suve;
        s.mask_classification = s.mask_class_details = s.mask_vehicle_data = s.mask_weather_report = 1;
        s.mask_weather_probe = s.mask_obstacle = s.mask_status = s.mask_speed_profile = s.mask_the_rtcm = 1;
        s.classification = 42;
        vehicle_classification_item& k = s.class_details;
        k.mask_key_type = k.mask_role = k.mask_iso3883 = k.mask_hpms_type = 1;
        k.mask_vehicle_type = k.mask_response_equip = k.mask_responder_type = k.mask_fuel_type = 1;
        k.key_type = 3;
        k.role = 22;
        k.iso3883 = 100;
        k.hpms_type = 4;
        // Must be a value the encoder knows, not just one within 9216 to 9471: 9300 lies in that
        // range and still fails.
        k.vehicle_type = 9217;
        k.response_equip = 9985;
        k.responder_type = 9729;
        k.fuel_type = 15;
        s.vehicle_data = {1, 1, 1, 1, 0, 127, {10, 127}, 200, 64255};
        s.weather_report = {1, 1, 1, 1, 1, 0, 2, 65535, 15, 1000, 101, 50};
        s.weather_probe = {1, 1, 1, 0, 191, 255, {1, 1, 0, 6, 127, 2, 0}};
        obstacle_detection_item& o = s.obstacle;
        o.mask_description = o.mask_location_details = o.mask_vert_event = 1;
        o.ob_dist = 32767;
        o.ob_direct = 28800;
        o.description = 523;
        o.location_details = 7938;
        o.date_time = {1, 1, 1, 1, 1, 1, 1, 0, 2020, 2, 29, 12, 30, 1500, -840};
        o.vert_event = 31;
        s.status = {1, 0, 532, 7937};
        s.speed_profile_num = 20;
        // Gives 12 to 31 for i from 0 to 19. The values all differ, and the last one is the upper
        // bound of a speed report.
        for (int i = 0; i < 20; ++i) s.speed_profile[i] = static_cast<uint8_t>(i + 12);
        rtcm_package_item& r = s.the_rtcm;
        r.mask_rtcm_header = 1;
        r.rtcm_header = {0x5A, {2047, -256, 511}};
        r.msgs_num = 2;
        r.msgs = rtcm.data();
        // The text has no zero byte inside, so strcpy() takes it whole, and the '>' ends the hex
        // escape before it. length stays 0 in both messages, which the encoder accepts as long as
        // the text isn't empty.
        std::strcpy(rtcm[0].rtcm_message, "\xD3\x01\x13>\xD0");
        std::strcpy(rtcm[1].rtcm_message, "correction two");
    }
};

}  // namespace bsm_samples
