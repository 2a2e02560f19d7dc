// Signed and unsecured data through the secured-data interface: the layouts, the signer choice,
// the verification profiles and the decoder's edge cases; openssl checks the data signatures
// both ways and tshark's ieee1609dot2 dissector reads what the library writes. The position is
// a fix published into the navigation service and read through the GPS cache.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "app/gps.h"
#include "app/gps_dot2.h"
#include "dot2_test_support.h"
#include "navigation/nav_service.h"
#include "security/dot2/dot2_api.h"
#include "security/dot2/dot2_cache_shed.h"
#include "security/dot2/dot2_coer.h"
#include "security/dot2/dot2_crypto.h"
#include "security/dot2/dot2_lock.h"
#include "security/dot2/dot2_verify.h"
#include "sim/chip/crypto/crypto_models.h"
#include "sim_clock.h"
#include "tx_api.h"

namespace {

using namespace dot2_test;

constexpr double kLat = 48.1, kLon = 11.5, kAlt = 500.0;
nav_service_t* nav;

// Publishes a fix and waits until the library reads it through the GPS cache.
void place(double lat, double lon, double alt) {
    nav_fix_t f;
    nav_fix_init(&f);
    f.position_latitude_deg = lat;
    f.position_longitude_deg = lon;
    f.position_altitude_m = alt;
    ASSERT_EQ(nav_fix_publish(nav, &f), VLTR_OK);
    const int32_t want = int32_t(std::trunc(lat * 1e7));
    dot2_location_t loc{};
    const uint64_t until = sim::clock::now_ns() + 30'000'000'000ull;
    while (get_gps_loc(&loc) == DOT2_OK && loc.latitude != want && sim::clock::now_ns() < until) tx_thread_sleep(20);
    ASSERT_EQ(loc.latitude, want);
}

int no_position(dot2_position_t*) { return -1; }

Bytes encode(uint32_t psid, uint32_t cmh, const Bytes& payload, uint8_t sign = 1, uint32_t lifetime_ms = 10000) {
    Bytes out(payload.size() + 1024);
    dot2_encode_req_t req{cmh, sign, uint32_t(payload.size()), payload.data(), lifetime_ms, uint32_t(out.size()),
                          out.data()};
    EXPECT_EQ(dot2_encode_msg(psid, &req), DOT2_OK);
    out.resize(req.out_len);
    return out;
}

struct Decoded {
    dot2_rc_t rc;
    dot2_decode_req_t req;
    Bytes payload;
};

Decoded decode(uint32_t psid, const Bytes& msg, uint8_t verify = 1, uint32_t capacity = 2048) {
    Decoded d{};
    d.payload.resize(capacity);
    d.req = {verify, uint32_t(msg.size()), msg.data(), capacity, d.payload.data(), 0, 0, 0};
    d.rc = dot2_decode_msg(psid, &d.req);
    d.payload.resize(d.req.payload_len);
    return d;
}

// Signed data with a chosen generation time through the signer's public name.
Bytes sign_at(uint32_t cmh, uint32_t psid, uint64_t now, uint32_t lifetime_ms, bool location, uint8_t signer = 1) {
    const Bytes payload{1, 2, 3};
    Bytes out(1024);
    sec_sign_req_t req{};
    req.cmh = cmh;
    req.data_len = 3;
    req.data = payload.data();
    req.psid = psid;
    req.gen_time_present = 1;
    req.gen_location_present = location;
    req.lifetime_ms = lifetime_ms;
    req.signer_type = signer;
    req.cert_count = 1;
    req.max_chain_len = 2;
    req.sig_form = 1;
    req.selector = 1;
    req.out_len = uint32_t(out.size());
    req.out = out.data();
    req.now = now;
    EXPECT_EQ(sec_sign(&req), DOT2_OK);
    out.resize(req.out_len);
    return out;
}

uint64_t be64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | b[at + i];
    return v;
}

uint64_t ecc_starts() {
    uint64_t n = 0;
    for (unsigned id = 0; id < 3; ++id) n += sim::crypto::ecc_core_stats(id).starts;
    return n;
}

// A library without handles whose certificates generate() issues from the default root.
void fresh() {
    reset_library();
    install_default_root();
}

class Dot2Data : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        start_library("dot2_data_test");
        static bool nav_started = false;
        if (nav_started) return;
        nav_started = true;
        ASSERT_EQ(nav_local_service_create(&nav), VLTR_OK);
        gps_init();
        gps_dot2_position_install();
        place(kLat, kLon, kAlt);
    }
    void SetUp() override {
        fresh();
        dot2_set_attach_cert_interval_ms(0);
        gps_dot2_position_install();
    }
    void TearDown() override {
        gps_dot2_position_install();
        place(kLat, kLon, kAlt);
    }
};

}  // namespace

