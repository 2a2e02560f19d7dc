// TIM, SRM and SSM: the demonstration samples' frames (the SSM's bytes, the TIM's and SRM's
// lengths and first bytes) read back by this layer and by asn1c's converter, round trips, the
// encoding trace and input dump, the boundary cases of the geographical path, data frame,
// request and status rules, damaged frames and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <GeographicalPath.h>
#include <ITIScodesAndText-Item.h>
#include <MessageFrame.h>
#include <Position3D.h>
#include <RegionalExtension.h>
#include <per_encoder.h>

#include "j2735/j2735_codec.h"
#include "tests/j2735/asn_converter.h"
#include "tests/j2735/j2735_test_support.h"
#include "tests/j2735/message_test_support.h"
#include "tests/j2735/tim_srm_ssm_samples.h"

namespace {

using namespace tim_srm_ssm_samples;
using namespace message_test_support;

// Looks anywhere in the console text gathered since the last test_console::clear(), not just at
// the last call's output. A test that wants to tie a message to one call has to clear first, and a
// negative check covers everything printed since then.
bool printed(const std::string& text) { return test_console::output().find(text) != std::string::npos; }

using TimSrmSsmTest = J2735Test;

// For each message the sample goes out through round_trip and is then decoded again with checks on
// chosen fields. Those fields are mostly at their limits, such as 127 for the message count, so a
// field packed with one bit too few would come back changed.
TEST_F(TimSrmSsmTest, SamplesEncodeToTheirGoldenFramesAndReadBack) {
    tim_sample tim;
    std::vector<uint8_t> frame = round_trip(kTim, &tim.item);
    ASSERT_EQ(frame.size(), 110u);
    // The second byte, 0x1F, is 31, the message id checked below. The third, 0x6B, is 107, the
    // length of the value that follows: 3 + 107 gives the 110 bytes of the whole frame. Adding an
    // element to the sample changes both the length byte and the total.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 3), (std::vector<uint8_t>{0x00, 0x1F, 0x6B}));
    const std::vector<uint8_t> digits{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
    // The digits are the ASCII bytes of "12345678". The search compares whole bytes, so it
    // succeeds only if they start on a byte boundary in the packed frame.
    EXPECT_NE(std::search(frame.begin(), frame.end(), digits.begin(), digits.end()), frame.end());
    EXPECT_EQ(decode_frame<tim_standard_item>(kTim, frame, [](tim_standard_item& t) {
                  EXPECT_EQ(t.message_id, 31);
                  EXPECT_EQ(t.msg_cnt, 127);
                  EXPECT_STREQ(t.url_b, "TIM URL IA5String");
                  // An ASSERT inside this lambda leaves only the lambda, not the test. It is there
                  // to protect the indexing of the array that follows; the outer test goes on with
                  // the next message.
                  ASSERT_EQ(t.data_frames_num, 1);
                  const traveler_data_frame_item& f = t.data_frames[0];
                  EXPECT_EQ(f.further_info_id[0], 0x11);
                  EXPECT_EQ(f.further_info_id[1], 0x22);
                  EXPECT_EQ(f.start_year, 4095);
                  // Compared by an explicit length, since the field need not hold a zero byte: a
                  // URL of 15 characters fills it completely.
                  EXPECT_EQ(std::string(f.url, 7), "TIM URL");
                  ASSERT_EQ(f.work_zone_num, 1);
                  EXPECT_EQ(f.work_zone[0].itis, 65535u);
                  ASSERT_EQ(f.regions_num, 1);
                  const geographical_path_item& r = f.regions[0];
                  EXPECT_STREQ(r.name, "TIM DescriptiveName IA5String");
                  EXPECT_EQ(r.mask_regional, 0);
                  EXPECT_EQ(r.anchor.elevation, 61439);
                  EXPECT_EQ(r.direction, 15);
                  EXPECT_EQ(r.path.scale, 15);
                  ASSERT_EQ(r.path.xy.nodes_num, 2);
                  // The choice is checked before the value because it names the member of delta
                  // that holds it; reading node_xy4 under another choice would compare unrelated
                  // data.
                  EXPECT_EQ(r.path.xy.nodes[1].delta.choice, NODE_OFFSET_POINTXY_XY4);
                  EXPECT_EQ(r.path.xy.nodes[1].delta.node_xy4.x, 4094);
              }),
              0);

    // 16 has one bit set and 255 has eight, so a lost or reversed bit shows up in at least one of
    // the two. The frame stays at 109 bytes for both, as the status takes the same number of bits
    // whatever its value.
    for (uint8_t transit_status : {16, 255}) {
        srm_sample srm(transit_status);
        frame = round_trip(kSrm, &srm.item);
        EXPECT_EQ(frame.size(), 109u);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 2), (std::vector<uint8_t>{0x00, 0x1D}));
        EXPECT_EQ(decode_frame<srm_standard_item>(kSrm, frame, [&](srm_standard_item& s) {
                      EXPECT_EQ(s.message_id, 29);
                      EXPECT_EQ(s.requestor.transitStatus, transit_status);
                      EXPECT_EQ(s.requestor.transitSchedule, 121);
                      // entity_id is four raw bytes with no terminator to rely on, hence the
                      // length of 4 in the string's constructor.
                      EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.requestor.id.entity_id), 4), "1234");
                      EXPECT_STREQ(s.requestor.routeName, "SRM_RequestorDescription_routeName");
                      EXPECT_EQ(s.requests[0].request.outBoundLane.connection, 255);
                      EXPECT_EQ(s.requestor.position.speed.speed, 8191);
                  }),
                  0);
    }

    // The SSM is compared byte for byte with kSsmFrame, and the decoding below starts from that
    // constant and not from the encoder's result. A mistake made alike in encoder and decoder can
    // therefore not cancel itself out.
    ssm_sample ssm;
    EXPECT_EQ(round_trip(kSsm, &ssm.item), kSsmFrame);
    EXPECT_EQ(decode_frame<ssm_standard_item>(kSsm, kSsmFrame, [](ssm_standard_item& s) {
                  EXPECT_EQ(s.message_id, 30);
                  const signal_status_package_item& p = s.status[0].sig_status[0];
                  EXPECT_EQ(p.requester.id.entity_id[0], 0x31);
                  EXPECT_EQ(p.requester.type_data.iso3883, 100);
                  EXPECT_EQ(p.outboundOn.intersection_access_point_choice, INTERSECTION_ACCESS_POINT_CONNECTION);
                  EXPECT_EQ(p.status, 7);
              }),
              0);
}


