// The 1609.2 library's base: COER known answers, certificates and their hashes, implicit keys,
// the public-certificate cache and the handles, judged by openssl, tshark and python3-ecdsa.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "dot2_test_support.h"
#include "security/dot2/dot2_cache_shed.h"
#include "ecc_service_start.h"
#include "sim_host.h"
#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_coer.h"
#include "security/dot2/dot2_crypto.h"
#include "sim/chip/crypto/crypto_models.h"
#include "tarvel/crypto/sha_hw.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timer.h"
#include "tarvel/timer/timestd.h"

namespace {

using namespace dot2_test;

// Checks the library's encoders, certificates, signatures, handles and caches against known bytes
// and against independent tools: openssl, tshark and a Python CA. Most state is shared inside the
// library, namely the handle table, the public-certificate cache and the private key cells, so the
// Dot2 fixture resets it before each test. Log text reaches the tests through the replaced
// fw::debug_printf, which appends to one string guarded by this mutex; take_console drains it. The
// Dot2Coer tests use neither the fixture nor the started library.
std::mutex console_mutex;
std::string console;

// Swapping under the lock takes the text and empties the buffer in one step, so each call returns
// only what was logged since the one before.
std::string take_console() {
    std::lock_guard<std::mutex> g(console_mutex);
    std::string out;
    out.swap(console);
    return out;
}

// The same certificate signed again by its handle, with r in the given form (0, 1, 2).
Bytes resigned(const Cert& c, uint8_t form, uint8_t signer_kind = DOT2_ISSUER_SELF) {
    // The signed part starts after the issuer field. Byte 3 is 0x81 for a self-signed certificate,
    // whose part begins at 5; otherwise 4 leading bytes and the 8-byte issuer id put it at 12.
    const uint32_t tbs_start = c.bytes[3] == 0x81 ? 5 : 12;
    // Drops the old signature: two tag bytes, 32 bytes of r and 32 of s make 66.
    Bytes out(c.bytes.begin(), c.bytes.end() - 66);
    dot2_signature_t sig{};
    EXPECT_EQ(gen_sig(c.cmh, signer_kind, form, out.data() + tbs_start, out.size() - tbs_start, &sig), DOT2_OK);
    // Room for the longest form, 98 bytes, in which r carries its y coordinate too. The shorter
    // forms use 66 of them, and the resize after encoding cuts off the rest.
    out.resize(out.size() + 98);
    uint32_t pos = c.bytes.size() - 66;
    EXPECT_EQ(encode_sig(&sig, out.data(), &pos, out.size()), DOT2_OK);
    out.resize(pos);
    return out;
}

class Dot2 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_library("dot2_base_test"); }
    void SetUp() override {
        reset_library();
        // Discards what the start or the reset may have logged, so a test sees only its own lines.
        take_console();
    }
};

}  // namespace

// The console's polled writer, kept for the log-line checks.
int fw::debug_printf(const char* format, ...) {
    // Longer text is cut to 159 characters. The return value is still the full length, as
    // vsnprintf reports what it would have written.
    char text[160];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> g(console_mutex);
    console += text;
    return n;
}

namespace {

// value encodes as bytes and reads back whole.
void expect_round_trip(dot2_rc_t (*encode)(uint32_t, uint8_t*, uint32_t*, uint32_t),
                       dot2_rc_t (*decode)(const uint8_t*, uint32_t, uint32_t*, uint32_t*), uint32_t value,
                       const char* bytes) {
    uint8_t out[8];
    uint32_t pos = 0;
    ASSERT_EQ(encode(value, out, &pos, sizeof out), DOT2_OK);
    EXPECT_EQ(hex(out, pos), bytes) << value;
    uint32_t back = 0, rpos = 0;
    EXPECT_EQ(decode(out, pos, &rpos, &back), DOT2_OK);
    EXPECT_EQ(back, value);
    // The decoder must stop exactly where the encoder did; a value that reads back correctly with
    // a wrong position would shift whatever field comes next.
    EXPECT_EQ(rpos, pos);
}

}  // namespace

TEST(Dot2Coer, LengthsEncodeAndDecode) {
    const struct {
        uint32_t len;
        const char* bytes;
    } cases[] = {{127, "7f"}, {128, "8180"}, {255, "81ff"}, {256, "820100"}, {65535, "82ffff"}, {65536, "83010000"}};
    for (const auto& c : cases) expect_round_trip(encode_var_len, decode_var_len, c.len, c.bytes);
    // 0x84 announces four length bytes, one more than the decoder takes, and 0x80 announces none.
    // Four bytes follow in both cases, so the refusal is due to the first byte and not to short
    // input.
    for (uint8_t bad : {uint8_t(0x84), uint8_t(0x80)}) {
        const uint8_t in[] = {bad, 1, 2, 3, 4};
        uint32_t pos = 0, len = 0;
        EXPECT_EQ(decode_var_len(in, sizeof in, &pos, &len), DOT2_E_NO_ROOM) << int(bad);
    }
    uint8_t out[4];
    uint32_t pos = 0;
    // Three length bytes reach 2^24 - 1, so this is the first length that cannot be written, even
    // though the buffer has room for four bytes.
    EXPECT_EQ(encode_var_len(1u << 24, out, &pos, sizeof out), DOT2_E_NO_ROOM);
    // 256 needs the three bytes 82 01 00 and only two are allowed.
    EXPECT_EQ(encode_var_len(256, out, &pos, 2), DOT2_E_NO_ROOM);
}

