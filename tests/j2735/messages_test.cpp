// The PVD, PSM, PDM, ICA, CSR, NMEA and RTCM messages: one table of fixtures (full and minimal
// records, values replaced by the standard's), their refusals, damaged frames, and asn1c's own
// converter reading what this layer writes.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/j2735/asn_converter.h"
#include "tests/j2735/j2735_test_support.h"
#include "tests/j2735/message_samples.h"

namespace {

using namespace message_samples;

// Runs one set of checks over seven message types by hiding each record type behind closures. An
// api of three function pointers and a sample builder go into fixture(), which returns a Fixture
// whose encode, decode and nulls no longer name the record. The table in fixtures() feeds the
// parameterised suite Messages, so each TEST_P runs once per row. A frame goes from a sample
// through encode to a byte vector, then through decode into a heap record that is checked, encoded
// again and freed. Tests share the captured console, so they clear it where earlier output would
// spoil a comparison.
template <typename Record>
struct api {
    // Arguments are the record, the buffer, its capacity, the written length and the print level.
    // The result is 0 or a negated error code, and the length must stay untouched on failure.
    int (*encode)(Record*, unsigned char*, size_t, size_t*, unsigned char);
    int (*decode)(Record*, unsigned char*, size_t, unsigned char);
    // Gives back the record itself as well as what it points to; the leak counts in the tests
    // depend on that.
    void (*free)(Record*);
};

// The order is encode, decode, free. Because the three pointers share one record type, an entry
// that mixes in another message's function does not compile.
constexpr api<pvd_standard_item> kPvd{j2735r63_pvd_encode, j2735r63_pvd_decode, j2735r63_pvd_free_struct};
constexpr api<psm_standard_item> kPsm{j2735r63_psm_encode, j2735r63_psm_decode, j2735r63_psm_free_struct};
constexpr api<pdm_standard_item> kPdm{j2735r63_pdm_encode, j2735r63_pdm_decode, j2735r63_pdm_free_struct};
constexpr api<ica_standard_item> kIca{j2735r63_ica_encode, j2735r63_ica_decode, j2735r63_ica_free_struct};
constexpr api<csr_standard_item> kCsr{j2735r63_csr_encode, j2735r63_csr_decode, j2735r63_csr_free_struct};
constexpr api<nmea_standard_item> kNmea{j2735r63_nmea_encode, j2735r63_nmea_decode, j2735r63_nmea_free_struct};
constexpr api<rtcm_standard_item> kRtcm{j2735r63_rtcm_encode, j2735r63_rtcm_decode, j2735r63_rtcm_free_struct};

// Room for any fixture here. The second encode inside decode gets it as the default; the
// short-buffer test passes its own smaller size.
constexpr size_t kCapacity = 8192;

// One message record, type-erased: encodes a freshly built sample; decodes a frame into a
// record from the tracked heap, checks it, encodes it again and frees it.
struct Fixture {
    // Becomes the last part of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    // Stands in the layer's log lines, and in lower case inside the names printed by the
    // null-argument lines.
    std::string tag;
    // Checked in three places: the second byte of the frame, the decoded record, and the
    // converter's messageId element.
    long message_id;
    // The ASN.1 type under which the converter reads the octets carried inside the MessageFrame.
    std::string pdu;
    std::string lines;                 // printed by every encode, whatever its print_level
    std::vector<std::string> reading;  // in asn1c's reading of the value, layout removed
    std::function<int(std::vector<uint8_t>&, unsigned char, size_t capacity)> encode;
    // Takes the frame by value because the C decoder wants a non-const pointer. A null second
    // argument skips the repeat encode, and check is false where damaged input may decode to
    // unpredictable values.
    std::function<int(std::vector<uint8_t>, std::vector<uint8_t>*, bool check, unsigned char print_level)> decode;
    std::function<void()> nulls;
};

// Hands the encoder a zeroed buffer of the given capacity, then trims the vector to the length
// written. After a failure the vector is empty, so a caller cannot mistake leftover bytes for a
// frame.
template <typename Record>
int encode_into(const api<Record>& a, Record* item, std::vector<uint8_t>& frame, unsigned char print_level,
                size_t capacity = kCapacity) {
    frame.assign(capacity, 0);
    // A marker value: if it is still 777 after a failed call, the encoder did not write a length.
    size_t out = 777;
    int rc = a.encode(item, frame.data(), frame.size(), &out, print_level);
    if (rc) {
        EXPECT_EQ(out, 777u) << "length written after a failure";
    }
    frame.resize(rc ? 0 : out);
    return rc;
}

// Sample is named by the caller and Record follows from the type of its item. The type_identity_t
// wrappers keep Record out of deduction, so a plain lambda converts to the std::function parameter
// and the default for Record applies.
template <typename Sample, typename Record = decltype(Sample::item)>
Fixture fixture(std::string name, std::string tag, long id, std::string pdu, const std::type_identity_t<api<Record>>& a,
                std::function<void(Sample&)> build, std::function<void(const std::type_identity_t<Record>&)> check, std::string lines,
                std::vector<std::string> reading) {
    Fixture f{name, tag, id, pdu, lines, reading, {}, {}, {}};
    // Captures by value, because the closure lives on in the static table long after fixture() has
    // returned.
    f.encode = [a, build](std::vector<uint8_t>& frame, unsigned char print_level, size_t capacity) {
        // A new sample for each call, so changes made by build or by the encoder do not carry
        // over. It stays alive until encode_into returns, which matters for records that point
        // into their sample.
        Sample s;
        build(s);
        return encode_into(a, &s.item, frame, print_level, capacity);
    };
    f.decode = [a, check, id](std::vector<uint8_t> frame, std::vector<uint8_t>* again, bool checked, unsigned char print_level) {
        // The record must come from this heap because a.free hands it back there. Should the
        // allocation give null when the pool is full, decode answers -DECODE_ERROR and free
        // accepts null, as the nulls closure confirms.
        auto back = static_cast<Record*>(tx_alloc(1, sizeof(Record)));
        int rc = a.decode(back, frame.data(), frame.size(), print_level);
        if (rc == 0 && checked) {
            EXPECT_EQ(back->message_id, id);
            EXPECT_EQ(back->mask_regional, 0);
            check(*back);
        }
        if (rc == 0 && again) {
            // Wiping the id shows that the encoder supplies it by itself: the repeat encode must
            // still give the original bytes.
            back->message_id = 0;
            // Runs at print level 0, yet the fixture's lines still appear, which is why the
            // round-trip test expects them after the decoding line.
            EXPECT_EQ(encode_into(a, back, *again, 0), 0);
        }
        // Reached after a failed decode too, so decode must leave a half-filled record in a state
        // that free can handle.
        a.free(back);
        return rc;
    };
    // The call order of encode, decode and free matters, since the test compares the three printed
    // lines as one string.
    f.nulls = [a]() {
        // A valid buffer and length, so the null record is the only thing the two calls can
        // refuse.
        std::vector<uint8_t> buf(16);
        size_t out = 0;
        EXPECT_EQ(a.encode(nullptr, buf.data(), buf.size(), &out, 0), -ENCODE_ERROR);
        EXPECT_EQ(a.decode(nullptr, buf.data(), buf.size(), 0), -DECODE_ERROR);
        a.free(nullptr);
    };
    return f;
}

// Leaves the sample alone, because a newly constructed one already holds the full record.
template <typename Sample>
void full(Sample&) {}
template <typename Sample>
void minimal(Sample& s) {
    s.minimal();
}

// Built on the first call and shared afterwards. Each row gives the sample, the names and id, a
// builder, a check on the decoded record, the expected log lines, and fragments of the converter's
// text.
const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        fixture<pvd_sample>("pvd_full", "PVD", 26, "ProbeVehicleData", kPvd, full<pvd_sample>,
                            [](const pvd_standard_item& p) {
                                EXPECT_EQ(p.seg_num, 32767u);
                                EXPECT_STREQ(p.probe_ID.vin, "1HGCM82633A004352");
                                EXPECT_EQ(p.start_vector.elevation, -4096);
                                EXPECT_EQ(p.start_vector.utc_time->second, 60000);
                                // ASSERT, because the next lines index the array. It leaves just
                                // this lambda, so the decode closure still goes on to free the
                                // record.
                                ASSERT_EQ(p.snapshots_num, 2);
                                EXPECT_EQ(p.snapshots[0].safety_ext.path_history->crumb_data[0].elevation_offset, -2048);
                                EXPECT_EQ(p.snapshots[0].data_set.accel_sets->accel_4way.vert, -127);
                                EXPECT_EQ(p.snapshots[0].data_set.j1939_data->tires[1].temp, 55519);
                                // The second snapshot has a safety extension but no data set,
                                // unlike the first, so presence flags must be kept per snapshot.
                                EXPECT_EQ(p.snapshots[1].mask_safety_ext, 1);
                                EXPECT_EQ(p.snapshots[1].mask_data_set, 0);
                                EXPECT_EQ(p.snapshots[1].safety_ext.path_history->crumb_data_num, 2);
                            },
                            "", {"<segNum>32767</segNum>", "<elevation>-4096</elevation>", "<elevationOffset>-2048</elevationOffset>",
                                 "<vert>-127</vert>", "<Snapshot>"}),
        fixture<pvd_sample>("pvd_minimal", "PVD", 26, "ProbeVehicleData", kPvd, minimal<pvd_sample>,
                            [](const pvd_standard_item& p) {
                                // Adding flags that are 0 or 1 gives 0 exactly when none is set,
                                // so one line covers three optional fields.
                                EXPECT_EQ(p.mask_time_stamp + p.mask_seg_num + p.mask_probe_ID, 0);
                                EXPECT_EQ(p.start_vector.mask_utc_time, 0);
                                EXPECT_EQ(p.snapshots_num, 1);
                            },
                            "", {"<lat>900000001</lat>"}),
        fixture<psm_sample>("psm_full", "PSM", 32, "PersonalSafetyMessage", kPsm, full<psm_sample>,
                            [](const psm_standard_item& p) {
                                EXPECT_EQ(p.position.elevation, -4096);
                                EXPECT_EQ(p.accelSet.vert, -127);
                                EXPECT_EQ(p.pathHistory.crumb_data[0].elevation_offset, -2048);
                                // The choice tells which member holds the value. Motor type 5 is
                                // what the converter names selfBalancingDevice.
                                EXPECT_EQ(p.propulsion.propelled_information_choice, PROPELLED_INFORMATION_MOTOR);
                                EXPECT_EQ(p.propulsion.motor, 5);
                                // 511 is nine one-bits, which the converter must show as nine
                                // digits; sizing 31 likewise gives five.
                                EXPECT_EQ(p.useState, 511);
                                EXPECT_EQ(p.activitySubType, 127);
                                EXPECT_EQ(p.sizing, 31);
                                EXPECT_EQ(p.animalType, 3);
                            },
                            "", {"<basicType><anANIMAL/></basicType>", "<motor><selfBalancingDevice/></motor>", "<useState>111111111</useState>",
                                 "<sizing>11111</sizing>", "<elevation>-4096</elevation>", "<vert>-127</vert>"}),
        fixture<psm_sample>("psm_minimal", "PSM", 32, "PersonalSafetyMessage", kPsm, minimal<psm_sample>,
                            [](const psm_standard_item& p) {
                                EXPECT_EQ(p.mask_accelSet + p.mask_pathHistory + p.mask_useState + p.mask_animalType, 0);
                                EXPECT_EQ(p.position.longitude, 2);
                            },
                            "", {"<msgCnt>0</msgCnt>"}),
        // Acceleration beyond its range is sent as unavailable (2001); a vertical -128 as -127.
        fixture<psm_sample>("psm_replaced", "PSM", 32, "PersonalSafetyMessage", kPsm,
                            [](psm_sample& s) { s.item.accelSet = {2500, 2500, -128, 0}; },
                            [](const psm_standard_item& p) {
                                EXPECT_EQ(p.accelSet.longitude, 2001);
                                EXPECT_EQ(p.accelSet.lat, 2001);
                                EXPECT_EQ(p.accelSet.vert, -127);
                            },
                            "", {"<long>2001</long>"}),
        fixture<pdm_sample>("pdm_full", "PDM", 25, "ProbeDataManagement", kPdm, full<pdm_sample>,
                            [](const pdm_standard_item& p) {
                                // Just the two outer bits of sixteen are set, so the reading is a
                                // one, fourteen zeros and a one.
                                EXPECT_EQ(p.directions, 0x8001);
                                // The choice decides which term field is valid. With a distance
                                // the encoder prints a termDistance line; the minimal record uses
                                // the time 1800 and expects no line.
                                EXPECT_EQ(p.term_choice, PDM_TERM_TERM_DISTANCE);
                                EXPECT_EQ(p.term_distance, 30000);
                                EXPECT_EQ(p.snapshot_time.time1, 61);
                                ASSERT_EQ(p.data_elements_num, 2);
                                EXPECT_EQ(p.data_elements[0].sendOnLessThenValue, -32767);
                                EXPECT_EQ(p.data_elements[1].mask_subType + p.data_elements[1].mask_sendAll, 0);
                            },
                            "[PDM] termDistance= 30000\n", {"<directions>1000000000000001</directions>", "<termDistance>30000</termDistance>",
                                                           "<sendAll><true/></sendAll>"}),
        fixture<pdm_sample>("pdm_minimal", "PDM", 25, "ProbeDataManagement", kPdm, minimal<pdm_sample>,
                            [](const pdm_standard_item& p) {
                                EXPECT_EQ(p.mask_time_stamp + p.mask_data_elements, 0);
                                EXPECT_EQ(p.term_time, 1800);
                                EXPECT_EQ(p.snapshot_distance.distance1, 1023);
                            },
                            "", {"<termtime>1800</termtime>"}),
        fixture<ica_sample>("ica_full", "ICA", 23, "IntersectionCollision", kIca, full<ica_sample>,
                            [](const ica_standard_item& p) {
                                EXPECT_EQ(p.part_one.elev, -4096);
                                EXPECT_EQ(p.part_one.accel_set.vert, -127);
                                // The path is held by pointer and stays null when the message has
                                // none, so it is tested before use.
                                ASSERT_NE(p.path, nullptr);
                                EXPECT_EQ(p.path->crumb_data[1].lat_offset, -131072);
                                EXPECT_EQ(p.intersectionID.region, 65535u);
                                EXPECT_EQ(p.laneNumber.approach_or_lane_choice, APPROACHORLANE_LANE);
                                EXPECT_EQ(p.laneNumber.lane, 7);
                                // 8191 is thirteen one-bits, matching the thirteen digits expected
                                // below.
                                EXPECT_EQ(p.eventFlag, 8191);
                            },
                            "", {"<elev>-4096</elev>", "<region>65535</region>", "<lane>7</lane>", "<eventFlag>1111111111111</eventFlag>"}),
        fixture<ica_sample>("ica_minimal", "ICA", 23, "IntersectionCollision", kIca, minimal<ica_sample>,
                            [](const ica_standard_item& p) {
                                EXPECT_EQ(p.mask_partOne + p.mask_path + p.intersectionID.mask_region, 0);
                                EXPECT_EQ(p.path, nullptr);
                                EXPECT_EQ(p.laneNumber.approach, 15);
                            },
                            "", {"<approach>15</approach>"}),
        // A path asked for but not given is left out.
        fixture<ica_sample>("ica_path_left_out", "ICA", 23, "IntersectionCollision", kIca, [](ica_sample& s) { s.item.path = nullptr; },
                            [](const ica_standard_item& p) { EXPECT_EQ(p.mask_path, 0); }, "", {"<partOne>"}),
        fixture<csr_sample>("csr_full", "CSR", 21, "CommonSafetyRequest", kCsr, full<csr_sample>,
                            [](const csr_standard_item& p) {
                                ASSERT_EQ(p.requests_num, 3);
                                // The items must keep their order: 16, 0 and 5 are read by the
                                // converter as itemQ, reserved and itemE.
                                EXPECT_EQ(p.requests[0].requestedItem, 16);
                                EXPECT_EQ(p.requests[2].requestedItem, 5);
                                // The id is FF 00 FF 00; a non-zero third byte shows that the zero
                                // before it did not end the copy.
                                EXPECT_EQ(p.id[2], 0xFF);
                            },
                            "\nrequests[0].requestedItem = 16\n\nrequests[1].requestedItem = 0\n\nrequests[2].requestedItem = 5\n",
                            {"<requests><itemQ/><reserved/><itemE/></requests>", "<id>FF00FF00</id>"}),
        fixture<csr_sample>("csr_minimal", "CSR", 21, "CommonSafetyRequest", kCsr, minimal<csr_sample>,
                            [](const csr_standard_item& p) {
                                EXPECT_EQ(p.mask_time_stamp + p.mask_msg_cnt + p.mask_id, 0);
                                EXPECT_EQ(p.requests_num, 1);
                            },
                            "\nrequests[0].requestedItem = 16\n", {"<requests><itemQ/></requests>"}),
        // The payload travels at its own length and comes back followed by zero bytes.
        fixture<nmea_sample>("nmea_full", "NMEA", 24, "NMEAcorrections", kNmea, full<nmea_sample>,
                             [](const nmea_standard_item& p) {
                                 // Compares the whole array, since a string comparison would stop
                                 // at the first zero. The sentence has 30 characters, so 993 of
                                 // the 1023 bytes must be zero.
                                 EXPECT_EQ(std::string(p.payload, sizeof(p.payload)),
                                           std::string(kSentence) + std::string(sizeof(p.payload) - 30, '\0'));
                                 EXPECT_EQ(p.wdCount, 1023);
                             },
                             "", {"<rev><rev5/></rev>", "<msg>32767</msg>",
                                  "<payload>2447504747412C3132333531392C343830372E3033382C4E2C3031313331</payload>"}),
        fixture<nmea_sample>("nmea_minimal", "NMEA", 24, "NMEAcorrections", kNmea, minimal<nmea_sample>,
                             [](const nmea_standard_item& p) {
                                 EXPECT_EQ(p.mask_time_stamp + p.mask_rev + p.mask_msg + p.mask_wdCount, 0);
                                 EXPECT_STREQ(p.payload, "$");
                             },
                             "", {"<payload>24</payload>"}),
        fixture<nmea_sample>("nmea_longest", "NMEA", 24, "NMEAcorrections", kNmea,
                             [](nmea_sample& s) { std::memset(s.item.payload, 'x', sizeof(s.item.payload)); },
                             [](const nmea_standard_item& p) { EXPECT_EQ(std::string(p.payload, sizeof(p.payload)), std::string(1023, 'x')); },
                             "", {"<payload>7878"}),
        fixture<rtcm_sample>("rtcm_full", "RTCM", 28, "RTCMcorrections", kRtcm, full<rtcm_sample>,
                             [](const rtcm_standard_item& p) {
                                 ASSERT_NE(p.anchorPoint, nullptr);
                                 EXPECT_EQ(p.anchorPoint->elevation, -4096);
                                 EXPECT_EQ(p.anchorPoint->utc_time->offset, -840);
                                 ASSERT_NE(p.rtcmHeader, nullptr);
                                 EXPECT_EQ(p.rtcmHeader->status, 7);
                                 EXPECT_EQ(p.rtcmHeader->offset_set.ant_offset_x, 2047);
                                 ASSERT_EQ(p.msgs_num, 5);
                                 // This message fills its 1023 bytes, so it too is compared by
                                 // length; the short fifth one ends in a zero and can be compared
                                 // as a string.
                                 EXPECT_EQ(std::string(p.msgs[0].rtcm_message, 1023), std::string(1023, '\xD3'));
                                 EXPECT_STREQ(p.msgs[4].rtcm_message, "eeee");
                             },
                             "", {"<rev><reserved/></rev>", "<antOffsetZ>511</antOffsetZ>", "<RTCMmessage>65656565</RTCMmessage>"}),
        fixture<rtcm_sample>("rtcm_minimal", "RTCM", 28, "RTCMcorrections", kRtcm, minimal<rtcm_sample>,
                             [](const rtcm_standard_item& p) {
                                 // Parts missing from the message must come back as null pointers,
                                 // not as empty structures.
                                 EXPECT_EQ(p.anchorPoint, nullptr);
                                 EXPECT_EQ(p.rtcmHeader, nullptr);
                                 EXPECT_STREQ(p.msgs[0].rtcm_message, "b");
                             },
                             "", {"<RTCMmessage>62</RTCMmessage>"}),
        // Antenna offsets beyond their elements are sent as unavailable.
        fixture<rtcm_sample>("rtcm_offsets_replaced", "RTCM", 28, "RTCMcorrections", kRtcm,
                             [](rtcm_sample& s) { s.header.offset_set = {3000, -300, 600}; },
                             [](const rtcm_standard_item& p) {
                                 // A value outside its range on either side becomes the lowest one
                                 // rather than the nearest: 3000 gives -2048, not 2047, and 600
                                 // gives -512, not 511.
                                 EXPECT_EQ(p.rtcmHeader->offset_set.ant_offset_x, -2048);
                                 EXPECT_EQ(p.rtcmHeader->offset_set.ant_offset_y, -256);
                                 EXPECT_EQ(p.rtcmHeader->offset_set.ant_offset_z, -512);
                             },
                             "", {"<antOffsetX>-2048</antOffsetX>"}),
    };
    return all;
}

