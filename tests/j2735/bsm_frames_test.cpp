// BSM frames on the wire: byte fixtures, frames built elsewhere (by asn1c itself), truncated
// and corrupt input, and asn1c's own converter reading what this layer writes.
#include <gtest/gtest.h>

#include <BasicSafetyMessage.h>
#include <MessageFrame.h>
#include <ObstacleDetection.h>
#include <PartIIcontent.h>
#include <RegionalExtension.h>
#include <VehicleSafetyExtensions.h>
#include <SupplementalVehicleExtensions.h>
#include <per_decoder.h>
#include <per_encoder.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <SupplementalVehicleExtensions.h>

#include "j2735/bsm_extensions.h"
#include "j2735/j2735_codec.h"
#include "tests/j2735/asn_converter.h"
#include "tests/j2735/bsm_samples.h"
#include "tests/j2735/j2735_test_support.h"

namespace {

using bsm_samples::sample;

// Holds the BSM encoder and decoder against asn1c and against bad input. A test usually encodes a
// sample record, then changes the frame through asn1c, cuts it, flips bits in it or gives it to
// asn1c's converter, and checks the return code and the record that comes back. Decoded records
// come from the tracked pool, so a test that decodes into one has to free it, also after a failed
// decode. The last test fills that same pool on purpose and must empty it again before it ends.
std::vector<uint8_t> bits_of(const BIT_STRING_t& b) { return {b.buf, b.buf + b.size}; }

// Gives the tests frames whose content is set in asn1c's own structures, such as a part II id of 5
// or a different message id, instead of through this layer's record.
class BsmFrames : public J2735Test {
protected:
    // A frame of this layer decoded by asn1c alone, changed, and encoded again by asn1c.
    std::vector<uint8_t> reencoded(const std::vector<uint8_t>& frame, const std::function<void(BasicSafetyMessage_t*)>& change,
                                   long message_id = 20) {
        MessageFrame_t* mf = nullptr;
        EXPECT_EQ(uper_decode_complete(nullptr, &asn_DEF_MessageFrame, reinterpret_cast<void**>(&mf), frame.data(), frame.size()).code, RC_OK);
        // The frame carries the BSM as an octet string with an encoding of its own, so reaching
        // its fields takes a second decode, and the way back needs two encodings, inner one first.
        BasicSafetyMessage_t* bsm = nullptr;
        EXPECT_EQ(uper_decode_complete(nullptr, &asn_DEF_BasicSafetyMessage, reinterpret_cast<void**>(&bsm), mf->value.buf, mf->value.size).code,
                  RC_OK);
        change(bsm);
        std::vector<uint8_t> value(4096), out(4096);
        asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_BasicSafetyMessage, bsm, value.data(), value.size());
        EXPECT_GE(er.encoded, 0);
        // er.encoded counts bits, so it is rounded up to whole octets: 20 bits become (20 + 7) / 8
        // = 3.
        OCTET_STRING_fromBuf(&mf->value, reinterpret_cast<const char*>(value.data()), static_cast<int>((er.encoded + 7) / 8));
        mf->messageId = message_id;
        er = uper_encode_to_buffer(&asn_DEF_MessageFrame, mf, out.data(), out.size());
        EXPECT_GE(er.encoded, 0);
        out.resize((er.encoded + 7) / 8);
        // Frees whatever change hung into the tree as well, so a callback must allocate its
        // additions and must not free them itself.
        ASN_STRUCT_FREE(asn_DEF_BasicSafetyMessage, bsm);
        ASN_STRUCT_FREE(asn_DEF_MessageFrame, mf);
        return out;
    }
};