TEST(Dot2Coer, PsidsAreCoerIntegers) {
    const struct {
        uint32_t psid;
        const char* bytes;
    } cases[] = {{32, "0120"},       {135, "0187"},       {255, "01ff"},
                 {256, "020100"},    {16512, "024080"},   {270549119, "04102040" "7f"}};
    for (const auto& c : cases) expect_round_trip(encode_psid, decode_psid, c.psid, c.bytes);
    uint8_t out[8];
    uint32_t pos = 0;
    // One more than the largest PSID in the table above: 270549119 is 0x1020407F and still
    // encodes, 0x10204080 does not.
    EXPECT_EQ(encode_psid(270549120, out, &pos, sizeof out), DOT2_E_INVALID_ARG);
    // The integers are unsigned and of minimal length: 01 80 is 128, while 02 00 80 is the same
    // number with a needless zero and is refused. The other refusals are a zero count, a count of
    // five, a value one above the limit, and a count of two with a single byte behind it.
    const struct {
        const char* bytes;
        dot2_rc_t rc;
        uint32_t psid;
    } reads[] = {{"0180", DOT2_OK, 128},           {"00", DOT2_E_MALFORMED, 0},     {"050102030405", DOT2_E_MALFORMED, 0},
                 {"020080", DOT2_E_MALFORMED, 0},  {"0410204080", DOT2_E_MALFORMED, 0}, {"0201", DOT2_E_MALFORMED, 0}};
    for (const auto& r : reads) {
        const Bytes in = unhex(r.bytes);
        uint32_t rpos = 0, psid = 0;
        EXPECT_EQ(decode_psid(in.data(), in.size(), &rpos, &psid), r.rc) << r.bytes;
        if (r.rc == DOT2_OK) {
            EXPECT_EQ(psid, r.psid);
        }
    }
}

TEST(Dot2Coer, TimeAndTimeValues) {
    // 1072915200 is the Unix time of 1 January 2004, the epoch of the 64-bit time, so nothing but
    // the leap seconds remains: 4 seconds give 4000000 microseconds.
    for (int leap : {4, 5}) {
        set_leap_seconds_since_2004(leap);
        EXPECT_EQ(dot2_time64_of(timeval{1072915200, 0}), uint64_t(leap) * 1000000);
    }
    // The count outlives the loop, which ended on 5.
    set_leap_seconds_since_2004(4);
    const struct {
        timeval a, b, out;
    } cases[] = {{{10, 100}, {9, 200}, {0, 999900}}, {{9, 0}, {10, 0}, {0, 0}}, {{5, 7}, {5, 7}, {0, 0}}};
    for (const auto& c : cases) {
        // Preset to 99 so that the zero results have to be written. The first case borrows a
        // second, 100 - 200 + 1000000 = 999900 microseconds; the second would be negative and is
        // clamped to zero.
        timeval out{99, 99};
        util_timersub(&c.a, &c.b, &out);
        EXPECT_EQ(out.tv_sec, c.out.tv_sec);
        EXPECT_EQ(out.tv_usec, c.out.tv_usec);
    }
}

namespace {
dot2_position_t fake_fix;
int fake_source(dot2_position_t* out) {
    // An infinite latitude is this fake's signal for having no record, which it reports by failing
    // and leaving the output alone. A NaN latitude is a record without a position and is passed on
    // as a success.
    if (std::isinf(fake_fix.lat_deg)) return -1;   // no record at all
    *out = fake_fix;
    return 0;
}
}  // namespace

// The GPS cache is reached through its seam; a fake plays it.
TEST(Dot2Coer, GenerationLocation) {
    const double nan = std::nan("");
    const struct {
        dot2_position_t fix;
        const char* bytes;
    } cases[] = {
        {{INFINITY, 0, 0}, "35a4e9016b49d201f000"},                // no fix
        {{nan, nan, nan}, "35a4e9016b49d201f000"},                 // a fix without a position
        {{48.1234567, -11.5, -1.5}, "1caf0e87f9253d40fff1"},       // altitude -1.5 m: FFF1
        {{48.1234567, -11.5, nan}, "1caf0e87f9253d40f000"},        // 2-D fix
    };
    dot2_location_t loc{};
    // With no source set the call still succeeds and reports the latitude as not available, so
    // callers need no separate case for a unit without GPS.
    dot2_position_source_set(nullptr);
    ASSERT_EQ(get_gps_loc(&loc), DOT2_OK);
    EXPECT_EQ(loc.latitude, DOT2_LATITUDE_NA);
    dot2_position_source_set(fake_source);
    for (const auto& c : cases) {
        fake_fix = c.fix;
        ASSERT_EQ(get_gps_loc(&loc), DOT2_OK);
        uint8_t out[10];
        // Lays the fields out high byte first to compare them as one string. Degrees are scaled by
        // 10^7, so 48.1234567 becomes 481234567, or 1CAF0E87, and heights are in tenths of a
        // metre, so -1.5 m becomes -15, or FFF1.
        for (int i = 0; i < 4; ++i) {
            out[i] = uint8_t(uint32_t(loc.latitude) >> (24 - 8 * i));
            out[4 + i] = uint8_t(uint32_t(loc.longitude) >> (24 - 8 * i));
        }
        out[8] = uint8_t(loc.elevation >> 8);
        out[9] = uint8_t(loc.elevation);
        EXPECT_EQ(hex(out, 10), c.bytes);
    }
    // The source is a process-wide setting; left in place, the fake would answer for later tests
    // as well.
    dot2_position_source_set(nullptr);
    EXPECT_EQ(get_gps_loc(nullptr), DOT2_E_INVALID_ARG);
}

