// The ECC service over the elliptic-curve cores' model and the software services, inside the
// kernel, checked against openssl: every curve, every request type, and the socket rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ecc_service_start.h"
#include "memory_scan.h"
#include "openssl_peer.h"
#include "signing_nonce.h"
#include "sim/chip/crypto/crypto_models.h"
#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecdsa.h"
#include "tarvel/crypto/ecc_domain.h"
#include "tarvel/crypto/ecc_driver.h"
#include "tarvel/crypto/ecc_hw_service.h"
#include "tarvel/crypto/rng_hw.h"
#include "tx_api.h"

namespace {

using namespace openssl_peer;

bool hw_curve(ecc_curve_t c) { return c <= ECC_CURVE_BRAINPOOL_P256t1; }

uint64_t core_starts() {
    uint64_t n = 0;
    for (unsigned id = 0; id < 3; ++id) n += sim::crypto::ecc_core_stats(id).starts;
    return n;
}

bool scalar_eq(const ecc_scalar_t& a, const ecc_scalar_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool point_eq(const ecc_point_t& a, const ecc_point_t& b) {
    return a.point_type == b.point_type && scalar_eq(a.x_coordinate, b.x_coordinate) &&
           scalar_eq(a.y_coordinate, b.y_coordinate);
}

class EccService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ecc_test::ecc_service_start();
        // The stalls below are the tests' own; the driver's time-out is the HSM tests' matter.
        ecc_driver_core_timeout_set(10 * 60 * 1000);
    }

    void SetUp() override {
        ASSERT_EQ(ecc_default_service_get(&service), 0u);
        ASSERT_EQ(ecc_socket_create(service, &socket), 0u);
    }
    void TearDown() override {
        if (socket) {
            EXPECT_EQ(ecc_socket_delete(socket), 0u);
        }
    }

    // One request and its response, waiting forever.
    ecc_response_t call(const ecc_request_t& request, vltr_rc_t* receive_rc = nullptr) {
        EXPECT_EQ(ecc_request_send(socket, &request, nullptr), 0u);
        ecc_response_t response{};
        const vltr_rc_t rc = ecc_response_receive(socket, &response, &vltr_wait_forever);
        if (receive_rc) {
            *receive_rc = rc;
        } else {
            EXPECT_EQ(rc, 0u);
        }
        EXPECT_EQ(response.context.request_id, request.context.request_id);
        return response;
    }

    static ecc_request_t verify_request(ecc_curve_t curve, const ecc_point_t& key, const sha_digest_t& digest,
                                        const ecc_signature_t& sig) {
        ecc_request_t r{};
        r.context = {.request_id = 0x5A17, .request_type = ECC_REQUEST_TYPE_VERIFY, .curve = curve};
        r.params.verify.public_key = key;
        r.params.verify.digest = digest;
        r.params.verify.signature = sig;
        return r;
    }

    ecc_service_t* service = nullptr;
    ecc_socket_t* socket = nullptr;
};

class EccServiceCurves : public EccService, public ::testing::WithParamInterface<ecc_curve_t> {};