TEST_F(BsmFrames, BitStringsCarryTheirFirstNamedBitFirst) {
    vehicle_safety_extensions_item vse{};
    vse.mask_events = vse.mask_lights = 1;
    vse.events = 8191;
    vse.lights = 511;
    auto out = j2735::make<VehicleSafetyExtensions_t>();
    ASSERT_EQ(j2735r63_vehicle_safety_extensions_encode(out, &vse), 0);
    // 8191 is thirteen one bits: eight fill 0xFF, five take the top of 0xF8, and 16 - 13 leaves 3
    // bits unused. The nine ones of 511 give 0xFF, 0x80 and 7 unused bits in the same way.
    EXPECT_EQ(bits_of(*out->events), (std::vector<uint8_t>{0xFF, 0xF8}));
    EXPECT_EQ(out->events->bits_unused, 3);
    EXPECT_EQ(bits_of(*out->lights), (std::vector<uint8_t>{0xFF, 0x80}));
    EXPECT_EQ(out->lights->bits_unused, 7);
    j2735::free_struct(&asn_DEF_VehicleSafetyExtensions, out);

    sample s;
    s.add(SUPPLEMENTAL_VEHICLE_EXT);
    auto supplemental = j2735::make<SupplementalVehicleExtensions_t>();
    ASSERT_EQ(bsm_supplemental_extensions_encode(supplemental, &s.suve), 0);
    EXPECT_EQ(bits_of(*supplemental->obstacle->vertEvent), (std::vector<uint8_t>{0xF8}));
    j2735::free_struct(&asn_DEF_SupplementalVehicleExtensions, supplemental);
}

TEST_F(BsmFrames, SameRecordSameBytesWhateverItsMessageId) {
    sample s;
    s.add(SPECIAL_VEHICLE_EXT);
    std::vector<uint8_t> first = encode(&s.bsm);
    // The encoder does not take the frame's id from the record: 99 here must leave the bytes as
    // they were.
    s.bsm.message_id = 99;
    EXPECT_EQ(encode(&s.bsm), first);
}

TEST_F(BsmFrames, UnknownPartIIEntriesAreSkipped) {
    sample s;
    s.add(VEHICLE_SAFETY_EXT);
    s.add(SUPPLEMENTAL_VEHICLE_EXT);
    s.add(SPECIAL_VEHICLE_EXT);
    // Entry 1 is the supplemental extension. With the id 5 it is unknown to the decoder, which
    // must drop it and close the gap, so three entries become two and the special vehicle
    // extension moves from index 2 to 1.
    std::vector<uint8_t> frame = reencoded(encode(&s.bsm), [](BasicSafetyMessage_t* b) { b->partII->list.array[1]->partII_Id = 5; });
    int rc;
    bsm_standard_item* back = decode(frame, &rc);
    ASSERT_EQ(rc, 0) << console();
    ASSERT_EQ(back->partII_num, 2);
    EXPECT_EQ(back->partII[0].partII_id, VEHICLE_SAFETY_EXT);
    EXPECT_NE(back->partII[0].vse, nullptr);
    EXPECT_EQ(back->partII[1].partII_id, SPECIAL_VEHICLE_EXT);
    EXPECT_NE(back->partII[1].spve, nullptr);
    j2735r63_bsm_free_struct(back);

    frame = reencoded(encode(&s.bsm), [](BasicSafetyMessage_t* b) {
        for (int i = 0; i < b->partII->list.count; ++i) b->partII->list.array[i]->partII_Id = 63;
    });
    back = decode(frame, &rc);
    ASSERT_EQ(rc, 0);
    // With each entry unknown, the whole list counts as absent: mask and count are zero and no
    // array is left allocated.
    EXPECT_EQ(back->mask_partII, 0);
    EXPECT_EQ(back->partII_num, 0);
    EXPECT_EQ(back->partII, nullptr);
    j2735r63_bsm_free_struct(back);
}

