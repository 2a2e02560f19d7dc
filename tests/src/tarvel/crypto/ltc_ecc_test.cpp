// The elliptic-curve layer with a curve coefficient: point arithmetic against the affine
// formulas, key generation bounds, signature bounds and RFC 6979 signatures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_test_support.h"
#include "tarvel/crypto/crypto_init.h"
#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/crypto/ltc_ecc.h"
#include "tarvel/crypto/ltc_mp.h"

using namespace crypto_test;
// Inside the namespace, the system's ECC names hide the library's.
namespace vltr::ltc {

namespace {

// brainpoolP256r1 (RFC 5639 3.4), a curve whose a is not -3.
const ltc_ecc_set_type bp256r1 = {
    32, "brainpoolP256r1", "A9FB57DBA1EEA9BC3E660A909D838D726E3BF623D52620282013481D1F6E5377",
    "7D5A0975FC2C3057EEF67530417AFFE7FB8055C126DC5C6CE94A4B44F330B5D9",
    "26DC5C6CE94A4B44F330B5D9BBD77CBF958416295CF7E1CE6BCCDC18FF8C07B6",
    "A9FB57DBA1EEA9BC3E660A909D838D718C397AA3B561A6F7901E0E82974856A7",
    "8BD2AEB9CB7E57CB2C4B482FFC81B7AFB9DE27E1E3BD23C23A4453BD9ACE3262",
    "547EF835C3DAC4FD97F8461A14611DC9C27745132DED8E545C1D54C72F046997"};

// Searches by name, so the curve's place in the table does not matter; an entry of size 0 ends the
// table.
const ltc_ecc_set_type* p256() {
    for (int i = 0; ltc_ecc_sets[i].size; ++i)
        if (std::string(ltc_ecc_sets[i].name) == "ECC-256") return &ltc_ecc_sets[i];
    return nullptr;
}

// LibTomCrypt looks a generator up among the registered ones, so crypto_init has to come first.
int prng() {
    crypto_init();
    return find_prng(rng_name_get());
}

// The digits come out in upper case and without leading zeros, so equal numbers give equal strings
// and expected values must be written the same way. A 256-bit number needs 64 digits and the
// terminator, well within the buffer.
std::string hex_of(const mp_int* v) {
    char buf[300];
    mp_to_radix(v, buf, sizeof buf, nullptr, 16);
    return buf;
}

// A key record holding the generator of a curve.
struct generator_key {
    ecc_key key{};
    curve_numbers c;
    explicit generator_key(const ltc_ecc_set_type* dp) {
        // k is initialised although there is no private key here, because ecc_free clears it
        // together with the three coordinates. The checks are EXPECT because gtest's fatal
        // assertions cannot be used in a constructor.
        EXPECT_EQ(mp_init_multi(&key.pubkey.x, &key.pubkey.y, &key.pubkey.z, &key.k, nullptr), MP_OKAY);
        key.dp = dp;
        key.idx = -1;
        EXPECT_EQ(curve_numbers_read(dp, &c), CRYPT_OK);
        EXPECT_EQ(curve_generator(&c, &key.pubkey), CRYPT_OK);
    }
    // The destructor frees numbers held by value in the key, so an object of this type must not be
    // copied: both copies would free the same digits.
    ~generator_key() { ecc_free(&key); }
};

// k·G on a curve, affine; the code of the multiplication.
int multiply(const ltc_ecc_set_type* dp, const mp_int* k, ecc_point* out) {
    curve_numbers c;
    EXPECT_EQ(curve_numbers_read(dp, &c), CRYPT_OK);
    ecc_point_ptr G(ltc_ecc_new_point());
    curve_generator(&c, G.get());
    // The final 1 asks for the result in affine form, which lets callers compare x and y directly.
    // A multiple with no affine form shows only in the returned code, so callers check that before
    // reading the point.
    return ltc_ecc_mulmod(k, G.get(), out, c.a_or_null(), c.p, c.n, 1);
}

}  // namespace

// The generator satisfies the equation only with the curve's own a, so a check that assumed a = -3
// would reject it in the first step.
TEST(LtcEcc, OnCurveTestUsesTheCoefficient) {
    generator_key g(&bp256r1);
    EXPECT_EQ(is_point(&g.key), CRYPT_OK);
    // For a given x only y and p - y lie on the curve, so a y moved by one fails the equation.
    ASSERT_EQ(mp_add_d(&g.key.pubkey.y, 1, &g.key.pubkey.y), MP_OKAY);
    EXPECT_EQ(is_point(&g.key), CRYPT_INVALID_PACKET);
    // x + p is congruent but no field element.
    ASSERT_EQ(mp_sub_d(&g.key.pubkey.y, 1, &g.key.pubkey.y), MP_OKAY);
    // With y restored, the equation holds again modulo p, and the refusal can come only from x
    // being p or more.
    ASSERT_EQ(mp_add(&g.key.pubkey.x, g.c.p, &g.key.pubkey.x), MP_OKAY);
    EXPECT_EQ(is_point(&g.key), CRYPT_INVALID_PACKET);
}

TEST(LtcEcc, DoublingMatchesTheAffineFormula) {
    // One curve has a general a and the other has a = -3, so both kinds of doubling are compared
    // with the same formula.
    for (const ltc_ecc_set_type* dp : {&bp256r1, p256()}) {
        curve_numbers c;
        ASSERT_EQ(curve_numbers_read(dp, &c), CRYPT_OK);
        // Affine: λ = (3x² + a) / 2y, x' = λ² - 2x, y' = λ(x - x') - y.
        mp_num l, t, x2, y2;
        mp_sqrmod(c.gx, c.p, t);
        // The product is not reduced here and may reach almost 3p; the modular addition of a on
        // the next line brings it back below p.
        mp_mul_d(t, 3, t);
        mp_addmod(t, c.a, c.p, t);
        mp_add(c.gy, c.gy, l);
        mp_invmod(l, c.p, l);
        mp_mulmod(t, l, c.p, l);
        mp_sqrmod(l, c.p, x2);
        // x is subtracted twice, one modular step each, for the 2x of the formula.
        mp_submod(x2, c.gx, c.p, x2);
        mp_submod(x2, c.gx, c.p, x2);
        mp_submod(c.gx, x2, c.p, y2);
        mp_mulmod(l, y2, c.p, y2);
        mp_submod(y2, c.gy, c.p, y2);

        mp_num two;
        mp_set(two, 2);
        ecc_point_ptr R(ltc_ecc_new_point());
        ASSERT_EQ(multiply(dp, two, R.get()), CRYPT_OK);
        EXPECT_EQ(hex_of(&R->x), hex_of(x2)) << dp->name;
        EXPECT_EQ(hex_of(&R->y), hex_of(y2)) << dp->name;

        // Adding G to itself takes the doubling path and gives the same.
        mp_digit mp;
        // The projective addition works on Montgomery residues. mp is the constant for its
        // reductions and mu is the Montgomery radix modulo p, so multiplying a coordinate by mu
        // brings it into that form. z is converted too, since 1 in this form is mu and no longer
        // 1.
        mp_montgomery_setup(c.p, &mp);
        mp_num mu;
        mp_montgomery_calc_normalization(mu, c.p);
        ecc_point_ptr G(ltc_ecc_new_point()), S(ltc_ecc_new_point());
        curve_generator(&c, G.get());
        mp_mulmod(&G->x, mu, c.p, &G->x);
        mp_mulmod(&G->y, mu, c.p, &G->y);
        mp_mulmod(&G->z, mu, c.p, &G->z);
        ASSERT_EQ(ltc_ecc_projective_add_point(G.get(), G.get(), S.get(), c.a_or_null(), c.p, mp), CRYPT_OK);
        // The mapping divides by the powers of z and also leaves the Montgomery form, so the
        // result compares directly with the affine value computed above.
        ASSERT_EQ(ltc_ecc_map(S.get(), c.p, mp), CRYPT_OK);
        EXPECT_EQ(hex_of(&S->x), hex_of(x2));

        // G + (-G) is the point at infinity, which has no affine form.
        ecc_point_ptr N(ltc_ecc_new_point());
        mp_copy(&G->x, &N->x);
        // Negation needs no conversion: p minus the residue of y is the residue of -y. x and z
        // stay equal to G's, so the two points differ only in sign.
        mp_sub(c.p, &G->y, &N->y);
        mp_copy(&G->z, &N->z);
        ASSERT_EQ(ltc_ecc_projective_add_point(G.get(), N.get(), S.get(), c.a_or_null(), c.p, mp), CRYPT_OK);
        // The addition itself succeeds and marks infinity by z = 0. The mapping has to refuse it,
        // because it would need the inverse of z.
        EXPECT_TRUE(mp_iszero(&S->z));
        EXPECT_EQ(ltc_ecc_map(S.get(), c.p, mp), ECC_POINT_AT_INFINITY);
    }
}

TEST(LtcEcc, MultiplicationByTheOrder) {
    for (const ltc_ecc_set_type* dp : {&bp256r1, p256()}) {
        curve_numbers c;
        ASSERT_EQ(curve_numbers_read(dp, &c), CRYPT_OK);
        ecc_point_ptr R(ltc_ecc_new_point());
        EXPECT_EQ(multiply(dp, c.n, R.get()), ECC_POINT_AT_INFINITY) << dp->name;
        mp_num k;
        // n - 1 is -1 modulo the order, so the product is -G: the same x, and p - y for y.
        mp_sub_d(c.n, 1, k);
        ASSERT_EQ(multiply(dp, k, R.get()), CRYPT_OK);
        EXPECT_EQ(hex_of(&R->x), hex_of(c.gx));
        mp_num negy;
        mp_sub(c.p, c.gy, negy);
        EXPECT_EQ(hex_of(&R->y), hex_of(negy));

        // Shamir's trick agrees with two multiplications: 5·G + (n - 1)·G = 4·G.
        mp_num five, four;
        mp_set(five, 5);
        mp_set(four, 4);
        ecc_point_ptr G(ltc_ecc_new_point()), C(ltc_ecc_new_point()), F(ltc_ecc_new_point());
        curve_generator(&c, G.get());
        // G goes in as plain coordinates, unlike the projective addition above, which needs
        // Montgomery form. The scalars add up to n + 4, and the n drops out.
        ASSERT_EQ(ltc_ecc_mul2add(G.get(), five, G.get(), k, C.get(), c.a_or_null(), c.p), CRYPT_OK);
        ASSERT_EQ(multiply(dp, four, F.get()), CRYPT_OK);
        EXPECT_EQ(hex_of(&C->x), hex_of(&F->x));
        EXPECT_EQ(hex_of(&C->y), hex_of(&F->y));
        // 1·G + (n - 1)·G is the point at infinity.
        mp_num one;
        mp_set(one, 1);
        EXPECT_EQ(ltc_ecc_mul2add(G.get(), one, G.get(), k, C.get(), c.a_or_null(), c.p), ECC_POINT_AT_INFINITY);
    }
}

// A verification's u1·G + u2·Q through the base point's table and signed windows agrees with
// Shamir's trick over a table of joint multiples, also where the recoding carries across whole
// words (runs of ones), at zero and at the ends of the scalars' range, with Q = G and Q = -G.
TEST(LtcEcc, TheBasePointsTableAgreesWithShamirsTrick) {
    // The last entry is a marker and no hexadecimal number; the loop replaces it with the order of
    // the current curve less one. The run of 64 ones equals 2^64 - 1, which in signed digits is a
    // -1 and a carry out of the lowest 64 bits.
    const char* scalars[] = {"0", "1", "3", "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                             "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                             "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                             "8000000000000000000000000000000000000000000000000000000000000001", "n-1"};
    // Two rounds, two curves, three points Q and 9 × 9 scalars make 972 comparisons.
    for (int round = 0; round < 2; ++round)   // the second round on the tables made in the first
        for (const ltc_ecc_set_type* dp : {&bp256r1, p256()}) {
            SCOPED_TRACE(dp->name);
            curve_numbers c;
            ASSERT_EQ(curve_numbers_read(dp, &c), CRYPT_OK);
            ecc_point_ptr G(ltc_ecc_new_point()), Q7(ltc_ecc_new_point()), Qneg(ltc_ecc_new_point());
            curve_generator(&c, G.get());
            mp_num seven, n1;
            mp_set(seven, 7);
            mp_sub_d(c.n, 1, n1);
            ASSERT_EQ(multiply(dp, seven, Q7.get()), CRYPT_OK);
            ASSERT_EQ(multiply(dp, n1, Qneg.get()), CRYPT_OK);
            // 7·G is an ordinary second point. With G and -G, partial sums can coincide or cancel,
            // which leads the additions into doubling and infinity.
            for (const ecc_point* Q : {G.get(), Q7.get(), Qneg.get()})
                for (const char* a : scalars)
                    for (const char* b : scalars) {
                        SCOPED_TRACE(std::string(a) + "·G + " + b + "·Q");
                        mp_num ka, kb;
                        ASSERT_EQ(std::string(a) == "n-1" ? mp_copy(n1, ka) : mp_read_radix(ka, a, 16), MP_OKAY);
                        ASSERT_EQ(std::string(b) == "n-1" ? mp_copy(n1, kb) : mp_read_radix(kb, b, 16), MP_OKAY);
                        ecc_point_ptr X(ltc_ecc_new_point()), Y(ltc_ecc_new_point());
                        const int rx = ltc_ecc_mul2add_base(G.get(), ka, Q, kb, X.get(), c.a_or_null(), c.p);
                        const int ry = ltc_ecc_mul2add(G.get(), ka, Q, kb, Y.get(), c.a_or_null(), c.p);
                        // The codes must agree before any coordinates are read. 1·G + 1·Q with Q =
                        // -G, for example, is the point at infinity and has no x or y to compare.
                        ASSERT_EQ(rx, ry);
                        if (rx != CRYPT_OK) continue;
                        EXPECT_EQ(hex_of(&X->x), hex_of(&Y->x));
                        EXPECT_EQ(hex_of(&X->y), hex_of(&Y->y));
                    }
        }
}

// The expected values follow k = c mod (n - 1) + 1, where c is the number drawn from the
// generator. No c can therefore give 0 or n.
TEST(LtcEcc, PrivateKeysStayInsideOneToOrderMinusOne) {
    const int wprng = prng();
    curve_numbers c;
    ASSERT_EQ(curve_numbers_read(&bp256r1, &c), CRYPT_OK);
    // c = 0 gives 1; c = n - 2 gives n - 1; c = n - 1 wraps to 1.
    mp_num nm1, nm2;
    mp_sub_d(c.n, 1, nm1);
    mp_sub_d(c.n, 2, nm2);
    const std::pair<const mp_int*, std::string> cases[] = {{nullptr, "1"}, {nm2, hex_of(nm1)}, {nm1, "1"}};
    for (const auto& [value, expected] : cases) {
        // The draw is 8 bytes longer than the 32-byte order. Left at zero, the script stands for c
        // = 0.
        std::vector<uint8_t> script(40, 0);
        if (value) {
            size_t written;
            std::vector<uint8_t> be(32);
            mp_to_ubin(value, be.data(), be.size(), &written);
            // c is read as a big-endian number, so its bytes go to the end of the script. n - 1
            // and n - 2 fill 32 bytes here, which leaves the first 8 at zero.
            std::copy(be.begin(), be.begin() + written, script.end() - written);
        }
        rng_script(script);
        mp_num k;
        ASSERT_EQ(ecc_make_private_key(nullptr, wprng, k, &bp256r1), CRYPT_OK);
        EXPECT_EQ(hex_of(k), expected);
    }
    // With no word allowed, the first read fails, and the failure must come back as an error and
    // not as a key. The setting outlives this test, so it is reset to -1 right after.
    rng_fail_after(0);
    mp_num k;
    EXPECT_EQ(ecc_make_private_key(nullptr, wprng, k, &bp256r1), CRYPT_ERROR_READPRNG);
    rng_fail_after(-1);

    ecc_key key;
    // Sizes are in bytes. No curve in the table is large enough for 67, while 30 is rounded up to
    // the 32-byte curve.
    EXPECT_EQ(ecc_make_key(nullptr, wprng, 67, &key), CRYPT_INVALID_KEYSIZE);
    ASSERT_EQ(ecc_make_key(nullptr, wprng, 30, &key), CRYPT_OK);
    EXPECT_EQ(std::string(key.dp->name), "ECC-256");
    EXPECT_EQ(is_point(&key), CRYPT_OK);
    ecc_free(&key);
}

TEST(LtcEcc, Rfc6979SignatureAndVerificationBounds) {
    // RFC 6979 A.2.5: P-256, SHA-256, message "sample".
    const int wprng = prng();
    const auto d = hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    const auto ux = hex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6");
    const auto uy = hex("7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    const auto k = hex("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60");
    const auto h = hex("AF2BDBE1AA9B6EC1E2ADE1D694F41FC71A831D0268E9891562113D8A62ADD1BF");  // SHA-256("sample")

    // The key, through the library's DER key encoding.
    mp_num mx, my, md;
    // The coordinates and the key are given as big-endian bytes.
    mp_from_ubin(mx, ux.data(), 32);
    mp_from_ubin(my, uy.data(), 32);
    mp_from_ubin(md, d.data(), 32);
    unsigned char flags[1] = {1}, der[256];
    unsigned long size = 32, der_len = sizeof der;
    // The flag 1 marks a private key, the size 32 selects the curve, and x, y and d follow.
    // Variadic arguments are not converted to the type the callee reads, hence the UL on the
    // counts and the explicit get(). der_len goes in as the buffer's capacity and comes out as the
    // encoded length.
    ASSERT_EQ(der_encode_sequence_multi(der, &der_len, LTC_ASN1_BIT_STRING, 1UL, flags, LTC_ASN1_SHORT_INTEGER, 1UL,
                                        &size, LTC_ASN1_INTEGER, 1UL, mx.get(), LTC_ASN1_INTEGER, 1UL, my.get(),
                                        LTC_ASN1_INTEGER, 1UL, md.get(), LTC_ASN1_EOL, 0UL, NULL),
              CRYPT_OK);
    ecc_key key;
    ASSERT_EQ(ecc_import(der, der_len, &key), CRYPT_OK);
    EXPECT_EQ(key.type, PK_PRIVATE);

    // The scripted generator yields k - 1 in size + 8 bytes, so the ephemeral key is k.
    mp_num km1;
    mp_from_ubin(km1, k.data(), 32);
    // k ends in AD60, so the script ends in AD 5F and the + 1 of the key generation restores k.
    mp_sub_d(km1, 1, km1);
    std::vector<uint8_t> script(40, 0);
    size_t written;
    // k - 1 starts with A6 and fills all 32 bytes, so it can be written at offset 8 directly; a
    // shorter number would have to be aligned to the right. The script works only if the ephemeral
    // key is the first thing signing draws.
    mp_to_ubin(km1, script.data() + 8, 32, &written);
    rng_script(script);
    unsigned char sig[128];
    unsigned long sig_len = sizeof sig;
    ASSERT_EQ(ecc_sign_hash(h.data(), h.size(), sig, &sig_len, nullptr, wprng, &key), CRYPT_OK);
    mp_num r, s;
    ASSERT_EQ(der_decode_sequence_multi(sig, sig_len, LTC_ASN1_INTEGER, 1UL, r.get(), LTC_ASN1_INTEGER, 1UL, s.get(),
                                        LTC_ASN1_EOL, 0UL, NULL),
              CRYPT_OK);
    EXPECT_EQ(hex_of(r), "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716");
    EXPECT_EQ(hex_of(s), "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");

    // -1 is neither verdict, so a call that left stat unwritten would show. The return code is
    // CRYPT_OK for a wrong signature as well; only stat tells the two apart.
    int stat = -1;
    ASSERT_EQ(ecc_verify_hash(sig, sig_len, h.data(), h.size(), &stat, &key), CRYPT_OK);
    EXPECT_EQ(stat, 1);
    auto hx = h;
    // One flipped bit, AF to AE, leaves a well-formed signature that belongs to another digest.
    hx[0] ^= 1;
    ASSERT_EQ(ecc_verify_hash(sig, sig_len, hx.data(), hx.size(), &stat, &key), CRYPT_OK);
    EXPECT_EQ(stat, 0);

    // r = 0 and s = n are refused as malformed, with stat 0.
    curve_numbers c;
    curve_numbers_read(key.dp, &c);
    mp_num zero;
    // Each pair spoils one half and keeps the other from the good signature, so either bound of
    // the range 1 to n - 1 is tested by itself.
    for (auto [rr, ss] : {std::pair<const mp_int*, const mp_int*>{zero, s}, {r, c.n}}) {
        unsigned char bad[128];
        unsigned long bad_len = sizeof bad;
        ASSERT_EQ(der_encode_sequence_multi(bad, &bad_len, LTC_ASN1_INTEGER, 1UL, rr, LTC_ASN1_INTEGER, 1UL, ss,
                                            LTC_ASN1_EOL, 0UL, NULL),
                  CRYPT_OK);
        // Reset on each pass, so that the 0 expected below must have been written by the refusing
        // call.
        stat = -1;
        EXPECT_EQ(ecc_verify_hash(bad, bad_len, h.data(), h.size(), &stat, &key), CRYPT_INVALID_PACKET);
        EXPECT_EQ(stat, 0);
    }

    // A public key cannot sign.
    key.type = PK_PUBLIC;
    // Signing had replaced the capacity with the signature's length. It is restored so that the
    // refusal cannot be due to a short buffer.
    sig_len = sizeof sig;
    EXPECT_EQ(ecc_sign_hash(h.data(), h.size(), sig, &sig_len, nullptr, wprng, &key), CRYPT_PK_NOT_PRIVATE);
    ecc_free(&key);
}

}  // namespace vltr::ltc
