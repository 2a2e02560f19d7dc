/*
 * Implements elliptic-curve point and key operations on fixed-size scalars and points, using
 * LibTomMath for the numbers and LibTomCrypt's curve layer for the points. The public functions
 * check the curve and the pointers, then convert the inputs to big numbers, compute, and convert
 * the result back. Compressed points go through decompress, which recovers y from the curve
 * equation with mod_sqrt; the two-point operations load their operands through operand_points,
 * which validates them first. Private keys are checked to lie between 1 and the order minus 1
 * before they are used. Errors from the two libraries are numbered separately and have separate
 * helpers.
 */
#include "tarvel/crypto/crypto_ecc.h"

#include <cstring>

#include "tarvel/crypto/crypto_ecc_curves.h"
#include "tarvel/crypto/crypto_init.h"
#include "tarvel/log/log.h"

using namespace crypto_ecc;

namespace {

constexpr const char* MODULE = "crypto_ecc";

vltr_rc_t mandatory_missing(const char* func) {
    VLTR_LOG_AT(LOG_ERR, MODULE, func, "Mandatory function argument is not specified");
    return VLTR_ERR_INVALID_ARG;
}

// Errors are kept as int so that one variable can serve both libraries; the cast restores the type
// this call needs.
const char* mp_text(int err) { return mp_error_to_string(static_cast<mp_err>(err)); }

// For LibTomMath results only. A LibTomCrypt code belongs in ltc_failed, since the same number
// means something different in the two libraries.
vltr_rc_t mp_failed(const char* func, const char* what, int err) {
    VLTR_LOG_AT(LOG_ERR, MODULE, func, "%s: %s", what, mp_text(err));
    return mp_error_to_rc(err);
}

// For results of the curve layer, which are compared with CRYPT_OK, including those of ltc_ecc_map
// and ltc_ecc_mulmod.
vltr_rc_t ltc_failed(const char* func, const char* what, int err) {
    VLTR_LOG_AT(LOG_ERR, MODULE, func, "%s: %s", what, error_to_string(err));
    return crypto_error_to_rc(err);
}

bool is_compressed(ecc_point_type_t t) { return t == ECC_POINT_COMPRESSED_LSB_Y_0 || t == ECC_POINT_COMPRESSED_LSB_Y_1; }

// Square root modulo the prime p of a quadratic residue r: r^((p+1)/4) when p = 3 mod 4,
// otherwise Tonelli-Shanks with the smallest non-residue z >= 2.
int mod_sqrt(const mp_int* r, const mp_int* p, mp_int* y) {
    // Worked example for the general path: p = 13, r = 10 gives q = 3, s = 2, z = 2, c = 8, t = 12
    // and y = 9. One round finds i = 1, sets y = 9·8 mod 13 = 7 and t = 1. The check is 7² = 49 =
    // 10 mod 13.
    mp_num e, q, z, c, t, b;
    mp_digit p_mod4;
    int err = mp_mod_d(p, 4, &p_mod4);
    if (err != MP_OKAY) return err;
    // Short path: for p = 7 and r = 2 the exponent is 8 / 4 = 2, so y = 4, and 4² = 16 = 2 mod 7.
    if (p_mod4 == 3) {
        if ((err = mp_add_d(p, 1, e)) != MP_OKAY || (err = mp_div_2d(e, 2, e, nullptr)) != MP_OKAY) return err;
        return mp_exptmod(r, e, p, y);
    }
    // p - 1 = q·2^s with q odd.
    if ((err = mp_sub_d(p, 1, q)) != MP_OKAY) return err;
    // s counts the halvings. It is at least 2 here, because p = 3 mod 4 has already been handled.
    int s = 0;
    while (mp_iseven(q.get())) {
        if ((err = mp_div_2(q, q)) != MP_OKAY) return err;
        ++s;
    }
    mp_set(z, 2);
    // A symbol of -1 marks a non-residue. Half of the values from 1 to p - 1 are non-residues, so
    // the search ends after a few steps in practice.
    for (int symbol = 0;;) {
        if ((err = mp_kronecker(z, p, &symbol)) != MP_OKAY) return err;
        if (symbol == -1) break;
        if ((err = mp_add_d(z, 1, z)) != MP_OKAY) return err;
    }
    if ((err = mp_exptmod(z, q, p, c)) != MP_OKAY) return err;  // c = z^q
    if ((err = mp_exptmod(r, q, p, t)) != MP_OKAY) return err;  // t = r^q
    if ((err = mp_add_d(q, 1, e)) != MP_OKAY || (err = mp_div_2(e, e)) != MP_OKAY) return err;
    if ((err = mp_exptmod(r, e, p, y)) != MP_OKAY) return err;  // y = r^((q+1)/2)
    int m = s;
    // Each round keeps y² = r·t mod p, so y is the root once t reaches 1.
    while (mp_cmp_d(t, 1) != MP_EQ) {
        // the least i with t^(2^i) = 1
        int i = 0;
        if ((err = mp_copy(t, b)) != MP_OKAY) return err;
        while (mp_cmp_d(b, 1) != MP_EQ) {
            if ((err = mp_sqrmod(b, p, b)) != MP_OKAY) return err;
            // For a quadratic residue i stays below m. Reaching m means that r has no root, and
            // without this exit the squaring could go on forever.
            if (++i == m) return MP_VAL;
        }
        // Squaring c m - i - 1 times gives the factor that lowers the order of t while keeping the
        // relation between y and t.
        if ((err = mp_copy(c, b)) != MP_OKAY) return err;
        for (int j = 0; j < m - i - 1; ++j)
            if ((err = mp_sqrmod(b, p, b)) != MP_OKAY) return err;
        if ((err = mp_mulmod(y, b, p, y)) != MP_OKAY || (err = mp_sqrmod(b, p, c)) != MP_OKAY ||
            (err = mp_mulmod(t, c, p, t)) != MP_OKAY)
            return err;
        // m shrinks in every round because i < m, which is what makes the outer loop end.
        m = i;
    }
    return MP_OKAY;
}

// The uncompressed form of a point (compressed or not) of a valid curve.
vltr_rc_t decompress(const char* func, ecc_curve_t curve, const ecc_point_t* in, ecc_point_t* out) {
    // An uncompressed point is copied as it is, without a test that it lies on the curve;
    // point_valid does that test.
    if (in->point_type == ECC_POINT_UNCOMPRESSED) {
        *out = *in;
        return VLTR_OK;
    }
    if (!is_compressed(in->point_type)) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Unsupported ECC point type %d", static_cast<int>(in->point_type));
        return VLTR_ERR_INVALID_ARG;
    }
    curve_numbers c;
    vltr_rc_t rc = ecc_curve_read(MODULE, func, curve, &c);
    if (rc != VLTR_OK) return rc;
    mp_num x, r, t, y, three;
    if ((rc = ecc_scalar_to_mp_int(MODULE, func, &in->x_coordinate, x)) != VLTR_OK) return rc;
    // A coordinate must already be reduced. Otherwise x and x + p would be two encodings of the
    // same point.
    if (mp_cmp(x, c.p) != MP_LT) return mp_failed(func, "Modular square root failed", MP_VAL);