TEST_F(BsmFrames, ReceivedRegionalExtensionsAreDropped) {
    sample s;
    std::vector<uint8_t> frame = reencoded(encode(&s.bsm), [](BasicSafetyMessage_t* b) {
        // Both nodes are allocated because the message tree owns them from here on: reencoded
        // frees them with the rest of the tree.
        b->regional = static_cast<decltype(b->regional)>(tx_alloc(1, sizeof(*b->regional)));
        auto ext = static_cast<RegionalExtension_t*>(tx_alloc(1, sizeof(RegionalExtension_t)));
        ext->regionId = 1;
        OCTET_STRING_fromBuf(&ext->regExtValue, "\x2A", 1);
        ASN_SEQUENCE_ADD(&b->regional->list, ext);
    });
    int rc;
    bsm_standard_item* back = decode(frame, &rc);
    ASSERT_EQ(rc, 0) << console();
    EXPECT_EQ(back->mask_regional, 0);
    // The core data still arrives, so only the extension was dropped and not the message.
    EXPECT_EQ(back->core_data.msg_cnt, 127);
    j2735r63_bsm_free_struct(back);
}

TEST_F(BsmFrames, AnotherMessagesIdIsKeptNotRefused) {
    sample s;
    std::vector<uint8_t> frame = reencoded(encode(&s.bsm), [](BasicSafetyMessage_t*) {}, 18);
    int rc;
    bsm_standard_item* back = decode(frame, &rc);
    EXPECT_EQ(rc, 0);
    // A BSM value under the frame id 18 decodes with success and the id is passed on, so a caller
    // that cares about the id has to compare it itself.
    EXPECT_EQ(back->message_id, 18);
    j2735r63_bsm_free_struct(back);
}

TEST_F(BsmFrames, ValueLongerThanTheWorkingBufferIsRefused) {
    MessageFrame_t frame{};
    frame.messageId = 20;
    std::vector<char> value(1025, 0x55);
    OCTET_STRING_fromBuf(&frame.value, value.data(), static_cast<int>(value.size()));
    std::vector<uint8_t> bytes(1100);
    asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_MessageFrame, &frame, bytes.data(), bytes.size());
    // The frame itself is on the stack, so only what it points to is freed.
    ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_MessageFrame, &frame);
    ASSERT_GT(er.encoded, 0);
    bytes.resize((er.encoded + 7) / 8);
    bsm_standard_item back;
    // The 0xEE fill exposes any byte the decoder fails to reset. After the refusal the record must
    // be all zero except for message_id, which shows that the id is stored before the value's
    // length is turned down.
    std::memset(&back, 0xEE, sizeof(back));
    EXPECT_EQ(j2735r63_bsm_decode(&back, bytes.data(), bytes.size(), 0), -DECODE_ERROR);
    bsm_standard_item expected{};
    expected.message_id = 20;
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof(back)), 0);
    EXPECT_NE(console().find("[BSM]: This is not bsm packet"), std::string::npos);
}

TEST_F(BsmFrames, TruncatedFramesAreDecodeErrors) {
    sample s;
    s.add(VEHICLE_SAFETY_EXT);
    s.add(SPECIAL_VEHICLE_EXT);
    s.add(SUPPLEMENTAL_VEHICLE_EXT);
    std::vector<uint8_t> frame = encode(&s.bsm);
    ASSERT_FALSE(frame.empty());
    // Tries each proper prefix, from the empty frame to the one that lacks just its last byte. The
    // record is not freed here, as a failed decode must leave partII null.
    for (size_t len = 0; len < frame.size(); ++len) {
        std::vector<uint8_t> cut(frame.begin(), frame.begin() + static_cast<long>(len));
        bsm_standard_item back{};
        EXPECT_EQ(j2735r63_bsm_decode(&back, cut.data(), cut.size(), 0), -DECODE_ERROR) << "length " << len;
        EXPECT_EQ(back.partII, nullptr);
    }
    EXPECT_NE(console().find("[BSM]: Error for per_decode() ec_rval.code="), std::string::npos);
}

