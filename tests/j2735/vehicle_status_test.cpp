// The vehicle status and vehicle identity frames through UPER and back.
#include <gtest/gtest.h>

#include <VehicleIdent.h>
#include <VehicleStatus.h>
#include <per_decoder.h>
#include <per_encoder.h>

#include <cstring>
#include <functional>

#include "j2735/j2735_codec.h"
#include "j2735/vehicle_status.h"
#include "tests/j2735/j2735_test_support.h"

namespace {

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

    status_sample() {
        vehicle_status_item& s = status;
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
        j1939.tires_num = 2;
        j1939.tires = tires;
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
        weather = {1, 1, 1, 1, 0, 9, 300, 15, 999, 120};
        s.gps_status = 0xA5;
    }
};

class VehicleStatusFrames : public J2735Test {
protected:
    // Through UPER and back; the encoder's code, and *wire set when the bytes decoded.
    int round_trip(vehicle_status_item* in, vehicle_status_item* out, std::vector<uint8_t>* bytes = nullptr) {
        auto vs = j2735::make<VehicleStatus_t>();
        int rc = j2735r63_vehicle_status_encode(vs, in);
        if (rc == 0) {
            std::vector<uint8_t> buf(2048);
            asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_VehicleStatus, vs, buf.data(), buf.size());
            EXPECT_GE(er.encoded, 0) << (er.failed_type ? er.failed_type->name : "");
            if (er.encoded >= 0) {
                buf.resize((er.encoded + 7) / 8);
                if (bytes) *bytes = buf;
                VehicleStatus_t* back = nullptr;
                EXPECT_EQ(uper_decode_complete(nullptr, &asn_DEF_VehicleStatus, reinterpret_cast<void**>(&back), buf.data(), buf.size()).code,
                          RC_OK);
                rc = j2735r63_vehicle_status_decode(out, back);
                j2735::free_struct(&asn_DEF_VehicleStatus, back);
            }
        }
        j2735::free_struct(&asn_DEF_VehicleStatus, vs);
        return rc;
    }
};

TEST_F(VehicleStatusFrames, EveryElementRoundTrips) {
    status_sample s;
    vehicle_status_item back{};
    ASSERT_EQ(round_trip(&s.status, &back), 0) << console();
    EXPECT_EQ(back.lights, 511);
    EXPECT_EQ(back.wipers.rate_rear, 100);
    EXPECT_EQ(back.steering.wheels, -128);
    ASSERT_NE(back.accel_sets, nullptr);
    EXPECT_EQ(back.accel_sets->vert_accel_thres, 31);
    EXPECT_EQ(back.accel_sets->accel_4way.vert, -127);
    EXPECT_EQ(back.accel_sets->confidence_set.throttle_confidence, 3);
    EXPECT_EQ(back.object->date_time.offset, 60);
    EXPECT_EQ(back.full_pos->lat, -123456789);
    EXPECT_EQ(back.vehicle_data->trailer_weight, 64255);
    EXPECT_EQ(std::strlen(back.vehicle_ident->name), 63u);
    EXPECT_STREQ(back.vehicle_ident->owner_code, "wefo123123");
    EXPECT_EQ(back.vehicle_ident->id.station_id, 4294967295u);
    EXPECT_EQ(back.vehicle_ident->vehicle_class_choice, VEHICLE_CLASS_REQUIP);
    EXPECT_EQ(back.vehicle_ident->vehicle_class, 10114u);
    ASSERT_EQ(back.j1939_data->tires_num, 2);
    EXPECT_EQ(back.j1939_data->tires[0].temp, -8736);
    EXPECT_EQ(back.j1939_data->tires[1].mask_pressure, 0);
    EXPECT_EQ(back.j1939_data->axle[0].weight, 64255);
    EXPECT_EQ(back.j1939_data->steering_axle_temperature, -40);
    EXPECT_EQ(back.weather_report->is_raining, 3);  // 9 is no EssPrecipYesNo: sent as 3
    EXPECT_EQ(back.weather_report->friction, 101);
    EXPECT_EQ(back.gps_status, 0xA5);
    j2735r63_vehicle_status_free_struct(&back);
}

TEST_F(VehicleStatusFrames, VerticalThresholdIsOneBytePadded) {
    status_sample s;
    auto vs = j2735::make<VehicleStatus_t>();
    ASSERT_EQ(j2735r63_vehicle_status_encode(vs, &s.status), 0);
    ASSERT_EQ(vs->accelSets->vertAccelThres->size, 1);
    EXPECT_EQ(vs->accelSets->vertAccelThres->buf[0], 0xF8);
    EXPECT_EQ(vs->accelSets->vertAccelThres->bits_unused, 3);
    j2735::free_struct(&asn_DEF_VehicleStatus, vs);
}