// An XER text without its layout: bit strings and octets read as one run.
std::string squeezed(std::string text) {
    // Expected fragments must therefore contain no white space, and nested tags can be matched as
    // neighbours. The cast is needed because isspace is undefined for negative char values.
    std::erase_if(text, [](char c) { return isspace(static_cast<unsigned char>(c)); });
    return text;
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
// raw bytes.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

std::string param_name(const ::testing::TestParamInfo<Fixture>& info) { return info.param.name; }

// The fixture parameter arrives through GetParam(), while the base classes supply console(), run()
// and octets().
class Messages : public J2735Test, public ::testing::WithParamInterface<Fixture>, protected asn_converter {};

// Record to frame to record: the message id is the message's, the record keeps its values and
// encodes to the same bytes again; the layer's lines come only on request.
TEST_P(Messages, RoundTripBitExact) {
    const Fixture& f = GetParam();
    std::vector<uint8_t> frame;
    ASSERT_EQ(f.encode(frame, 1, kCapacity), 0) << console();
    // The whole console is compared, so the fixture's own lines must come before the success line
    // and nothing else may be printed.
    EXPECT_EQ(console(), f.lines + "[" + f.tag + "] Encoded success...\n");
    EXPECT_EQ(frame[0], 0x00);
    // In UPER a MessageFrame opens with an extension bit and a 15-bit id, so a small id sits alone
    // in the second byte: 26 gives 00 1A.
    EXPECT_EQ(frame[1], f.message_id);
    std::vector<uint8_t> again;
    // Drops the encoder's output so that the next comparison sees what decode and its repeat
    // encode print.
    test_console::clear();
    ASSERT_EQ(f.decode(frame, &again, true, 1), 0) << console();
    EXPECT_EQ(console(), f.tag + " PER decoding...\n" + f.lines);
    EXPECT_EQ(again, frame);
    std::vector<uint8_t> second;
    // Print level 0 this time, so the comparison also shows that logging does not alter the bytes.
    EXPECT_EQ(f.encode(second, 0, kCapacity), 0);
    EXPECT_EQ(second, frame) << "the same record gives the same bytes";
}

// A buffer one byte short of the frame: the encode fails with the uper_encode line and leaves
// the length alone (encode_into checks it).
TEST_P(Messages, TooSmallBufferIsAnEncodeError) {
    const Fixture& f = GetParam();
    std::vector<uint8_t> frame;
    // A first encode with ample room finds the exact frame size, from which one byte is then taken
    // away.
    ASSERT_EQ(f.encode(frame, 0, kCapacity), 0) << console();
    std::vector<uint8_t> cut;
    EXPECT_EQ(f.encode(cut, 0, frame.size() - 1), -ENCODE_ERROR);
    EXPECT_NE(console().find("[" + f.tag + "]: Error for uper_encode()"), std::string::npos) << console();
}

// Reads in two steps: the outer frame gives the id and the value as octets, then those octets are
// read again under the message's own type. An error made alike by this layer's encoder and decoder
// would show up here.
TEST_P(Messages, AsnConverterReadsTheFrame) {
    const Fixture& f = GetParam();
    std::vector<uint8_t> frame;
    ASSERT_EQ(f.encode(frame, 0, kCapacity), 0) << console();
    std::string outer = run("MessageFrame", frame);
    EXPECT_NE(outer.find("<messageId>" + std::to_string(f.message_id) + "</messageId>"), std::string::npos) << outer;
    std::string value = squeezed(run(f.pdu, octets(outer, "value")));
    for (const std::string& expected : f.reading) EXPECT_NE(value.find(expected), std::string::npos) << expected << "\n" << value;
}

TEST_P(Messages, TruncatedFramesAreDecodeErrors) {
    const Fixture& f = GetParam();
    std::vector<uint8_t> frame;
    ASSERT_EQ(f.encode(frame, 0, kCapacity), 0) << console();
    // Covers each length from the empty buffer to one byte short of the frame.
    for (size_t len = 0; len < frame.size(); ++len) {
        size_t before = linux_malloc_block_count();
        // Copies the prefix into a vector of exactly that length, so the missing bytes are not
        // sitting behind it.
        EXPECT_EQ(f.decode({frame.begin(), frame.begin() + static_cast<long>(len)}, nullptr, false, 0), -DECODE_ERROR) << len;
        ASSERT_EQ(linux_malloc_block_count(), before) << "leak at length " << len;
    }
    // The console gathers the output of the whole loop; one such line is enough.
    EXPECT_NE(console().find("[" + f.tag + "]: Error for per_decode()"), std::string::npos) << console();
}

// Random damage: each decode fails cleanly or yields a record that frees, and nothing leaks.
TEST_P(Messages, CorruptFramesNeverCrashOrLeak) {
    const Fixture& f = GetParam();
    std::vector<uint8_t> frame;
    ASSERT_EQ(f.encode(frame, 0, kCapacity), 0) << console();
    // A fixed seed, and plain remainders instead of library distributions, repeat the same damage
    // on each run, so a round number in a failure can be reproduced.
    std::mt19937 rng(2735);
    int failures = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bad = frame;
        int flips = 1 + static_cast<int>(rng() % 4);
        // Flips one to four bits. Two flips may hit the same bit and cancel out, which is one
        // reason why a successful decode is accepted.
        for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        size_t before = linux_malloc_block_count();
        int rc = f.decode(bad, nullptr, false, 0);
        ASSERT_TRUE(rc == 0 || rc == -DECODE_ERROR) << rc;
        ASSERT_EQ(linux_malloc_block_count(), before) << "leak in round " << round;
        failures += rc != 0;
    }
    // At least one damaged frame must be refused, or the error path would not have been exercised.
    EXPECT_GT(failures, 0);
}

