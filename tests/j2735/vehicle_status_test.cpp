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
#include "tests/j2735/vehicle_status_samples.h"

namespace {

using vehicle_status_samples::status_sample;

// Checks the status codec by sending samples through encoding, UPER packing, unpacking and
// decoding, then comparing what comes back. The shared round_trip helper does the four steps and
// frees the intermediate structures, while the caller frees what the decoder put in its output
// item. One test stops after the encoder to look at the raw bit string, and the last feeds the
// encoder bad values one at a time. Console text is part of the contract: accepted input with
// absent parts must print nothing, and refused input must print one exact line.
class VehicleStatusFrames : public J2735Test {
protected:
    // Through UPER and back; the encoder's code, and *wire set when the bytes decoded.
    int round_trip(vehicle_status_item* in, vehicle_status_item* out, std::vector<uint8_t>* bytes = nullptr) {
        auto vs = j2735::make<VehicleStatus_t>();
        int rc = j2735r63_vehicle_status_encode(vs, in);
        // On a refusal nothing is packed and the output item stays as the caller made it; the
        // encoder's code is what gets returned.
        if (rc == 0) {
            std::vector<uint8_t> buf(2048);
            asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_VehicleStatus, vs, buf.data(), buf.size());
            EXPECT_GE(er.encoded, 0) << (er.failed_type ? er.failed_type->name : "");
            if (er.encoded >= 0) {
                // The encoder reports its length in bits, so it is rounded up to whole bytes: 13
                // bits give (13 + 7) / 8 = 2. The decoder is then given only the bytes written,
                // not the whole 2048.
                buf.resize((er.encoded + 7) / 8);
                if (bytes) *bytes = buf;
                // Starting from null makes the UPER decoder allocate the structure itself, which
                // is why it is freed below.
                VehicleStatus_t* back = nullptr;
                EXPECT_EQ(uper_decode_complete(nullptr, &asn_DEF_VehicleStatus, reinterpret_cast<void**>(&back), buf.data(), buf.size()).code,
                          RC_OK);
                // The decoder's code replaces the encoder's, so a result of 0 means that both
                // conversions succeeded.
                rc = j2735r63_vehicle_status_decode(out, back);
                // Callers read the output item after this structure is gone, so nothing in the
                // item may point into it.
                j2735::free_struct(&asn_DEF_VehicleStatus, back);
            }
        }
        // Reached on both paths, so a refused and perhaps half-filled structure is released too.
        j2735::free_struct(&asn_DEF_VehicleStatus, vs);
        return rc;
    }
};

TEST_F(VehicleStatusFrames, EveryElementRoundTrips) {
    status_sample s;
    vehicle_status_item back{};
    // Stops the test on failure, because the checks below follow pointers that only a successful
    // decode fills in. The console text then shows which element was refused.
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
    // The count is asserted before the array is indexed; with fewer than two tires the reads below
    // would run past its end.
    ASSERT_EQ(back.j1939_data->tires_num, 2);
    EXPECT_EQ(back.j1939_data->tires[0].temp, -8736);
    // The sample's second tire flags only its temperature, so a pressure marked as present here
    // would have been made up on the way.
    EXPECT_EQ(back.j1939_data->tires[1].mask_pressure, 0);
    EXPECT_EQ(back.j1939_data->axle[0].weight, 64255);
    EXPECT_EQ(back.j1939_data->steering_axle_temperature, -40);
    EXPECT_EQ(back.weather_report->is_raining, 3);  // 9 is no EssPrecipYesNo: sent as 3
    // The sample holds 120, so this pins the substituted value and not a plain copy.
    EXPECT_EQ(back.weather_report->friction, 101);
    EXPECT_EQ(back.gps_status, 0xA5);
    // Releases what the decoder allocated for the output item. The sample needs no such call, as
    // its pointers reach its own members.
    j2735r63_vehicle_status_free_struct(&back);
}

TEST_F(VehicleStatusFrames, VerticalThresholdIsOneBytePadded) {
    status_sample s;
    auto vs = j2735::make<VehicleStatus_t>();
    ASSERT_EQ(j2735r63_vehicle_status_encode(vs, &s.status), 0);
    ASSERT_EQ(vs->accelSets->vertAccelThres->size, 1);
    // The five-bit value sits at the top of its byte: 31 is 11111, and shifted left by 3 it
    // becomes 11111000, or 0xF8, leaving 3 bits unused. A value left at the bottom of the byte
    // would read 0x1F.
    EXPECT_EQ(vs->accelSets->vertAccelThres->buf[0], 0xF8);
    EXPECT_EQ(vs->accelSets->vertAccelThres->bits_unused, 3);
    j2735::free_struct(&asn_DEF_VehicleStatus, vs);
}

TEST_F(VehicleStatusFrames, AbsentPointersAreLeftOut) {
    status_sample s;
    // Only the pointers are cleared; mask_object and mask_j1939_data stay at 1. The encoder must
    // therefore take a null pointer as absent whatever the flag says, and do so without printing a
    // complaint.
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
    // Most cases step just past a limit, such as lights 512 where 511 is the highest. The
    // name_full case overwrites the terminating zero as well, so the length has to be measured
    // with a bound and is reported as 64. In ident_class the choice changes along with the number,
    // because the allowed range depends on the choice: 9216 is one below the vGroup range. A bad
    // tire count gives -ENCODE_ERROR, unlike the value errors.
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
        // A fresh sample per case keeps one bad value from carrying over and causing the next
        // refusal.
        status_sample s;
        c.change(s);
        // Clears earlier output, since the comparison below covers the whole console text.
        test_console::clear();
        vehicle_status_item back{};
        EXPECT_EQ(round_trip(&s.status, &back), c.rc) << c.name;
        // Whole-text equality also fails on a second message, so the encoder has to report the
        // first bad element and print nothing more. Changing a message's wording or its tag means
        // changing the table too.
        EXPECT_EQ(console(), c.line) << c.name;
    }
}

}  // namespace
