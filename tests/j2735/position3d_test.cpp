// The 3-D position frame and its regional extensions (altitude of data group C).
#include <gtest/gtest.h>

#include <Position3D.h>
#include <RegionalExtension.h>
#include <per_decoder.h>
#include <per_encoder.h>

#include "j2735/j2735_codec.h"
#include "j2735/position_frames.h"
#include "tests/j2735/j2735_test_support.h"

namespace {

// Checks two levels of conversion between plain records and asn1c structures. Regional works on a
// single extension, which it creates after the base set-up and frees before the base tear-down;
// its tests call encode and decode directly on that structure. Position3D takes a whole position
// through real UPER bytes and back, so it also notices values that the record encoder accepts but
// the wire format does not. Refusals are compared with the exact console text, so the order of
// calls within a test matters.
class Regional : public J2735Test {
protected:
    RegionalExtension_t* ext_ = nullptr;
    void SetUp() override {
        J2735Test::SetUp();
        ext_ = j2735::make<RegionalExtension_t>();
    }
    void TearDown() override {
        j2735::free_struct(&asn_DEF_RegionalExtension, ext_);
        J2735Test::TearDown();
    }
};

TEST_F(Regional, AltitudeRoundTripsThroughItsOwnEncoding) {
    reg_position3d_item in{ADD_GRP_C, {-100000, 8}};
    ASSERT_EQ(j2735r63_reg_position3d_encode(ext_, &in), 0) << console();
    EXPECT_EQ(ext_->regionId, 3);
    // The altitude is encoded separately and stored as octets, so a non-empty value shows that
    // this inner step took place.
    EXPECT_GT(ext_->regExtValue.size, 0);
    reg_position3d_item out{};
    ASSERT_EQ(j2735r63_reg_position3d_decode(&out, ext_), 0);
    EXPECT_EQ(out.region_id, 3);
    EXPECT_EQ(out.altitude.value, -100000);
    EXPECT_EQ(out.altitude.confidence, 8);
}

TEST_F(Regional, RegionTwoCarriesNoValue) {
    reg_position3d_item in{ADD_GRP_B, {123, 4}};
    ASSERT_EQ(j2735r63_reg_position3d_encode(ext_, &in), 0);
    EXPECT_EQ(ext_->regionId, 2);
    EXPECT_EQ(ext_->regExtValue.size, 0);
    reg_position3d_item out{};
    ASSERT_EQ(j2735r63_reg_position3d_decode(&out, ext_), 0);
    EXPECT_EQ(out.region_id, 2);
    // The 123 passed in is dropped without an error: region 2 sends an empty value, and decoding
    // that leaves the altitude at zero.
    EXPECT_EQ(out.altitude.value, 0);
}

TEST_F(Regional, RefusalsOfTheAltitudeExtension) {
    struct Case {
        reg_position3d_item in;
        int rc;
        const char* line;
    };
    // The first case sits on both upper limits and must print nothing; the next two go one past a
    // limit, and the last uses a region other than 2 or 3.
    const Case cases[] = {
        {{ADD_GRP_C, {800001, 15}}, 0, ""},
        {{ADD_GRP_C, {800002, 0}}, -ELEMENT_OUT_OF_RANGE, "Error: altitude.value is -100000~800001, but your input is 800002\n"},
        {{ADD_GRP_C, {0, 16}}, -ELEMENT_OUT_OF_RANGE, "Error: altitude.confidence is 0~15, but your input is 16\n"},
        {{ADD_GRP_A, {0, 0}}, -FAIL, "Error: reg_position3d->region_id is 2 or 3, but your input is 1\n"},
    };
    // Copies each case because the encoder takes a non-const pointer.
    for (Case c : cases) {
        test_console::clear();
        // A new structure per case, so nothing stored by an earlier one can affect the result.
        RegionalExtension_t* ext = j2735::make<RegionalExtension_t>();
        EXPECT_EQ(j2735r63_reg_position3d_encode(ext, &c.in), c.rc) << c.line;
        EXPECT_EQ(console(), c.line);
        j2735::free_struct(&asn_DEF_RegionalExtension, ext);
    }
    EXPECT_EQ(j2735r63_reg_position3d_encode(ext_, nullptr), -FAIL);
}

TEST_F(Regional, BadReceivedValuesAreDecodeFailures) {
    ext_->regionId = 3;
    reg_position3d_item out{};
    EXPECT_EQ(j2735r63_reg_position3d_decode(&out, ext_), -DECODE_ERROR);  // empty
    std::vector<char> big(300, 0x11);
    // OCTET_STRING_fromBuf replaces the former contents, so each attempt sees just its own bytes.
    OCTET_STRING_fromBuf(&ext_->regExtValue, big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(j2735r63_reg_position3d_decode(&out, ext_), -DECODE_ERROR);
    // One byte is too short: the range -100000 to 800001 has 900002 values and needs 20 bits.
    OCTET_STRING_fromBuf(&ext_->regExtValue, "\xFF", 1);
    EXPECT_EQ(j2735r63_reg_position3d_decode(&out, ext_), -DECODE_ERROR);
    EXPECT_NE(console().find("Error for per_decode() ec_rval.code="), std::string::npos);
}

TEST_F(Regional, GenericExtensionIsOneByte) {
    regional_extension_item in{ADD_GRP_A, 0x5C};
    ASSERT_EQ(j2735r63_regional_extension_encode(ext_, &in), 0);
    EXPECT_EQ(ext_->regExtValue.size, 1);
    // Three bytes are put in place of the one; decode takes the first, 7, and ignores the rest.
    OCTET_STRING_fromBuf(&ext_->regExtValue, "\x07\x08\x09", 3);
    regional_extension_item out{};
    ASSERT_EQ(j2735r63_regional_extension_decode(&out, ext_), 0);
    EXPECT_EQ(out.region_id, 1);
    EXPECT_EQ(out.reg_ext_value, 7);
    EXPECT_EQ(j2735r63_regional_extension_decode(nullptr, ext_), -FAIL);
    EXPECT_EQ(console(), "Error: RegionalExtension decode input is NULL...\n");
}

class Position3D : public J2735Test {
protected:
    // Encodes the record as a Position3D on the wire and decodes it back; the encoder's code.
    int round_trip(position3d_2_item* in, position3d_2_item* out, bool* wire_ok) {
        auto pos = j2735::make<Position3D_t>();
        int rc = j2735r63_position_3D_encode(pos, in);
        *wire_ok = false;
        if (rc == 0) {
            std::vector<uint8_t> buf(256);
            asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_Position3D, pos, buf.data(), buf.size());
            // The count is in bits and negative on failure, so it is rounded up to bytes below: 17
            // bits become 3 bytes.
            if (er.encoded >= 0) {
                Position3D_t* back = nullptr;
                *wire_ok = uper_decode_complete(nullptr, &asn_DEF_Position3D, reinterpret_cast<void**>(&back), buf.data(),
                                                (er.encoded + 7) / 8).code == RC_OK;
                if (*wire_ok) rc = j2735r63_position_3D_decode(out, back);
                // Also needed after a failed decode, because asn1c may leave a partly built
                // structure behind.
                j2735::free_struct(&asn_DEF_Position3D, back);
            }
        }
        j2735::free_struct(&asn_DEF_Position3D, pos);
        return rc;
    }
};

TEST_F(Position3D, KeepsItsRegionalExtensions) {
    reg_position3d_item regional[2] = {{ADD_GRP_C, {4321, 3}}, {ADD_GRP_B, {}}};
    position3d_2_item in{1, 1, 0, -900000000, 1800000001, -4096, 2, regional};
    position3d_2_item out{};
    bool wire_ok;
    ASSERT_EQ(round_trip(&in, &out, &wire_ok), 0) << console();
    ASSERT_TRUE(wire_ok);
    EXPECT_EQ(out.lat, -900000000);
    EXPECT_EQ(out.elevation, -4096);
    ASSERT_EQ(out.regional_num, 2);
    EXPECT_EQ(out.regional[0].altitude.value, 4321);
    EXPECT_EQ(out.regional[1].region_id, 2);
    // The record started with a null list, so its entries come from decode and must be released;
    // the input list is a local array and is not.
    j2735r63_position_3D_free_struct(&out);
}

TEST_F(Position3D, RefusesInsteadOfReplacing) {
    position3d_2_item out{};
    bool wire_ok;
    // One above the upper limit of 900000001. The console is compared before the next refusal adds
    // its own line.
    position3d_2_item lat{0, 0, 0, 900000002, 0, 0, 0, nullptr};
    EXPECT_EQ(round_trip(&lat, &out, &wire_ok), -ELEMENT_OUT_OF_RANGE);
    EXPECT_EQ(console(), "Error: ELEMENT_OUT_OF_RANGE. (1)lat: your input is out of range 900000002 (-900000000~900000001)\n");
    position3d_2_item lon{0, 0, 0, 0, -1800000001, 0, 0, nullptr};
    EXPECT_EQ(round_trip(&lon, &out, &wire_ok), -ELEMENT_OUT_OF_RANGE);
    // One step inside the value just refused, so the record's check lets it through.
    position3d_2_item edge{0, 0, 0, 0, -1800000000, 0, 0, nullptr};
    EXPECT_EQ(round_trip(&edge, &out, &wire_ok), 0);
    EXPECT_FALSE(wire_ok);  // outside Longitude: the message's UPER encoding fails
    reg_position3d_item regional[5] = {};
    // Five entries are one more than the standard's list of regional extensions can hold.
    position3d_2_item five{0, 1, 0, 0, 0, 0, 5, regional};
    EXPECT_EQ(round_trip(&five, &out, &wire_ok), -ENCODE_ERROR);
}

}  // namespace