TEST_F(Dot2, LogLineOnTheConsole) {
    sec_log(SEC_LOG_ERR, "probe %d\n", 7);
    // A level of 9 is printed with the err tag, as the pattern below expects. That pattern must
    // match the whole console text, so an additional line would fail the test.
    sec_log(9, "high\n");
    const std::string out = take_console();
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[SEC/err\] probe 7
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[SEC/err\] high
)"))) << out;
}

TEST_F(Dot2, SelfSignedCertificateAndItsSubordinate) {
    const Cert first = generate(32);
    const Bytes& c = first.bytes;
    // In order: 7 bytes up to the id field, 3 and 2 for the revocation fields, 7 of validity, 5 of
    // permissions, 2 key tags, 33 of compressed key and 66 of signature, 125 in total. The offsets
    // used below follow from these sizes.
    ASSERT_EQ(c.size(), 7u + 3 + 2 + 7 + 5 + 2 + 33 + 66);
    EXPECT_EQ(hex(Bytes(c.begin(), c.begin() + 7)), "80030081001083");
    EXPECT_EQ(hex(Bytes(c.begin() + 10, c.begin() + 19)), "004616e17884860005");
    EXPECT_EQ(hex(Bytes(c.begin() + 19, c.begin() + 24)), "0101000120");
    EXPECT_EQ(hex(Bytes(c.begin() + 24, c.begin() + 26)), "8080");
    // The tag carries the parity of the key's y coordinate, and the key is new on each run, so
    // both values are right.
    EXPECT_TRUE(c[26] == 0x82 || c[26] == 0x83);
    EXPECT_EQ(hex(Bytes(c.begin() + 59, c.begin() + 61)), "8080");

    const dot2_cert_rec_t rec = parse(c);
    EXPECT_EQ(rec.issuer_kind, DOT2_ISSUER_SELF);
    EXPECT_EQ(rec.perm_count, 1u);
    EXPECT_EQ(rec.perm_psid[0], 32u);
    EXPECT_EQ(rec.region_kind, DOT2_REGION_NONE);
    EXPECT_EQ(rec.crl_series, 70);
    // A year is counted as 31556952 seconds, which is 365.2425 days, so five years do not end on
    // the same calendar second.
    EXPECT_EQ(rec.validity_end, 383875204u + 5u * 31556952u);

    // The first handle is still in the table and becomes the signer, so this certificate names its
    // issuer by hash and byte 3 changes from 0x81 to 0x80.
    const Cert second = generate(135);
    const dot2_cert_rec_t sub = parse(second.bytes);
    EXPECT_EQ(second.bytes[3], 0x80);
    EXPECT_EQ(hex(sub.issuer_id, 8), hex(hashid8(first.cmh)));
    EXPECT_EQ(sub.perm_psid[0], 135u);

    set_system_time(true);
    const uint32_t before = dot2_time32_now();
    // Empties the handle table, without which the next certificate would be signed by an earlier
    // one. The time is sampled before and after generation, so the start may fall anywhere in
    // between.
    cmh_clear_cert_cache();
    const Cert dated = generate(32);
    const dot2_cert_rec_t d = parse(dated.bytes);
    EXPECT_GE(d.validity_start, before);
    EXPECT_LE(d.validity_start, dot2_time32_now());
    EXPECT_GT(d.validity_start, 700000000u);   // 2026, not 2016
    EXPECT_EQ(d.validity_end, d.validity_start + 5u * 31556952u);
}

// openssl checks each signature with the issuer's key over SHA-256(tbs) || H2, and computes the
// certificate hashes.
TEST_F(Dot2, OpensslJudgesCertificateSignaturesAndHashes) {
    const Cert root = generate(32);
    const Cert leaf = generate(32);
    uint8_t root_key[33];
    ASSERT_EQ(cmh_get_ecdsa_pub_key(root.cmh, root_key), DOT2_OK);
    uint8_t root_hash[32];
    ASSERT_EQ(cmh_get_cert_hashid(root.cmh, root_hash), DOT2_OK);
    // The second half of the signed input depends on the issuer: the hash of an empty string for a
    // self-signed certificate, the full 32-byte hash of the issuer's certificate otherwise. The
    // start of the signed part differs as well, 5 against 12.
    for (const auto& [cert, tbs_start, h2] :
         {std::tuple{root.bytes, 5u, sha256({})}, std::tuple{leaf.bytes, 12u, Bytes(root_hash, root_hash + 32)}}) {
        Bytes data = sha256(Bytes(cert.begin() + tbs_start, cert.end() - 66));
        data.insert(data.end(), h2.begin(), h2.end());
        const uint8_t* r = cert.data() + cert.size() - 64;
        EXPECT_TRUE(openssl_verifies(root_key, data, r, r + 32));
        Bytes tampered = data;
        // Flipping one bit shows that the judge does reject bad input, so the positive result
        // above means something.
        tampered[0] ^= 1;
        EXPECT_FALSE(openssl_verifies(root_key, tampered, r, r + 32));
    }
    // HashedId8: the last 8 bytes of SHA-256 over the certificate, r taken x-only.
    const Bytes root_sha = sha256(root.bytes);
    EXPECT_EQ(hex(Bytes(root_sha.end() - 8, root_sha.end())), hex(hashid8(root.cmh)));
    const Bytes compressed = resigned(root, 1);
    Bytes x_only = compressed;
    // Counting back from the end, s and r take 64 bytes, so the byte 65 from the end is r's tag.
    // Setting it to 0x80 turns the compressed form into the x-only form that the certificate hash
    // is defined over.
    x_only[x_only.size() - 65] = 0x80;
    const dot2_cert_rec_t rec = parse(compressed);
    const Bytes h = sha256(x_only);
    EXPECT_EQ(hex(rec.cert_hash, 32), hex(h));
    // Both forms must hash alike, or an issuer would be looked up under two different ids
    // depending on how its signature was written.
    EXPECT_EQ(hex(parse(x_only).cert_hash, 32), hex(h));
}