TEST_F(VehicleStatusFrames, AbsentPointersAreLeftOut) {
    status_sample s;
    s.status.object = nullptr;
    s.status.j1939_data = nullptr;
    vehicle_status_item back{};
    ASSERT_EQ(round_trip(&s.status, &back), 0) << console();
    EXPECT_EQ(back.mask_object, 0);
    EXPECT_EQ(back.object, nullptr);
    EXPECT_EQ(back.mask_j1939_data, 0);
    EXPECT_EQ(console(), "");
    j2735r63_vehicle_status_free_struct(&back);
}

TEST_F(VehicleStatusFrames, Refusals) {
    struct Case {
        const char* name;
        std::function<void(status_sample&)> change;
        int rc;
        const char* line;
    };
    const Case cases[] = {
        {"lights", [](status_sample& s) { s.status.lights = 512; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (1) lights is 0~511, but your input is 512\n"},
        {"threshold", [](status_sample& s) { s.accel.vert_accel_thres = 32; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (12-2) vert_accel_thres is 0~31, but your input is 32\n"},
        {"tire_temp", [](status_sample& s) { s.tires[1].temp = -8737; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (20-1-3) j1939data->tires[1].temp is -8736~55519, but your input is -8737\n"},
        {"tire_pressure", [](status_sample& s) { s.tires[0].pressure = 251; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (20-1-2) j1939data->tires[0].pressure is 0~250, but your input is 251\n"},
        {"axle_weight", [](status_sample& s) { s.axles[0].weight = 64256; }, -ELEMENT_OUT_OF_RANGE,
         "Error: j1939data->axle[0].weight is 0~64255, but your input is 64256\n"},
        {"tire_count", [](status_sample& s) { s.j1939.tires_num = 17; }, -ENCODE_ERROR,
         "[VehicleStatus] Error: j1939data->tires SEQUENCE OF input is error\n"},
        {"steering_angle", [](status_sample& s) { s.status.steering.angle = -127; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (11-1) steering->angle is -126~127, but your input is -127\n"},
        {"steering_rate", [](status_sample& s) { s.status.steering.rate = -128; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (11-3) steering->rate is -127~127, but your input is -128\n"},
        {"yaw", [](status_sample& s) { s.accel.accel_4way.yaw = -32768; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (12-1) accel_4way->yaw is -32767~32767, but your input is -32768\n"},
        {"object_year", [](status_sample& s) { s.object.date_time.year = 5000; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (13-3) object->date_time->year is 0~4095, but your input is 5000\n"},
        {"vehicle_type", [](status_sample& s) { s.data.type = 16; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (18-5) vehicle_data->type is 0~15, but your input is 16\n"},
        {"name_full", [](status_sample& s) { std::memset(s.ident.name, 'x', sizeof(s.ident.name)); }, -ELEMENT_OUT_OF_RANGE,
         "[PVD] Error: (1) name's length is 1~63, but your input length is 64\n"},
        {"name_empty", [](status_sample& s) { s.ident.name[0] = 0; }, -ELEMENT_OUT_OF_RANGE,
         "[PVD] Error: (1) name's length is 1~63, but your input length is 0\n"},
        {"ident_type", [](status_sample& s) { s.ident.vehicle_type = 16; }, -ELEMENT_OUT_OF_RANGE,
         "[PVD] Error: (5) vehicleType is 0~15, but your input is 16\n"},
        {"ident_class", [](status_sample& s) { s.ident.vehicle_class_choice = VEHICLE_CLASS_VGROUP, s.ident.vehicle_class = 9216; },
         -ELEMENT_OUT_OF_RANGE, "[PVD] Error: (choice of vehicleClass is vGroup, range:9217~9251) 9216 is -ELEMENT_OUT_OF_RANGE\n"},
        {"throttle", [](status_sample& s) { s.status.throttle_pos = 201; }, -ELEMENT_OUT_OF_RANGE,
         "[VehicleStatus] Error: (15) throttle_pos is 0~200, but your input is 201\n"},
    };
    for (const Case& c : cases) {
        status_sample s;
        c.change(s);
        test_console::clear();
        vehicle_status_item back{};
        EXPECT_EQ(round_trip(&s.status, &back), c.rc) << c.name;
        EXPECT_EQ(console(), c.line) << c.name;
    }
}

}  // namespace