TEST_P(EccServiceCurves, VerifySignAndMultiplyAddAgreeWithOpenssl) {
    const ecc_curve_t curve = GetParam();
    const key_pair kp = generate(curve);
    const sha_digest_t digest = digest_for(curve, "service advertisement " + std::to_string(curve));
    const uint64_t starts = core_starts();

    // VERIFY of an openssl signature, with the key uncompressed and compressed; a changed digest fails.
    const ecc_signature_t sig = sign(curve, kp.private_key, digest);
    EXPECT_EQ(call(verify_request(curve, kp.public_key, digest, sig)).rc, ECC_OK);
    EXPECT_EQ(call(verify_request(curve, compressed(kp.public_key), digest, sig)).rc, ECC_OK);
    sha_digest_t other = digest;
    other.value[3] ^= 0x40;
    EXPECT_EQ(call(verify_request(curve, kp.public_key, other, sig)).rc, ECC_E_VERIFY_FAILED);

    // SIGN: openssl accepts the signature, and R is a point of the curve whose x gives r.
    ecc_request_t s{};
    s.context = {.request_id = 77, .request_type = ECC_REQUEST_TYPE_SIGN, .curve = curve};
    s.params.sign.private_key = kp.private_key;
    s.params.sign.digest = digest;
    const ecc_response_t signed_ = call(s);
    ASSERT_EQ(signed_.rc, ECC_OK);
    EXPECT_EQ(signed_.context.request_type, ECC_REQUEST_TYPE_SIGN);
    EXPECT_EQ(signed_.result.signature.R_point.point_type, ECC_POINT_UNCOMPRESSED);
    const ecc_scalar_t r = x_mod_order(curve, signed_.result.signature.R_point);
    EXPECT_TRUE(verify(curve, kp.public_key, digest, r, signed_.result.signature.s_scalar));
    ecc_signature_t converted{};
    ASSERT_EQ(ecdsa_signature_convert(curve, &signed_.result.signature, &converted), 0u);
    EXPECT_EQ(call(verify_request(curve, kp.public_key, digest, converted)).rc, ECC_OK);

    // PMA: e·P + R, with P given compressed once.
    const key_pair other_kp = generate(curve);
    const ecc_scalar_t e = random_scalar(curve);
    ecc_request_t m{};
    m.context = {.request_id = 9, .request_type = ECC_REQUEST_TYPE_PMA, .curve = curve};
    m.params.pma.point = kp.public_key;
    m.params.pma.multiplier = e;
    m.params.pma.addend = other_kp.public_key;
    const ecc_point_t expected = multiply_add(curve, kp.public_key, e, other_kp.public_key);
    const ecc_response_t pma = call(m);
    ASSERT_EQ(pma.rc, ECC_OK);
    EXPECT_TRUE(point_eq(pma.result.point, expected));
    m.params.pma.point = compressed(kp.public_key);
    EXPECT_TRUE(point_eq(call(m).result.point, expected));

    // The cores did the accelerator's curves (seven operations), nothing else reached them.
    EXPECT_EQ(core_starts() - starts, hw_curve(curve) ? 7u : 0u);
}

INSTANTIATE_TEST_SUITE_P(AllCurves, EccServiceCurves,
                         ::testing::Values(ECC_CURVE_NIST_P224, ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256t1,
                                           ECC_CURVE_BRAINPOOL_P256r1, ECC_CURVE_NIST_P384,
                                           ECC_CURVE_BRAINPOOL_P384t1, ECC_CURVE_BRAINPOOL_P384r1));

TEST_F(EccService, CoresReceiveTheOperandsOfTheirCurve) {
    // P-224 signing: n = 7 in word 0; e is the first 28 bytes of a SHA-256 digest (openssl cuts
    // the same way, so its verification proves it).
    const key_pair kp = generate(ECC_CURVE_NIST_P224);
    const sha_digest_t digest = digest_for(ECC_CURVE_NIST_P256, "truncated");
    ecc_request_t s{};
    s.context = {.request_id = 1, .request_type = ECC_REQUEST_TYPE_SIGN, .curve = ECC_CURVE_NIST_P224};
    s.params.sign.private_key = kp.private_key;
    s.params.sign.digest = digest;
    const ecc_response_t resp = call(s);
    ASSERT_EQ(resp.rc, ECC_OK);
    EXPECT_EQ(sim::crypto::ecc_core_stats(0).last_word0, 7u);
    EXPECT_EQ(sim::crypto::ecc_core_stats(0).last_command, 0x810u);
    EXPECT_TRUE(verify(ECC_CURVE_NIST_P224, kp.public_key, digest,
                       x_mod_order(ECC_CURVE_NIST_P224, resp.result.signature.R_point), resp.result.signature.s_scalar));

    // A compressed key: b in the y slot and the point type in bits 30..31.
    const key_pair k256 = generate(ECC_CURVE_BRAINPOOL_P256t1);
    const sha_digest_t d256 = digest_for(ECC_CURVE_BRAINPOOL_P256t1, "compressed");
    const ecc_point_t c = compressed(k256.public_key);
    EXPECT_EQ(call(verify_request(ECC_CURVE_BRAINPOOL_P256t1, c, d256, sign(ECC_CURVE_BRAINPOOL_P256t1, k256.private_key, d256))).rc,
              ECC_OK);
    EXPECT_EQ(sim::crypto::ecc_core_stats(0).last_word0, 8u | (uint32_t(c.point_type) << 30));
    EXPECT_EQ(sim::crypto::ecc_core_stats(0).last_command, 0xA10u);
}

