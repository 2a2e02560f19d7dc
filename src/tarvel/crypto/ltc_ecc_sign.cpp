// ECDSA signing (plain and with the ephemeral point) and verification.
#include "tarvel/crypto/ltc_ecc.h"
#include "tarvel/crypto/ltc_ecc_fe256.h"
#include "tarvel/crypto/ltc_mp.h"

namespace vltr::ltc {
namespace {

// The hash as an integer: its leftmost bits, as many as the order has (FIPS 186-4, 6.4).
int hash_to_int(const unsigned char* in, unsigned long inlen, const mp_int* n, mp_int* e) {
    // For a 521-bit order a 64-byte hash is used whole, as 64 <= 65. A 66-byte hash gives 528
    // bits, and the shift by 8 - 521 % 8 = 7 leaves the top 521. The result can still be n or
    // more, so callers reduce it.
    const int nbits = mp_count_bits(n);
    const unsigned long nbytes = (static_cast<unsigned long>(nbits) + 7) / 8;
    // Compared in bytes: a bit count of a huge length would overflow.
    if (inlen <= static_cast<unsigned long>(nbits) / 8) return ltc_err(mp_from_ubin(e, in, inlen));
    LTC_MP_TRY(mp_from_ubin(e, in, nbytes));
    if (nbits % 8) LTC_MP_TRY(mp_div_2d(e, 8 - nbits % 8, e, nullptr));
    return CRYPT_OK;
}

// r, s and the affine ephemeral point R of a signature of `in` with the private key.
int sign_core(const unsigned char* in, unsigned long inlen, prng_state* prng, int wprng, ecc_key* key, mp_int* r,
              mp_int* s, mp_int* rx, mp_int* ry) {
    LTC_ARGCHK(in != NULL);
    LTC_ARGCHK(key != NULL);
    if (key->type != PK_PRIVATE) return CRYPT_PK_NOT_PRIVATE;
    if (!ltc_ecc_is_valid_idx(key->idx)) return CRYPT_PK_INVALID_TYPE;
    LTC_TRY(prng_is_valid(wprng));

    mp_num n, e;
    LTC_MP_TRY(mp_read_radix(n, key->dp->order, 16));
    LTC_TRY(hash_to_int(in, inlen, n, e));
    // Each round draws a new ephemeral key, because two signatures sharing one k reveal the
    // private key. A zero r or s leaves err at CRYPT_OK and starts another round.
    for (;;) {
        ecc_key eph;
        // A failure here has already freed eph, so returning at once leaks nothing.
        LTC_TRY(ecc_make_key_ex(prng, wprng, &eph, key->dp));
        // x is a field element below p and may exceed n; rx later receives it unreduced.
        int err = ltc_err(mp_mod(&eph.pubkey.x, n, r));
        if (err == CRYPT_OK && !mp_iszero(r)) {
            // s = k⁻¹(e + d·r) mod n
            if ((err = ltc_err(mp_invmod(&eph.k, n, &eph.k))) == CRYPT_OK &&
                (err = ltc_err(mp_mulmod(&key->k, r, n, s))) == CRYPT_OK &&
                (err = ltc_err(mp_addmod(e, s, n, s))) == CRYPT_OK &&
                (err = ltc_err(mp_mulmod(s, &eph.k, n, s))) == CRYPT_OK && !mp_iszero(s)) {
                // eph.k now holds its inverse, but the point is untouched and must be copied out
                // before eph is freed.
                if ((err = ltc_err(mp_copy(&eph.pubkey.x, rx))) == CRYPT_OK) err = ltc_err(mp_copy(&eph.pubkey.y, ry));
                ecc_free(&eph);
                return err;
            }
        }
        // Reached on an error and before a retry alike, so no round leaves its ephemeral key
        // behind.
        ecc_free(&eph);
        if (err != CRYPT_OK) return err;
    }
}

}  // namespace

int ecc_sign_hash(const unsigned char* in, unsigned long inlen, unsigned char* out, unsigned long* outlen,
                  prng_state* prng, int wprng, ecc_key* key) {
    LTC_ARGCHK(out != NULL);
    LTC_ARGCHK(outlen != NULL);
    mp_num r, s, rx, ry;
    LTC_TRY(sign_core(in, inlen, prng, wprng, key, r, s, rx, ry));
    return der_encode_sequence_multi(out, outlen, LTC_ASN1_INTEGER, 1UL, r.get(), LTC_ASN1_INTEGER, 1UL, s.get(),
                                     LTC_ASN1_EOL, 0UL, NULL);
}

// Puts the ephemeral point's x and y before r and s, four integers in all; ecc_verify_hash decodes
// the two-integer form of ecc_sign_hash.
int ecc_sign_hash_fast(const unsigned char* in, unsigned long inlen, unsigned char* out, unsigned long* outlen,
                       prng_state* prng, int wprng, ecc_key* key) {
    LTC_ARGCHK(out != NULL);
    LTC_ARGCHK(outlen != NULL);
    mp_num r, s, rx, ry;
    LTC_TRY(sign_core(in, inlen, prng, wprng, key, r, s, rx, ry));
    return der_encode_sequence_multi(out, outlen, LTC_ASN1_INTEGER, 1UL, rx.get(), LTC_ASN1_INTEGER, 1UL, ry.get(),
                                     LTC_ASN1_INTEGER, 1UL, r.get(), LTC_ASN1_INTEGER, 1UL, s.get(), LTC_ASN1_EOL,
                                     0UL, NULL);
}

// The return code and *stat answer different questions: a well-formed signature that does not
// match returns CRYPT_OK with *stat 0, so a caller must test both.
int ecc_verify_hash(const unsigned char* sig, unsigned long siglen, const unsigned char* hash, unsigned long hashlen,
                    int* stat, ecc_key* key) {
    LTC_ARGCHK(sig != NULL);
    LTC_ARGCHK(hash != NULL);
    LTC_ARGCHK(stat != NULL);
    LTC_ARGCHK(key != NULL);
    *stat = 0;
    if (!ltc_ecc_is_valid_idx(key->idx)) return CRYPT_PK_INVALID_TYPE;

    mp_num r, s;
    LTC_TRY(der_decode_sequence_multi(sig, siglen, LTC_ASN1_INTEGER, 1UL, r.get(), LTC_ASN1_INTEGER, 1UL, s.get(),
                                      LTC_ASN1_EOL, 0UL, NULL));
    curve_numbers c;
    LTC_TRY(curve_numbers_read(key->dp, &c));
    // Both paths below rely on this range: s must have an inverse mod n, and fe256_verify requires
    // 0 < r, s < order.
    if (mp_cmp_d(r, 0) != MP_GT || mp_cmp_d(s, 0) != MP_GT || mp_cmp(r, c.n) != MP_LT || mp_cmp(s, c.n) != MP_LT)
        return CRYPT_INVALID_PACKET;

    // X = u1·G + u2·Q with w = s⁻¹, u1 = e·w, u2 = r·w (mod n).
    mp_num e, w, u1, u2;
    LTC_TRY(hash_to_int(hash, hashlen, c.n, e));
    ecc_point_ptr G(ltc_ecc_new_point()), X(ltc_ecc_new_point());
    if (!G || !X) return CRYPT_MEM;
    LTC_TRY(curve_generator(&c, G.get()));
    if (fe256_fits(c.p)) {
        bool equal = false;
        // An error from the word-sized path is not returned; *stat is still 0 and the general path
        // decides instead.
        if (fe256_verify(G.get(), &key->pubkey, e, r, s, c.a_or_null(), c.p, c.n, &equal) == CRYPT_OK) {
            *stat = equal;
            return CRYPT_OK;
        }
    }
    // As s·k = e + d·r, u1 + u2·d gives back k, and X is the signer's ephemeral point. For n = 23,
    // d = 3, k = 2, e = 5, r = 4, signing gives s = 12·17 mod 23 = 20; here w = 15, u1 = 6, u2 =
    // 14, and 6 + 14·3 = 48 = 2 mod 23.
    LTC_MP_TRY(mp_invmod(s, c.n, w));
    LTC_MP_TRY(mp_mulmod(e, w, c.n, u1));
    LTC_MP_TRY(mp_mulmod(r, w, c.n, u2));
    const int err = ltc_ecc_mul2add_base(G.get(), u1, &key->pubkey, u2, X.get(), c.a_or_null(), c.p);
    if (err == ECC_POINT_AT_INFINITY && mp_iszero(&X->z)) return CRYPT_OK;  // no x to compare: not valid
    LTC_TRY(err);
    // Signing reduced x mod n to get r, so the same reduction must come before the comparison.
    LTC_MP_TRY(mp_mod(&X->x, c.n, &X->x));
    *stat = mp_cmp(&X->x, r) == MP_EQ;
    return CRYPT_OK;
}

}  // namespace vltr::ltc
