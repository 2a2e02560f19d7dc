/*
 * Signs and verifies digests with ECDSA and converts between two signature forms. Signing yields
 * the fast verification form, which holds the whole point R and s; verification takes the ordinary
 * form of r and s, so a fresh signature goes through ecdsa_signature_convert first. Numbers pass
 * to and from the elliptic-curve layer as DER sequences. Outputs are written only after every step
 * has succeeded.
 */
#include "tarvel/crypto/crypto_ecdsa.h"

#include <array>

#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecc_key.h"
#include "tarvel/crypto/crypto_init.h"
#include "tarvel/log/log.h"

using namespace crypto_ecc;

namespace {

constexpr const char* MODULE = "crypto_ecc";
// The signing result is the larger use: four INTEGERs of at most 51 bytes each for 48-byte
// numbers, plus a 3-byte header, make 207 bytes.
constexpr size_t SIG_DER_BUFFER = 256;

// Logs and returns the error code in one call, so that an argument check can end its function with
// a single return.
vltr_rc_t mandatory_missing(const char* func) {
    VLTR_LOG_AT(LOG_ERR, MODULE, func, "Mandatory function argument is not specified");
    return VLTR_ERR_INVALID_ARG;
}

// For error codes of the crypto library only; the big-integer functions have codes of their own,
// which go through mp_error_to_rc.
vltr_rc_t ltc_failed(const char* func, const char* what, int err) {
    VLTR_LOG_AT(LOG_ERR, MODULE, func, "%s: %s", what, error_to_string(err));
    return crypto_error_to_rc(err);
}

// A key record of the layer, freed on every path.
struct layer_key {
    vltr::ltc::ecc_key key{};
    // Set only after a load or import has succeeded. ecc_private_key_load frees the key itself
    // when it fails, so setting this earlier would free it twice.
    bool loaded = false;
    ~layer_key() {
        if (loaded) vltr::ltc::ecc_free(&key);
    }
};

// A digest's length is checked before anything counts with it.
bool digest_size_valid(const char* func, const sha_digest_t& digest) {
    // A digest that fills the buffer exactly is accepted; only a larger size is refused, as it
    // would make the layer read past the value.
    if (digest.value_size <= sizeof digest.value) return true;
    VLTR_LOG_AT(LOG_ERR, MODULE, func, "Invalid digest size %zu (> %zu)", digest.value_size, sizeof digest.value);
    return false;
}

}  // namespace

// The digest is signed as given, without hashing. The random generator is looked up only after the
// key has been accepted.
vltr_rc_t ecdsa_digest_sign(ecc_curve_t curve, const ecc_scalar_t* private_key, const sha_digest_t* digest,
                            ecc_fast_verification_signature_t* fv_signature) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!private_key || !digest || !fv_signature) return mandatory_missing(__func__);
    if (!digest_size_valid(__func__, *digest)) return VLTR_ERR_INVALID_ARG;
    // Signing needs only the private scalar: no public key is derived.
    layer_key k;
    vltr_rc_t rc = ecc_private_key_load(MODULE, __func__, curve, private_key, &k.key);
    if (rc != VLTR_OK) return rc;
    k.loaded = true;
    const int prng = ecc_prng_index();

    std::array<unsigned char, SIG_DER_BUFFER> der;
    unsigned long der_len = der.size();
    int err = vltr::ltc::ecc_sign_hash_fast(digest->value, digest->value_size, der.data(), &der_len, nullptr, prng,
                                            &k.key);
    if (err != CRYPT_OK) return ltc_failed(__func__, "Failed to sign hash", err);
    mp_num rx, ry, r, s;
    // The four integers must be read in the order the layer writes them: R's x and y, then r and
    // s.
    err = der_decode_sequence_multi(der.data(), der_len, LTC_ASN1_INTEGER, 1UL, rx.get(), LTC_ASN1_INTEGER, 1UL,
                                    ry.get(), LTC_ASN1_INTEGER, 1UL, r.get(), LTC_ASN1_INTEGER, 1UL, s.get(),
                                    LTC_ASN1_EOL, 0UL, NULL);
    if (err != CRYPT_OK) return ltc_failed(__func__, "Failed to decode DER signature", err);

    // r is left out of the result because it can be computed again as R's x modulo the curve
    // order, which is what ecdsa_signature_convert does.
    ecc_fast_verification_signature_t out{};
    out.R_point.point_type = ECC_POINT_UNCOMPRESSED;
    rc = mp_int_to_ecc_scalar(MODULE, __func__, rx, &out.R_point.x_coordinate);
    if (rc == VLTR_OK) rc = mp_int_to_ecc_scalar(MODULE, __func__, ry, &out.R_point.y_coordinate);
    if (rc == VLTR_OK) rc = mp_int_to_ecc_scalar(MODULE, __func__, s, &out.s_scalar);
    if (rc == VLTR_OK) *fv_signature = out;
    return rc;
}