// The three messages as rows: their samples' frames and the calls that encode and decode them.
struct message_case {
    std::string pdu;  // the value's type for asn1c
    // The second argument is the capacity offered to the encoder. On success the vector holds just
    // the frame, so its size() is the frame's length, which CallersBufferTooSmall relies on.
    std::function<int(std::vector<uint8_t>&, size_t)> encode;
    // Returns the decoder's result code alone. No field checks are attached, so these rows suit
    // tests about results and memory, not about content.
    std::function<int(std::vector<uint8_t>)> decode;
};

// The samples are static because the lambdas use them without capturing them and are called long
// after this function has returned. They are built once and shared by the tests that use the rows,
// so a test that altered one through these rows would alter it for the tests after it.
std::vector<message_case> message_cases() {
    static tim_sample tim;
    static srm_sample srm;
    static ssm_sample ssm;
    return {
        {"TravelerInformation", [](std::vector<uint8_t>& f, size_t n) { return encode_frame(kTim, &tim.item, f, n); },
         [](std::vector<uint8_t> f) { return decode_frame<tim_standard_item>(kTim, f); }},
        {"SignalRequestMessage", [](std::vector<uint8_t>& f, size_t n) { return encode_frame(kSrm, &srm.item, f, n); },
         [](std::vector<uint8_t> f) { return decode_frame<srm_standard_item>(kSrm, f); }},
        {"SignalStatusMessage", [](std::vector<uint8_t>& f, size_t n) { return encode_frame(kSsm, &ssm.item, f, n); },
         [](std::vector<uint8_t> f) { return decode_frame<ssm_standard_item>(kSsm, f); }},
    };
}

TEST_F(TimSrmSsmTest, AsnConverterReadsAndReencodesTheSamples) {
    for (const auto& c : message_cases()) {
        std::vector<uint8_t> frame;
        ASSERT_EQ(c.encode(frame, kCapacity), 0) << c.pdu;
        // The type name in the row selects how asn1c's converter reads the frame. This is a check
        // against a second reader, which catches errors that this layer's own round trip would
        // accept.
        asn_converter::expect_reads_back(c.pdu, frame);
    }
}

// Each message's value is encoded into a working buffer of the caller's size: a buffer smaller
// than the value fails at the first encoding, one that holds the value but not its frame at
// the second.
TEST_F(TimSrmSsmTest, CallersBufferTooSmall) {
    // The tags are matched to the rows of message_cases() by position, through i. A row added or
    // moved there needs the same change here, or the messages are looked for under the wrong tag.
    const std::string tags[] = {"[TIM]", "[SRM]", "[SSM]"};
    int i = 0;
    for (const auto& c : message_cases()) {
        SCOPED_TRACE(c.pdu);
        std::vector<uint8_t> frame;
        ASSERT_EQ(c.encode(frame, kCapacity), 0);
        // Kept apart from the vector because the later calls write to frame again.
        size_t length = frame.size();
        test_console::clear();
        // Three bytes of the frame precede the value, so length - 4 is one byte less than the
        // value needs. For the TIM the value takes 107 bytes and the buffer offers 110 - 4 = 106.
        EXPECT_EQ(c.encode(frame, length - 4), -ENCODE_ERROR);
        EXPECT_TRUE(printed(tags[i] + ": Error for uper_encode()1 ...at")) << test_console::output();
        test_console::clear();
        // One byte short of the frame: for the TIM 109 bytes hold the value of 107 but not the
        // frame of 110, so the failure moves to the second encoding. The console was cleared
        // before this call, so the text cannot be left over from the previous one.
        EXPECT_EQ(c.encode(frame, length - 1), -ENCODE_ERROR);
        EXPECT_TRUE(printed(tags[i] + ": Error for uper_encode()2 ...at")) << test_console::output();
        // Exactly the frame's length is enough, which fixes the limit at one byte more than the
        // failing case above and shows that no spare room is demanded.
        EXPECT_EQ(c.encode(frame, length), 0);
        ++i;
    }
}

// Every truncation and random damage of the golden frames decodes or fails, never crashes, and
// leaves no tracked block behind.
TEST_F(TimSrmSsmTest, DamagedFramesAreDecodeErrors) {
    // A fixed seed makes each run damage the same bits, so a failing round can be repeated. The
    // generator runs on across the messages; changing the number of rounds or flips also changes
    // the damage done to the later ones.
    std::mt19937 random(37);
    for (const auto& c : message_cases()) {
        SCOPED_TRACE(c.pdu);
        std::vector<uint8_t> frame;
        ASSERT_EQ(c.encode(frame, kCapacity), 0);
        // Goes through each proper prefix, from the empty input at n = 0 to the frame without its
        // last byte. None of them may decode, as the last byte still belongs to the value.
        for (size_t n = 0; n < frame.size(); ++n)
            EXPECT_EQ(c.decode({frame.begin(), frame.begin() + static_cast<long>(n)}), -DECODE_ERROR) << n;
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> damaged = frame;
            // Flips one bit three times. Two flips may hit the same bit and undo each other, but
            // an odd number of flips leaves one or three bits changed, so the damaged frame
            // differs from the golden one in each round.
            for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            size_t before = linux_malloc_block_count();
            // The result is ignored on purpose: a flipped bit may merely turn one legal value into
            // another, and the frame then decodes. What must hold in either case is that the block
            // count returns to where it was before the call.
            c.decode(damaged);
            ASSERT_EQ(linux_malloc_block_count(), before) << round;
        }
    }
}

// An allocation failure at each allocation of encoding and decoding gives back every block.
TEST_F(TimSrmSsmTest, AllocationFailuresReleaseEverything) {
    for (const auto& c : message_cases()) {
        SCOPED_TRACE(c.pdu);
        // The repeated encodings write to scratch, so that a failed attempt cannot spoil the good
        // frame that the decoding runs need.
        std::vector<uint8_t> frame, scratch;
        ASSERT_EQ(c.encode(frame, kCapacity), 0);
        // The lower bounds, 8 for encoding and 5 for decoding, keep the test from passing when
        // hardly any allocation was made to fail. They are minimums, so a converter that allocates
        // more does not break them.
        EXPECT_GT(failures_until_success([&] { return c.encode(scratch, kCapacity); }), 8);
        EXPECT_GT(failures_until_success([&] { return c.decode(frame); }), 5);
    }
}

