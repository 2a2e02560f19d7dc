// Keys of the elliptic-curve layer: on-curve test, import, private-key and key-pair generation.
#include <array>
#include <cstring>

#include "tarvel/crypto/ltc_ecc.h"
#include "tarvel/crypto/ltc_ecc_fe256.h"
#include "tarvel/crypto/ltc_mp.h"

namespace vltr::ltc {
namespace {

// Builds and checks keys for a curve, named by key size in ltc_ecc_sets or handed in as the
// caller's own record. Import decodes DER and accepts the point only once is_point has passed it;
// generation draws a private scalar and multiplies the curve's generator by it. Both first
// initialise the key's four numbers and free them again if a later step fails, so the caller owes
// ecc_free only after success. The curve record is kept as a pointer and must outlive the key.
constexpr int MAX_CURVE_BYTES = 66;
// These 64 extra bits keep the bias of reducing mod n - 1 negligible; a 32-byte curve draws 40
// bytes.
constexpr int OVERSAMPLING_BYTES = 8;

int key_init(ecc_key* key) {
    return ltc_err(mp_init_multi(&key->pubkey.x, &key->pubkey.y, &key->pubkey.z, &key->k, nullptr));
}

}  // namespace

// Reads x and y as affine coordinates and never looks at z, so a Jacobian point must be mapped
// first.
int is_point(ecc_key* key) {
    LTC_ARGCHK(key != NULL);
    LTC_ARGCHK(key->dp != NULL);
    curve_numbers c;
    LTC_TRY(curve_numbers_read(key->dp, &c));
    const mp_int* x = &key->pubkey.x;
    const mp_int* y = &key->pubkey.y;
    // Coordinates are field elements: 0 <= x, y < p.
    if (mp_cmp_d(x, 0) == MP_LT || mp_cmp_d(y, 0) == MP_LT || mp_cmp(x, c.p) != MP_LT || mp_cmp(y, c.p) != MP_LT)
        return CRYPT_INVALID_PACKET;
    // fe256_on_curve needs coefficients below p; a record with a larger b takes the general path,
    // which reduces b itself.
    if (fe256_fits(c.p) && mp_cmp(c.b, c.p) == MP_LT) {
        bool on_curve = false;
        LTC_TRY(fe256_on_curve(x, y, c.a, c.b, c.p, &on_curve));
        return on_curve ? CRYPT_OK : CRYPT_INVALID_PACKET;
    }
    // Tests y² - x³ - a·x = b. With p = 23, a = b = 1 and the point (3, 10): 8 - 4 = 4, then 4 - 3
    // = 1, which equals b.
    mp_num lhs, t;
    LTC_MP_TRY(mp_sqrmod(y, c.p, lhs));           // y²
    LTC_MP_TRY(mp_sqrmod(x, c.p, t));
    LTC_MP_TRY(mp_mulmod(t, x, c.p, t));          // x³
    LTC_MP_TRY(mp_submod(lhs, t, c.p, lhs));
    LTC_MP_TRY(mp_mulmod(c.a, x, c.p, t));        // a·x
    LTC_MP_TRY(mp_submod(lhs, t, c.p, lhs));
    LTC_MP_TRY(mp_mod(c.b, c.p, t));
    return mp_cmp(lhs, t) == MP_EQ ? CRYPT_OK : CRYPT_INVALID_PACKET;
}

int ecc_import(const unsigned char* in, unsigned long inlen, ecc_key* key) {
    return ecc_import_ex(in, inlen, key, nullptr);
}

int ecc_import_ex(const unsigned char* in, unsigned long inlen, ecc_key* key, const ltc_ecc_set_type* dp) {
    LTC_ARGCHK(in != NULL);
    LTC_ARGCHK(key != NULL);
    LTC_ARGCHK(ltc_mp.name != NULL);
    LTC_TRY(key_init(key));

    // SEQUENCE { BIT STRING flags, INTEGER size, INTEGER x, INTEGER y [, INTEGER k] }
    unsigned char flags[1] = {0};
    unsigned long key_size = 0;
    // Failure here is no error yet: a public key has no k, so it fails this form and is decoded
    // again below.
    int err = der_decode_sequence_multi(in, inlen, LTC_ASN1_BIT_STRING, 1UL, flags, LTC_ASN1_SHORT_INTEGER, 1UL,
                                        &key_size, LTC_ASN1_INTEGER, 1UL, &key->pubkey.x, LTC_ASN1_INTEGER, 1UL,
                                        &key->pubkey.y, LTC_ASN1_INTEGER, 1UL, &key->k, LTC_ASN1_EOL, 0UL, NULL);
    if (err == CRYPT_OK && flags[0] == 1) {
        key->type = PK_PRIVATE;
    } else {
        // The first attempt may have written the flag, so it is cleared before the second.
        flags[0] = 0;
        err = der_decode_sequence_multi(in, inlen, LTC_ASN1_BIT_STRING, 1UL, flags, LTC_ASN1_SHORT_INTEGER, 1UL,
                                        &key_size, LTC_ASN1_INTEGER, 1UL, &key->pubkey.x, LTC_ASN1_INTEGER, 1UL,
                                        &key->pubkey.y, LTC_ASN1_EOL, 0UL, NULL);
        // A flag that promises a private key without a k in the sequence is refused.
        if (err == CRYPT_OK && flags[0] != 0) err = CRYPT_INVALID_PACKET;
        key->type = PK_PUBLIC;
    }
    if (err != CRYPT_OK) goto error;

    if (dp == nullptr) {
        int i = 0;
        while (ltc_ecc_sets[i].size != 0 && static_cast<unsigned long>(ltc_ecc_sets[i].size) != key_size) ++i;
        if (ltc_ecc_sets[i].size == 0) {
            err = CRYPT_INVALID_PACKET;
            goto error;
        }
        key->idx = i;
        key->dp = &ltc_ecc_sets[i];
    } else {
        // Marks a curve given by record, not by table index; ltc_ecc_is_valid_idx accepts -1, so
        // such a key can still sign and verify.
        key->idx = -1;
        key->dp = dp;
    }
    // The encoding carries affine coordinates only, and the point arithmetic needs z = 1 with
    // them.
    mp_set(&key->pubkey.z, 1);
    if ((err = is_point(key)) != CRYPT_OK) goto error;
    return CRYPT_OK;
error:
    ecc_free(key);
    return err;
}

int ecc_make_private_key(prng_state* prng, int wprng, mp_int* k, const ltc_ecc_set_type* dp) {
    LTC_ARGCHK(k != NULL);
    LTC_ARGCHK(dp != NULL);
    LTC_TRY(prng_is_valid(wprng));
    // Keeps the read below within buf, which holds at most 66 + 8 = 74 bytes.
    if (dp->size <= 0 || dp->size > MAX_CURVE_BYTES) return CRYPT_INVALID_KEYSIZE;

    // size + 8 random bytes c; k = (c mod (n - 1)) + 1, so 1 <= k <= n - 1.
    std::array<unsigned char, MAX_CURVE_BYTES + OVERSAMPLING_BYTES> buf{};
    const unsigned long want = static_cast<unsigned long>(dp->size) + OVERSAMPLING_BYTES;
    int err = CRYPT_OK;
    if (prng_descriptor[wprng].read(buf.data(), want, prng) != want) {
        err = CRYPT_ERROR_READPRNG;
    } else {
        // For n = 23 and c = 100, 100 mod 22 = 12 gives k = 13; a remainder of 0 gives 1, so k is
        // never zero.
        mp_num n;
        if ((err = ltc_err(mp_read_radix(n, dp->order, 16))) == CRYPT_OK &&
            (err = ltc_err(mp_sub_d(n, 1, n))) == CRYPT_OK &&
            (err = ltc_err(mp_from_ubin(k, buf.data(), want))) == CRYPT_OK &&
            (err = ltc_err(mp_mod(k, n, k))) == CRYPT_OK)
            err = ltc_err(mp_add_d(k, 1, k));
    }
    // The bytes determine k, so they are wiped whether or not the steps above succeeded.
    zeromem(buf.data(), buf.size());
    return err;
}

int ecc_make_key_ex(prng_state* prng, int wprng, ecc_key* key, const ltc_ecc_set_type* dp) {
    LTC_ARGCHK(key != NULL);
    LTC_ARGCHK(ltc_mp.name != NULL);
    LTC_ARGCHK(dp != NULL);
    LTC_TRY(key_init(key));
    key->idx = -1;
    key->dp = dp;
    key->type = PK_PRIVATE;

    int err = ecc_make_private_key(prng, wprng, &key->k, dp);
    if (err == CRYPT_OK) {
        curve_numbers c;
        ecc_point_ptr G(ltc_ecc_new_point());
        if (!G) {
            err = CRYPT_MEM;
        } else if ((err = curve_numbers_read(dp, &c)) == CRYPT_OK &&
                   (err = curve_generator(&c, G.get())) == CRYPT_OK) {
            err = ltc_ecc_mulmod(&key->k, G.get(), &key->pubkey, c.a_or_null(), c.p, c.n, 1);
        }
    }
    if (err != CRYPT_OK) ecc_free(key);
    return err;
}

int ecc_make_key(prng_state* prng, int wprng, int keysize, ecc_key* key) {
    LTC_ARGCHK(key != NULL);
    // Takes the first entry of at least keysize bytes: with entries 28 and 32 in that order, a
    // request for 30 gets 32.
    int i = 0;
    while (ltc_ecc_sets[i].size != 0 && keysize > ltc_ecc_sets[i].size) ++i;
    if (keysize > MAX_CURVE_BYTES || ltc_ecc_sets[i].size == 0) return CRYPT_INVALID_KEYSIZE;
    LTC_TRY(ecc_make_key_ex(prng, wprng, key, &ltc_ecc_sets[i]));
    // Replaces the -1 that ecc_make_key_ex stored, since this curve does come from the table.
    key->idx = i;
    return CRYPT_OK;
}

void ecc_free(ecc_key* key) {
    LTC_ARGCHKVD(key != NULL);
    mp_clear_multi(&key->pubkey.x, &key->pubkey.y, &key->pubkey.z, &key->k, nullptr);
}

}  // namespace vltr::ltc