// Random damage to a frame: each decode either fails cleanly or yields a record that frees.
TEST_F(BsmFrames, CorruptFramesNeverCrashOrLeak) {
    sample s;
    s.add(VEHICLE_SAFETY_EXT);
    s.add(SPECIAL_VEHICLE_EXT);
    s.add(SUPPLEMENTAL_VEHICLE_EXT);
    const std::vector<uint8_t> frame = encode(&s.bsm);
    // A fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(2735);
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bad = frame;
        int flips = 1 + static_cast<int>(rng() % 4);
        // One to four flips, and two may hit the same bit and cancel out, which is one reason why
        // a return code of 0 is accepted.
        for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        // Every third round also cuts the frame to between 1 and its full number of bytes, so it
        // is never empty.
        if (round % 3 == 0) bad.resize(rng() % bad.size() + 1);
        int rc;
        bsm_standard_item* back = decode(bad, &rc);
        ASSERT_TRUE(rc == 0 || rc == -DECODE_ERROR) << rc;
        failures += rc != 0;
        j2735r63_bsm_free_struct(back);
    }
    // Shows that the damage really reached the decoder's error paths.
    EXPECT_GT(failures, 0);
}

// asn1c's own converter, built from the same module, reads the frames this layer writes.
class AsnConverter : public J2735Test, protected asn_converter {};

TEST_F(AsnConverter, ReadsEveryPartOfAFrame) {
    sample s;
    s.add(VEHICLE_SAFETY_EXT);
    s.add(SPECIAL_VEHICLE_EXT);
    s.add(SUPPLEMENTAL_VEHICLE_EXT);
    std::string frame = run("MessageFrame", encode(&s.bsm));
    EXPECT_NE(frame.find("<messageId>20</messageId>"), std::string::npos) << frame;

    // The converter prints the frame's value as hex octets. octets turns them back into bytes,
    // which can then be read as the inner type; the part II values below are unpacked the same
    // way, by their position in the list.
    std::string bsm = run("BasicSafetyMessage", octets(frame, "value"));
    for (const char* expected : {"<msgCnt>127</msgCnt>", "<id>FF FF FF FF</id>", "<lat>900000001</lat>", "<elev>61439</elev>",
                                 "<yaw>32767</yaw>", "<length>4095</length>", "<partII-Id>0</partII-Id>", "<partII-Id>1</partII-Id>",
                                 "<partII-Id>2</partII-Id>"})
        EXPECT_NE(bsm.find(expected), std::string::npos) << expected << "\n" << bsm;

    std::string vse = run("VehicleSafetyExtensions", octets(bsm, "partII-Value", 0));
    // Bit strings are printed as binary digits, thirteen for events and nine for lights. The line
    // break and indentation around them are part of the match, so these strings depend on the
    // converter's layout.
    for (const char* expected : {"<events>\n        0010000000000\n", "<year>2016</year>", "<offset>840</offset>", "<radiusOfCurve>32767</radiusOfCurve>",
                                 "<lights>\n        100000000\n"})
        EXPECT_NE(vse.find(expected), std::string::npos) << expected << "\n" << vse;

    std::string spve = run("SpecialVehicleExtensions", octets(bsm, "partII-Value", 1));
    for (const char* expected : {"<priority>61</priority>", "<extent><forever/></extent>", "<rearWheelOffset>-2048</rearWheelOffset>",
                                 "<elevationOffset>-64</elevationOffset>", "<timeOffset>65535</timeOffset>"})
        EXPECT_NE(spve.find(expected), std::string::npos) << expected << "\n" << spve;

    std::string suve = run("SupplementalVehicleExtensions", octets(bsm, "partII-Value", 2));
    for (const char* expected : {"<classification>42</classification>", "<responderType><emergency-vehicle-units/></responderType>",
                                 "<obDist>32767</obDist>", "<offset>-840</offset>", "<SpeedProfileMeasurement>31</SpeedProfileMeasurement>",
                                 "<antOffsetY>-256</antOffsetY>"})
        EXPECT_NE(suve.find(expected), std::string::npos) << expected << "\n" << suve;
}

}  // namespace