    // r = x³ + a·x + b mod p
    mp_set(three, 3);
    int err = mp_exptmod(x, three, c.p, r);
    if (err != MP_OKAY) return mp_failed(func, "Modular exponentiation failed", err);
    if ((err = mp_mulmod(c.a, x, c.p, t)) != MP_OKAY) return mp_failed(func, "Modular multiplication failed", err);
    if ((err = mp_addmod(r, t, c.p, r)) != MP_OKAY || (err = mp_addmod(r, c.b, c.p, r)) != MP_OKAY)
        return mp_failed(func, "Modular addition failed", err);

    int symbol = 0;
    if ((err = mp_kronecker(r, c.p, &symbol)) != MP_OKAY) return mp_failed(func, "Modular square root failed", err);
    // -1 means that no point of the curve has this x. A symbol of 0, where r is 0, is refused as
    // well; the general path of mod_sqrt cannot handle it.
    if (symbol != 1) return mp_failed(func, "Modular square root failed", MP_VAL);
    if ((err = mod_sqrt(r, c.p, y)) != MP_OKAY) return mp_failed(func, "Modular square root failed", err);

    mp_digit parity = 0;
    if ((err = mp_mod_d(y, 2, &parity)) != MP_OKAY) return mp_failed(func, "Modular devision failed", err);
    // The two roots are y and p - y, and since p is odd exactly one of them is even. With p = 13
    // and y = 7, a request for the even root gives 13 - 7 = 6, and 6² = 36 = 10 mod 13 as well.
    const mp_digit wanted = in->point_type == ECC_POINT_COMPRESSED_LSB_Y_1 ? 1 : 0;
    if (parity != wanted && (err = mp_sub(c.p, y, y)) != MP_OKAY)
        return mp_failed(func, "Modular subtraction failed", err);