// The decoder dumps every input first, also one that does not decode; the encoder traces the
// message before encoding it, leaving out what the message does not carry.
TEST_F(TimSrmSsmTest, TimTraceAndDump) {
    tim_sample tim;
    std::vector<uint8_t> frame;
    ASSERT_EQ(encode_frame(kTim, &tim.item, frame), 0);
    // Both the wording and the order are fixed here, including the spelling duratonTime and the
    // data frame's url coming after its regions. The two furtherInfoID lines are hexadecimal
    // without a prefix: the bytes 0x11 and 0x22.
    const char* trace[] = {"msgCnt=127\n", "timeStamp=527040\n", "urlB=TIM URL IA5String\n", "sspTimRights=31\n",
                           "frameType=3\n", "furtherInfoID.buf=11\n", "furtherInfoID.buf=22\n", "startYear=4095\n",
                           "startTime=527040\n", "duratonTime=32000\n", "priority=7\n", "sspLocationRights=31\n",
                           "sspMsgRights2=31\n", "regions.name.buf=TIM DescriptiveName IA5String\n",
                           "regions.path.scale=15\n", "delta.node_xy4.x=4094\n", "url=TIM URL\n"};
    std::string expected;
    for (const char* l : trace) expected += l;
    // The whole output is compared, so one extra line fails the test. This works only while
    // nothing else prints earlier in the test; a decoding before this point would add its dump.
    EXPECT_EQ(test_console::output(), expected);

    tim_sample bare;
    // Only the masks are cleared; the values stay in the sample. The trace therefore has to follow
    // the masks and not whether a field happens to be filled.
    bare.item.mask_time_stamp = bare.item.mask_url_b = 0;
    bare.frames[0].mask_url = bare.frames[0].mask_start_year = 0;
    bare.regions[0].mask_name = 0;
    test_console::clear();
    // A separate vector, because the full sample's frame is still needed for the decoding below.
    std::vector<uint8_t> other;
    ASSERT_EQ(encode_frame(kTim, &bare.item, other), 0);
    // Searching for "url=" does not find an "urlB=" line, since the equals sign must follow the l
    // directly. The two entries check separate fields.
    for (const char* absent : {"timeStamp=", "urlB=", "startYear=", "regions.name.buf=", "url="})
        EXPECT_FALSE(printed(absent)) << absent;
    EXPECT_TRUE(printed("delta.node_xy4.x=4094\n"));

    test_console::clear();
    // The decoder is called directly here instead of through decode_frame, so the test provides
    // the record itself. It comes from tx_alloc, and j2735r63_tim_free_struct is the only call in
    // this test that releases it.
    auto back = static_cast<tim_standard_item*>(tx_alloc(1, sizeof(tim_standard_item)));
    ASSERT_EQ(j2735r63_tim_decode(back, frame.data(), frame.size(), 1), 0);
    j2735r63_tim_free_struct(back);
    const std::string& out = test_console::output();
    // A position of 0 requires the dump to be the very first output, ahead of any decoding
    // message. It depends on the console having been cleared just before the record was allocated.
    EXPECT_EQ(out.find("size: 110 \n00  1f  6b  "), 0u) << out;
    size_t complete = out.find("dump complete \n");
    ASSERT_NE(complete, std::string::npos);
    // One line end closes the size line and 14 belong to the bytes. That fits rows of eight: 110
    // bytes make 13 full rows and a last one of six.
    EXPECT_EQ(std::count(out.begin(), out.begin() + static_cast<long>(complete), '\n'), 1 + 14);
    // "dump complete \n" is 15 characters long, so the decoding message must follow it with
    // nothing in between.
    EXPECT_EQ(out.find("TIM PER decoding...", complete), complete + 15);

    test_console::clear();
    // Forty bytes cut the frame in the middle. The input is still dumped in full, but it is turned
    // away before the decoding message is printed, which the last check below confirms.
    EXPECT_EQ(decode_frame<tim_standard_item>(kTim, {frame.begin(), frame.begin() + 40}), -DECODE_ERROR);
    EXPECT_TRUE(printed("size: 40 \n"));
    EXPECT_TRUE(printed("dump complete "));
    EXPECT_TRUE(printed("[TIM]: This is not tim packet"));
    EXPECT_FALSE(printed("PER decoding"));
}