// Operands out of range on the cores' curves: the cores would see only n words of each, so the
// service answers them as the software path does (the same codes, verdicts and points) and
// nothing reaches a core. A multiplier of 0 or n gives the addend on both paths.
TEST_F(EccService, CoresTakeOnlyWhatSoftwareTakes) {
    using damage_t = void (*)(ecc_request_t&, const ecc_domain_t&, unsigned n);
    struct Case {
        const char* what;
        ecc_request_type_t type;
        damage_t damage;
    };
    const Case cases[] = {
        {"r above the curve size", ECC_REQUEST_TYPE_VERIFY,
         [](ecc_request_t& r, const ecc_domain_t&, unsigned n) { r.params.verify.signature.r_scalar.value[n] = 1; }},
        {"s above the curve size", ECC_REQUEST_TYPE_VERIFY,
         [](ecc_request_t& r, const ecc_domain_t&, unsigned n) { r.params.verify.signature.s_scalar.value[11] |= 1u << 31; (void)n; }},
        {"r = 0", ECC_REQUEST_TYPE_VERIFY,
         [](ecc_request_t& r, const ecc_domain_t&, unsigned) { r.params.verify.signature.r_scalar = {}; }},
        {"r = n", ECC_REQUEST_TYPE_VERIFY,
         [](ecc_request_t& r, const ecc_domain_t& d, unsigned) { r.params.verify.signature.r_scalar = *d.r; }},
        {"s = n", ECC_REQUEST_TYPE_VERIFY,
         [](ecc_request_t& r, const ecc_domain_t& d, unsigned) { r.params.verify.signature.s_scalar = *d.r; }},
        {"key x above the curve size", ECC_REQUEST_TYPE_VERIFY,
         [](ecc_request_t& r, const ecc_domain_t&, unsigned n) { r.params.verify.public_key.x_coordinate.value[n] = 1; }},
        {"key y above the curve size", ECC_REQUEST_TYPE_VERIFY,
         [](ecc_request_t& r, const ecc_domain_t&, unsigned n) { r.params.verify.public_key.y_coordinate.value[n] = 4; }},
        {"key x = p", ECC_REQUEST_TYPE_VERIFY,
         [](ecc_request_t& r, const ecc_domain_t& d, unsigned) { r.params.verify.public_key.x_coordinate = *d.p; }},
        {"d = 0", ECC_REQUEST_TYPE_SIGN,
         [](ecc_request_t& r, const ecc_domain_t&, unsigned) { r.params.sign.private_key = {}; }},
        {"d = n", ECC_REQUEST_TYPE_SIGN,
         [](ecc_request_t& r, const ecc_domain_t& d, unsigned) { r.params.sign.private_key = *d.r; }},
        {"d above the curve size", ECC_REQUEST_TYPE_SIGN,
         [](ecc_request_t& r, const ecc_domain_t&, unsigned n) { r.params.sign.private_key.value[n] = 1; }},
        {"e = 0", ECC_REQUEST_TYPE_PMA,
         [](ecc_request_t& r, const ecc_domain_t&, unsigned) { r.params.pma.multiplier = {}; }},
        {"e = n", ECC_REQUEST_TYPE_PMA,
         [](ecc_request_t& r, const ecc_domain_t& d, unsigned) { r.params.pma.multiplier = *d.r; }},
        {"e above the curve size", ECC_REQUEST_TYPE_PMA,
         [](ecc_request_t& r, const ecc_domain_t&, unsigned n) { r.params.pma.multiplier.value[n] = 1; }},
    };
    for (ecc_curve_t curve : {ECC_CURVE_NIST_P224, ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256t1}) {
        const ecc_domain_t& domain = *ecc_curve_to_domain(curve);
        const unsigned n = curve == ECC_CURVE_NIST_P224 ? 7 : 8;
        const key_pair kp = generate(curve), addend = generate(curve);
        const sha_digest_t digest = digest_for(curve, "range");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on curve " + std::to_string(curve));
            ecc_request_t req{};
            req.context = {.request_id = 4, .request_type = c.type, .curve = curve};
            if (c.type == ECC_REQUEST_TYPE_VERIFY) {
                req = verify_request(curve, kp.public_key, digest, sign(curve, kp.private_key, digest));
            } else if (c.type == ECC_REQUEST_TYPE_SIGN) {
                req.params.sign.private_key = kp.private_key;
                req.params.sign.digest = digest;
            } else {
                req.params.pma.point = kp.public_key;
                req.params.pma.multiplier = random_scalar(curve);
                req.params.pma.addend = addend.public_key;
            }
            c.damage(req, domain, n);
            const uint64_t starts = core_starts();
            vltr_rc_t rc = 0;
            const ecc_response_t resp = call(req, &rc);
            EXPECT_EQ(core_starts(), starts);

            vltr_rc_t software_rc = 0;
            if (c.type == ECC_REQUEST_TYPE_VERIFY) {
                ecc_rc_t verdict = ECC_E_UNSPECIFIED;
                software_rc = ecdsa_digest_verify(curve, &req.params.verify.public_key, &req.params.verify.digest,
                                                  &req.params.verify.signature, &verdict);
                EXPECT_EQ(resp.rc, software_rc ? ECC_E_UNSPECIFIED : verdict);
            } else if (c.type == ECC_REQUEST_TYPE_SIGN) {
                ecc_fast_verification_signature_t fv{};
                software_rc = ecdsa_digest_sign(curve, &req.params.sign.private_key, &req.params.sign.digest, &fv);
                EXPECT_EQ(resp.rc, software_rc ? ECC_E_UNSPECIFIED : ECC_OK);
            } else {
                ecc_point_t q{};
                software_rc = ecc_point_multiply_add(curve, &req.params.pma.point, &req.params.pma.multiplier,
                                                     &req.params.pma.addend, &q);
                ASSERT_EQ(resp.rc, ECC_OK);
                EXPECT_TRUE(point_eq(resp.result.point, q));
                const bool multiple_of_n = req.params.pma.multiplier.value[n] == 0;
                if (multiple_of_n) {
                    EXPECT_TRUE(point_eq(resp.result.point, addend.public_key));
                }
            }
            EXPECT_EQ(rc, software_rc);
            EXPECT_NE(c.type == ECC_REQUEST_TYPE_PMA, software_rc != 0);   // all but PMA are refused
        }
    }
}