    // Built aside and copied at the end, so out may be the same object as in and stays unchanged
    // on an error.
    ecc_point_t result{};
    result.point_type = ECC_POINT_UNCOMPRESSED;
    result.x_coordinate = in->x_coordinate;
    if ((rc = mp_int_to_ecc_scalar(MODULE, func, y, &result.y_coordinate)) != VLTR_OK) return rc;
    *out = result;
    return VLTR_OK;
}

// Answers false for any failure, including a lack of memory, so false does not prove that the
// point is off the curve.
bool point_valid(const char* func, ecc_curve_t curve, const ecc_point_t* point) {
    // Successful decompression is the proof here: y was computed from the curve equation, so the
    // point satisfies it.
    if (is_compressed(point->point_type)) {
        ecc_point_t ignored;
        return decompress(func, curve, point, &ignored) == VLTR_OK;
    }
    if (point->point_type != ECC_POINT_UNCOMPRESSED) return false;
    // is_point works on a whole key, so one is built around the point. k takes no part in the
    // test, but it is initialised too because ecc_free releases all four numbers.
    vltr::ltc::ecc_key key{};
    if (mp_init_multi(&key.pubkey.x, &key.pubkey.y, &key.pubkey.z, &key.k, nullptr) != MP_OKAY) return false;
    key.dp = ecc_curve_dp(curve);
    // -1 tells the library that the curve comes from dp and not from its own table.
    key.idx = -1;
    const bool valid = ecc_point_to_ltc(MODULE, func, point, &key.pubkey) == VLTR_OK &&
                       vltr::ltc::is_point(&key) == CRYPT_OK;
    // Reached whether the conversion or the curve test failed, so the numbers are released in
    // either case.
    vltr::ltc::ecc_free(&key);
    return valid;
}

// Accepts 1 to n - 1. Zero would give the point at infinity as public key, and a value of n or
// more would repeat a smaller key.
bool private_key_valid(const char* func, ecc_curve_t curve, const ecc_scalar_t* private_key) {
    curve_numbers c;
    mp_num k;
    if (ecc_curve_read(MODULE, func, curve, &c) != VLTR_OK ||
        ecc_scalar_to_mp_int(MODULE, func, private_key, k) != VLTR_OK)
        return false;
    if (mp_iszero(k.get())) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Private key cannot be zero");
        return false;
    }
    if (mp_cmp(k, c.n) != MP_LT) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Private key is not smaller than the order of the curve base point");
        return false;
    }
    return true;
}

// The two operands of a point operation in the layer's form (uncompressed, z = 1) and room for
// the result.
struct operand_points {
    ecc_point_ptr P, R, Q;

    // Both points are validated before anything is allocated or converted, which matters because
    // decompress lets uncompressed points through unchecked. After an error the pointers may still
    // be null, so callers must look at the code before they use them.
    vltr_rc_t load(const char* func, ecc_curve_t curve, const ecc_point_t* p, const ecc_point_t* r) {
        if (!point_valid(func, curve, p) || !point_valid(func, curve, r)) {
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Invalid ECC points for curve %s", ecc_curve_name(curve));
            return VLTR_ERR_INVALID_ARG;
        }
        P.reset(vltr::ltc::ltc_ecc_new_point());
        R.reset(vltr::ltc::ltc_ecc_new_point());
        Q.reset(vltr::ltc::ltc_ecc_new_point());
        if (!P || !R || !Q) {
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Failed to allocate ECC points");
            return VLTR_ERR_NO_MEMORY;
        }
        ecc_point_t uP, uR;
        // The steps are chained on rc, so uP and uR are read only after they have been filled.
        vltr_rc_t rc = decompress(func, curve, p, &uP);
        if (rc == VLTR_OK) rc = decompress(func, curve, r, &uR);
        if (rc == VLTR_OK) rc = ecc_point_to_ltc(MODULE, func, &uP, P.get());
        if (rc == VLTR_OK) rc = ecc_point_to_ltc(MODULE, func, &uR, R.get());
        return rc;
    }
};