// The unavailable elevation -4096 travels as such in every position of a path and in the road
// sign; 61440, which the converters send for a value outside the element, makes the message
// fail; latitudes and longitudes outside their ranges are refused.
TEST_F(TimSrmSsmTest, PathPositions) {
    // A place in the message where a position can occur. describe gives the sample the element
    // that holds it, position finds it in the input and decoded finds the same one in the record
    // read back.
    struct place {
        std::string name;
        std::function<void(tim_sample&)> describe;
        std::function<position3d_item&(tim_sample&)> position;
        std::function<const position3d_item&(const tim_standard_item&)> decoded;
    };
    const std::vector<place> places = {
        {"anchor", [](tim_sample&) {}, [](tim_sample& s) -> position3d_item& { return s.regions[0].anchor; },
         [](const tim_standard_item& t) -> const position3d_item& { return t.data_frames[0].regions[0].anchor; }},
        {"circle centre", [](tim_sample& s) { s.geometry(); },
         [](tim_sample& s) -> position3d_item& { return s.regions[0].geometry.circle.center; },
         [](const tim_standard_item& t) -> const position3d_item& { return t.data_frames[0].regions[0].geometry.circle.center; }},
        {"shape point set anchor", [](tim_sample& s) { s.shape_point_set(); },
         [](tim_sample& s) -> position3d_item& { return s.regions[0].old_region.shape_point_set.anchor; },
         [](const tim_standard_item& t) -> const position3d_item& {
             return t.data_frames[0].regions[0].old_region.shape_point_set.anchor;
         }},
        {"region point set anchor", [](tim_sample& s) { s.region_point_set(3); },
         [](tim_sample& s) -> position3d_item& { return s.regions[0].old_region.region_point_set.anchor; },
         [](const tim_standard_item& t) -> const position3d_item& {
             return t.data_frames[0].regions[0].old_region.region_point_set.anchor;
         }},
        {"road sign", [](tim_sample& s) { s.road_sign(); },
         [](tim_sample& s) -> position3d_item& { return s.frames[0].road_sign_id.position; },
         [](const tim_standard_item& t) -> const position3d_item& { return t.data_frames[0].road_sign_id.position; }},
    };
    // One position with its expected result. An empty text means that no message is looked for,
    // which is the case for the rows that succeed.
    struct value_case {
        int32_t lat, longitude, elevation;
        int rc;
        std::string text;
    };
    // The first two rows combine the outermost accepted values; each later row puts one value just
    // outside and leaves the others at 0, so only that value can cause the failure. An elevation
    // of 61440 or -4097 is one step beyond -4096~61439 and is stopped by the first encoding,
    // whereas latitude and longitude are refused by the converters with a message of their own.
    const std::vector<value_case> values = {
        {900000001, 1800000001, -4096, 0, ""},
        {-900000000, -1799999999, -4095, 0, ""},
        {0, 0, 61440, -ENCODE_ERROR, "[TIM]: Error for uper_encode()1 ...at"},
        {0, 0, -4097, -ENCODE_ERROR, "[TIM]: Error for uper_encode()1 ...at"},
        {900000002, 0, 0, -ENCODE_ERROR, "Error: lat is -900000000~900000001, but your input is 900000002\n"},
        {-900000001, 0, 0, -ENCODE_ERROR, "Error: lat is -900000000~900000001, but your input is -900000001\n"},
        {0, -1800000000, 0, -ENCODE_ERROR, "Error: longitude is -1799999999~1800000001, but your input is -1800000000\n"},
        {0, 1800000002, 0, -ENCODE_ERROR, "Error: longitude is -1799999999~1800000001, but your input is 1800000002\n"},
    };
    for (const auto& p : places) {
        for (const auto& v : values) {
            SCOPED_TRACE(p.name + " " + std::to_string(v.lat) + " " + std::to_string(v.longitude) + " " +
                         std::to_string(v.elevation));
            // A fresh sample for each pair of place and value, so that neither an element nor a
            // bad value from an earlier round remains.
            tim_sample s;
            // describe has to run before the position is taken and filled, as it sets up the
            // element the position lies in and could otherwise overwrite the values written below.
            p.describe(s);
            position3d_item& pos = p.position(s);
            // Without the mask the elevation would count as absent and its value would not be
            // tested at all.
            pos.mask_elevation = 1;
            pos.lat = v.lat, pos.longitude = v.longitude, pos.elevation = v.elevation;
            test_console::clear();
            std::vector<uint8_t> frame;
            ASSERT_EQ(encode_frame(kTim, &s.item, frame), v.rc) << test_console::output();
            if (!v.text.empty()) {
                EXPECT_TRUE(printed(v.text)) << test_console::output();
            }
            // A refused position has produced no frame to decode.
            if (v.rc) continue;
            EXPECT_EQ(decode_frame<tim_standard_item>(kTim, frame, [&](tim_standard_item& t) {
                          const position3d_item& d = p.decoded(t);
                          // The mask must come back as 1 even for -4096: the unavailable elevation
                          // is a value that was sent and must not turn into an absent element.
                          EXPECT_EQ(d.mask_elevation, 1);
                          EXPECT_EQ(d.elevation, v.elevation);
                          EXPECT_EQ(d.lat, v.lat);
                          EXPECT_EQ(d.longitude, v.longitude);
                      }),
                      0);
        }
    }
}