TEST_F(Dot2Data, UnsecuredData) {
    const Bytes five{'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(hex(encode(32, 0, five, 0)), "038005" + hex(five));
    Bytes out(7);
    dot2_encode_req_t req{0, 0, 5, five.data(), 0, 7, out.data()};
    EXPECT_EQ(dot2_encode_msg(32, &req), DOT2_E_NO_ROOM);
    EXPECT_EQ(req.out_len, 0u);
    const Bytes big(200, 0x5A);
    out.resize(204);
    req = {0, 0, 200, big.data(), 0, 203, out.data()};
    EXPECT_EQ(dot2_encode_msg(32, &req), DOT2_E_NO_ROOM);
    req.out_len = 204;
    ASSERT_EQ(dot2_encode_msg(32, &req), DOT2_OK);
    EXPECT_EQ(hex(out.data(), 4), "038081c8");
    const Decoded d = decode(32, out);
    EXPECT_EQ(d.rc, DOT2_OK);
    EXPECT_EQ(d.payload, big);
    EXPECT_EQ(d.req.reserved, DOT2_DATA_UNSECURED);
}

// A missing request, payload or output pointer gives 5 at both entry points.
TEST_F(Dot2Data, MissingPointers) {
    Bytes buf(64);
    const Bytes msg = unhex("03800161");
    EXPECT_EQ(dot2_encode_msg(32, nullptr), DOT2_E_MISSING);
    EXPECT_EQ(dot2_decode_msg(32, nullptr), DOT2_E_MISSING);
    dot2_encode_req_t enc{0, 0, 1, nullptr, 0, 64, buf.data()};
    EXPECT_EQ(dot2_encode_msg(32, &enc), DOT2_E_MISSING);
    enc = {0, 0, 1, msg.data(), 0, 64, nullptr};
    EXPECT_EQ(dot2_encode_msg(32, &enc), DOT2_E_MISSING);
    EXPECT_EQ(enc.out_len, 0u);
    dot2_decode_req_t dec{1, 4, nullptr, 64, buf.data(), 0, 0, 0};
    EXPECT_EQ(dot2_decode_msg(32, &dec), DOT2_E_MISSING);
    dec = {1, 4, msg.data(), 64, nullptr, 0, 0, 0};
    EXPECT_EQ(dot2_decode_msg(32, &dec), DOT2_E_MISSING);
    EXPECT_EQ(dec.payload_len, 0u);
}

// PSID 135 with the certificate and PSID 32 with the digest, byte by byte; both decode and
// verify in the unit that signed them.
TEST_F(Dot2Data, SignedLayouts) {
    set_system_time(true);
    const Cert c = generate(135);
    const Bytes payload{'w', 's', 'a'};
    const Bytes wsa = encode(135, c.cmh, payload, 1, 30000);
    size_t at = 0;
    EXPECT_EQ(hex(Bytes(wsa.begin(), wsa.begin() + 10)), "03810040038003" + hex(payload));
    at = 10;
    EXPECT_EQ(hex(Bytes(wsa.begin() + at, wsa.begin() + at + 3)), "700187");
    at += 3;
    const uint64_t gen = be64(wsa, at), exp = be64(wsa, at + 8);
    EXPECT_EQ(exp, gen + 30'000'000);
    EXPECT_NEAR(double(gen), double(dot2_time64_now()), 5e6);
    at += 16;
    EXPECT_EQ(hex(Bytes(wsa.begin() + at, wsa.begin() + at + 10)), "1cab7a40" "06dac2c0" "1388");
    at += 10;
    EXPECT_EQ(hex(Bytes(wsa.begin() + at, wsa.begin() + at + 3)), "810101");
    at += 3;
    EXPECT_EQ(Bytes(wsa.begin() + at, wsa.begin() + at + c.bytes.size()), c.bytes);
    at += c.bytes.size();
    ASSERT_EQ(wsa.size(), at + 66);
    EXPECT_EQ(wsa[at], 0x80);
    EXPECT_TRUE(wsa[at + 1] == 0x82 || wsa[at + 1] == 0x83);
    Decoded d = decode(135, wsa);
    EXPECT_EQ(d.rc, DOT2_OK);
    EXPECT_EQ(d.payload, payload);
    EXPECT_EQ(d.req.generation_time, gen);
    EXPECT_EQ(d.req.expiry_time, exp);
    EXPECT_EQ(d.req.reserved, DOT2_DATA_VERIFIED);
    EXPECT_EQ(decode(135, wsa, 0).req.reserved, DOT2_DATA_NOT_VERIFIED);

    fresh();
    set_system_time(true);
    const Cert b = generate(32);
    dot2_set_attach_cert_interval_ms(60000);
    encode(32, b.cmh, payload);   // carries the certificate
    const Bytes bsm = encode(32, b.cmh, payload);
    EXPECT_EQ(hex(Bytes(bsm.begin(), bsm.begin() + 13)), "03810040038003" + hex(payload) + "400120");
    EXPECT_EQ(bsm[21], 0x80);
    EXPECT_EQ(hex(Bytes(bsm.begin() + 22, bsm.begin() + 30)), hex(hashid8(b.cmh)));
    EXPECT_EQ(bsm.size(), 30u + 66u);
    d = decode(32, bsm);
    EXPECT_EQ(d.rc, DOT2_OK);
    EXPECT_EQ(d.req.expiry_time, 0u);
}

// The interval at 450 ms: 100 ms later the digest, after 450 ms the certificate again; PSID 135
// always carries it, and the time of the last certificate is kept per signing handle.
TEST_F(Dot2Data, SignerChoice) {
    set_system_time(true);
    const Cert a = generate(32), b = generate(32);
    const Bytes payload{1};
    auto carries_cert = [&](uint32_t psid, uint32_t cmh) { return encode(psid, cmh, payload)[3 + 5 + 3 + 8 + (psid == 135 ? 18 : 0)] == 0x81; };
    EXPECT_TRUE(carries_cert(32, a.cmh));   // interval 0: always
    EXPECT_TRUE(carries_cert(32, a.cmh));
    dot2_set_attach_cert_interval_ms(450);
    tx_thread_sleep(1000);   // 500 ms
    EXPECT_TRUE(carries_cert(32, a.cmh));
    tx_thread_sleep(200);   // 100 ms
    EXPECT_FALSE(carries_cert(32, a.cmh));
    EXPECT_TRUE(carries_cert(135, a.cmh));
    EXPECT_TRUE(carries_cert(135, a.cmh));
    // Another handle's first message names its own certificate in full, however recently the
    // first handle sent its own.
    EXPECT_TRUE(carries_cert(32, b.cmh));
    EXPECT_FALSE(carries_cert(32, b.cmh));
    tx_thread_sleep(1000);
    EXPECT_TRUE(carries_cert(32, b.cmh));
}

// openssl verifies the data signature under the signer certificate's key over
// SHA-256(ToBeSignedData) || the certificate's hash; and a signature openssl made verifies here.
TEST_F(Dot2Data, OpensslJudgesDataSignatures) {
    set_system_time(true);
    const Cert c = generate(135);
    const Bytes msg = encode(135, c.cmh, Bytes{9, 8, 7});
    const size_t tbs_end = msg.size() - 66 - c.bytes.size() - 3;
    const Bytes tbs(msg.begin() + 3, msg.begin() + tbs_end);
    const dot2_cert_rec_t rec = parse(c.bytes);
    Bytes data = sha256(tbs);
    data.insert(data.end(), rec.cert_hash, rec.cert_hash + 32);
    const uint8_t* r = msg.data() + msg.size() - 64;
    EXPECT_TRUE(openssl_verifies(rec.verify_key, data, r, r + 32));
    Bytes other = data;
    other[0] ^= 1;
    EXPECT_FALSE(openssl_verifies(rec.verify_key, other, r, r + 32));

    // The reverse: openssl's key in a certificate issued by a root of this unit; the message
    // bytes built here, openssl's (r, s) in the x-only form.
    set_system_time(false);
    fresh();
    const Cert root = generate(32);
    Scratch sc;
    run("openssl ecparam -genkey -noout -name prime256v1 -out " + sc.dir + "/k.pem");
    run("openssl ec -in " + sc.dir + "/k.pem -pubout -conv_form compressed -outform DER -out " + sc.dir + "/pub.der");
    const Bytes pub = sc.read("pub.der");
    ASSERT_GE(pub.size(), 33u);
    dot2_cert_rec_t leaf{};
    leaf.version = 3;
    leaf.type = DOT2_CERT_EXPLICIT;
    leaf.issuer_kind = DOT2_ISSUER_DIGEST;
    const Bytes issuer = hashid8(root.cmh);
    std::copy(issuer.begin(), issuer.end(), leaf.issuer_id);
    leaf.signer_cmh = root.cmh;
    leaf.id_kind = DOT2_ID_NONE;
    leaf.crl_series = 70;
    leaf.validity_start = DOT2_DEFAULT_VALIDITY_START;
    leaf.duration_kind = DOT2_DURATION_YEARS;
    leaf.duration = 5;
    leaf.perm_count = 1;
    leaf.perm_psid[0] = 32;
    std::copy(pub.end() - 33, pub.end(), leaf.verify_key);
    Bytes cert(DOT2_CERT_MAX);
    uint32_t len = cert.size();
    ASSERT_EQ(cert_encode(&leaf, cert.data(), &len), DOT2_OK);
    cert.resize(len);
    const dot2_cert_rec_t parsed = parse(cert);
    char time_hex[17];
    std::snprintf(time_hex, sizeof time_hex, "%016llx",
                  static_cast<unsigned long long>((uint64_t(DOT2_DEFAULT_VALIDITY_START) + 86400) * 1000000));
    const Bytes signed_part = unhex(std::string("40038003616263") + "400120" + time_hex);
    Bytes input = sha256(signed_part);
    input.insert(input.end(), parsed.cert_hash, parsed.cert_hash + 32);
    run("openssl dgst -sha256 -sign " + sc.dir + "/k.pem -out " + sc.dir + "/sig.der " + sc.write("in", input));
    const Bytes der = sc.read("sig.der");
    ASSERT_GT(der.size(), 8u);
    auto integer = [&](size_t at, Bytes& out) {
        const size_t n = der[at + 1];
        Bytes v(der.begin() + at + 2, der.begin() + at + 2 + n);
        while (v.size() > 32) v.erase(v.begin());
        out.assign(32 - v.size(), 0);
        out.insert(out.end(), v.begin(), v.end());
        return at + 2 + n;
    };
    Bytes rr, ss;
    integer(integer(2, rr), ss);
    Bytes msg2 = unhex("038100");
    msg2.insert(msg2.end(), signed_part.begin(), signed_part.end());
    for (uint8_t b : unhex("810101")) msg2.push_back(b);
    msg2.insert(msg2.end(), cert.begin(), cert.end());
    msg2.push_back(0x80);
    msg2.push_back(0x80);
    msg2.insert(msg2.end(), rr.begin(), rr.end());
    msg2.insert(msg2.end(), ss.begin(), ss.end());
    const Decoded d = decode(32, msg2);
    EXPECT_EQ(d.rc, DOT2_OK);
    EXPECT_EQ(hex(d.payload), "616263");
    msg2[7] ^= 1;   // one payload byte
    EXPECT_EQ(decode(32, msg2).rc, DOT2_E_BAD_SIGNATURE);
}

// tshark reads each kind of output without a malformed field.
TEST_F(Dot2Data, TsharkReadsTheOutput) {
    set_system_time(true);
    const Cert c = generate(135);
    const Cert b = generate(32);
    const Bytes wsa = encode(135, c.cmh, Bytes{1, 2, 3}, 1, 30000);
    dot2_set_attach_cert_interval_ms(60000);
    encode(32, b.cmh, Bytes{4});
    const Bytes bsm = encode(32, b.cmh, Bytes{4, 5});
    const Bytes plain = encode(32, 0, Bytes{6, 7}, 0);
    struct Case {
        const Bytes* msg;
        std::vector<std::string> fields;
    } cases[] = {
        {&wsa,
         {"psid: psid-wave-service-advertisement \\(135\\)", "generationTime: [^\n]*\\(" + std::to_string(be64(wsa, 13)) + "\\)",
          "expiryTime: [^\n]*\\(" + std::to_string(be64(wsa, 21)) + "\\)", "latitude: [^\n]*481000000", "longitude: [^\n]*115000000",
          "signer: certificate", "signature: ecdsaNistP256Signature"}},
        {&bsm,
         {"psid: [^\n]*\\(32\\)", "generationTime: [^\n]*\\(" + std::to_string(be64(bsm, 12)) + "\\)", "signer: digest",
          "digest: " + hex(hashid8(b.cmh)), "signature: ecdsaNistP256Signature"}},
        {&plain, {"unsecuredData: 0607"}},
    };
    for (const Case& k : cases) {
        const std::string out = tshark_view(*k.msg);
        EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
        for (const std::string& f : k.fields) EXPECT_TRUE(std::regex_search(out, std::regex(f))) << f << "\n" << out;
    }
}

// The profiles' checks with the time set, a table of generation times, lifetimes and
// locations; with the time not set there is no age check.
TEST_F(Dot2Data, Profiles) {
    struct Case {
        const char* what;
        uint32_t psid;
        int64_t gen_offset_us;
        uint32_t lifetime_ms;
        bool location;
        bool cert_before_time_set;   // valid 2016-03-01 for five years
        dot2_rc_t expected;
    } cases[] = {
        {"5.5 s old", 32, -5'500'000, 0, false, false, DOT2_E_TOO_OLD},
        {"0.9 s ahead", 32, 900'000, 0, false, false, DOT2_OK},
        {"1.5 s ahead", 32, 1'500'000, 0, false, false, DOT2_E_FUTURE},
        {"no expiry", 135, 0, 0, true, false, DOT2_E_EXPIRY_BEFORE_GEN},
        {"expired a second ago", 135, -2'000'000, 1000, true, false, DOT2_E_EXPIRED},
        {"no location", 135, 0, 10000, false, false, DOT2_E_NO_GEN_LOCATION},
        {"fresh, here", 135, 0, 10000, true, false, DOT2_OK},
        {"before the signer's start", 0x7F, -5'000'000, 0, false, false, DOT2_E_BEFORE_SIGNER_START},
        {"after the signer's end", 0x7F, 0, 0, false, true, DOT2_E_SIGNER_ENDED},
    };
    for (const Case& k : cases) {
        fresh();
        set_system_time(!k.cert_before_time_set);
        const Cert c = generate(k.psid);
        set_system_time(true);
        const int64_t now = int64_t(dot2_time64_now());
        const Bytes msg = sign_at(c.cmh, k.psid, uint64_t(now + k.gen_offset_us), k.lifetime_ms, k.location);
        EXPECT_EQ(decode(k.psid, msg).rc, k.expected) << k.what;
    }
    // No age check while the time is not set: data from 2017 passes.
    fresh();
    const Cert c = generate(32);
    const Bytes old = sign_at(c.cmh, 32, (uint64_t(DOT2_DEFAULT_VALIDITY_START) + 86400 * 365) * 1000000, 0, false);
    EXPECT_EQ(decode(32, old).rc, DOT2_OK);
    set_system_time(true);
    EXPECT_EQ(decode(32, old).rc, DOT2_E_TOO_OLD);
}

// The distance check against the own position: 1 km away is too far, no own position is 77.
TEST_F(Dot2Data, DistanceToTheOwnPosition) {
    set_system_time(true);
    const Cert c = generate(135);
    const Bytes msg = encode(135, c.cmh, Bytes{1});
    EXPECT_EQ(decode(135, msg).rc, DOT2_OK);
    place(kLat + 0.0091, kLon, kAlt);   // about 1 km north
    EXPECT_EQ(decode(135, msg).rc, DOT2_E_TOO_FAR);
    dot2_position_source_set(no_position);
    EXPECT_EQ(decode(135, msg).rc, DOT2_E_NO_OWN_POSITION);
}

// Distances, circles, rectangles and polygons, the 180° meridian included.
TEST(Dot2Geometry, Regions) {
    double d = -1;
    ASSERT_EQ(cal_distance(0, 0, 10'000'000, 0, &d), 0);
    EXPECT_NEAR(d, 110946.0, 1.0);
    ASSERT_EQ(cal_distance(10, 20, 10, 20, &d), 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(cal_distance(900000001, 0, 0, 0, &d), 1);
    const dot2_point_t origin{0, 0};
    const dot2_point_t near_point{9'000, 0}, far_point{20'000, 0};   // about 100 m and 220 m north
    EXPECT_EQ(inside_circle(&near_point, &origin, 150), 0);
    EXPECT_EQ(inside_circle(&far_point, &origin, 150), 1);
    const int32_t rect[1][4] = {{10'000'000, 0, 0, 10'000'000}};
    const dot2_point_t in_rect{5'000'000, 5'000'000}, out_rect{5'000'000, 20'000'000};
    EXPECT_EQ(inside_rec(&in_rect, 1, rect), 0);
    EXPECT_EQ(inside_rec(&out_rect, 1, rect), 1);
    const dot2_point_t triangle[] = {{10'000'000, 0}, {-10'000'000, 10'000'000}, {-10'000'000, -10'000'000}};
    const dot2_point_t east{0, 50'000'000};
    EXPECT_EQ(inside_pol(&origin, 3, triangle), 0);
    EXPECT_EQ(inside_pol(&east, 3, triangle), 1);
    EXPECT_EQ(inside_pol(&origin, 2, triangle), 1);
    // A diamond around (0°, 180°): points just west and just east of the meridian are inside.
    const dot2_point_t diamond[] = {{10'000'000, 1'800'000'000}, {0, -1'790'000'000},
                                    {-10'000'000, 1'800'000'000}, {0, 1'790'000'000}};
    const dot2_point_t west_in{2'000'000, 1'795'000'000}, east_in{2'000'000, -1'795'000'000};
    const dot2_point_t east_out{2'000'000, -1'780'000'000};
    EXPECT_EQ(inside_pol(&west_in, 4, diamond), 0);
    EXPECT_EQ(inside_pol(&east_in, 4, diamond), 0);
    EXPECT_EQ(inside_pol(&east_out, 4, diamond), 1);
}

// The signer's certificate signature is computed once; a certificate that failed keeps failing
// with 44.
TEST_F(Dot2Data, ChainSignatureOnceAndFailureKept) {
    set_system_time(true);
    const Cert c = generate(32);
    const Bytes first = encode(32, c.cmh, Bytes{1});
    const Bytes second = encode(32, c.cmh, Bytes{2});
    uint64_t before = ecc_starts();
    EXPECT_EQ(decode(32, first).rc, DOT2_OK);
    const uint64_t first_ops = ecc_starts() - before;
    before = ecc_starts();
    EXPECT_EQ(decode(32, second).rc, DOT2_OK);
    EXPECT_LT(ecc_starts() - before, first_ops);

    // The same message with one byte of the attached certificate's signature changed: its
    // certificate is learned and fails; named later, it fails again.
    Bytes broken = first;
    broken[broken.size() - 66 - 1] ^= 1;
    EXPECT_EQ(decode(32, broken).rc, DOT2_E_BAD_SIGNATURE);
    before = ecc_starts();
    EXPECT_EQ(decode(32, broken).rc, DOT2_E_BAD_SIGNATURE);
    EXPECT_EQ(ecc_starts(), before);
}

// Anyone can send WSAs that carry certificates of real peers (chaining to the trusted root) with
// junk data signatures. Twenty of them, sent again and again, never keep a legitimate new
// signer's WSA out, and never push out the certificate of a signer in use: BSMs that name it by
// digest verify throughout. The verifier knows every signer from the air alone (no handle).
TEST_F(Dot2Data, CertificateCacheUnderAttack) {
    set_system_time(true);
    auto wsa_from_new_signer = [](bool junk_signature) {
        const Cert c = generate(DOT2_PSID_WSA);
        Bytes wsa = encode(DOT2_PSID_WSA, c.cmh, Bytes{0x30, 0x01, 0x02});
        if (junk_signature) wsa.back() ^= 0x5A;   // in s
        EXPECT_EQ(cmh_del(c.cmh), DOT2_OK);
        return wsa;
    };
    std::vector<Bytes> attack, legitimate;
    for (int i = 0; i < 20; ++i) attack.push_back(wsa_from_new_signer(true));
    for (int i = 0; i < 10; ++i) legitimate.push_back(wsa_from_new_signer(false));
    // The signer in use: its first BSM carries its certificate, the later ones its digest.
    dot2_set_attach_cert_interval_ms(3'600'000);
    const Cert active = generate(DOT2_PSID_BSM);
    std::vector<Bytes> bsms;
    for (int i = 0; i < 12; ++i) bsms.push_back(encode(DOT2_PSID_BSM, active.cmh, Bytes{uint8_t(i)}));
    ASSERT_EQ(cmh_del(active.cmh), DOT2_OK);
    ASSERT_EQ(decode(DOT2_PSID_BSM, bsms[0]).rc, DOT2_OK);

    auto attack_once = [&] {
        for (const Bytes& wsa : attack) EXPECT_EQ(decode(DOT2_PSID_WSA, wsa).rc, DOT2_E_BAD_SIGNATURE);
    };
    attack_once();
    int refused = 0;
    dot2_rc_t refused_with = DOT2_OK;
    for (size_t i = 0; i < legitimate.size(); ++i) {
        const dot2_rc_t rc = decode(DOT2_PSID_WSA, legitimate[i]).rc;
        if (rc != DOT2_OK) {
            ++refused;
            refused_with = rc;
        }
        EXPECT_EQ(decode(DOT2_PSID_BSM, bsms[i + 1]).rc, DOT2_OK) << "the signer in use, after legitimate WSA " << i;
        attack_once();
    }
    std::printf("after the attack: %d of %zu legitimate WSAs refused (%u)\n", refused, legitimate.size(),
                unsigned(refused_with));
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(decode(DOT2_PSID_BSM, bsms[11]).rc, DOT2_OK);
    const dot2_cache_shed shed = cm_cache_shed_get();
    EXPECT_GT(shed.replaced, 0u);
    EXPECT_EQ(shed.evicted, 0u);   // the attackers' certificates always went first
}

// The decoder's cases, as typed bytes; signed ones are decoded without verification and name
// the handle's certificate by digest unless they say otherwise.
TEST_F(Dot2Data, DecodingCases) {
    const Cert c = generate(32);
    const std::string id = hex(hashid8(c.cmh));
    const std::string sig = "8082" + std::string(64, '1') + std::string(64, '2');
    const std::string head = "038100" "40038003616263";
    const std::string t = "0000000000000001";
    std::string five_certs = "810105";
    for (int i = 0; i < 5; ++i) five_certs += hex(c.bytes);
    constexpr dot2_rc_t kSomeFailure = 0xFFFF;
    struct Case {
        const char* what;
        std::string bytes;
        dot2_rc_t expected;
        uint32_t capacity = 64;
    } cases[] = {
        {"unsecured", "038005" "0102030405", DOT2_OK},
        {"a byte left over", "038005" "010203040500", DOT2_E_UNSUPPORTED},
        {"version 2", "028005" "0102030405", DOT2_E_UNSUPPORTED},
        {"content 4", "038405" "0102030405", DOT2_E_UNSUPPORTED},
        {"encrypted content", "038205" "0102030405", DOT2_E_UNSUPPORTED},
        {"payload larger than its buffer", "038005" "0102030405", DOT2_E_NO_ROOM, 4},
        {"signed, digest", head + "400120" + t + "80" + id + sig, DOT2_OK},
        {"symmetric encryption key: 18 bytes", head + "420120" + t + "8180" + std::string(32, 'a') + "80" + id + sig,
         DOT2_OK},
        {"symmetric key of another kind", head + "420120" + t + "8181" + std::string(32, 'a') + "80" + id + sig,
         DOT2_E_UNSUPPORTED},
        {"public encryption key", head + "420120" + t + "80008082" + std::string(64, 'b') + "80" + id + sig, DOT2_OK},
        {"public key with a bad point", head + "420120" + t + "80008085" + std::string(64, 'b') + "80" + id + sig,
         DOT2_E_UNSUPPORTED},
        {"missing CRL: 6 bytes", head + "440120" + t + "010203000a0b" + "80" + id + sig, DOT2_OK},
        {"missing CRL in 5 bytes", head + "440120" + t + "010203000a" + "80" + id + sig, kSomeFailure},
        {"learning request: 3 bytes", head + "480120" + t + "010203" + "80" + id + sig, DOT2_OK},
        {"unknown signer", head + "400120" + t + "80" "0102030405060708" + sig, DOT2_E_UNKNOWN_SIGNER},
        {"five certificates", head + "400120" + t + five_certs + sig, DOT2_E_TOO_MANY_SIGNER_CERTS},
        {"PSID not permitted", head + "400121" + t + "80" + id + sig, DOT2_E_FAIL},
        {"hash algorithm 1", "038101" "40038003616263" "400120" + t + "80" + id + sig, DOT2_E_UNSUPPORTED},
        {"bad signature tag", head + "400120" + t + "80" + id + "8081" + std::string(128, '1'), DOT2_E_MALFORMED},
    };
    for (const Case& k : cases) {
        const Decoded d = decode(32, unhex(k.bytes), 0, k.capacity);
        if (k.expected == kSomeFailure) EXPECT_NE(d.rc, DOT2_OK) << k.what;
        else EXPECT_EQ(d.rc, k.expected) << k.what;
        if (d.rc != DOT2_OK) EXPECT_EQ(d.req.payload_len, 0u) << k.what;
    }
    // A header without a location leaves the three "not available" values.
    const Bytes msg = unhex(head + "400120" + t + "80" + id + sig);
    Bytes payload(8);
    sec_data_ctx_t ctx{};
    ctx.in = msg.data();
    ctx.in_len = uint32_t(msg.size());
    ctx.payload = payload.data();
    ctx.payload_len = 8;
    ASSERT_EQ(sec_sec_data_preprocessing(&ctx), DOT2_OK);
    EXPECT_EQ(ctx.latitude, DOT2_LATITUDE_NA);
    EXPECT_EQ(ctx.longitude, DOT2_LONGITUDE_NA);
    EXPECT_EQ(ctx.elevation, DOT2_ELEVATION_NA);
    EXPECT_EQ(ctx.content_type, DOT2_CONTENT_SIGNED);
    // The signer known from the public-certificate cache alone; its key verifies the data.
    fresh();
    set_system_time(true);
    const Cert other = generate(32);
    Bytes carried = encode(32, other.cmh, Bytes{1});
    cmh_clear_cert_cache();
    clear_pri_cell_array();
    EXPECT_EQ(decode(32, carried, 0).rc, DOT2_OK);
    const std::string other_id = hex(parse(Bytes(carried.begin() + 3 + 5 + 3 + 8 + 3, carried.end() - 66)).cert_hash + 24, 8);
    EXPECT_EQ(decode(32, unhex(head + "400120" + t + "80" + other_id + sig), 0).rc, DOT2_OK);
    EXPECT_EQ(decode(32, carried).rc, DOT2_OK);
}

// Every prefix of the worked messages ends inside a field and gives 31; a mutation loop gives a
// code and never reads outside the input (the sanitizer build checks the reads).
TEST_F(Dot2Data, PrefixesAndMutations) {
    set_system_time(true);
    const Cert c = generate(135);
    dot2_set_attach_cert_interval_ms(60000);
    const Bytes wsa = encode(135, c.cmh, Bytes{1, 2, 3});
    const Cert b = generate(32);
    encode(32, b.cmh, Bytes{4});
    const Bytes bsm = encode(32, b.cmh, Bytes{4, 5});
    const Bytes plain = encode(32, 0, Bytes{6, 7}, 0);
    for (const Bytes* m : {&wsa, &bsm, &plain}) {
        for (size_t n = 1; n < m->size(); ++n) {
            // Each prefix in a buffer of its own size, so a read past it is a sanitizer report.
            const Bytes prefix(m->begin(), m->begin() + n);
            const dot2_rc_t rc = decode(m == &wsa ? 135 : 32, prefix, 0).rc;
            EXPECT_EQ(rc, DOT2_E_UNSUPPORTED) << n << " of " << m->size();
        }
    }
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
    for (int i = 0; i < 3000; ++i) {
        const Bytes& base = i % 3 == 0 ? wsa : i % 3 == 1 ? bsm : plain;
        Bytes m = base;
        const int changes = 1 + int(next() % 4);
        for (int k = 0; k < changes; ++k) m[next() % m.size()] = uint8_t(next());
        if (next() % 4 == 0) m.resize(next() % m.size());
        const Decoded d = decode(i % 3 == 0 ? 135 : 32, m, uint8_t(i & 1));
        if (!(i & 1) && d.rc != DOT2_OK) EXPECT_EQ(d.req.payload_len, 0u);
    }
}

// A 1,400-byte payload is signed, decoded and verified; sec_encrypt does nothing and answers 0.
TEST_F(Dot2Data, LargePayloadAndEncryption) {
    set_system_time(true);
    const Cert c = generate(135);
    Bytes payload(1400);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    const Bytes msg = encode(135, c.cmh, payload);
    EXPECT_GT(msg.size(), 1400u + 66u);
    const Decoded d = decode(135, msg);
    EXPECT_EQ(d.rc, DOT2_OK);
    EXPECT_EQ(d.payload, payload);
    EXPECT_EQ(sec_encrypt(), DOT2_OK);
}

namespace {

struct Worker {
    TX_THREAD thread;
    alignas(16) uint8_t stack[64 * 1024];
    uint32_t cmh;
    int failures;
};
Worker workers[2];
TX_SEMAPHORE workers_done;

void encode_and_decode(ULONG i) {
    Worker& w = workers[i];
    for (int n = 0; n < 15; ++n) {
        const Bytes payload{uint8_t(i), uint8_t(n), 0x55};
        const Bytes msg = encode(n % 2 ? 32 : 135, w.cmh, payload);
        const Decoded d = decode(n % 2 ? 32 : 135, msg);
        if (d.rc != DOT2_OK || d.payload != payload || d.req.reserved != DOT2_DATA_VERIFIED) ++w.failures;
        const Bytes plain = encode(32, 0, payload, 0);
        if (decode(32, plain).payload != payload) ++w.failures;
    }
    tx_semaphore_put(&workers_done);
}

}  // namespace

// Two kernel threads encode and decode at once, as the WSA sender and a receive thread do.
TEST_F(Dot2Data, TwoThreadsAtOnce) {
    set_system_time(true);
    ASSERT_EQ(tx_semaphore_create(&workers_done, "dot2 workers", 0), TX_SUCCESS);
    for (ULONG i = 0; i < 2; ++i) {
        workers[i].cmh = generate(0).cmh;   // every PSID
        workers[i].failures = 0;
        ASSERT_EQ(tx_thread_create(&workers[i].thread, "dot2 worker", encode_and_decode, i, workers[i].stack,
                                   sizeof workers[i].stack, 40, 40, 1, TX_AUTO_START),
                  TX_SUCCESS);
    }
    for (int i = 0; i < 2; ++i) ASSERT_EQ(tx_semaphore_get(&workers_done, TX_WAIT_FOREVER), TX_SUCCESS);
    EXPECT_EQ(workers[0].failures, 0);
    EXPECT_EQ(workers[1].failures, 0);
    for (auto& w : workers) tx_thread_delete(&w.thread);
    tx_semaphore_delete(&workers_done);
}

// The library's lock, taken again inside itself as the entry points call each other, keeps a
// second thread out until the outermost lock ends.
TX_THREAD intruder;
alignas(16) unsigned char intruder_stack[16 * 1024];
volatile bool intruder_in;

void intrude(ULONG) {
    dot2::Lock lock;
    intruder_in = true;
}

TEST_F(Dot2Data, LockKeepsOthersOutUntilTheOutermostEnds) {
    intruder_in = false;
    {
        dot2::Lock outer;
        {
            dot2::Lock inner;
            ASSERT_EQ(tx_thread_create(&intruder, "dot2 intruder", intrude, 0, intruder_stack, sizeof intruder_stack,
                                       20, 20, TX_NO_TIME_SLICE, TX_AUTO_START),
                      TX_SUCCESS);
            EXPECT_FALSE(intruder_in);
        }
        tx_thread_sleep(4);
        EXPECT_FALSE(intruder_in) << "an inner lock gave the mutex back";
    }
    EXPECT_TRUE(intruder_in);   // higher priority: it ran as soon as the mutex was free
    tx_thread_terminate(&intruder);
    tx_thread_delete(&intruder);
}

// The signer's requests: the refusals, the chain written as far as the count asks, and a
// lifetime past 32 bits of microseconds.
TEST_F(Dot2Data, SigningRequests) {
    reset_library();
    set_system_time(true);
    const Cert root = install_default_root();
    const Cert leaf = generate(32);
    const Bytes payload{1, 2};
    Bytes out(2048);
    auto request = [&](uint8_t count, uint8_t max_chain, uint8_t form, uint32_t out_len, uint32_t cmh) {
        sec_sign_req_t req{};
        req.cmh = cmh;
        req.data_len = 2;
        req.data = payload.data();
        req.psid = 32;
        req.gen_time_present = 1;
        req.signer_type = 1;
        req.cert_count = count;
        req.max_chain_len = max_chain;
        req.sig_form = form;
        req.selector = 1;
        req.out_len = out_len;
        req.out = out.data();
        return req;
    };
    struct Case {
        const char* what;
        uint8_t count, max_chain, form;
        uint32_t out_len, cmh;
        dot2_rc_t expected;
    } cases[] = {
        {"no room for the header", 1, 2, 1, 2, leaf.cmh, DOT2_E_NO_ROOM},
        {"form 3", 1, 2, 3, 2048, leaf.cmh, DOT2_E_INVALID_ARG},
        {"count above the chain length", 3, 2, 1, 2048, leaf.cmh, DOT2_E_CHAIN_TOO_LONG},
        {"count above four", 5, 5, 1, 2048, leaf.cmh, DOT2_E_TOO_MANY_CERTS},
        {"chain shorter than the count", 3, 4, 1, 2048, leaf.cmh, DOT2_E_CHAIN_TOO_LONG},
        {"root alone, count 2", 2, 2, 1, 2048, root.cmh, DOT2_E_CHAIN_TOO_LONG},
        {"certificate does not fit", 1, 2, 1, 40, leaf.cmh, DOT2_E_NO_ROOM},
    };
    for (const Case& k : cases) {
        sec_sign_req_t req = request(k.count, k.max_chain, k.form, k.out_len, k.cmh);
        EXPECT_EQ(sec_sign(&req), k.expected) << k.what;
        EXPECT_EQ(req.out_len, k.out_len) << k.what;
    }
    // Count 2: the leaf, then its issuer; the count written is the number written.
    sec_sign_req_t req = request(2, 2, 1, 2048, leaf.cmh);
    ASSERT_EQ(sec_sign(&req), DOT2_OK);
    const size_t at = 3 + 6 + 3 + 8;
    EXPECT_EQ(hex(out.data() + at, 3), "810102");
    EXPECT_EQ(Bytes(out.begin() + at + 3, out.begin() + at + 3 + leaf.bytes.size()), leaf.bytes);
    EXPECT_EQ(Bytes(out.begin() + at + 3 + leaf.bytes.size(), out.begin() + at + 3 + leaf.bytes.size() + root.bytes.size()),
              root.bytes);
    EXPECT_EQ(req.out_len, at + 3 + leaf.bytes.size() + root.bytes.size() + 66);
    EXPECT_EQ(decode(32, Bytes(out.begin(), out.begin() + req.out_len)).rc, DOT2_OK);

    // A lifetime of 5,000,000 ms (more microseconds than 32 bits hold).
    const Bytes wsa = encode(135, root.cmh, payload, 1, 5'000'000);
    const size_t times = 3 + 6 + 3;
    EXPECT_EQ(be64(wsa, times + 8), be64(wsa, times) + 5'000'000'000ull);
}

// An issued certificate lies inside its root's validity. Under a root of five years (made by
// the unit, first without the time, then with it) it runs with the root, so a leaf made a
// second later still ends with it; under the default root of forty years a leaf made with the
// time set starts now, and its data verifies.
TEST_F(Dot2Data, IssuedCertificateChainVerifies) {
    reset_library();
    const Cert early_root = generate(0);   // the time not set: 2016-03-01
    set_system_time(true);
    const uint32_t second = dot2_time32_now();
    while (dot2_time32_now() == second) tx_thread_sleep(20);
    const Cert leaf = generate(32);
    EXPECT_EQ(parse(leaf.bytes).validity_start, parse(early_root.bytes).validity_start);
    reset_library();
    set_system_time(true);
    const Cert root = generate(0);
    const uint32_t now = dot2_time32_now();
    while (dot2_time32_now() == now) tx_thread_sleep(20);
    const Cert later = generate(32);
    const Bytes id = hashid8(later.cmh);
    const uint64_t gen = dot2_time64_now();
    EXPECT_EQ(check_cert_chain_time(id.data(), 0, gen, gen + 1'000'000), DOT2_OK);

    fresh();
    set_system_time(true);
    const uint32_t start = dot2_time32_now();
    const Cert current = generate(32);
    EXPECT_GE(parse(current.bytes).validity_start, start);
    EXPECT_EQ(decode(32, encode(32, current.cmh, Bytes{1})).rc, DOT2_OK);
}