// Multiplies the curve's generator by the private key. The caller must have checked the curve and
// the pointers and called crypto_init.
vltr_rc_t derive_public_key(const char* func, ecc_curve_t curve, const ecc_scalar_t* private_key,
                            ecc_point_t* public_key) {
    if (!private_key_valid(func, curve, private_key)) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Invalid private key for curve %s", ecc_curve_name(curve));
        return VLTR_ERR_INVALID_ARG;
    }
    ecc_point_ptr G(vltr::ltc::ltc_ecc_new_point()), Q(vltr::ltc::ltc_ecc_new_point());
    if (!G || !Q) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Failed to allocate ECC point");
        return VLTR_ERR_NO_MEMORY;
    }
    curve_numbers c;
    mp_num k;
    vltr_rc_t rc = ecc_curve_read(MODULE, func, curve, &c);
    if (rc == VLTR_OK) rc = ecc_scalar_to_mp_int(MODULE, func, private_key, k);
    if (rc != VLTR_OK) return rc;
    vltr::ltc::curve_generator(&c, G.get());
    // The final 1 asks for the result in affine coordinates, so no ltc_ecc_map call is needed as
    // in ecc_point_add.
    const int err = vltr::ltc::ltc_ecc_mulmod(k, G.get(), Q.get(), c.a_or_null(), c.p, c.n, 1);
    if (err != CRYPT_OK) return ltc_failed(func, "Failed to multiply ECC point", err);
    return ltc_to_ecc_point(MODULE, func, Q.get(), public_key);
}

}  // namespace

// Needs no curve, because only the parity of y is kept and nothing is checked against the
// equation. An already compressed point keeps its type, and its y is zeroed like that of a fresh
// result.
vltr_rc_t ecc_point_compress(const ecc_point_t* uncompressed, ecc_point_t* compressed) {
    if (!uncompressed || !compressed) return mandatory_missing(__func__);
    ecc_point_t out{};
    out.x_coordinate = uncompressed->x_coordinate;
    if (uncompressed->point_type == ECC_POINT_UNCOMPRESSED) {
        // value[0] holds the lowest bits of y, so its bit 0 is the parity that decompress later
        // uses to pick the root.
        out.point_type = (uncompressed->y_coordinate.value[0] & 1) ? ECC_POINT_COMPRESSED_LSB_Y_1
                                                                    : ECC_POINT_COMPRESSED_LSB_Y_0;
    } else if (is_compressed(uncompressed->point_type)) {
        out.point_type = uncompressed->point_type;
    } else {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Unsupported ECC point type %d", static_cast<int>(uncompressed->point_type));
        return VLTR_ERR_INVALID_ARG;
    }
    *compressed = out;
    return VLTR_OK;
}

// The curve check covers compressed input only, since decompress passes an uncompressed point
// through.
vltr_rc_t ecc_point_decompress(ecc_curve_t curve, const ecc_point_t* point, ecc_point_t* uncompressed) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!point || !uncompressed) return mandatory_missing(__func__);
    crypto_init();
    return decompress(__func__, curve, point, uncompressed);
}

// A null pointer or an unknown curve counts as not valid and is logged; there is no separate error
// result.
int ecc_point_valid(ecc_curve_t curve, const ecc_point_t* point) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return 0;
    if (!point) {
        mandatory_missing(__func__);
        return 0;
    }
    crypto_init();
    return point_valid(__func__, curve, point);
}

int ecc_private_key_valid(ecc_curve_t curve, const ecc_scalar_t* private_key) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return 0;
    if (!private_key) {
        mandatory_missing(__func__);
        return 0;
    }
    crypto_init();
    return private_key_valid(__func__, curve, private_key);
}

