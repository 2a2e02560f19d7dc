/*
 * Solves the ECDSA signing equation for the nonce, using the firmware's own number conversions and
 * LibTomMath.
 */
#include "signing_nonce.h"

#include "tarvel/crypto/crypto_ecc_curves.h"

namespace signing_nonce {

bool recover(ecc_curve_t curve, const ecc_scalar_t& d, const sha_digest_t& digest, const ecc_scalar_t& r,
             const ecc_scalar_t& s, ecc_scalar_t* k) {
    const auto* dp = crypto_ecc::ecc_curve_dp(curve);
    if (!dp || digest.value_size != crypto_ecc::ecc_curve_size(curve)) return false;
    crypto_ecc::mp_num n, e, rr, ss, dd, kk;
    const char* m = "signing_nonce";
    // The chain stops at the first failure, and only its last step writes k. With n = 7, d = 2, e
    // = 4, r = 3, s = 5: r·d + e is 3 mod 7, the inverse of 5 is 3, so k = 2.
    return mp_read_radix(n, dp->order, 16) == MP_OKAY && mp_from_ubin(e, digest.value, digest.value_size) == MP_OKAY &&
           crypto_ecc::ecc_scalar_to_mp_int(m, m, &r, rr) == 0 && crypto_ecc::ecc_scalar_to_mp_int(m, m, &s, ss) == 0 &&
           crypto_ecc::ecc_scalar_to_mp_int(m, m, &d, dd) == 0 && mp_mulmod(rr, dd, n, kk) == MP_OKAY &&
           mp_addmod(kk, e, n, kk) == MP_OKAY && mp_invmod(ss, n, ss) == MP_OKAY &&
           mp_mulmod(kk, ss, n, kk) == MP_OKAY && crypto_ecc::mp_int_to_ecc_scalar(m, m, kk, k) == 0;
}

}  // namespace signing_nonce