// Digests shorter than the order are the integer they are (FIPS 186-4), longer ones are cut to
// its size: on the cores as in software, both ways against openssl.
TEST_F(EccService, DigestsOfAnyLengthAgreeWithOpenssl) {
    for (ecc_curve_t curve : {ECC_CURVE_NIST_P224, ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256t1,
                              ECC_CURVE_BRAINPOOL_P256r1}) {
        const key_pair kp = generate(curve);
        for (size_t size : {size_t(1), size_t(20), size_t(28), size_t(32), size_t(48)}) {
            SCOPED_TRACE("curve " + std::to_string(curve) + ", " + std::to_string(size) + " bytes");
            sha_digest_t digest = digest_for(ECC_CURVE_NIST_P384, "digest length " + std::to_string(size));
            digest.value_size = size;
            EXPECT_EQ(call(verify_request(curve, kp.public_key, digest, sign(curve, kp.private_key, digest))).rc, ECC_OK);
            ecc_request_t s{};
            s.context = {.request_id = 5, .request_type = ECC_REQUEST_TYPE_SIGN, .curve = curve};
            s.params.sign.private_key = kp.private_key;
            s.params.sign.digest = digest;
            const ecc_response_t resp = call(s);
            ASSERT_EQ(resp.rc, ECC_OK);
            EXPECT_TRUE(verify(curve, kp.public_key, digest, x_mod_order(curve, resp.result.signature.R_point),
                               resp.result.signature.s_scalar));
        }
    }
}