// The projective addition works on numbers in Montgomery form, so the operands are converted first
// and the sum is mapped back before it is stored. Q is written last, so it may be the same object
// as P or R.
vltr_rc_t ecc_point_add(ecc_curve_t curve, const ecc_point_t* P, const ecc_point_t* R, ecc_point_t* Q) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!P || !R || !Q) return mandatory_missing(__func__);
    crypto_init();
    operand_points pts;
    vltr_rc_t rc = pts.load(__func__, curve, P, R);
    // These are null if load failed; they are first dereferenced after the check of rc below.
    ltc_point* lP = pts.P.get();
    ltc_point* lR = pts.R.get();
    ltc_point* lQ = pts.Q.get();
    curve_numbers c;
    if (rc == VLTR_OK) rc = ecc_curve_read(MODULE, __func__, curve, &c);
    if (rc != VLTR_OK) return rc;

    mp_digit mp;
    mp_num mu;
    int err = mp_montgomery_setup(c.p, &mp);
    if (err != MP_OKAY) return mp_failed(__func__, "Failed to setup montgomery reduction", err);
    if ((err = mp_montgomery_calc_normalization(mu, c.p)) != MP_OKAY)
        return mp_failed(__func__, "Failed to normalize montgomery reduction", err);
    // Multiplying a coordinate by mu puts it into Montgomery form. If mu is 1, both forms are the
    // same and the six multiplications can be skipped. z has to be converted too, since its plain
    // value 1 is not 1 in Montgomery form.
    if (mp_cmp_d(mu, 1) != MP_EQ) {
        struct coordinate {
            mp_int* v;
            const char* what;
        };
        const coordinate coords[] = {
            {&lP->x, "Modular multiplication failed for P.x"}, {&lP->y, "Modular multiplication failed for P.y"},
            {&lP->z, "Modular multiplication failed for P.z"}, {&lR->x, "Modular multiplication failed for R.x"},
            {&lR->y, "Modular multiplication failed for R.y"}, {&lR->z, "Modular multiplication failed for R.z"},
        };
        for (const coordinate& co : coords)
            if ((err = mp_mulmod(co.v, mu, c.p, co.v)) != MP_OKAY) return mp_failed(__func__, co.what, err);
    }
    err = vltr::ltc::ltc_ecc_projective_add_point(lP, lR, lQ, c.a_or_null(), c.p, mp);
    if (err != CRYPT_OK) return ltc_failed(__func__, "Failed to add ECC point", err);
    // Brings the sum back to affine coordinates and out of Montgomery form, which the conversion
    // to ecc_point_t depends on.
    if ((err = vltr::ltc::ltc_ecc_map(lQ, c.p, mp)) != CRYPT_OK)
        return ltc_failed(__func__, "Failed to map ECC point", err);
    return ltc_to_ecc_point(MODULE, __func__, lQ, Q);
}

// Computes e·P + R in one pass by giving R the multiplier 1. Unlike ecc_point_add it leaves the
// Montgomery conversion to the library call, which takes only the modulus.
vltr_rc_t ecc_point_multiply_add(ecc_curve_t curve, const ecc_point_t* P, const ecc_scalar_t* e,
                                 const ecc_point_t* R, ecc_point_t* Q) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!P || !e || !R || !Q) return mandatory_missing(__func__);
    crypto_init();
    operand_points pts;
    vltr_rc_t rc = pts.load(__func__, curve, P, R);
    ltc_point* lP = pts.P.get();
    ltc_point* lR = pts.R.get();
    ltc_point* lQ = pts.Q.get();
    mp_num me, one;
    curve_numbers c;
    if (rc == VLTR_OK) rc = ecc_scalar_to_mp_int(MODULE, __func__, e, me);
    if (rc == VLTR_OK) rc = ecc_curve_read(MODULE, __func__, curve, &c);
    if (rc != VLTR_OK) return rc;
    mp_set(one, 1);
    const int err = vltr::ltc::ltc_ecc_mul2add(lP, me, lR, one, lQ, c.a_or_null(), c.p);
    if (err != CRYPT_OK) return ltc_failed(__func__, "Failed to multiply-add ECC point", err);
    return ltc_to_ecc_point(MODULE, __func__, lQ, Q);
}