TEST_F(Dot2, SignatureFormsVerifyEitherWay) {
    const Cert c = generate(32);
    uint8_t key[33];
    ASSERT_EQ(cmh_get_ecdsa_pub_key(c.cmh, key), DOT2_OK);
    const Bytes data = {'v', '2', 'x'};
    for (uint8_t form : {0, 1, 2}) {
        dot2_signature_t sig{};
        ASSERT_EQ(gen_sig(c.cmh, DOT2_ISSUER_SELF, form, data.data(), data.size(), &sig), DOT2_OK);
        // The structure stores the point prefix and not the requested form: 0 is x-only, 2 or 3
        // compressed with its parity, 4 uncompressed. Line by line below, that prefix is used as
        // the first byte of R.
        EXPECT_EQ(sig.form == 0 ? 0 : sig.form == 4 ? 2 : 1, form);
        uint8_t input[64];
        // Gives 64 bytes, the hash of the data followed by the signer's hash. The null pointer
        // stands for a self-signer, and the verify calls hash these 64 bytes again.
        ASSERT_EQ(dot2_signing_input(data.data(), data.size(), nullptr, input), DOT2_OK);
        const Bytes in(input, input + 64);
        if (form == 0) {
            EXPECT_TRUE(openssl_verifies(key, in, sig.x, sig.s));
            EXPECT_EQ(ecdsa_p256_with_sha256_verify(0, key, input, 64, sig.x, sig.s), DOT2_OK);
        } else {
            uint8_t R[65] = {sig.form};
            std::memcpy(R + 1, sig.x, 32);
            std::memcpy(R + 33, sig.y, 32);
            EXPECT_EQ(ecdsa_p256_with_sha256_verify_R(0, key, input, 64, R, sig.s), DOT2_OK);
            // Changes one bit in the x coordinate of R; verification has to fail even though key,
            // input and s are still right.
            R[5] ^= 1;
            EXPECT_NE(ecdsa_p256_with_sha256_verify_R(0, key, input, 64, R, sig.s), DOT2_OK);
        }
        Bytes encoded(98);
        uint32_t pos = 0;
        ASSERT_EQ(encode_sig(&sig, encoded.data(), &pos, encoded.size()), DOT2_OK);
        EXPECT_EQ(pos, form == 2 ? 98u : 66u);
        dot2_signature_t back{};
        uint32_t rpos = 0;
        ASSERT_EQ(decode_sig(encoded.data(), pos, &rpos, &back), DOT2_OK);
        EXPECT_EQ(rpos, pos);
        // Compares the whole structure, so the decoder has to leave the parts a form does not use
        // exactly as gen_sig left them. Both structures start zeroed for that reason.
        EXPECT_EQ(std::memcmp(&back, &sig, sizeof sig), 0);
    }
    dot2_signature_t bad{};
    // 1 is a form that gen_sig accepts as a request, but it is no point prefix, so the encoder
    // must refuse it in the structure.
    bad.form = 1;
    uint8_t out[98];
    uint32_t pos = 0;
    EXPECT_EQ(encode_sig(&bad, out, &pos, sizeof out), DOT2_E_INVALID_ARG);
    const uint8_t fill[2] = {0x80, 0x81};
    EXPECT_EQ(decode_sig(fill, 2, &pos, &bad), DOT2_E_MALFORMED);
}

// Signatures made by openssl verify through both entry points, on the cores' curve and in
// software on brainpoolP256r1.
TEST_F(Dot2, OpensslSignaturesVerify) {
    for (const auto& [alg, curve] : {std::pair{uint8_t(0), "prime256v1"}, std::pair{uint8_t(1), "brainpoolP256r1"}}) {
        Scratch sc;
        const std::string key = sc.dir + "/k.pem";
        run(std::string("openssl ecparam -genkey -noout -name ") + curve + " -out " + key);
        run("openssl ec -in " + key + " -pubout -conv_form compressed -outform DER -out " + sc.dir + "/pub.der");
        const Bytes pub = sc.read("pub.der");
        ASSERT_GE(pub.size(), 33u);
        // The compressed point is the last field of the DER public key, so its 33 bytes can be
        // taken from the end without parsing the rest.
        const uint8_t* key33 = pub.data() + pub.size() - 33;
        const Bytes data = {'b', 's', 'm'};
        const std::string data_path = sc.write("data", data);
        run("openssl dgst -sha256 -sign " + key + " -out " + sc.dir + "/sig.der " + data_path);
        const Bytes der = sc.read("sig.der");
        // SEQUENCE { INTEGER r, INTEGER s }
        ASSERT_GE(der.size(), 8u);
        // Skips the SEQUENCE tag and its length. One length byte is enough, since two integers of
        // at most 35 encoded bytes each stay far below 128.
        size_t p = 2;
        uint8_t rs[2][32] = {};
        for (auto& v : rs) {
            const size_t n = der[p + 1];
            const uint8_t* b = der.data() + p + 2;
            // DER adds a zero byte when the top bit is set and drops leading zeros otherwise. With
            // n = 33 the first byte is skipped; with n = 31 the value is copied to offset 1, so
            // each number ends up right-aligned in 32 bytes.
            const size_t skip = n > 32 ? n - 32 : 0;
            std::memcpy(v + 32 - (n - skip), b + skip, n - skip);
            p += 2 + n;
        }
        EXPECT_EQ(ecdsa_p256_with_sha256_verify(alg, key33, data.data(), data.size(), rs[0], rs[1]), DOT2_OK) << curve;
        // R from r: either parity gives r = x(R) mod n.
        uint8_t R[33] = {2};
        std::memcpy(R + 1, rs[0], 32);
        if (validate_pub_key(alg, R) != DOT2_OK) R[0] = 3;
        EXPECT_EQ(ecdsa_p256_with_sha256_verify_R(alg, key33, data.data(), data.size(), R, rs[1]), DOT2_OK) << curve;
        rs[1][31] ^= 1;
        EXPECT_EQ(ecdsa_p256_with_sha256_verify(alg, key33, data.data(), data.size(), rs[0], rs[1]), DOT2_E_FAIL);
    }
}