// The return code tells whether the check could be carried out, and result tells its outcome: a
// signature that does not match gives VLTR_OK with ECC_E_VERIFY_FAILED. On any other return code,
// result is left unchanged, so callers must look at both.
vltr_rc_t ecdsa_digest_verify(ecc_curve_t curve, const ecc_point_t* public_key, const sha_digest_t* digest,
                              const ecc_signature_t* signature, ecc_rc_t* result) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!public_key || !digest || !signature || !result) return mandatory_missing(__func__);
    if (!digest_size_valid(__func__, *digest)) return VLTR_ERR_INVALID_ARG;
    ecc_point_t key_point;
    vltr_rc_t rc = ecc_point_decompress(curve, public_key, &key_point);
    if (rc != VLTR_OK) return rc;
    // Decompression computes y from the curve, whereas an uncompressed key brings its own y, so
    // that pair must be tested before use.
    if (public_key->point_type == ECC_POINT_UNCOMPRESSED && !ecc_point_valid(curve, public_key)) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Invalid public key for curve %s", ecc_curve_name(curve));
        return VLTR_ERR_INVALID_ARG;
    }
    mp_num r, s;
    if ((rc = ecc_scalar_to_mp_int(MODULE, __func__, &signature->r_scalar, r)) != VLTR_OK ||
        (rc = ecc_scalar_to_mp_int(MODULE, __func__, &signature->s_scalar, s)) != VLTR_OK)
        return rc;
    std::array<unsigned char, SIG_DER_BUFFER> der;
    unsigned long der_len = der.size();
    // The layer takes a signature as a DER sequence of r and s, so the two numbers are packed
    // again here.
    int err = der_encode_sequence_multi(der.data(), &der_len, LTC_ASN1_INTEGER, 1UL, r.get(), LTC_ASN1_INTEGER, 1UL,
                                        s.get(), LTC_ASN1_EOL, 0UL, NULL);
    if (err != CRYPT_OK) return ltc_failed(__func__, "Failed to encode DER signature", err);

    layer_key k;
    // The null private key makes this a public-key import; key_point is uncompressed by now, as
    // the import requires.
    if ((rc = ecc_key_import(MODULE, __func__, curve, nullptr, &key_point, &k.key)) != VLTR_OK) return rc;
    k.loaded = true;
    int stat = 0;
    // err reports that the computation failed, stat whether the signature matched; a mismatch
    // alone must not be turned into an error return.
    err = vltr::ltc::ecc_verify_hash(der.data(), der_len, digest->value, digest->value_size, &stat, &k.key);
    if (err != CRYPT_OK) return ltc_failed(__func__, "Failed to verify hash", err);
    *result = stat ? ECC_OK : ECC_E_VERIFY_FAILED;
    return VLTR_OK;
}

// Computes r as R's x modulo the order n and copies s unchanged. The reduction matters because x
// is a residue modulo p, and p can exceed n, as in the Brainpool P-256 sets. With n = 19, an x of
// 20 gives r = 1, while an x of 7 stays 7.
vltr_rc_t ecdsa_signature_convert(ecc_curve_t curve, const ecc_fast_verification_signature_t* fv_signature,
                                  ecc_signature_t* signature) {
    if (!ecc_curve_check(MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!fv_signature || !signature) return mandatory_missing(__func__);
    // Runs before the static table below, whose first initialisation already uses the big-integer
    // functions.
    crypto_init();
    // The orders read from their text once (a verification converts at every call); one that
    // failed to read stays zero, which the reduction below refuses.
    static const std::array<ecc_scalar_t, ECC_CURVE_COUNT> orders = [] {
        std::array<ecc_scalar_t, ECC_CURVE_COUNT> out{};
        for (unsigned c = 0; c < ECC_CURVE_COUNT; ++c) {
            mp_num order;
            const auto* dp = ecc_curve_dp(ecc_curve_t(c));
            if (dp && mp_read_radix(order, dp->order, 16) == MP_OKAY)
                mp_int_to_ecc_scalar(MODULE, "ecdsa_signature_convert", order, &out[c]);
        }
        return out;
    }();
    mp_num n, r;
    // The cached order is a plain scalar record, so each call loads it into its own integer and
    // shares no big-integer state with other calls.
    vltr_rc_t rc = ecc_scalar_to_mp_int(MODULE, __func__, &orders[curve], n);
    if (rc != VLTR_OK) return rc;
    rc = ecc_scalar_to_mp_int(MODULE, __func__, &fv_signature->R_point.x_coordinate, r);
    if (rc != VLTR_OK) return rc;
    int err = MP_OKAY;
    // Reduces in place; an order of zero makes mp_mod return an error, so no signature is written.
    if ((err = mp_mod(r, n, r)) != MP_OKAY) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Modular devision failed: %s", mp_error_to_string(static_cast<mp_err>(err)));
        return mp_error_to_rc(err);
    }
    ecc_signature_t out{};
    if ((rc = mp_int_to_ecc_scalar(MODULE, __func__, r, &out.r_scalar)) != VLTR_OK) return rc;
    out.s_scalar = fv_signature->s_scalar;
    *signature = out;
    return VLTR_OK;
}