// Each row changes a sample and states the result code and a text expected on the console. Most
// limits appear as a pair, the last accepted value and the first refused one, so that a check
// moved by one in either direction is noticed.
TEST_F(TimSrmSsmTest, TimEdges) {
    // These vectors are static because the changes below store pointers into them in the sample,
    // and those pointers are used after the lambda has returned. Each assign may move or overwrite
    // the elements, so only the sample changed last may be used.
    static std::vector<traveler_data_frame_item> many_frames;
    static std::vector<geographical_path_item> many_regions;
    static std::vector<nodeXY_item> many_nodes;
    static std::vector<nodeLL_item> ll_nodes;
    // Builds a change that repeats the sample's first data frame n times. The copies are shallow
    // and share the pointers to regions and content. With n = 0 the pointer from data() may or may
    // not be null, so it is the count that has to be refused.
    auto frames = [](unsigned n) {
        return [n](tim_sample& s) {
            many_frames.assign(n, s.frames[0]);
            s.item.data_frames = many_frames.data(), s.item.data_frames_num = static_cast<uint8_t>(n);
        };
    };
    auto regions = [](unsigned n) {
        return [n](tim_sample& s) {
            many_regions.assign(n, s.regions[0]);
            s.frames[0].regions = many_regions.data(), s.frames[0].regions_num = static_cast<uint8_t>(n);
        };
    };
    // Repeats the first node, so the nodes themselves are as valid as in the sample and the result
    // depends on their number alone.
    auto nodes = [](unsigned n) {
        return [n](tim_sample& s) {
            many_nodes.assign(n, s.nodes[0]);
            s.regions[0].path.xy.nodes = many_nodes.data(), s.regions[0].path.xy.nodes_num = static_cast<uint8_t>(n);
        };
    };
    // A bad value in the message's own fields, such as msgCnt 128, returns -ELEMENT_OUT_OF_RANGE.
    // Bad values inside a data frame, and wrong counts, return -ENCODE_ERROR whatever the inner
    // converter reported: an ITIS code of 65536 gives -ELEMENT_OUT_OF_RANGE when its converter is
    // called directly, but -ENCODE_ERROR here.
    const std::vector<edge<tim_sample>> edges = {
        {"8 data frames", frames(8), 0, ""},
        {"9 data frames", frames(9), -ENCODE_ERROR, "[TIM] Error: dataFrames SEQUENCE OF input is error"},
        {"no data frame", frames(0), -ENCODE_ERROR, "[TIM] Error: dataFrames SEQUENCE OF input is error"},
        {"no region", regions(0), -ENCODE_ERROR, "Error: regions SEQUENCE OF input is error"},
        {"16 regions", regions(16), 0, ""},
        {"17 regions", regions(17), -ENCODE_ERROR, "Error: regions SEQUENCE OF input is error"},
        {"1 region offset", [](tim_sample& s) { s.region_point_set(1); }, 0, ""},
        {"64 region offsets", [](tim_sample& s) { s.region_point_set(64); }, 0, ""},
        {"65 region offsets", [](tim_sample& s) { s.region_point_set(65); }, -ENCODE_ERROR,
         "Error: node_list SEQUENCE OF input is error"},
        {"no region offset", [](tim_sample& s) { s.region_point_set(0); }, -ENCODE_ERROR,
         "Error: node_list SEQUENCE OF input is error"},
        {"63 path nodes", nodes(63), 0, ""},
        {"64 path nodes", nodes(64), -ENCODE_ERROR, "Error: nodes OF input is error"},
        {"path node x 4096", [](tim_sample& s) { s.nodes[1].delta.node_xy4.x = 4096; }, -ENCODE_ERROR,
         "Error: node_xy4.x is -4096~4095, but your input is 4096\n"},
        {"LL path", [](tim_sample& s) {
             // The two values, -8192 and 8191, are accepted in the LL2 form. offset_choice has to
             // be switched as well, because the sample's xy nodes remain in place and the choice
             // decides which list is encoded.
             ll_nodes.assign(2, nodeLL_item{});
             for (auto& n : ll_nodes) n.delta.choice = NODE_OFFSET_POINTLL_LL2, n.delta.node_ll2 = {-8192, 8191};
             s.regions[0].path.offset_choice = OFFSETSYSTEM__OFFSET_LL;
             s.regions[0].path.ll = {NODE_LISTLL_NODES, 2, ll_nodes.data()};
         },
         0, ""},
        {"LL path node out of range", [](tim_sample& s) {
             // The offset must fit the chosen form: 2048 is refused for LL1, although the row
             // above carries 8191 in LL2.
             ll_nodes.assign(2, nodeLL_item{});
             for (auto& n : ll_nodes) n.delta.choice = NODE_OFFSET_POINTLL_LL1, n.delta.node_ll1 = {2048, 0};
             s.regions[0].path.offset_choice = OFFSETSYSTEM__OFFSET_LL;
             s.regions[0].path.ll = {NODE_LISTLL_NODES, 2, ll_nodes.data()};
         },
         -ENCODE_ERROR, "Error: node_ll_encode error"},
        {"ITIS 65535 in an advisory", [](tim_sample& s) { s.advisories(1, 65535); }, 0, ""},
        {"ITIS 65536 in an advisory", [](tim_sample& s) { s.advisories(1, 65536); }, -ENCODE_ERROR,
         "Error: ELEMENT_OUT_OF_RANGE. itis: your input is out of range 65536 (0~65535)\n"},
        {"ITIS 65536 in a work zone", [](tim_sample& s) { s.work_zone[0].itis = 65536; }, -ENCODE_ERROR,
         "Error: content_item_encode error"},
        {"100 advisories", [](tim_sample& s) { s.advisories(100); }, 0, ""},
        {"101 advisories", [](tim_sample& s) { s.advisories(101); }, -ENCODE_ERROR,
         "Error:dataFrames->content:advisory input is NULL"},
        {"advisory text of 500", [](tim_sample& s) {
             // Fills the text to the last byte of its field, so no zero byte in it ends the text
             // and the length has to be limited by the field's size.
             s.advisories(1);
             s.advisory[0].itis_item_choice = ITIS_ITEM_TEXT;
             std::memset(s.advisory[0].text, 'T', sizeof(s.advisory[0].text));
         },
         0, ""},
        {"empty advisory text", [](tim_sample& s) {
             // Selects the text form but leaves the text empty. A length of 0 is below the minimum
             // of 1 and is refused, not sent as an empty string.
             s.advisories(1);
             s.advisory[0].itis_item_choice = ITIS_ITEM_TEXT;
         },
         -ENCODE_ERROR, "Error: ELEMENT_OUT_OF_RANGE. text: your input lenth is out of range 0 (1~500)\n"},
        {"17 work zone items", [](tim_sample& s) {
             s.work_zone.assign(17, s.work_zone[0]);
             s.frames[0].work_zone = s.work_zone.data(), s.frames[0].work_zone_num = 17;
         },
         -ENCODE_ERROR, "Error:dataFrames->content:work_zone input is NULL"},
        {"circle units 8", [](tim_sample& s) { s.geometry(), s.regions[0].geometry.circle.units = 8; }, -ENCODE_ERROR,
         "Error: units is 0~7, but your input is 8\n"},
        {"circle radius 4096", [](tim_sample& s) { s.geometry(), s.regions[0].geometry.circle.radius = 4096; },
         -ENCODE_ERROR, "Error: radius is 0~4095, but your input is 4096\n"},
        {"shape point set small y 3000", [](tim_sample& s) {
             // Both axes use the small form, which takes -2047~2047. The x offset of 5 passes and
             // y = 3000 does not; the third member, for the large form, plays no part under this
             // choice.
             s.shape_point_set();
             node_listXY_item& l = s.regions[0].old_region.shape_point_set.node_list;
             l.node_list_choice = NODE_LISTXY_COMPUTED;
             l.computed.offset_xaxis_item = {OFFSET_XAXIS_SMALL, 5, 0};
             l.computed.offset_yaxis_item = {OFFSET_YAXIS_SMALL, 3000, 0};
         },
         -ENCODE_ERROR, "Error: small is -2047~2047, but your input is 3000\n"},
        {"shape point set computed lane", [](tim_sample& s) {
             // The axes choose their forms independently: x is at the lower limit of the small
             // form, while y uses the large one with 32767, far beyond what small could hold.
             s.shape_point_set();
             node_listXY_item& l = s.regions[0].old_region.shape_point_set.node_list;
             l.node_list_choice = NODE_LISTXY_COMPUTED;
             l.computed.offset_xaxis_item = {OFFSET_XAXIS_SMALL, -2047, 0};
             l.computed.offset_yaxis_item = {OFFSET_YAXIS_LARGE, 0, 32767};
         },
         0, ""},
        {"path regional without entries", [](tim_sample& s) { s.regions[0].mask_regional = 1; }, -ENCODE_ERROR,
         "Error: regional SEQUENCE OF input is error"},
        {"path regional of 4", [](tim_sample& s) {
             // The mask announces the extension and regional_num says how many entries to take, so
             // both must be set. The row above sets the mask alone and is refused.
             geographical_path_item& r = s.regions[0];
             r.mask_regional = 1, r.regional_num = 4;
             for (auto& e : r.regional) e = {ADD_GRP_A, 0x5A};
         },
         0, ""},
        {"path scale 16", [](tim_sample& s) { s.regions[0].path.scale = 16; }, -ENCODE_ERROR,
         "Error: scale is 0~15, but your input is 16\n"},
        {"road sign mutcd 6", [](tim_sample& s) { s.road_sign(); }, 0, ""},
        {"road sign mutcd 7", [](tim_sample& s) { s.road_sign(), s.frames[0].road_sign_id.mutcd_code = 7; },
         -ENCODE_ERROR, "Error: mutcd_code is 0~6, but your input is 7\n"},
        {"url of 15 without its zero byte", [](tim_sample& s) { std::memset(s.frames[0].url, 'u', 15); }, 0, ""},
        {"urlB of 46", [](tim_sample& s) { std::memset(s.item.url_b, 'b', 46); }, -ELEMENT_OUT_OF_RANGE,
         "Error: ELEMENT_OUT_OF_RANGE. (4) urlB: your input lenth is out of range 46 (1~45)\n"},
        {"msgCnt 128", [](tim_sample& s) { s.item.msg_cnt = 128; }, -ELEMENT_OUT_OF_RANGE,
         "[TIM] Error: msg_cnt is 0~127, but your input is 128\n"},
        {"start year 4096", [](tim_sample& s) { s.frames[0].start_year = 4096; }, -ENCODE_ERROR,
         "Error: start_year is 0~4095, but your input is 4096\n"},
        {"message regional", [](tim_sample& s) {
             // The message has a regional list of its own, apart from the one in each path, and
             // the same rule applies: mask and count go together.
             s.item.mask_regional = 1, s.item.regional_num = 1;
             s.item.regional[0] = {ADD_GRP_B, 7};
         },
         0, ""},
        {"message regional of 5", [](tim_sample& s) { s.item.mask_regional = 1, s.item.regional_num = 5; },
         -ENCODE_ERROR, "[TIM] Error: regional SEQUENCE OF input is error"},
    };
    run_edges(kTim, edges);
}