namespace {

// python3-ecdsa as the issuing CA of an implicit certificate for the requester's key K:
// P = K + c·G, r = e·c + d_CA, Q = e·P + Q_CA with e = SHA-256(SHA-256(tbs) || H_CA).
struct Issued {
    // r is the value the CA returns for rebuilding the private key and not half of a signature; Q
    // is the public key that the rebuilt key must match.
    Bytes cert, r, Q;
};

Issued python_issue(const Bytes& K, const Bytes& d_ca, const Bytes& ca_hash) {
    // The CA's nonce c is derived from K, so the same request gives the same certificate. The
    // certificate carries P in place of a key and has no signature, and its issuer id is the last
    // 8 bytes of the CA hash.
    const std::string script = R"PY(
import hashlib, sys
from ecdsa import NIST256p
from ecdsa.ellipticcurve import PointJacobi
from ecdsa.keys import VerifyingKey
K = VerifyingKey.from_string(bytes.fromhex(sys.argv[1]), curve=NIST256p).pubkey.point
d_ca = int(sys.argv[2], 16); ca_hash = bytes.fromhex(sys.argv[3])
G = NIST256p.generator; n = NIST256p.order
c = int.from_bytes(hashlib.sha256(b'ca nonce' + bytes.fromhex(sys.argv[1])).digest(), 'big') % n
P = K + c * G
px = P.x().to_bytes(32, 'big'); ptag = 0x82 + (P.y() & 1)
tbs = bytes.fromhex('10830000000046') + bytes.fromhex('16e17884860005') + bytes.fromhex('0101000120') + bytes([0x81, ptag]) + px
cert = bytes.fromhex('00030180') + ca_hash[24:] + tbs
e = int.from_bytes(hashlib.sha256(hashlib.sha256(tbs).digest() + ca_hash).digest(), 'big') % n
r = (e * c + d_ca) % n
Q = e * P + d_ca * G
print(cert.hex(), r.to_bytes(32, 'big').hex(), bytes([2 + (Q.y() & 1)]).hex() + Q.x().to_bytes(32, 'big').hex())
)PY";
    Scratch sc;
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before Python reads it.
    std::ofstream(sc.dir + "/issue.py") << script;
    const std::string out =
        run("/usr/bin/python3 " + sc.dir + "/issue.py " + hex(K) + " " + hex(d_ca) + " " + hex(ca_hash));
    Issued i;
    char a[1100] = {}, b[80] = {}, c[80] = {};
    // The widths keep each field inside its array. If the script prints anything else, the
    // returned parts stay empty, and the caller's check that Q has 33 bytes stops the test.
    if (std::sscanf(out.c_str(), "%1099s %79s %79s", a, b, c) == 3) {
        i.cert = unhex(a);
        i.r = unhex(b);
        i.Q = unhex(c);
    } else {
        ADD_FAILURE() << out;
    }
    return i;
}

}  // namespace

