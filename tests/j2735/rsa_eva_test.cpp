// The road side alert and the emergency vehicle alert that carries one.
#include <gtest/gtest.h>

#include <functional>

#include "j2735/rsa_eva.h"
#include "tests/j2735/j2735_test_support.h"

namespace {

// A valid alert that tests change one value at a time. The record points at the sibling members
// codes, position and time, so the sample must outlive each use of it, and a copy would still
// point into the original.
struct rsa_sample {
    rsa_standard_item rsa{};
    // Room for the 8 codes a description may hold; description_num says that just the first two
    // are sent.
    uint16_t codes[8] = {268, 770, 0, 0, 0, 0, 0, 0};
    full_position_vector_item position{};
    ddate_time_item time{};
    rsa_sample() {
        rsa.mask_time_stamp = rsa.mask_description = rsa.mask_priority = rsa.mask_heading = 1;
        rsa.mask_extent = rsa.mask_position = rsa.mask_further_info_id = 1;
        rsa.msg_cnt = 127;
        // 527040 is 366 * 24 * 60, the last minute count allowed, so adding 1 is enough to have it
        // refused.
        rsa.time_stamp = 527040;
        rsa.type_event = 9000;
        rsa.description_num = 2;
        rsa.description = codes;
        rsa.priority = 0xA5;
        // The first and the last of 16 bits: with its two bytes swapped it would come back as
        // 0x0180.
        rsa.heading = 0x8001;
        rsa.extent = 15;
        rsa.position = &position;
        rsa.further_info_id[0] = 0x12;
        rsa.further_info_id[1] = 0x34;
        // The masks decide which optional parts are sent, so the pointer to the time needs its
        // mask as well, and the time in turn marks only its year.
        position.mask_utc_time = position.mask_elevation = 1;
        position.utc_time = &time;
        time.mask_year = 1;
        time.year = 2026;
        position.lat = 450000000;
        position.longitude = -1200000000;
        position.elevation = 1500;
    }
};

class Rsa : public J2735Test {
protected:
    // Returns the frame cut to the bytes written, or an empty vector when encoding fails, so
    // callers must check rc before they index it. A null item is passed on to the encoder as it
    // is.
    static std::vector<uint8_t> encode_rsa(rsa_standard_item* item, int* rc) {
        std::vector<uint8_t> buf(512);
        size_t out = 0;
        *rc = j2735r63_rsa_encode(item, buf.data(), buf.size(), &out, 0);
        buf.resize(*rc ? 0 : out);
        return buf;
    }
};

TEST_F(Rsa, RoundTripsEveryElement) {
    rsa_sample s;
    // A wrong id on purpose: the frame must still carry 27, which shows that the encoder sets the
    // id itself.
    s.rsa.message_id = 5;
    int rc;
    std::vector<uint8_t> frame = encode_rsa(&s.rsa, &rc);
    ASSERT_EQ(rc, 0) << console();
    // The id takes the first two bytes of the frame, after one extension bit, so a value below 256
    // sits whole in the second.
    EXPECT_EQ(frame[1], 27);
    auto back = static_cast<rsa_standard_item*>(tx_alloc(1, sizeof(rsa_standard_item)));
    ASSERT_EQ(j2735r63_rsa_decode(back, frame.data(), frame.size(), 0), 0) << console();
    EXPECT_EQ(back->message_id, 27);
    EXPECT_EQ(back->time_stamp, 527040u);
    ASSERT_EQ(back->description_num, 2);
    EXPECT_EQ(back->description[1], 770);
    EXPECT_EQ(back->priority, 0xA5);
    EXPECT_EQ(back->heading, 0x8001);
    EXPECT_EQ(back->further_info_id[0], 0x12);
    EXPECT_EQ(back->further_info_id[1], 0x34);
    ASSERT_NE(back->position, nullptr);
    EXPECT_EQ(back->position->utc_time->year, 2026);
    EXPECT_EQ(back->position->elevation, 1500);
    EXPECT_EQ(back->mask_regional, 0);
    // Cleared so that the second encoding cannot lean on the decoded id. Equal frames then mean
    // that decoding lost nothing the encoder sends.
    back->message_id = 0;
    std::vector<uint8_t> again = encode_rsa(back, &rc);
    EXPECT_EQ(again, frame);
    j2735r63_rsa_free_struct(back);
}

TEST_F(Rsa, Refusals) {
    // change spoils one value of a valid sample; rc and line are the exact return code and the
    // whole console output expected for it.
    struct Case {
        const char* name;
        std::function<void(rsa_sample&)> change;
        int rc;
        const char* line;
    };
    // The numbers are each one past their limit, such as 128 for 0~127. Scalars give
    // -ELEMENT_OUT_OF_RANGE, a bad count or a missing pointer -ENCODE_ERROR. The year lies two
    // pointers down, and its error must reach the caller unchanged.
    const Case cases[] = {
        {"msg_cnt", [](rsa_sample& s) { s.rsa.msg_cnt = 128; }, -ELEMENT_OUT_OF_RANGE, "Error: msg_cnt is 0~127, but your input is 128\n"},
        {"time_stamp", [](rsa_sample& s) { s.rsa.time_stamp = 527041; }, -ELEMENT_OUT_OF_RANGE,
         "Error: time_stamp is 0~527040, but your input is 527041\n"},
        {"description", [](rsa_sample& s) { s.rsa.description_num = 9; }, -ENCODE_ERROR, "Error: description SEQUENCE OF input is error\n"},
        {"extent", [](rsa_sample& s) { s.rsa.extent = 16; }, -ELEMENT_OUT_OF_RANGE, "Error: extent is 0~15, but your input is 16\n"},
        {"position", [](rsa_sample& s) { s.rsa.position = nullptr; }, -ENCODE_ERROR, "Error: position is NULL\n"},
        {"fpv_year", [](rsa_sample& s) { s.time.year = 4096; }, -ELEMENT_OUT_OF_RANGE,
         "[FPV] Error: anchorPoint->utc_time->year is 0~4095, but your input is 4096\n"},
    };
    for (const Case& c : cases) {
        // A fresh sample and an empty console for each case; otherwise an earlier change would be
        // refused first and its line would still be there.
        rsa_sample s;
        c.change(s);
        test_console::clear();
        int rc;
        encode_rsa(&s.rsa, &rc);
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(console(), c.line) << c.name;
    }
    int rc;
    encode_rsa(nullptr, &rc);
    EXPECT_EQ(rc, -ENCODE_ERROR);
    j2735r63_rsa_free_struct(nullptr);
}

class Eva : public J2735Test {};

TEST_F(Eva, CarriesItsAlertAndVehicle) {
    rsa_sample alert;
    eva_standard_item eva{};
    eva.mask_time_stamp = eva.mask_id = eva.mask_responseType = eva.mask_details = eva.mask_mass = 1;
    eva.mask_basicType = eva.mask_vehicleType = eva.mask_responseEquip = eva.mask_responderType = 1;
    eva.time_stamp = 1000;
    // The last byte stands behind two zero bytes, so a copy that stopped at a zero would lose it.
    eva.id[0] = 0xDE, eva.id[3] = 0xAD;
    eva.rsaMsg = &alert.rsa;
    eva.responseType = 9;  // beyond ResponseType: sent as 0
    // The two 5s are the siren and the light bar: the same number is unknown to the first and
    // valid for the second, so they come back as 0 and 5.
    eva.details = {1, 1, 0, 31, 5, 5, 1, {7, 0xBEEF}, 3};
    eva.mass = 200;
    eva.basicType = 15;
    eva.vehicleType = 9251;
    // The top of the range 9985 to 10114; the Refusals test below sends the next number.
    eva.responseEquip = 10114;
    eva.responderType = 9742;
    std::vector<uint8_t> buf(600);
    size_t out = 0;
    ASSERT_EQ(j2735r63_eva_encode(&eva, buf.data(), buf.size(), &out, 1), 0) << console();
    EXPECT_EQ(console(), "[EVA] Encoded success...\n");
    EXPECT_EQ(buf[1], 22);

    auto back = static_cast<eva_standard_item*>(tx_alloc(1, sizeof(eva_standard_item)));
    ASSERT_EQ(j2735r63_eva_decode(back, buf.data(), out, 0), 0) << console();
    EXPECT_EQ(back->message_id, 22);
    EXPECT_EQ(back->responseType, 0);
    EXPECT_EQ(back->details.siren_use, 0);  // 5 is beyond SirenInUse: sent as 0
    EXPECT_EQ(back->details.lights_use, 5);
    EXPECT_EQ(back->details.events.event, 0xBEEF);
    EXPECT_EQ(back->id[3], 0xAD);
    EXPECT_EQ(back->responderType, 9742);
    ASSERT_NE(back->rsaMsg, nullptr);
    EXPECT_EQ(back->rsaMsg->description[0], 268);
    EXPECT_EQ(back->rsaMsg->position->utc_time->year, 2026);
    // The single release in this test, so it has to cover the nested alert, its position and its
    // time too. The alert sample on the stack is not part of it.
    j2735r63_eva_free_struct(back);
}

TEST_F(Eva, TruncatedFramesAreDecodeErrors) {
    rsa_sample alert;
    eva_standard_item eva{};
    eva.rsaMsg = &alert.rsa;
    eva.mask_details = 1;
    std::vector<uint8_t> buf(600);
    size_t out = 0;
    ASSERT_EQ(j2735r63_eva_encode(&eva, buf.data(), buf.size(), &out, 0), 0) << console();
    // Tries each proper prefix, from no bytes up to one byte short of the whole frame.
    for (size_t len = 0; len < out; ++len) {
        auto back = static_cast<eva_standard_item*>(tx_alloc(1, sizeof(eva_standard_item)));
        EXPECT_EQ(j2735r63_eva_decode(back, buf.data(), len, 0), -DECODE_ERROR) << len;
        // A failed decode must leave no half-built alert behind. The record still belongs to the
        // caller, who frees it as after a success.
        EXPECT_EQ(back->rsaMsg, nullptr);
        j2735r63_eva_free_struct(back);
    }
    EXPECT_NE(console().find("[EVA]: Error for per_decode()1 ec_rval.code="), std::string::npos);
}

TEST_F(Eva, Refusals) {
    rsa_sample alert;
    eva_standard_item eva{};
    eva.rsaMsg = &alert.rsa;
    std::vector<uint8_t> buf(600);
    size_t out = 0;
    eva.mask_basicType = 1;
    eva.basicType = 16;
    EXPECT_EQ(j2735r63_eva_encode(&eva, buf.data(), buf.size(), &out, 0), -ELEMENT_OUT_OF_RANGE);
    // One record serves all the steps, so each refused value is first set back to an allowed one;
    // otherwise the next call would stop at the old error.
    eva.basicType = 0;
    eva.mask_responseEquip = 1;
    eva.responseEquip = 10115;
    EXPECT_EQ(j2735r63_eva_encode(&eva, buf.data(), buf.size(), &out, 0), -ELEMENT_OUT_OF_RANGE);
    EXPECT_EQ(console(),
              "[EVA] Error: basicType is 0~15, but your input is 16\n"
              "[EVA] Error: responseEquip is 9985 to 10114, but your input is 10115\n");
    eva.responseEquip = 10000;
    eva.mask_details = 1;
    eva.details.ssp_rights = 32;
    EXPECT_EQ(j2735r63_eva_encode(&eva, buf.data(), buf.size(), &out, 0), -ELEMENT_OUT_OF_RANGE);
    eva.details.ssp_rights = 1;
    test_console::clear();
    // The record is valid again and the vector holds 600 bytes, but the encoder is told 20, so
    // lack of room is the one reason left to fail.
    EXPECT_EQ(j2735r63_eva_encode(&eva, buf.data(), 20, &out, 0), -ENCODE_ERROR);
    // rfind from position 0 tests for a prefix, which leaves the location after "at" open.
    EXPECT_EQ(console().rfind("[EVA]: Error for uper_encode()1 ...at ", 0), 0u) << console();
    eva_standard_item back{};
    EXPECT_EQ(j2735r63_eva_decode(&back, buf.data(), 3, 0), -DECODE_ERROR);
    // A null record gives the same code as a frame that is too short, so the return value alone
    // does not tell them apart.
    EXPECT_EQ(j2735r63_eva_decode(nullptr, buf.data(), 3, 0), -DECODE_ERROR);
}

}  // namespace