// After a signature, on the cores and in software, neither the private key nor the signing
// nonce is anywhere in memory but in the caller's own records: not in the cores' operand memory,
// the service's tasks, freed big numbers or the stacks of the code that signed.
TEST_F(EccService, SigningLeavesNoKeyOrNonceBehind) {
    if (!memory_scan::kAvailable) GTEST_SKIP() << memory_scan::kUnavailable;
    for (ecc_curve_t curve : {ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256r1}) {
        SCOPED_TRACE("curve " + std::to_string(curve));
        ecc_request_t s{};
        s.context = {.request_id = 6, .request_type = ECC_REQUEST_TYPE_SIGN, .curve = curve};
        ecc_scalar_t& d = s.params.sign.private_key;
        for (unsigned w = 0; w < 8; ++w) d.value[w] = 0x1F2E3D4Cu * (w + 3) + curve;
        d.value[7] = 0x5A17C0DE;   // below both orders
        s.params.sign.digest = digest_for(curve, "no key behind");
        // What the test's own work left (its copies of the key) before the signature.
        const memory_scan::secret_traces traces(d, {{&s, sizeof s}});
        const ecc_response_t resp = call(s);
        ASSERT_EQ(resp.rc, ECC_OK);
        EXPECT_EQ(traces.fresh(), "");
        ecc_scalar_t k{};
        const ecc_scalar_t r = x_mod_order(curve, resp.result.signature.R_point);
        ASSERT_TRUE(signing_nonce::recover(curve, d, s.params.sign.digest, r, resp.result.signature.s_scalar, &k));
        EXPECT_EQ(memory_scan::traces_of(k, {{&k, sizeof k}}), "");
        // After the scan: openssl's numbers are freed unwiped.
        EXPECT_TRUE(scalar_eq(multiply_base(curve, k).x_coordinate, resp.result.signature.R_point.x_coordinate));
    }
}

TEST_F(EccService, FailuresOfTheCoresAndOfSoftware) {
    // A key that is no point of the curve: the core fails the verification, software refuses it.
    key_pair kp = generate(ECC_CURVE_NIST_P256);
    const sha_digest_t digest = digest_for(ECC_CURVE_NIST_P256, "bad key");
    const ecc_signature_t sig = sign(ECC_CURVE_NIST_P256, kp.private_key, digest);
    kp.public_key.y_coordinate.value[0] ^= 1;
    EXPECT_EQ(call(verify_request(ECC_CURVE_NIST_P256, kp.public_key, digest, sig)).rc, ECC_E_VERIFY_FAILED);

    // A multiplication of that point fails on the core with ECC_E_UNSPECIFIED.
    ecc_request_t m{};
    m.context = {.request_id = 3, .request_type = ECC_REQUEST_TYPE_PMA, .curve = ECC_CURVE_NIST_P256};
    m.params.pma.point = kp.public_key;   // not on the curve
    m.params.pma.multiplier = random_scalar(ECC_CURVE_NIST_P256);
    m.params.pma.addend = generate(ECC_CURVE_NIST_P256).public_key;
    EXPECT_EQ(call(m).rc, ECC_E_UNSPECIFIED);

    // Software: a malformed signature (r = 0) is the verification's error code and rc 1.
    const key_pair k3 = generate(ECC_CURVE_NIST_P384);
    const sha_digest_t d3 = digest_for(ECC_CURVE_NIST_P384, "zero r");
    ecc_signature_t zero_r = sign(ECC_CURVE_NIST_P384, k3.private_key, d3);
    zero_r.r_scalar = ecc_scalar_t{};
    vltr_rc_t rc = 0;
    const ecc_response_t resp = call(verify_request(ECC_CURVE_NIST_P384, k3.public_key, d3, zero_r), &rc);
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(resp.rc, ECC_E_UNSPECIFIED);
}