TEST_F(Dot2, ImplicitCertificateKeysAreReconstructed) {
    const Bytes d_ca = unhex("4f1c3e5a7b9d2e8f6a4c2b1d3e5f7a9b8c6d4e2f1a3b5c7d9e8f6a4b2c1d3e5f");
    uint32_t ca = 0;
    ASSERT_EQ(cmh_new(&ca), DOT2_OK);
    // Only the private key is given; the library works out the public one, which is read back
    // below for the CA's own certificate.
    ASSERT_EQ(cmh_store_key_pair(ca, 0, nullptr, d_ca.data()), DOT2_OK);
    dot2_cert_rec_t rec{};
    rec.version = 3;
    rec.issuer_kind = DOT2_ISSUER_SELF;
    rec.id_kind = DOT2_ID_NONE;
    rec.duration_kind = DOT2_DURATION_YEARS;
    rec.duration = 5;
    rec.validity_start = DOT2_DEFAULT_VALIDITY_START;
    rec.perm_count = 1;
    rec.perm_psid[0] = 32;
    // Naming the CA's own handle as the signer makes cert_encode produce the self-signed
    // certificate that the hash below is taken from.
    rec.signer_cmh = ca;
    ASSERT_EQ(cmh_get_ecdsa_pub_key(ca, rec.verify_key), DOT2_OK);
    Bytes ca_cert(DOT2_CERT_MAX);
    uint32_t len = ca_cert.size();
    ASSERT_EQ(cert_encode(&rec, ca_cert.data(), &len), DOT2_OK);
    ca_cert.resize(len);
    ASSERT_EQ(cmh_store_cert(ca, len, ca_cert.data(), nullptr), DOT2_OK);
    uint8_t ca_hash[32];
    ASSERT_EQ(cmh_get_cert_hashid(ca, ca_hash), DOT2_OK);

    // The issuer among the handles, then only in the public-certificate cache.
    for (bool issuer_cached : {false, true}) {
        if (issuer_cached) {
            const dot2_cert_rec_t ca_rec = parse(ca_cert);
            // The certificate goes into the cache before its handle is deleted, so in the second
            // round the issuer can only be found there.
            ASSERT_EQ(cm_add_cert(ca_cert.data(), ca_cert.size(), &ca_rec), DOT2_OK);
            ASSERT_EQ(cmh_del(ca), DOT2_OK);
        }
        uint32_t me = 0;
        uint8_t K[33];
        ASSERT_EQ(cmh_new(&me), DOT2_OK);
        ASSERT_EQ(cmh_gen_key_pair(me, 0, 1, K), DOT2_OK);
        const Issued issued = python_issue(Bytes(K, K + 33), d_ca, Bytes(ca_hash, ca_hash + 32));
        ASSERT_EQ(issued.Q.size(), 33u);
        // An implicit certificate is useless without r. The refused call must leave the handle and
        // its key pair as they were, because the next line stores the same certificate in it.
        EXPECT_EQ(cmh_store_cert(me, issued.cert.size(), issued.cert.data(), nullptr), DOT2_E_FAIL);
        ASSERT_EQ(cmh_store_cert(me, issued.cert.size(), issued.cert.data(), issued.r.data()), DOT2_OK);
        uint8_t Q[33];
        ASSERT_EQ(cmh_get_ecdsa_pub_key(me, Q), DOT2_OK);
        EXPECT_EQ(hex(Q, 33), hex(issued.Q)) << issuer_cached;
        uint32_t cell = 0;
        ASSERT_EQ(cmh_get_ecdsa_pri_key(me, &cell), DOT2_OK);
        // The rebuilt private key is e·k + r, and (e·k + r)·G = e·K + e·c·G + Q_CA = e·P + Q_CA =
        // Q. A signature that openssl accepts under Q therefore shows that both halves were
        // rebuilt consistently.
        const Bytes data = {'i', 'm', 'p'};
        uint8_t r[32], s[32];
        ASSERT_EQ(ecdsa_p256_with_sha256_sign(0, cell, data.data(), data.size(), r, s), DOT2_OK);
        EXPECT_TRUE(openssl_verifies(issued.Q.data(), data, r, s)) << issuer_cached;
        cmh_del(me);
    }
}

TEST_F(Dot2, PublicCertificateCache) {
    // Certificates of 2016 (system time not set) have ended by 2026; certificates made once the
    // time is set are still valid then.
    std::vector<std::pair<Bytes, dot2_cert_rec_t>> old_certs, new_certs;
    for (bool dated : {false, true}) {
        set_system_time(dated);
        // 21 is one more than the cache holds. The handles are cleared in each round, which makes
        // each certificate self-signed and keeps the 20-entry handle table from filling up.
        for (int i = 0; i < 21; ++i) {
            cmh_clear_cert_cache();
            const Cert c = generate(32);
            (dated ? new_certs : old_certs).emplace_back(c.bytes, parse(c.bytes));
        }
    }
    set_system_time(true);
    cm_clear_cert_cache();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(cm_add_cert(new_certs[i].first.data(), new_certs[i].first.size(), &new_certs[i].second), DOT2_OK);
        // Adding the same certificate again must not take a second place; if it did, the cache
        // would be full after ten and the counts checked below would be off.
        ASSERT_EQ(cm_add_cert(new_certs[i].first.data(), new_certs[i].first.size(), &new_certs[i].second), DOT2_OK);
    }
    // Twenty valid certificates: a 21st takes the place of the least recently used, one never in
    // the chain of a verified message before the others (the first learned), then the one whose
    // last verified message lies longest ago. Both are counted.
    auto add = [&](int i) { return cm_add_cert(new_certs[i].first.data(), new_certs[i].first.size(), &new_certs[i].second); };
    // Looks a certificate up by the last 8 bytes of its 32-byte hash, which is why 24 is added to
    // the pointer here and in the calls that follow.
    auto cached = [&](int i) {
        dot2_cert_rec_t found{};
        return cm_get_cert_ptr(new_certs[i].second.cert_hash + 24, &found) == DOT2_OK;
    };
    auto used = [&](int i) { cm_note_verified(new_certs[i].second.cert_hash + 24); };
    // Runs downwards, so 19 is the oldest use and 1 the latest, while 0 is left without any.
    for (int i = 19; i >= 1; --i) used(i);   // 0 never, 19 longest ago
    EXPECT_EQ(add(20), DOT2_OK);
    EXPECT_FALSE(cached(0));
    EXPECT_TRUE(cached(20));
    // replaced went up because the entry that gave way had verified no message; giving up one that
    // had is counted in evicted.
    EXPECT_EQ(cm_cache_shed_get().replaced, 1u);
    // Refreshing 20 and 19 leaves 18 with the oldest use, so it is the next to go.
    used(20);
    used(19);
    EXPECT_EQ(add(0), DOT2_OK);
    EXPECT_FALSE(cached(18));
    EXPECT_TRUE(cached(19));
    EXPECT_EQ(cm_cache_shed_get().evicted, 1u);
    // A certificate whose signature was checked, but which signed no verified message, still
    // gives way first.
    cm_set_sig_state(new_certs[0].second.cert_hash + 24, 1);
    EXPECT_EQ(add(18), DOT2_OK);
    EXPECT_FALSE(cached(0));
    EXPECT_TRUE(cached(17));
    dot2_cert_rec_t found{};

    cm_clear_cert_cache();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(cm_add_cert(old_certs[i].first.data(), old_certs[i].first.size(), &old_certs[i].second), DOT2_OK);
    // The cache is full again, but its entries have expired, so the newcomer takes one of their
    // places.
    EXPECT_EQ(cm_add_cert(new_certs[0].first.data(), new_certs[0].first.size(), &new_certs[0].second), DOT2_OK);
    EXPECT_EQ(cm_get_cert_ptr(old_certs[0].second.cert_hash + 24, &found), DOT2_E_FAIL);   // reused
    EXPECT_EQ(cm_get_cert_ptr(new_certs[0].second.cert_hash + 24, &found), DOT2_OK);

    // An uncompressed r cannot be hashed: parsing and the cache say 81.
    cmh_clear_cert_cache();
    const Cert c = generate(32);
    // The byte 65 from the end lies in y then: signed again until it looks like an r tag, so a
    // hash that read the tag there would pass.
    Bytes uncompressed;
    // Each signature has a new r, so the byte changes from try to try, and three of its 256 values
    // end the loop. 5000 tries make a miss practically impossible.
    for (int i = 0; i < 5000; ++i) {
        uncompressed = resigned(c, 2);
        const uint8_t b = uncompressed[uncompressed.size() - 65];
        if (b == 0x80 || b == 0x82 || b == 0x83) break;
    }
    // The uncompressed form is longer by the 32 bytes of y.
    ASSERT_EQ(uncompressed.size(), c.bytes.size() + 32);
    // The record is filled in although the hash cannot be formed, so the caller can still read the
    // permissions beside the error code.
    const dot2_cert_rec_t rec = parse(uncompressed, DOT2_E_UNHASHABLE_SIG);
    EXPECT_EQ(rec.perm_psid[0], 32u);
    EXPECT_EQ(cm_add_cert(uncompressed.data(), uncompressed.size(), &rec), DOT2_E_UNHASHABLE_SIG);
    EXPECT_EQ(cm_add_cert(nullptr, 10, &rec), DOT2_E_MISSING);
}

