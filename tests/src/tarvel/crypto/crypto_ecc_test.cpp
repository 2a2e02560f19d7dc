// Elliptic-curve services on the seven curves: parameter sets against openssl, compression,
// validity, point and key arithmetic, bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "openssl_peer.h"
#include "tarvel/crypto/crypto_ecies.h"
#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecc_curves.h"
#include "tarvel/crypto/crypto_fmt.h"

using namespace crypto_test;

namespace {

// Runs the elliptic-curve services over the seven curves and compares them with openssl's
// parameters and with identities of the group, such as 5·G + 2·G = 7·G. The helpers build the
// inputs: small and scalar_of make scalars, order_of reads the order from the curve's parameter
// set, and derive turns a small number k into the point k·G. Results are compared as whole
// records, so the point type and the unused high words count too. Refusals are checked by return
// code and often by log line, with the shared log cleared beforehand. The last test measures time,
// not values.
const ecc_curve_t all_curves[] = {ECC_CURVE_NIST_P224,        ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256t1,
                                  ECC_CURVE_BRAINPOOL_P256r1, ECC_CURVE_NIST_P384, ECC_CURVE_BRAINPOOL_P384t1,
                                  ECC_CURVE_BRAINPOOL_P384r1};

// The table is indexed by the curve's number, so its order must follow the enum and a curve added
// there needs an entry here. Only the seven valid curves may be passed, as the index is not
// checked.
const char* openssl_name(ecc_curve_t c) {
    static const char* names[] = {"secp224r1",  "prime256v1",      "brainpoolP256t1", "brainpoolP256r1",
                                  "secp384r1", "brainpoolP384t1", "brainpoolP384r1"};
    return names[c];
}

// Explicit parameters as openssl prints them, leading zeros stripped.
std::map<std::string, std::string> openssl_params(ecc_curve_t curve) {
    auto out = openssl_fields(
        run(std::string("openssl ecparam -name ") + openssl_name(curve) + " -param_enc explicit -text -noout"));
    // For a value of zeros alone find_first_not_of gives npos, which min cuts to the length, so
    // the text becomes empty. strip does the same to the curve table's side, which makes the two
    // comparable.
    for (auto& [k, v] : out) v.erase(0, std::min(v.find_first_not_of('0'), v.size()));
    return out;
}

std::string strip(const char* hex_text) {
    std::string s(hex_text);
    return s.erase(0, std::min(s.find_first_not_of('0'), s.size()));
}

// Pads the number on the left to 48 bytes, the 12 words of a scalar, before the conversion. A
// 32-byte order gets 16 zero bytes in front and so leaves words 8 to 11 at zero. The text must not
// stand for more than 48 bytes, or the subtraction wraps.
ecc_scalar_t scalar_of(const std::string& hex_text) {
    auto b = hex(hex_text);
    std::vector<uint8_t> be(48 - b.size(), 0);
    be.insert(be.end(), b.begin(), b.end());
    ecc_scalar_t s;
    fmt_os2ip(be.data(), s.value, 12);
    return s;
}

ecc_scalar_t order_of(ecc_curve_t curve) { return scalar_of(crypto_ecc::ecc_curve_dp(curve)->order); }

ecc_scalar_t small(uint32_t v) {
    ecc_scalar_t s{};
    s.value[0] = v;
    return s;
}

// Uses k as a private key, so the public key that comes back is k·G, and k = 1 gives the generator
// itself. That ties the points used in the tests to the parameter set in use.
ecc_point_t derive(ecc_curve_t curve, uint32_t k) {
    ecc_point_t Q{};
    const ecc_scalar_t s = small(k);
    EXPECT_EQ(ecc_derive_public_key(curve, &s, &Q), 0u);
    return Q;
}

// Compares the point type and all 12 words of both coordinates. Two points are thus equal only in
// the same form, and on a 256-bit curve the words above the coordinate must have been cleared.
bool same_point(const ecc_point_t& a, const ecc_point_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(CryptoEcc, ParameterSetsMatchOpenssl) {
    for (ecc_curve_t curve : all_curves) {
        const auto* dp = crypto_ecc::ecc_curve_dp(curve);
        ASSERT_NE(dp, nullptr);
        EXPECT_EQ(static_cast<size_t>(dp->size), crypto_ecc::ecc_curve_size(curve));
        auto ref = openssl_params(curve);
        EXPECT_EQ(strip(dp->prime), ref["Prime"]) << openssl_name(curve);
        EXPECT_EQ(strip(dp->B), ref["B"]) << openssl_name(curve);
        EXPECT_EQ(strip(dp->order), ref["Order"]) << openssl_name(curve);
        // Stripping the zeros has turned the leading 04 into 4, so substr(1) leaves x || y. Zeros
        // inside the text stay, which is why Gy is padded on the left to two digits per byte, 64
        // on a 32-byte curve.
        const std::string g = ref["Generator (uncompressed)"];  // 04 || x || y, leading zeros stripped
        EXPECT_EQ(g.substr(1), strip(dp->Gx) + std::string(dp->size * 2 - strlen(dp->Gy), '0') + dp->Gy)
            << openssl_name(curve);
        if (dp->A) {
            EXPECT_EQ(strip(dp->A), ref["A"]) << openssl_name(curve);
        } else {
            // An absent A reads as a = -3: openssl's A is p - 3.
            crypto_ecc::mp_num p, a;
            mp_read_radix(p, dp->prime, 16);
            mp_sub_d(p, 3, a);
            char buf[200];
            // mp_to_radix writes uppercase digits without leading zeros, the form in which the
            // reference values are compared. A 384-bit value takes 96 digits and a NUL, well
            // within the buffer.
            mp_to_radix(a, buf, sizeof buf, nullptr, 16);
            EXPECT_EQ(std::string(buf), ref["A"]) << openssl_name(curve);
        }
        // The generator is on the curve and has order n: n·G + G = G, (n - 1)·G + G = O.
        const ecc_point_t G = derive(curve, 1);
        EXPECT_EQ(ecc_point_valid(curve, &G), 1);
        ecc_scalar_t n = order_of(curve);
        ecc_point_t Q;
        // The call computes n·G + G from its point, multiplier and addend. The multiplier may
        // equal the order here, although the same value is refused as a private key.
        ASSERT_EQ(ecc_point_multiply_add(curve, &G, &n, &G, &Q), 0u);
        EXPECT_TRUE(same_point(Q, G));
        n.value[0] -= 1;
        log_lines().clear();
        // (n - 1)·G + G is n·G, the point at infinity. It has no x and y to store, so the call
        // must report an error and not return a point.
        EXPECT_EQ(ecc_point_multiply_add(curve, &G, &n, &G, &Q), 2u);
        EXPECT_TRUE(logged("Failed to multiply-add ECC point"));
    }
}

TEST(CryptoEcc, CompressionRoundTripsOnEveryCurve) {
    for (ecc_curve_t curve : all_curves) {
        for (int i = 0; i < 4; ++i) {
            ecc_scalar_t k;
            ecc_point_t Q, C, U;
            ASSERT_EQ(ecc_generate_key_pair(curve, &k, &Q), 0u);
            ASSERT_EQ(ecc_point_compress(&Q, &C), 0u);
            // Compression keeps x and the lowest bit of y. As p is odd, y and p - y differ in that
            // bit, so it is enough for ecc_point_decompress to choose the right root.
            EXPECT_EQ(C.point_type, (Q.y_coordinate.value[0] & 1) ? ECC_POINT_COMPRESSED_LSB_Y_1
                                                                   : ECC_POINT_COMPRESSED_LSB_Y_0);
            ASSERT_EQ(ecc_point_decompress(curve, &C, &U), 0u) << openssl_name(curve);
            EXPECT_TRUE(same_point(U, Q)) << openssl_name(curve);
            EXPECT_EQ(ecc_point_valid(curve, &C), 1);
            EXPECT_EQ(ecc_key_pair_valid(curve, &k, &Q), 1);
            EXPECT_EQ(ecc_key_pair_valid(curve, &k, &C), 1);
            ecc_scalar_t other = k;
            // Flipping bit 2 changes the key by exactly 4, which is no multiple of the order, so
            // the changed key cannot belong to the same public point.
            other.value[0] ^= 4;
            EXPECT_EQ(ecc_key_pair_valid(curve, &other, &Q), 0);
        }
    }
}

TEST(CryptoEcc, PointsOffTheCurveAreRefused) {
    ecc_point_t G = derive(ECC_CURVE_NIST_P256, 1);
    ecc_point_t bad = G;
    // For a given x, only y and p - y lie on the curve, and the changed y is neither of them.
    bad.y_coordinate.value[0] ^= 1;
    EXPECT_EQ(ecc_point_valid(ECC_CURVE_NIST_P256, &bad), 0);
    ecc_point_t Q;
    log_lines().clear();
    EXPECT_EQ(ecc_point_add(ECC_CURVE_NIST_P256, &G, &bad, &Q), 2u);
    EXPECT_TRUE(logged("(crypto_ecc) ecc_point_add: Invalid ECC points for curve NIST P-256"));
    const ecc_scalar_t e = small(3);
    EXPECT_EQ(ecc_point_multiply_add(ECC_CURVE_BRAINPOOL_P256r1, &bad, &e, &G, &Q), 2u);

    // An x with no point: x³ + a·x + b is not a square for x = 4 on P-256 (checked by the search below).
    ecc_point_t c{};
    c.point_type = ECC_POINT_COMPRESSED_LSB_Y_0;
    vltr_rc_t rc = 0;
    // Tries x = 1, 2, 3 and so on until one is refused. About half of all x have no point, so 63
    // tries are ample. The loop ends on the first failure with c still holding that x, which the
    // validity check after it uses again.
    for (uint32_t x = 1; x < 64 && rc == 0; ++x) {
        c.x_coordinate = small(x);
        log_lines().clear();
        rc = ecc_point_decompress(ECC_CURVE_NIST_P256, &c, &Q);
    }
    EXPECT_EQ(rc, 2u);
    EXPECT_TRUE(logged("Modular square root failed: Value out of range"));
    EXPECT_EQ(ecc_point_valid(ECC_CURVE_NIST_P256, &c), 0);

    // Coordinates beyond p, curve numbers beyond the table, unknown point types.
    ecc_point_t big = G;
    // Word 11 covers bits 352 to 383, so this adds 2^352 to a coordinate of a 256-bit curve. A
    // check that looked at the low 8 words alone would miss it.
    big.x_coordinate.value[11] = 1;
    EXPECT_EQ(ecc_point_valid(ECC_CURVE_NIST_P256, &big), 0);
    log_lines().clear();
    EXPECT_EQ(ecc_point_decompress(static_cast<ecc_curve_t>(7), &G, &Q), 2u);
    EXPECT_TRUE(logged("(crypto_ecc) ecc_point_decompress: Invalid elliptic curve 7"));
    EXPECT_EQ(ecc_point_valid(static_cast<ecc_curve_t>(9), &G), 0);
    ecc_point_t odd = G;
    odd.point_type = static_cast<ecc_point_type_t>(1);
    EXPECT_EQ(ecc_point_valid(ECC_CURVE_NIST_P256, &odd), 0);
    EXPECT_EQ(ecc_point_compress(&odd, &Q), 2u);
    EXPECT_EQ(ecc_point_add(ECC_CURVE_NIST_P256, nullptr, &G, &Q), 2u);
}

TEST(CryptoEcc, PointAdditionAndMultiplyAdd) {
    for (ecc_curve_t curve : all_curves) {
        const ecc_point_t G = derive(curve, 1), G2 = derive(curve, 2), G5 = derive(curve, 5), G12 = derive(curve, 12);
        ecc_point_t Q, Gc;
        // Adding a point to itself needs the doubling formula, since the usual slope divides by
        // the difference of the two x values, here zero.
        ASSERT_EQ(ecc_point_add(curve, &G, &G, &Q), 0u) << openssl_name(curve);
        EXPECT_TRUE(same_point(Q, G2)) << openssl_name(curve);
        EXPECT_EQ(ecc_point_valid(curve, &Q), 1);
        ecc_point_compress(&G, &Gc);
        ASSERT_EQ(ecc_point_add(curve, &Gc, &G, &Q), 0u);  // a compressed operand is decompressed
        EXPECT_TRUE(same_point(Q, G2));

        const ecc_scalar_t e = small(5);
        // 5·G + 2·G = 7·G. The second call takes 2·G as its base too, 5·(2·G) + 2·G = 12·G, which
        // would expose a multiplication that used the generator in place of the point passed.
        ASSERT_EQ(ecc_point_multiply_add(curve, &G, &e, &G2, &Q), 0u);
        ecc_point_t G7 = derive(curve, 7);
        EXPECT_TRUE(same_point(Q, G7)) << openssl_name(curve);
        ASSERT_EQ(ecc_point_multiply_add(curve, &G2, &e, &G2, &Q), 0u);
        EXPECT_TRUE(same_point(Q, G12));
        (void)G5;

        // P + (-P) is the point at infinity: an error, not the doubling of P.
        ecc_point_t neg;
        ASSERT_EQ(ecc_point_compress(&G, &neg), 0u);
        // The other parity bit selects p - y for the same x, which is the negated point.
        neg.point_type = neg.point_type == ECC_POINT_COMPRESSED_LSB_Y_0 ? ECC_POINT_COMPRESSED_LSB_Y_1
                                                                        : ECC_POINT_COMPRESSED_LSB_Y_0;
        log_lines().clear();
        EXPECT_EQ(ecc_point_add(curve, &G, &neg, &Q), 2u);
        EXPECT_TRUE(logged("Failed to map ECC point"));
    }
}

TEST(CryptoEcc, PrivateKeysAndTheirArithmetic) {
    for (ecc_curve_t curve : all_curves) {
        const ecc_scalar_t n = order_of(curve);
        ecc_scalar_t nm1 = n;
        nm1.value[0] -= 1;  // no order ends in a zero word
        const ecc_scalar_t zero{};
        log_lines().clear();
        EXPECT_EQ(ecc_private_key_valid(curve, &zero), 0);
        EXPECT_TRUE(logged("Private key cannot be zero"));
        EXPECT_EQ(ecc_private_key_valid(curve, &n), 0);
        EXPECT_TRUE(logged("Private key is not smaller than the order of the curve base point"));
        EXPECT_EQ(ecc_private_key_valid(curve, &nm1), 1);

        // k·m + a mod n: with m = n refused; with a = n the addend vanishes.
        const ecc_scalar_t k = small(7), m = small(3), a = small(2);
        ecc_scalar_t r;
        log_lines().clear();
        // The arguments are key, addend, multiplier and result, in that order. A multiplier of n
        // would wipe out the key, since k·n is 0 mod n, and it gives code 1 where a bad key gives
        // 2.
        EXPECT_EQ(ecc_private_key_multiply_add(curve, &k, &a, &n, &r), 1u);
        EXPECT_TRUE(logged("Key multiplier cannot be a multiple of curve order"));
        // 7·3 + n leaves 21 mod n, so the sum has to be reduced and not just the product.
        ASSERT_EQ(ecc_private_key_multiply_add(curve, &k, &n, &m, &r), 0u);
        EXPECT_EQ(0, std::memcmp(&r, &(const ecc_scalar_t&)small(21), sizeof r));
        ASSERT_EQ(ecc_private_key_multiply_add(curve, &nm1, &a, &m, &r), 0u);  // -3 + 2 = n - 1
        EXPECT_EQ(0, std::memcmp(&r, &nm1, sizeof r));
        EXPECT_EQ(ecc_private_key_multiply_add(curve, &zero, &a, &m, &r), 2u);

        // The public key of a multiply-added key is the multiply-add of the points.
        const ecc_scalar_t k2 = small(23);
        ecc_point_t Pk, P23;
        ASSERT_EQ(ecc_derive_public_key(curve, &k2, &P23), 0u);
        // 7·3 + 2 = 23, so the key r must lead to the same point as the key 23 set directly.
        ASSERT_EQ(ecc_private_key_multiply_add(curve, &k, &a, &m, &r), 0u);
        ASSERT_EQ(ecc_derive_public_key(curve, &r, &Pk), 0u);
        EXPECT_TRUE(same_point(Pk, P23));

        ecc_scalar_t g;
        ASSERT_EQ(ecc_generate_private_key(curve, &g), 0u);
        EXPECT_EQ(ecc_private_key_valid(curve, &g), 1);
        EXPECT_EQ(ecc_derive_public_key(curve, &n, &Pk), 2u);
    }
}

// Multiplication by a secret scalar takes the same steps whatever the scalar's length: the
// slowest of scalars from 1 to 256 bits (each timed at its best of many interleaved runs, so a
// busy host only adds noise) stays within a generous bound of the fastest. A sliding window
// over the key's bits takes ten times longer for 256 bits than for 1 or 2. The public keys
// and the ECIES secrets still agree with openssl.
TEST(CryptoEcc, SecretScalarMultiplicationTakesTheSameTimeForEveryLength) {
    const unsigned lengths[] = {1, 2, 33, 64, 128, 200, 255, 256};
    for (ecc_curve_t curve : {ECC_CURVE_NIST_P256, ECC_CURVE_BRAINPOOL_P256r1}) {
        SCOPED_TRACE(crypto_ecc::ecc_curve_name(curve));
        const openssl_peer::key_pair peer = openssl_peer::generate(curve);
        std::vector<ecc_scalar_t> keys;
        for (unsigned bits : lengths) {
            ecc_scalar_t k = openssl_peer::random_scalar(curve);
            // Clears the bits from position bits upward, and the next line sets the highest one
            // left, so the scalar has exactly that length. For 33 bits, word 1 keeps just its
            // lowest bit, which is then set. For 1 bit the scalar is 1.
            for (unsigned bit = bits; bit < 256; ++bit) k.value[bit / 32] &= ~(1u << (bit % 32));
            k.value[(bits - 1) / 32] |= 1u << ((bits - 1) % 32);
            // This order starts with A9FB57DB. The mask clears bits 28 to 30 of the top word, so
            // it is at most 8FFFFFFF, while bit 31 stays and the length is still 256.
            if (bits == 256 && curve == ECC_CURVE_BRAINPOOL_P256r1) k.value[7] &= 0x8FFFFFFF;   // below n
            keys.push_back(k);
            ecc_point_t Q{};
            ASSERT_EQ(ecc_derive_public_key(curve, &k, &Q), 0u) << bits;
            ecc_point_t expected = openssl_peer::multiply_base(curve, k);
            EXPECT_EQ(std::memcmp(&Q, &expected, sizeof Q), 0) << bits;
            uint8_t secret[32];
            ASSERT_EQ(ecies_key_derive(curve, &k, &peer.public_key, secret, sizeof secret, nullptr, 0), 0u);
        }
        std::vector<double> best(keys.size(), 1e9);
        // The rounds are the outer loop, so a slow spell of the host falls on all lengths alike
        // and not on the 60 runs of one. The minimum is kept because a disturbance can only
        // lengthen a run.
        for (int round = 0; round < 60; ++round)
            for (size_t i = 0; i < keys.size(); ++i) {
                ecc_point_t Q{};
                const auto start = std::chrono::steady_clock::now();
                ecc_derive_public_key(curve, &keys[i], &Q);
                const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
                best[i] = std::min(best[i], took.count());
            }
        const double slowest = *std::max_element(best.begin(), best.end());
        const double fastest = *std::min_element(best.begin(), best.end());
        EXPECT_LT(slowest / fastest, 3.0) << "fastest " << fastest << " us, slowest " << slowest << " us";
    }
}