TEST_F(EccService, ArgumentsWaitsAndSockets) {
    const key_pair kp = generate(ECC_CURVE_NIST_P256);
    const sha_digest_t digest = digest_for(ECC_CURVE_NIST_P256, "args");
    ecc_request_t req = verify_request(ECC_CURVE_NIST_P256, kp.public_key, digest, sign(ECC_CURVE_NIST_P256, kp.private_key, digest));
    ecc_response_t resp{};
    EXPECT_EQ(ecc_request_send(nullptr, &req, nullptr), 2u);
    EXPECT_EQ(ecc_request_send(socket, nullptr, nullptr), 2u);
    ecc_request_t bad = req;
    bad.context.curve = static_cast<ecc_curve_t>(7);
    EXPECT_EQ(ecc_request_send(socket, &bad, nullptr), 2u);
    bad = req;
    bad.context.request_type = static_cast<ecc_request_type_t>(3);
    EXPECT_EQ(ecc_request_send(socket, &bad, nullptr), 2u);
    // A point of no known type never reaches the cores (the driver would stop the system).
    bad = req;
    bad.params.verify.public_key.point_type = static_cast<ecc_point_type_t>(1);
    EXPECT_EQ(ecc_request_send(socket, &bad, nullptr), 2u);
    // A digest length beyond the record, for the cores and for software.
    for (ecc_curve_t curve : {ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256r1}) {
        bad = req;
        bad.context.curve = curve;
        bad.params.verify.digest.value_size = size_t(1) << 61;
        EXPECT_EQ(ecc_request_send(socket, &bad, nullptr), 2u);
        ecc_request_t sign_req{};
        sign_req.context = {.request_id = 9, .request_type = ECC_REQUEST_TYPE_SIGN, .curve = curve};
        sign_req.params.sign.private_key = kp.private_key;
        sign_req.params.sign.digest = digest;
        sign_req.params.sign.digest.value_size = 49;
        EXPECT_EQ(ecc_request_send(socket, &sign_req, nullptr), 2u);
    }
    // A wait on the request is refused and nothing is queued; the empty queue answers 7 at once.
    EXPECT_EQ(ecc_request_send(socket, &req, &vltr_wait_forever), 3u);
    EXPECT_EQ(ecc_response_receive(socket, &resp, nullptr), 7u);
    const vltr_wait_t interval = {VLTR_WAIT_INTERVAL, 1000};
    EXPECT_EQ(ecc_response_receive(socket, &resp, &interval), 3u);
    EXPECT_EQ(ecc_response_receive(socket, nullptr, nullptr), 2u);

    EXPECT_EQ(ecc_socket_create(nullptr, &socket), 2u);
    EXPECT_EQ(ecc_socket_create(service, nullptr), 2u);
    EXPECT_EQ(ecc_socket_create(service, &socket), 2u);   // not null on entry
    EXPECT_EQ(ecc_socket_delete(nullptr), 2u);
    ecc_service_t* out = nullptr;
    EXPECT_EQ(ecc_hw_service_get(nullptr), 2u);
    EXPECT_EQ(ecc_hw_service_get(&out), 0u);
    EXPECT_EQ(out, service);

    // 31 more sockets fit; the 33rd is refused with the pool's code.
    std::vector<ecc_socket_t*> more(31, nullptr);
    for (auto& s : more) ASSERT_EQ(ecc_socket_create(service, &s), 0u);
    ecc_socket_t* extra = nullptr;
    EXPECT_EQ(ecc_socket_create(service, &extra), 11u);
    for (auto& s : more) ASSERT_EQ(ecc_socket_delete(s), 0u);
    EXPECT_EQ(ecc_socket_delete(more[0]), 4u);   // already closed

    // Deleting a socket with completed, unreceived responses frees their tasks: 300 rounds of
    // two requests would exhaust the 256 tasks otherwise.
    for (int round = 0; round < 300; ++round) {
        ecc_socket_t* s = nullptr;
        ASSERT_EQ(ecc_socket_create(service, &s), 0u);
        ecc_request_t sw = req;
        sw.context.curve = ECC_CURVE_BRAINPOOL_P256r1;   // queued at once, computed only on receipt
        ASSERT_EQ(ecc_request_send(s, &sw, nullptr), 0u) << round;
        ASSERT_EQ(ecc_request_send(s, &sw, nullptr), 0u) << round;
        ASSERT_EQ(ecc_socket_delete(s), 0u);
        ASSERT_EQ(ecc_request_send(s, &sw, nullptr), 4u);
    }
}

// A receiver waiting forever on a socket, in a thread of its own.
struct waiter_t {
    TX_THREAD thread;
    alignas(16) unsigned char stack[32 * 1024];
    ecc_socket_t* socket;
    vltr_rc_t rc;
    TX_SEMAPHORE done;
} waiter;

void wait_forever(ULONG) {
    ecc_response_t resp{};
    waiter.rc = ecc_response_receive(waiter.socket, &resp, &vltr_wait_forever);
    tx_semaphore_put(&waiter.done);
}