TEST_F(Dot2, HandleEdgeCases) {
    uint32_t h[20];
    // Handles 0 to 19 belong to users and 20 to 23 to CA certificates, so twenty calls use up the
    // user range and 24 is the first number outside both.
    for (auto& x : h) ASSERT_EQ(cmh_new(&x), DOT2_OK);
    uint32_t extra = 0;
    EXPECT_EQ(cmh_new(&extra), DOT2_E_FAIL);
    EXPECT_EQ(cmh_del(24), DOT2_E_INVALID_ARG);
    uint8_t key[33], hash[32];
    uint32_t cell = 0;
    EXPECT_EQ(cmh_get_ecdsa_pub_key(h[0], key), DOT2_E_NO_KEY);
    ASSERT_EQ(cmh_gen_key_pair(h[0], 0, 0, key), DOT2_OK);
    // A handle gains its parts one by one: a key alone is enough for the key getters, while the
    // hash needs a stored certificate.
    EXPECT_EQ(cmh_get_cert_hashid(h[0], hash), DOT2_E_NO_CERT);
    EXPECT_EQ(cmh_get_ecdsa_pri_key(h[0], &cell), DOT2_OK);
    EXPECT_EQ(cmh_gen_key_pair(h[1], 4, 0, key), DOT2_E_INVALID_ARG);

    // User calls refuse the first CA handle.
    const uint8_t d[32] = {1};
    EXPECT_EQ(cmh_gen_key_pair(20, 0, 0, key), DOT2_E_INVALID_ARG);
    EXPECT_EQ(cmh_store_key_pair(20, 0, nullptr, d), DOT2_E_INVALID_ARG);
    EXPECT_EQ(cmh_store_cert(20, 10, d, nullptr), DOT2_E_INVALID_ARG);
    EXPECT_EQ(cmh_store_cert_and_key(20, 10, d, d), DOT2_E_INVALID_ARG);
    EXPECT_EQ(cmh_get_ecdsa_pri_key(20, &cell), DOT2_E_INVALID_ARG);

    // Gives the user handles back so that generate can obtain one again.
    for (uint32_t x : h) cmh_del(x);
    const Cert c = generate(32);
    Bytes longer = c.bytes;
    longer.resize(longer.size() + 10);
    // Surplus bytes and missing bytes are told apart: ten too many give the length error, ten too
    // few count as malformed.
    EXPECT_EQ(cmh_store_cert(c.cmh, longer.size(), longer.data(), nullptr), DOT2_E_CERT_LENGTH);
    EXPECT_EQ(cmh_store_cert(c.cmh, c.bytes.size() - 10, c.bytes.data(), nullptr), DOT2_E_MALFORMED);
    Bytes bad_duration = c.bytes;
    // Byte 16 is the tag of the validity duration. 0x86 means years and is the last choice
    // defined, so 0x87 names none.
    bad_duration[16] = 0x87;
    EXPECT_EQ(cmh_store_cert(c.cmh, bad_duration.size(), bad_duration.data(), nullptr), DOT2_E_MALFORMED);

    // A failed CA store leaves its slot free: four failures, then four stores fill 20..23.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cmh_store_ca_cert(bad_duration.size(), bad_duration.data()), DOT2_E_MALFORMED);
    // The same certificate may fill all four CA places, as duplicates are not merged here; only
    // the fifth store is refused.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cmh_store_ca_cert(c.bytes.size(), c.bytes.data()), DOT2_OK) << i;
    EXPECT_EQ(cmh_store_ca_cert(c.bytes.size(), c.bytes.data()), DOT2_E_FAIL);
    EXPECT_EQ(cmh_get_ecdsa_pub_key(23, key), DOT2_OK);

    // After the table is cleared no signer is found.
    const Bytes id = hashid8(c.cmh);
    uint32_t found = 0;
    EXPECT_EQ(cmh_get_cmh(id.data(), &found), DOT2_OK);
    cmh_clear_cert_cache();
    EXPECT_EQ(cmh_get_cmh(id.data(), &found), DOT2_E_FAIL);

    uint32_t s = 0;
    EXPECT_EQ(scmh_new(1, 0, d, &s), DOT2_E_INVALID_ARG);
    uint8_t id8[8];
    EXPECT_EQ(scmh_hashid8(s, id8), DOT2_OK);
    EXPECT_EQ(scmh_del(s), DOT2_OK);
}