// Same scheme as TimEdges. Bad values in the requestor's directly converted fields, such as its
// heading or route name, return -ELEMENT_OUT_OF_RANGE, while those in the packages, the
// requestor's type or its position return -ENCODE_ERROR.
TEST_F(TimSrmSsmTest, SrmEdges) {
    static std::vector<signal_request_package_item> many;
    auto packages = [](unsigned n) {
        return [n](srm_sample& s) {
            many.assign(n, s.requests[0]);
            s.item.requests = many.data(), s.item.requests_num = static_cast<uint8_t>(n);
        };
    };
    // The parameter is an int8_t, whose range of -128~127 still includes 122 and -123. Both
    // refused values thus reach the converter unchanged instead of wrapping to something legal.
    auto schedule = [](int8_t v) { return [v](srm_sample& s) { s.item.requestor.transitSchedule = v; }; };
    const std::vector<edge<srm_sample>> edges = {
        {"32 packages", packages(32), 0, ""},
        {"33 packages", packages(33), -ENCODE_ERROR, "[SRM] Error: Requests input is error"},
        {"no requests at all", [](srm_sample& s) { s.item.mask_requests = 0; }, 0, ""},
        {"transitSchedule -122", schedule(-122), 0, ""},
        {"transitSchedule 121", schedule(121), 0, ""},
        {"transitSchedule 122", schedule(122), -ELEMENT_OUT_OF_RANGE,
         "[SRM] Error: requestor.transitSchedule is -122~121, but your input is 122\n"},
        {"transitSchedule -123", schedule(-123), -ELEMENT_OUT_OF_RANGE,
         "[SRM] Error: requestor.transitSchedule is -122~121, but your input is -123\n"},
        {"inbound approach 15", [](srm_sample& s) { s.requests[0].request.inBoundLane = {INTERSECTION_ACCESS_POINT_APPROACH, 0, 15, 0}; },
         0, ""},
        {"inbound approach 16", [](srm_sample& s) { s.requests[0].request.inBoundLane = {INTERSECTION_ACCESS_POINT_APPROACH, 0, 16, 0}; },
         -ENCODE_ERROR, "[IntersectionAccessPoint] Error: inboundOn.approach is 0~15, but your input is 16\n"},
        {"request type 4", [](srm_sample& s) { s.requests[0].request.request_type = 4; }, -ENCODE_ERROR,
         "[SignalRequestPackage] Error: request_type is 0~3, but your input is 4\n"},
        {"package second 65536", [](srm_sample& s) { s.requests[0].second = 65536; }, -ENCODE_ERROR,
         "[SignalRequestPackage] Error: second is 0~65535, but your input is 65536\n"},
        {"requestor role 23", [](srm_sample& s) { s.item.requestor.type.role = 23; }, -ENCODE_ERROR,
         "[RequestorType] Error: requester.type_data.role is 0~22, but your input is 23\n"},
        {"heading 28801", [](srm_sample& s) { s.item.requestor.position.heading = 28801; }, -ELEMENT_OUT_OF_RANGE,
         "[SRM] Error: requestor.position.heading is 0~28800, but your input is 28801\n"},
        {"requestor position latitude", [](srm_sample& s) { s.item.requestor.position.position.lat = 900000002; },
         -ENCODE_ERROR, "(1)lat: your input is out of range 900000002"},
        {"transit occupancy 8", [](srm_sample& s) { s.item.requestor.transitOccupancy = 8; }, -ELEMENT_OUT_OF_RANGE,
         "[SRM] Error: requestor.transitOccupancy is 0~7, but your input is 8\n"},
        {"empty route name", [](srm_sample& s) { s.item.requestor.routeName[0] = 0; }, -ELEMENT_OUT_OF_RANGE,
         "Error: ELEMENT_OUT_OF_RANGE. name: your input lenth is out of range 0 (1~63)\n"},
        {"station id", [](srm_sample& s) { s.item.requestor.id = {VEHICLE_ID_STATION_ID, {}, 4294967295u}; }, 0, ""},
    };
    run_edges(kSrm, edges);
}