namespace {

// With the tracked pool nearly full, encode and decode fail at one allocation after another
// as room is given back: each attempt either succeeds or fails with a code, and leaks nothing.
TEST_F(BsmFrames, ExhaustedPoolFailsCleanlyAtEveryStep) {
    sample s;
    s.add(VEHICLE_SAFETY_EXT);
    s.add(SPECIAL_VEHICLE_EXT);
    s.add(SUPPLEMENTAL_VEHICLE_EXT);
    const std::vector<uint8_t> frame = encode(&s.bsm);
    ASSERT_FALSE(frame.empty());

    // The 1024-byte blocks take the bulk of the pool and the 16-byte ones then fill the gaps, so
    // that later each freed block gives back just a little room.
    std::vector<void*> big, small;
    while (void* p = tx_alloc_M(1024)) big.push_back(p);
    while (void* p = tx_alloc_M(16)) small.push_back(p);
    ASSERT_FALSE(small.empty());
    const size_t fillers = big.size() + small.size();

    for (bool decoding : {false, true}) {
        std::vector<void*> held = small;
        int failures = 0;
        // Any nonzero value starts the loop, which then runs until the first attempt that
        // succeeds.
        int rc = -1;
        while (rc != 0) {
            ASSERT_FALSE(held.empty() && big.empty()) << "never succeeded";
            // Small blocks go back first, one per attempt, so the point of failure moves on in
            // fine steps. Large ones follow only when no small ones are held.
            if (!held.empty()) {
                tx_freemem(held.back());
                held.pop_back();
            } else {
                tx_freemem(big.back());
                big.pop_back();
            }
            // Counted after the filler was freed, so that any difference at the end of the attempt
            // comes from the attempt itself.
            size_t before = linux_malloc_block_count();
            if (decoding) {
                // The record comes from the pool too; without room for it there is no attempt.
                auto back = static_cast<bsm_standard_item*>(tx_alloc(1, sizeof(bsm_standard_item)));
                // rc keeps its earlier nonzero value, so the loop goes on to free another block,
                // and this round is not counted as a failure.
                if (back == nullptr) continue;
                rc = j2735r63_bsm_decode(back, const_cast<uint8_t*>(frame.data()), frame.size(), 0);
                EXPECT_TRUE(rc == 0 || rc == -MEMORY_ALLOCATE_FAIL || rc == -DECODE_ERROR) << rc;
                j2735r63_bsm_free_struct(back);
            } else {
                std::vector<uint8_t> out(2000);
                size_t n = 0;
                rc = j2735r63_bsm_encode(&s.bsm, out.data(), out.size(), &n, 0);
                EXPECT_TRUE(rc == 0 || rc == -MEMORY_ALLOCATE_FAIL || rc == -ENCODE_ERROR || rc == -ASN_SEQUENCE_ADD_ERROR) << rc;
                if (rc == 0) {
                    // Encoding that succeeds in the first pool with enough room must give the same
                    // bytes as with an empty pool.
                    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), frame);
                }
            }
            ASSERT_EQ(linux_malloc_block_count(), before) << (decoding ? "decode" : "encode") << " leaked";
            failures += rc != 0;
        }
        // More than ten failed attempts show that the shortage struck at many points and not just
        // once.
        EXPECT_GT(failures, 10) << (decoding ? "decode" : "encode");
        // Refills the pool for the decode pass. Large blocks given back are not restored; their
        // room is taken by 16-byte blocks instead.
        small.assign(held.begin(), held.end());
        while (void* p = tx_alloc_M(16)) small.push_back(p);
    }
    for (void* p : big) tx_freemem(p);
    for (void* p : small) tx_freemem(p);
    // The sizes still count the blocks just freed. The total may exceed the first fill, because
    // the room of one 1024-byte block can return as many small ones, but only within this bound.
    EXPECT_LE(big.size() + small.size(), fillers + 1000);
}

}  // namespace
