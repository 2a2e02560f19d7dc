// Real RTCM 3 frames (a 1005 station position and a 1077 GPS MSM7, each with its CRC-24Q) hold
// zero bytes from their second byte on: they must cross an NMEA payload, the RTCM corrections
// message and a BSM's RTCM package whole, as asn1c's converter reads them, and come back with
// their length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "j2735/corrections.h"
#include "tests/j2735/asn_converter.h"
#include "tests/j2735/bsm_samples.h"
#include "tests/j2735/j2735_test_support.h"
#include "tests/j2735/message_samples.h"

namespace {

using bytes = std::vector<uint8_t>;

// Writes fields of any width, most significant bit first.
class bit_writer {
public:
    void put(uint64_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (used_ % 8 == 0) out_.push_back(0);
            if ((value >> i) & 1) out_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    void put_signed(int64_t value, unsigned bits) { put(static_cast<uint64_t>(value) & ((uint64_t(1) << bits) - 1), bits); }
    const bytes& data() const { return out_; }

private:
    bytes out_;
    size_t used_ = 0;
};

uint32_t crc24q(const bytes& data) {
    uint32_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= uint32_t(byte) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// The transport frame: preamble D3, six reserved bits, the 10-bit length, the message, CRC-24Q.
bytes rtcm3_frame(const bytes& message) {
    bytes frame(3 + message.size());
    frame[0] = 0xD3;
    frame[1] = static_cast<uint8_t>(message.size() >> 8);
    frame[2] = static_cast<uint8_t>(message.size());
    std::copy(message.begin(), message.end(), frame.begin() + 3);
    uint32_t crc = crc24q(frame);
    for (int shift : {16, 8, 0}) frame.push_back(static_cast<uint8_t>(crc >> shift));
    return frame;
}

// 1005: station 2003's antenna reference point in ECEF (0.1 mm units), GPS and Galileo.
bytes message_1005() {
    bit_writer w;
    w.put(1005, 12);
    w.put(2003, 12);
    w.put(0, 6);  // ITRF realisation year
    w.put(0b1010, 4);  // GPS, no GLONASS, Galileo, reference station
    w.put_signed(11141045999, 38);
    w.put(0, 2);  // single receiver oscillator, reserved
    w.put_signed(-48507297000, 38);
    w.put(0, 2);  // quarter cycle indicator
    w.put_signed(39632620000, 38);
    return rtcm3_frame(w.data());
}

// 1077: two GPS satellites (PRN 5 and 12) on one signal (L1 C/A), full pseudoranges and phases.
bytes message_1077() {
    bit_writer w;
    w.put(1077, 12);
    w.put(2003, 12);
    w.put(345600000, 30);  // GPS epoch time, ms of the week
    w.put(0, 1);           // last message of the epoch
    w.put(0, 3);           // IODS
    w.put(0, 7);           // reserved
    w.put(0, 2);           // clock steering
    w.put(0, 2);           // external clock
    w.put(0, 1);           // divergence-free smoothing
    w.put(0, 3);           // smoothing interval
    w.put((uint64_t(1) << (64 - 5)) | (uint64_t(1) << (64 - 12)), 64);
    w.put(uint64_t(1) << (32 - 2), 32);  // signal 2: L1 C/A
    w.put(0b11, 2);                      // cell mask
    for (int sat = 0; sat < 2; ++sat) w.put(sat ? 71 : 76, 8);  // rough range, whole ms
    for (int sat = 0; sat < 2; ++sat) w.put(0, 4);              // extended satellite information
    for (int sat = 0; sat < 2; ++sat) w.put(sat ? 512 : 3, 10);  // rough range modulo 1 ms
    for (int sat = 0; sat < 2; ++sat) w.put_signed(sat ? -812 : 245, 14);  // rough phase range rate
    for (int cell = 0; cell < 2; ++cell) w.put_signed(cell ? -4000 : 12345, 20);  // fine pseudorange
    for (int cell = 0; cell < 2; ++cell) w.put_signed(cell ? 77 : -65536, 24);    // fine phase range
    for (int cell = 0; cell < 2; ++cell) w.put(cell ? 700 : 0, 10);               // lock time
    for (int cell = 0; cell < 2; ++cell) w.put(0, 1);                             // half-cycle
    for (int cell = 0; cell < 2; ++cell) w.put(cell ? 720 : 768, 10);             // CNR
    for (int cell = 0; cell < 2; ++cell) w.put_signed(cell ? -100 : 0, 15);       // fine phase range rate
    return rtcm3_frame(w.data());
}

// One record kind that carries a payload: encodes the payload (length as given), reads the
// frame back with asn1c's converter, and decodes it into the payload and the length it gives.
struct carrier {
    const char* name;
    std::function<int(const bytes& payload, uint16_t length, bytes& frame)> encode;
    std::function<bytes(const bytes& frame)> asn1c_reading;
    std::function<int(const bytes& frame, bytes& payload, uint16_t& length, bytes& again)> decode;
};

int encode_frame(const std::function<int(unsigned char*, size_t, size_t*)>& encode, bytes& frame) {
    frame.assign(4000, 0);
    size_t out = 0;
    int rc = encode(frame.data(), frame.size(), &out);
    frame.resize(rc ? 0 : out);
    return rc;
}

// Decodes frame into a record from the tracked heap, hands the record's payload slot to pick,
// encodes the record again and frees it.
template <typename Record>
int decode_record(int (*decode)(Record*, unsigned char*, size_t, unsigned char),
                  int (*encode)(Record*, unsigned char*, size_t, size_t*, unsigned char), void (*release)(Record*), const bytes& frame,
                  const std::function<void(const Record&)>& pick, bytes& again) {
    auto back = static_cast<Record*>(tx_alloc(1, sizeof(Record)));
    bytes in = frame;
    int rc = decode(back, in.data(), in.size(), 0);
    if (rc == 0) {
        pick(*back);
        encode_frame([&](unsigned char* b, size_t n, size_t* out) { return encode(back, b, n, out, 0); }, again);
    }
    release(back);
    return rc;
}

const std::vector<carrier>& carriers() {
    using asn = asn_converter;
    static const std::vector<carrier> all = {
        {"nmea",
         [](const bytes& payload, uint16_t length, bytes& frame) {
             message_samples::nmea_sample s;
             std::memset(s.item.payload, 0, sizeof(s.item.payload));
             std::memcpy(s.item.payload, payload.data(), payload.size());
             s.item.payload_length = length;
             return encode_frame([&](unsigned char* b, size_t n, size_t* out) { return j2735r63_nmea_encode(&s.item, b, n, out, 0); },
                                 frame);
         },
         [](const bytes& frame) { return asn::octets(asn::run("NMEAcorrections", asn::octets(asn::run("MessageFrame", frame), "value")), "payload"); },
         [](const bytes& frame, bytes& payload, uint16_t& length, bytes& again) {
             return decode_record<nmea_standard_item>(
                 j2735r63_nmea_decode, j2735r63_nmea_encode, j2735r63_nmea_free_struct, frame,
                 [&](const nmea_standard_item& r) {
                     length = r.payload_length;
                     payload.assign(r.payload, r.payload + length);
                 },
                 again);
         }},
        {"rtcm_corrections",
         [](const bytes& payload, uint16_t length, bytes& frame) {
             message_samples::rtcm_sample s;
             s.msgs[0] = {};
             std::memcpy(s.msgs[0].rtcm_message, payload.data(), payload.size());
             s.msgs[0].length = length;
             s.item.msgs_num = 1;
             return encode_frame([&](unsigned char* b, size_t n, size_t* out) { return j2735r63_rtcm_encode(&s.item, b, n, out, 0); },
                                 frame);
         },
         [](const bytes& frame) {
             return asn::octets(asn::run("RTCMcorrections", asn::octets(asn::run("MessageFrame", frame), "value")), "RTCMmessage");
         },
         [](const bytes& frame, bytes& payload, uint16_t& length, bytes& again) {
             return decode_record<rtcm_standard_item>(
                 j2735r63_rtcm_decode, j2735r63_rtcm_encode, j2735r63_rtcm_free_struct, frame,
                 [&](const rtcm_standard_item& r) {
                     length = r.msgs[0].length;
                     payload.assign(r.msgs[0].rtcm_message, r.msgs[0].rtcm_message + length);
                 },
                 again);
         }},
        {"bsm_rtcm_package",
         [](const bytes& payload, uint16_t length, bytes& frame) {
             bsm_samples::sample s;
             s.add(SUPPLEMENTAL_VEHICLE_EXT);
             s.rtcm[0] = {};
             std::memcpy(s.rtcm[0].rtcm_message, payload.data(), payload.size());
             s.rtcm[0].length = length;
             return encode_frame([&](unsigned char* b, size_t n, size_t* out) { return j2735r63_bsm_encode(&s.bsm, b, n, out, 0); },
                                 frame);
         },
         [](const bytes& frame) {
             std::string bsm = asn::run("BasicSafetyMessage", asn::octets(asn::run("MessageFrame", frame), "value"));
             return asn::octets(asn::run("SupplementalVehicleExtensions", asn::octets(bsm, "partII-Value")), "RTCMmessage");
         },
         [](const bytes& frame, bytes& payload, uint16_t& length, bytes& again) {
             return decode_record<bsm_standard_item>(
                 j2735r63_bsm_decode, j2735r63_bsm_encode, j2735r63_bsm_free_struct, frame,
                 [&](const bsm_standard_item& r) {
                     const rtcm_message_item& m = r.partII[0].suve->the_rtcm.msgs[0];
                     length = m.length;
                     payload.assign(m.rtcm_message, m.rtcm_message + length);
                 },
                 again);
         }},
    };
    return all;
}

struct payload_case {
    const char* name;
    std::function<bytes()> payload;
};

const payload_case kMessages[] = {{"msg1005", message_1005}, {"msg1077", message_1077}};

void PrintTo(const carrier& c, std::ostream* os) { *os << c.name; }
void PrintTo(const payload_case& p, std::ostream* os) { *os << p.name; }

class Rtcm3Payloads : public J2735Test, public ::testing::WithParamInterface<std::tuple<carrier, payload_case>> {};

TEST_P(Rtcm3Payloads, CrossWholeAndComeBackWithTheirLength) {
    const carrier& c = std::get<0>(GetParam());
    const bytes message = std::get<1>(GetParam()).payload();
    ASSERT_EQ(message[0], 0xD3);
    ASSERT_EQ(message[1], 0x00);
    bytes frame;
    ASSERT_EQ(c.encode(message, static_cast<uint16_t>(message.size()), frame), 0) << console();
    EXPECT_EQ(c.asn1c_reading(frame), message);
    bytes payload, again;
    uint16_t length = 0;
    ASSERT_EQ(c.decode(frame, payload, length, again), 0) << console();
    EXPECT_EQ(length, message.size());
    EXPECT_EQ(payload, message);
    EXPECT_EQ(again, frame) << "the decoded record re-encodes to the same frame";
}

// A record that leaves the length 0 sends up to its last non-zero byte: the whole 1,023-byte
// sample pattern (which starts with a zero byte), and a frame that ends with a zero byte only
// when its length is given.
TEST_P(Rtcm3Payloads, ZeroLengthSendsUpToTheLastNonZeroByte) {
    const carrier& c = std::get<0>(GetParam());
    bytes pattern(1023);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i % 255);
    bytes frame;
    if (std::string(c.name) != "bsm_rtcm_package") {  // a part II extension's buffer holds 512 bytes
        ASSERT_EQ(c.encode(pattern, 0, frame), 0) << console();
        EXPECT_EQ(c.asn1c_reading(frame), pattern);
    }
    bytes message = std::get<1>(GetParam()).payload();
    bytes padded = message;
    padded.push_back(0);
    ASSERT_EQ(c.encode(padded, 0, frame), 0) << console();
    EXPECT_EQ(c.asn1c_reading(frame), message);
    ASSERT_EQ(c.encode(padded, static_cast<uint16_t>(padded.size()), frame), 0) << console();
    EXPECT_EQ(c.asn1c_reading(frame), padded);
}

INSTANTIATE_TEST_SUITE_P(J2735, Rtcm3Payloads, ::testing::Combine(::testing::ValuesIn(carriers()), ::testing::ValuesIn(kMessages)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

}  // namespace