// The speed and the transmission state are replaced by their upper bounds; a received position
// with a regional extension is read and released with the record.
TEST_F(TimSrmSsmTest, SrmClampsSpeedAndKeepsThePositionsRegional) {
    srm_sample srm;
    requestor_position_vector_item& v = srm.item.requestor.position;
    // Both values are above their limits: 9 becomes 7 and 9000 becomes 8191, and the encoding
    // succeeds. This differs from the heading, where a value above the limit makes the message
    // fail.
    v.speed = {9, 9000};
    srm.position_regional = {{ADD_GRP_C, {800001, 15}}, {ADD_GRP_B, {}}};
    // The pointer is taken after the vector has been assigned, because the assignment may move its
    // storage. The vector belongs to the sample and so lives until the encoding is done.
    v.position.mask_regional = 1, v.position.regional_num = 2, v.position.regional = srm.position_regional.data();
    std::vector<uint8_t> frame;
    ASSERT_EQ(encode_frame(kSrm, &srm.item, frame), 0) << test_console::output();
    EXPECT_EQ(decode_frame<srm_standard_item>(kSrm, frame, [](srm_standard_item& s) {
                  const requestor_position_vector_item& p = s.requestor.position;
                  EXPECT_EQ(p.speed.transmission_state, 7);
                  EXPECT_EQ(p.speed.speed, 8191);
                  // Stops the lambda if the count is wrong, before the two entries are indexed.
                  ASSERT_EQ(p.position.regional_num, 2);
                  EXPECT_EQ(p.position.regional[0].altitude.value, 800001);
                  EXPECT_EQ(p.position.regional[1].region_id, ADD_GRP_B);
              }),
              0);
}

TEST_F(TimSrmSsmTest, SsmEdges) {
    static std::vector<signal_status_item> many_status;
    static std::vector<signal_status_package_item> many_packages;
    auto status = [](unsigned n) {
        return [n](ssm_sample& s) {
            many_status.assign(n, s.status[0]);
            // The 200 is a marker: it is out of range, so converting the first entry prints an
            // error. With 32 entries that error appears, and with 33 it must not, which shows that
            // the count is checked before any entry is converted. The condition keeps the empty
            // vector from being indexed.
            if (n > 0) many_status[0].sequence_number = 200;
            s.item.status = many_status.data(), s.item.status_num = static_cast<uint8_t>(n);
        };
    };
    auto packages = [](unsigned n) {
        return [n](ssm_sample& s) {
            many_packages.assign(n, s.packages[0]);
            s.status[0].sig_status = many_packages.data(), s.status[0].sig_status_num = static_cast<uint8_t>(n);
        };
    };
    auto status_value = [](uint8_t v) { return [v](ssm_sample& s) { s.packages[0].status = v; }; };
    // A text that starts with an exclamation mark must not appear on the console. The outbound row
    // expects a message naming inboundOn because both access points report errors with the same
    // wording. The two role rows differ too: type_data.role and requester.role are separate
    // fields, each checked under its own tag.
    const std::vector<edge<ssm_sample>> edges = {
        {"no status entry, refused before any is converted", status(0), -ENCODE_ERROR,
         "[SSM] Error: RequestedItem SEQUENCE OF input is error"},
        {"NULL status array", [](ssm_sample& s) { s.item.status = nullptr; }, -ENCODE_ERROR,
         "[SSM] Error: RequestedItem SEQUENCE OF input is error"},
        {"33 status entries, refused before any is converted", status(33), -ENCODE_ERROR, "!sequence_number is"},
        {"32 status entries convert the first", status(32), -ENCODE_ERROR,
         "[SignalStatus] Error: sequence_number is 0~127, but your input is 200\n"},
        {"1 package", packages(1), 0, ""},
        {"32 packages", packages(32), 0, ""},
        {"33 packages", packages(33), -ENCODE_ERROR, "[SignalStatus] Error: sig_status_num is error"},
        {"no package", packages(0), -ENCODE_ERROR, "[SignalStatus] Error: sig_status_num is error"},
        {"package status 0", status_value(0), 0, ""},
        {"package status 7", status_value(7), 0, ""},
        {"package status 8", status_value(8), -ENCODE_ERROR, "[SSM] Error: status is 0~7, but your input is 8\n"},
        {"type data role 23", [](ssm_sample& s) { s.packages[0].requester.type_data.role = 23; }, -ENCODE_ERROR,
         "[RequestorType] Error: requester.type_data.role is 0~22, but your input is 23\n"},
        {"requester role 23", [](ssm_sample& s) { s.packages[0].requester.role = 23; }, -ENCODE_ERROR,
         "[SRI] Error: requester.role is 0~22, but your input is 23\n"},
        {"second 65536", [](ssm_sample& s) { s.item.second = 65536; }, -ELEMENT_OUT_OF_RANGE,
         "[SSM] Error: second is 0~65535, but your input is 65536\n"},
        {"package minute 527041", [](ssm_sample& s) { s.packages[0].minute = 527041; }, -ENCODE_ERROR,
         "[SSM] Error: minute is 0~527040, but your input is 527041\n"},
        {"outbound approach 16", [](ssm_sample& s) { s.packages[0].outboundOn = {INTERSECTION_ACCESS_POINT_APPROACH, 0, 16, 0}; },
         -ENCODE_ERROR, "[IntersectionAccessPoint] Error: inboundOn.approach is 0~15, but your input is 16\n"},
    };
    run_edges(kSsm, edges);
}

// A URL of exactly 15 characters fills its field without a zero byte and comes back whole.
TEST_F(TimSrmSsmTest, ShortUrlOfFifteen) {
    tim_sample tim;
    // Copies the 15 characters without the literal's zero byte, so the field is left with no
    // terminator.
    std::memcpy(tim.frames[0].url, "http://tim.test", 15);
    std::vector<uint8_t> frame = round_trip(kTim, &tim.item);
    // The line end directly after the last character shows that the trace stops at the field's
    // size and does not read on into the next member.
    EXPECT_TRUE(printed("url=http://tim.test\n"));
    EXPECT_EQ(decode_frame<tim_standard_item>(kTim, frame, [](tim_standard_item& t) {
                  // The length is given explicitly, since the decoded field has no zero byte
                  // either.
                  EXPECT_EQ(std::string(t.data_frames[0].url, 15), "http://tim.test");
              }),
              0);
}