TEST_F(EccService, BusyCoresQueueTheFourthRequest) {
    for (unsigned id = 0; id < 3; ++id) sim::crypto::ecc_core_stall(id, true);
    std::array<uint64_t, 3> before{};
    for (unsigned id = 0; id < 3; ++id) before[id] = sim::crypto::ecc_core_stats(id).starts;
    const key_pair kp = generate(ECC_CURVE_NIST_P256);
    const sha_digest_t digest = digest_for(ECC_CURVE_NIST_P256, "four");
    ecc_request_t req = verify_request(ECC_CURVE_NIST_P256, kp.public_key, digest, sign(ECC_CURVE_NIST_P256, kp.private_key, digest));
    for (uint32_t i = 0; i < 4; ++i) {
        req.context.request_id = i;
        ASSERT_EQ(ecc_request_send(socket, &req, nullptr), 0u);
    }
    tx_thread_sleep(20);   // the driver thread (priority 10) has long started what it can
    for (unsigned id = 0; id < 3; ++id) EXPECT_EQ(sim::crypto::ecc_core_stats(id).starts, before[id] + 1) << id;
    ecc_response_t resp{};
    EXPECT_EQ(ecc_response_receive(socket, &resp, nullptr), 7u);
    // Core 1 finishes first: its request comes first and the fourth goes to core 1.
    sim::crypto::ecc_core_stall(1, false);
    ASSERT_EQ(ecc_response_receive(socket, &resp, &vltr_wait_forever), 0u);
    EXPECT_EQ(resp.context.request_id, 1u);
    ASSERT_EQ(ecc_response_receive(socket, &resp, &vltr_wait_forever), 0u);
    EXPECT_EQ(resp.context.request_id, 3u);
    EXPECT_EQ(sim::crypto::ecc_core_stats(1).starts, before[1] + 2);
    sim::crypto::ecc_core_stall(0, false);
    sim::crypto::ecc_core_stall(2, false);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ecc_response_receive(socket, &resp, &vltr_wait_forever), 0u);
        EXPECT_EQ(resp.rc, ECC_OK);
    }
}

TEST_F(EccService, StuckCoreLeavesTheRestWorking) {
    // Core 0 takes the request and never answers.
    sim::crypto::ecc_core_stall(0, true);
    const key_pair kp = generate(ECC_CURVE_NIST_P256);
    const sha_digest_t digest = digest_for(ECC_CURVE_NIST_P256, "stuck");
    const ecc_request_t req =
        verify_request(ECC_CURVE_NIST_P256, kp.public_key, digest, sign(ECC_CURVE_NIST_P256, kp.private_key, digest));
    ASSERT_EQ(ecc_request_send(socket, &req, nullptr), 0u);
    tx_thread_sleep(10);
    ecc_response_t resp{};
    EXPECT_EQ(ecc_response_receive(socket, &resp, nullptr), 7u);

    // Other requests go to the other cores meanwhile.
    ecc_socket_t* other = nullptr;
    ASSERT_EQ(ecc_socket_create(service, &other), 0u);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(ecc_request_send(other, &req, nullptr), 0u);
        ASSERT_EQ(ecc_response_receive(other, &resp, &vltr_wait_forever), 0u);
        EXPECT_EQ(resp.rc, ECC_OK);
    }
    ASSERT_EQ(ecc_socket_delete(other), 0u);

    // A receiver waiting forever on the stuck request is released by deleting its socket: 4.
    ASSERT_EQ(tx_semaphore_create(&waiter.done, "waiter done", 0), TX_SUCCESS);
    waiter.socket = socket;
    waiter.rc = 99;
    ASSERT_EQ(tx_thread_create(&waiter.thread, "ecc waiter", wait_forever, 0, waiter.stack, sizeof waiter.stack, 20,
                               20, TX_NO_TIME_SLICE, TX_AUTO_START),
              TX_SUCCESS);
    tx_thread_sleep(4);
    EXPECT_EQ(waiter.rc, 99u);   // still waiting
    ASSERT_EQ(ecc_socket_delete(socket), 0u);
    ASSERT_EQ(tx_semaphore_get(&waiter.done, 200), TX_SUCCESS);
    EXPECT_EQ(waiter.rc, 4u);
    socket = nullptr;

    // The late answer of the unstuck core never reaches the socket's next owner.
    ecc_socket_t* next = nullptr;
    ASSERT_EQ(ecc_socket_create(service, &next), 0u);
    sim::crypto::ecc_core_stall(0, false);
    tx_thread_sleep(20);
    EXPECT_EQ(ecc_response_receive(next, &resp, nullptr), 7u);
    ASSERT_EQ(ecc_socket_delete(next), 0u);
    tx_thread_delete(&waiter.thread);
}

}  // namespace
