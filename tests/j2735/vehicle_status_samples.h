// A vehicle status with every element present, and the storage its pointers reach.
#pragma once

#include <cstring>

#include "j2735/vehicle_status.h"

namespace vehicle_status_samples {

// Builds a vehicle status ready for the encoder, with many values at the edge of their range, so a
// test can change one field and watch the result. The constructor sets the presence flags, fills
// the values held directly and points the status at sibling members for the larger parts. Those
// members own the storage, so the pointers are good only while the sample lives.
struct status_sample {
    vehicle_status_item status{};
    accel_sets_item accel{};
    object_item object{};
    full_position_vector_item position{};
    pvd_vehicle_data_item data{};
    vehicle_ident_item ident{};
    j1939_data_item j1939{};
    tires_item tires[2]{};
    axle_item axles[1]{};
    pvd_weather_report_item weather{};

    // A copied status would still point into the sample it came from, so copying is deleted and
    // each test builds its own.
    status_sample(const status_sample&) = delete;
    status_sample& operator=(const status_sample&) = delete;
    status_sample() {
        vehicle_status_item& s = status;
        // Flags and pointers are set separately: clearing a pointer later leaves its flag at 1, a
        // state that AbsentPointersAreLeftOut depends on.
        s.mask_lights = s.mask_light_bar = s.mask_wipers = s.mask_brake_status = s.mask_brake_pressure = 1;
        s.mask_road_friction = s.mask_sun_data = s.mask_rain_data = s.mask_air_temp = s.mask_air_pres = 1;
        s.mask_steering = s.mask_accel_sets = s.mask_object = s.mask_full_pos = s.mask_throttle_pos = 1;
        s.mask_speed_head_c = s.mask_speed_c = s.mask_vehicle_data = s.mask_vehicle_ident = s.mask_j1939_data = 1;
        s.mask_weather_report = s.mask_gps_status = 1;
        s.lights = 511;
        s.light_bar = 7;
        s.wipers = {1, 1, 0, 6, 127, 5, 100};
        s.brake_status = {31, 3, 3, 3, 2, 3};
        s.brake_pressure = 15;
        s.road_friction = 50;
        s.sun_data = 1000;
        s.rain_data = 7;
        s.air_temp = 191;
        s.air_pres = 255;
        // The angle of -126 and the rate of -127 are the lowest the encoder takes; Refusals goes
        // one below each.
        s.steering = {1, 1, 1, 0, -126, 3, -127, -128};
        s.accel_sets = &accel;
        accel.mask_accel_4way = accel.mask_vert_accel_thres = accel.mask_yaw_rate_con = accel.mask_hoz_accel_con = 1;
        accel.mask_confidence_set = 1;
        accel.accel_4way = {-2000, 2001, -127, -32767};
        accel.vert_accel_thres = 31;
        accel.yaw_rate_con = 7;
        accel.hoz_accel_con = 7;
        confidence_set_item& c = accel.confidence_set;
        c.mask_accel_confidence = c.mask_speed_confidence = c.mask_time_confidence = c.mask_pos_confidence = 1;
        c.mask_steer_confidence = c.mask_heading_confidence = c.mask_throttle_confidence = 1;
        c.accel_confidence = {7, 7, 3};
        c.speed_confidence = {7, 7, 3};
        c.time_confidence = 39;
        c.pos_confidence = {15, 15};
        c.steer_confidence = 3;
        c.heading_confidence = 7;
        c.throttle_confidence = 3;
        s.object = &object;
        object = {32767, 28800, {1, 0, 0, 0, 0, 0, 1, 0, 2030, 0, 0, 0, 0, 0, 60}};
        s.full_pos = &position;
        position.lat = -123456789;
        position.longitude = 987654321;
        s.throttle_pos = 200;
        s.speed_head_c = {7, 7, 3};
        s.speed_c = 7;
        s.vehicle_data = &data;
        data = {127, {127, 0}, 255, 64255, 15};
        s.vehicle_ident = &ident;
        ident.mask_name = ident.mask_vin = ident.mask_owner_code = ident.mask_id = ident.mask_vehicle_type = 1;
        ident.mask_vehicle_class = 1;
        // Fills the longest name accepted, 63 characters. The byte after them is still zero from
        // the member's {} initializer and ends the string.
        std::memset(ident.name, 'n', 63);
        std::strcpy(ident.vin, "1HGCM82633A004352");
        std::strcpy(ident.owner_code, "wefo123123");
        ident.id = {VEHICLE_ID_STATION_ID, {}, 4294967295u};
        ident.vehicle_type = 15;
        ident.vehicle_class_choice = VEHICLE_CLASS_REQUIP;
        ident.vehicle_class = 10114;
        s.j1939_data = &j1939;
        j1939.mask_trailer_weight = j1939.mask_cargo_weight = j1939.mask_steering_axle_temperature = 1;
        j1939.mask_drive_axle_location = j1939.mask_drive_axle_lift_air_pressure = j1939.mask_drive_axle_temperature = 1;
        j1939.mask_drive_axle_lube_pressure = j1939.mask_steering_axle_lube_pressure = j1939.mask_tires = j1939.mask_axle = 1;
        // The count must match the array behind the pointer, since the array carries no length of
        // its own.
        j1939.tires_num = 2;
        j1939.tires = tires;
        // The two tires cover both ends of the temperature range, -8736 here and 55519 in the
        // next, which has only its temperature flagged as present.
        tires[0] = {1, 1, 1, 1, 1, 1, 1, 0, 7, 250, -8736, 3, 3, 64255, 6};
        tires[1] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 55519, 0, 0, 0, 0};
        j1939.axle_num = 1;
        j1939.axle = axles;
        axles[0] = {1, 1, 0, 3, 64255};
        j1939.trailer_weight = 64255;
        j1939.cargo_weight = 1;
        j1939.steering_axle_temperature = -40;
        j1939.drive_axle_location = 9;
        j1939.drive_axle_lift_air_pressure = 1000;
        j1939.drive_axle_temperature = 210;
        j1939.drive_axle_lube_pressure = 250;
        j1939.steering_axle_lube_pressure = 0;
        s.weather_report = &weather;
        // The 9 and the 120 do not survive the trip: EveryElementRoundTrips expects is_raining 3
        // and friction 101, with a return code of 0. Here the codec substitutes a value where
        // other fields are refused.
        weather = {1, 1, 1, 1, 0, 9, 300, 15, 999, 120};
        s.gps_status = 0xA5;
    }
};

}  // namespace vehicle_status_samples