// Deleting a handle or replacing its key gives the cells back; the table itself holds 128.
TEST_F(Dot2, CellsAreGivenBack) {
    uint8_t key[33];
    // 200 rounds with two keys each ask for 400 cells. If even one per round were lost, the table
    // of 128 would run out before the loop ended.
    for (int i = 0; i < 200; ++i) {
        uint32_t h = 0;
        ASSERT_EQ(cmh_new(&h), DOT2_OK);
        ASSERT_EQ(cmh_gen_key_pair(h, 0, 0, key), DOT2_OK) << i;
        ASSERT_EQ(cmh_gen_key_pair(h, 0, 0, key), DOT2_OK) << i;   // replaced
        ASSERT_EQ(cmh_del(h), DOT2_OK);
    }
    take_console();
    uint32_t cell = 0;
    // Taking all 128 cells shows that the rounds above left none in use. These calls go to keygen
    // directly, so no handle limit gets in the way.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(keygen(0, 0, &cell, key), DOT2_OK) << i;
    EXPECT_EQ(take_console(), "");
    EXPECT_EQ(keygen(0, 0, &cell, key), DOT2_E_FAIL);
    EXPECT_NE(take_console().find("[SEC/err] private cell is full\n"), std::string::npos);
}

TEST_F(Dot2, HashEngineFaultIsAnError) {
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    uint8_t digest[32];
    // A known pattern in the digest makes a write visible: after the fault all 32 bytes must still
    // be 0xAA, so no partial hash reaches the caller.
    std::memset(digest, 0xAA, sizeof digest);
    sim::crypto::hash_engine_fault(true);
    EXPECT_EQ(HASH_sha256(data, sizeof data, digest), DOT2_E_FAIL);
    uint32_t cmh = 0, len = DOT2_CERT_MAX;
    Bytes cert(len);
    // Making a certificate depends on hashing, so the fault has to surface as an error here and
    // not as a certificate signed over a wrong digest.
    EXPECT_NE(dot2_generate_cert(32, &cmh, &len, cert.data()), DOT2_OK);
    // The fault is switched off before the remaining checks. No ASSERT stands between the two
    // switches, since its early return would leave the engine broken for later tests.
    sim::crypto::hash_engine_fault(false);
    EXPECT_EQ(std::count(digest, digest + 32, 0xAA), 32);
    EXPECT_NE(take_console().find("sha_hw_sha256_compute: "), std::string::npos);
    ASSERT_EQ(HASH_sha256(data, sizeof data, digest), DOT2_OK);
    EXPECT_EQ(hex(digest, 32), hex(sha256(Bytes(data, data + 5))));
}

// tshark's ieee1609dot2 dissector reads each certificate in the signer field of a signed-data
// shell typed in here.
TEST_F(Dot2, TsharkReadsTheCertificates) {
    const Cert root = generate(32);
    const Cert leaf = generate(32);
    const std::string issuer = hex(hashid8(root.cmh));
    for (const Cert* c : {&root, &leaf}) {
        // The typed bytes end where the signer's certificate belongs, so the certificate is simply
        // appended.
        Bytes msg = unhex("038100" "400380" "03" "616263" "4001" "20" "0000000000000001" "810101");
        msg.insert(msg.end(), c->bytes.begin(), c->bytes.end());
        // Filler values are enough for r and s, because only the structure is judged here and not
        // the signature.
        const Bytes sig = unhex("8082" + std::string(64, '1') + std::string(64, '2'));
        msg.insert(msg.end(), sig.begin(), sig.end());
        const std::string out = tshark_view(msg);
        EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
        for (const char* field : {"version: 3", "type: explicit", "crlSeries: 70", "years: 5",
                                  "PsidSsp\n *psid: [^\n]*\\(32\\)", "verificationKey: ecdsaNistP256",
                                  "start: [^\n]*\\(383875204\\)"})
            EXPECT_TRUE(std::regex_search(out, std::regex(field))) << field << "\n" << out;
        // The root must be shown as self-signed, while the leaf must show the root's 8-byte id as
        // its issuer.
        EXPECT_NE(out.find(c == &root ? "self: sha256" : issuer), std::string::npos) << out;
        // The name is cut before the parity digit, since the key's y coordinate may be even or
        // odd.
        EXPECT_NE(out.find("compressed-y-"), std::string::npos) << out;
    }
}