// With the tracked pool nearly full, encode and decode fail at one allocation after another as
// room is given back: each attempt fails with a code or succeeds, and leaks nothing.
TEST_P(Messages, ExhaustedPoolFailsCleanlyAtEveryStep) {
    const Fixture& f = GetParam();
    std::vector<uint8_t> frame;
    ASSERT_EQ(f.encode(frame, 0, kCapacity), 0) << console();
    int failures = failures_until_success([&] {
        std::vector<uint8_t> out;
        int rc = f.encode(out, 0, kCapacity);
        // The code depends on which allocation failed: the layer's own, one while adding to a
        // list, or one inside the encoder.
        EXPECT_TRUE(rc == 0 || rc == -MEMORY_ALLOCATE_FAIL || rc == -ENCODE_ERROR || rc == -ASN_SEQUENCE_ADD_ERROR) << rc;
        if (rc == 0) {
            // A success with little room must give the complete frame, not one with a part
            // silently left out.
            EXPECT_EQ(out, frame);
        }
        return rc;
    });
    // A count of zero would mean that the pool was never short and the test proved nothing.
    EXPECT_GT(failures, 0);
    failures = failures_until_success([&] {
        int rc = f.decode(frame, nullptr, false, 0);
        EXPECT_TRUE(rc == 0 || rc == -MEMORY_ALLOCATE_FAIL || rc == -DECODE_ERROR) << rc;
        return rc;
    });
    EXPECT_GT(failures, 0);
}

TEST_P(Messages, NullArgumentsPrintTheirLines) {
    const Fixture& f = GetParam();
    f.nulls();
    std::string name = f.tag;
    // The printed function and record names use the tag in lower case: PVD gives
    // pvd_r63_uper_encode.
    for (char& c : name) c = static_cast<char>(tolower(c));
    EXPECT_EQ(console(), "[" + f.tag + "] Error: " + name + "_r63_uper_encode() input is NULL\n[" + f.tag + "]: Error: " + name +
                             "_standard_itemis NULL\n[" + f.tag + "] Error: free_" + name + "_struct() input is NULL\n");
}

// Creates names such as J2735/Messages.RoundTripBitExact/pvd_full, so one message can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(J2735, Messages, ::testing::ValuesIn(fixtures()), param_name);

}  // namespace