// Computes (private_key · multiplier + addend) mod n. With n = 13, key 5, multiplier 15 and addend
// 4, the multiplier becomes 2, the product 10 and the sum 14, so the result is 1.
vltr_rc_t ecc_private_key_multiply_add(ecc_curve_t curve, const ecc_scalar_t* private_key,
                                       const ecc_scalar_t* addend, const ecc_scalar_t* multiplier,
                                       ecc_scalar_t* result) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!private_key || !addend || !multiplier || !result) return mandatory_missing(__func__);
    crypto_init();
    if (!private_key_valid(__func__, curve, private_key)) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Invalid private key for curve %s", ecc_curve_name(curve));
        return VLTR_ERR_INVALID_ARG;
    }
    curve_numbers c;
    mp_num k, a, m;
    vltr_rc_t rc = ecc_curve_read(MODULE, __func__, curve, &c);
    if (rc == VLTR_OK) rc = ecc_scalar_to_mp_int(MODULE, __func__, private_key, k);
    if (rc == VLTR_OK) rc = ecc_scalar_to_mp_int(MODULE, __func__, addend, a);
    if (rc == VLTR_OK) rc = ecc_scalar_to_mp_int(MODULE, __func__, multiplier, m);
    if (rc != VLTR_OK) return rc;
    // Reduced before the zero test so that n, 2n and so on are caught as well. Such a multiplier
    // would remove the private key from the result and leave only the addend.
    int err = mp_mod(m, c.n, m);
    if (err != MP_OKAY) return mp_failed(__func__, "Modular devision failed", err);
    if (mp_iszero(m.get())) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Key multiplier cannot be a multiple of curve order");
        return VLTR_ERR_UNSPECIFIED;
    }
    if ((err = mp_mulmod(k, m, c.n, k)) != MP_OKAY) return mp_failed(__func__, "Modular multiplication failed", err);
    if ((err = mp_addmod(k, a, c.n, k)) != MP_OKAY) return mp_failed(__func__, "Modular addition failed", err);
    return mp_int_to_ecc_scalar(MODULE, __func__, k, result);
}

// The library picks the number for the curve's parameters; private_key is written only by the
// final conversion.
vltr_rc_t ecc_generate_private_key(ecc_curve_t curve, ecc_scalar_t* private_key) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!private_key) return mandatory_missing(__func__);
    const int prng = ecc_prng_index();
    mp_num k;
    const int err = vltr::ltc::ecc_make_private_key(nullptr, prng, k, ecc_curve_dp(curve));
    if (err != CRYPT_OK) return ltc_failed(__func__, "Failed to generate ECC private key", err);
    return mp_int_to_ecc_scalar(MODULE, __func__, k, private_key);
}

vltr_rc_t ecc_generate_key_pair(ecc_curve_t curve, ecc_scalar_t* private_key, ecc_point_t* public_key) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!private_key || !public_key) return mandatory_missing(__func__);
    const int prng = ecc_prng_index();
    vltr::ltc::ecc_key key;
    const int err = vltr::ltc::ecc_make_key_ex(nullptr, prng, &key, ecc_curve_dp(curve));
    if (err != CRYPT_OK) return ltc_failed(__func__, "Failed to generate ECC key", err);
    // The key is converted into locals first, so that the caller receives both halves or neither.
    ecc_scalar_t k;
    ecc_point_t Q;
    vltr_rc_t rc = mp_int_to_ecc_scalar(MODULE, __func__, &key.k, &k);
    if (rc == VLTR_OK) rc = ltc_to_ecc_point(MODULE, __func__, &key.pubkey, &Q);
    // Must come after both conversions, which still read from key, and before the return on either
    // outcome.
    vltr::ltc::ecc_free(&key);
    if (rc == VLTR_OK) {
        *private_key = k;
        *public_key = Q;
    }
    std::memset(&k, 0, sizeof k);
    return rc;
}

vltr_rc_t ecc_derive_public_key(ecc_curve_t curve, const ecc_scalar_t* private_key, ecc_point_t* public_key) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!private_key || !public_key) return mandatory_missing(__func__);
    crypto_init();
    return derive_public_key(__func__, curve, private_key, public_key);
}

// Derives the public key again from the private one and compares. Equality with a derived point
// also shows that the given one is on the curve, so no point_valid call is needed.
int ecc_key_pair_valid(ecc_curve_t curve, const ecc_scalar_t* private_key, const ecc_point_t* public_key) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return 0;
    if (!private_key || !public_key) {
        mandatory_missing(__func__);
        return 0;
    }
    crypto_init();
    if (!private_key_valid(__func__, curve, private_key)) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Invalid private key");
        return 0;
    }
    ecc_point_t given, derived;
    // Brings a compressed key to the uncompressed form that derive_public_key produces, so that
    // the two can be compared.
    vltr_rc_t rc = decompress(__func__, curve, public_key, &given);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to decompress public key (rc=%d)", static_cast<int>(rc));
        return 0;
    }
    if ((rc = derive_public_key(__func__, curve, private_key, &derived)) != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to derive public key (rc=%d)", static_cast<int>(rc));
        return 0;
    }
    return std::memcmp(&given, &derived, sizeof given) == 0;
}