// A package without a requester still carries its access points, times and status.
TEST_F(TimSrmSsmTest, SsmPackageWithoutRequester) {
    ssm_sample ssm;
    // Only the mask is cleared, so the requester's data are still in the sample. The encoder must
    // go by the mask, and the elements after the gap must still be read from the right bits.
    ssm.packages[0].mask_requester = 0;
    std::vector<uint8_t> frame = round_trip(kSsm, &ssm.item);
    EXPECT_EQ(decode_frame<ssm_standard_item>(kSsm, frame, [](ssm_standard_item& s) {
                  const signal_status_package_item& p = s.status[0].sig_status[0];
                  EXPECT_EQ(p.mask_requester, 0);
                  EXPECT_EQ(p.inboundOn.lane, 255);
                  EXPECT_EQ(p.duration, 65535u);
                  EXPECT_EQ(p.status, 7);
              }),
              0);
}

// The frame converters' own results below the messages.
TEST_F(TimSrmSsmTest, FrameConverterResults) {
    // One item serves all three calls below and is freed once at the end: a failed conversion
    // leaves it with the caller, who still has to release it.
    auto item = j2735::make<ITIScodesAndText_Item_t>();
    iti_scodes_and_text_item itis{ITIS_ITEM_ITIS, 65535, {}};
    EXPECT_EQ(j2735r63_iti_scodes_and_text_encode(item, &itis), 0);
    itis.itis = 65536;
    EXPECT_EQ(j2735r63_iti_scodes_and_text_encode(item, &itis), -ELEMENT_OUT_OF_RANGE);
    EXPECT_EQ(j2735r63_iti_scodes_and_text_encode(item, nullptr), -FAIL);
    j2735::free_struct(&asn_DEF_ITIScodesAndText_Item, item);

    // A heading slice travels as 16 bits, high byte first.
    BIT_STRING_t slice{};
    // 0x8001 has its highest and lowest bits set and is -32767 as an int16_t. Swapped bytes would
    // give 0x0180, and a sign carried along while shifting would spoil the high byte, so both
    // mistakes would show.
    ASSERT_TRUE(j2735::put_heading_slice(slice, static_cast<int16_t>(0x8001)));
    ASSERT_EQ(slice.size, 2);
    EXPECT_EQ(slice.buf[0], 0x80);
    EXPECT_EQ(slice.buf[1], 0x01);
    EXPECT_EQ(slice.bits_unused, 0);
    EXPECT_EQ(j2735::get_heading_slice(slice), static_cast<int16_t>(0x8001));
    // slice itself is on the stack; only its buffer was allocated, so that alone is released.
    tx_freemem(slice.buf);

    // The path converter itself refuses a position outside its ranges with -8.
    tim_sample tim;
    auto path = j2735::make<GeographicalPath_t>();
    // One step below the lowest accepted longitude of -1799999999. PathPositions sees
    // -ENCODE_ERROR for the same value, because the message replaces the converter's own code.
    tim.regions[0].anchor.longitude = -1800000000;
    EXPECT_EQ(j2735r63_geographical_path_encode(path, &tim.regions[0]), -ELEMENT_OUT_OF_RANGE);
    j2735::free_struct(&asn_DEF_GeographicalPath, path);
    // The refused call may have left the previous path partly filled, so the null check starts
    // from a new one.
    path = j2735::make<GeographicalPath_t>();
    EXPECT_EQ(j2735r63_geographical_path_encode(path, nullptr), -FAIL);
    EXPECT_EQ(j2735r63_region_offsets_decode(nullptr, nullptr), -FAIL);
    j2735::free_struct(&asn_DEF_GeographicalPath, path);
    for (const char* text : {"Error: ITIScodesAndText encode input is NULL...", "Error: GeographicalPath encode input is NULL...",
                             "Error: RegionOffsets decode input is NULL..."})
        EXPECT_TRUE(printed(text)) << text;
}

TEST_F(TimSrmSsmTest, NullRecords) {
    // The buffer and its size are valid, so a refusal can only be due to the missing record.
    std::vector<uint8_t> buf(16);
    size_t out = 0;
    EXPECT_EQ(j2735r63_tim_encode(nullptr, buf.data(), buf.size(), &out, 0), -ENCODE_ERROR);
    EXPECT_EQ(j2735r63_tim_decode(nullptr, buf.data(), buf.size(), 0), -DECODE_ERROR);
    // Releasing a null record prints a message and does nothing more, so a caller may do it
    // without checking first.
    j2735r63_tim_free_struct(nullptr);
    EXPECT_EQ(j2735r63_srm_encode(nullptr, buf.data(), buf.size(), &out, 0), -ENCODE_ERROR);
    EXPECT_EQ(j2735r63_srm_decode(nullptr, buf.data(), buf.size(), 0), -DECODE_ERROR);
    j2735r63_srm_free_struct(nullptr);
    EXPECT_EQ(j2735r63_ssm_encode(nullptr, buf.data(), buf.size(), &out, 0), -ENCODE_ERROR);
    EXPECT_EQ(j2735r63_ssm_decode(nullptr, buf.data(), buf.size(), 0), -DECODE_ERROR);
    j2735r63_ssm_free_struct(nullptr);
    // The texts are matched character by character, including "itemis" without a space. Each holds
    // its message's tag, so nine calls can be checked together without clearing the console in
    // between.
    for (const char* text : {"[TIM] Error: tim_r63_uper_encode() input is NULL", "[TIM]: Error: output_item is NULL",
                             "[TIM] Error: free_tim_struct() input is NULL",
                             "[SRM] Error: srm_r63_uper_encode() input is NULL", "[SRM]: Error: srm_standard_itemis NULL",
                             "[SRM] Error: free_srm_struct() input is NULL",
                             "[SSM] Error: ssm_r63_uper_encode() input is NULL", "[SSM]: Error: ssm_standard_itemis NULL",
                             "[SSM] Error: free_struct() input is NULL"})
        EXPECT_TRUE(printed(text)) << text;
    // Covers the three decoders at once, as the console has not been cleared since the test began.
    // The check of the record therefore has to stay ahead of the dump, which otherwise comes first
    // even for input that does not decode.
    EXPECT_FALSE(printed("size:")) << "a NULL record is refused before the dump";
}

}  // namespace
