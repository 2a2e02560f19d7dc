// The system's elliptic-curve layer in the shape of LibTomCrypt's ECC interface, with one
// difference: every curve may carry its coefficient a (absent = -3), so the Brainpool "r" curves
// work. Big integers are LibTomMath's. The library exports functions and types under these very
// names with other layouts; all of this lives in vltr::ltc so that nothing resolves to them.
#pragma once

#include <memory>

#include "tarvel/crypto/ltc.h"

namespace vltr::ltc {

// One curve; all values hexadecimal text. A null A means a = -3.
struct ltc_ecc_set_type {
    int size;  // field size in bytes
    const char* name;
    const char* prime;
    const char* A;
    const char* B;
    const char* order;
    const char* Gx;
    const char* Gy;
};

// Built-in curves, ended by an entry of size 0.
extern const ltc_ecc_set_type ltc_ecc_sets[];

// A point in Jacobian coordinates (z = 1 for affine points, z = 0 for the point at infinity).
struct ecc_point {
    mp_int x, y, z;
};

struct ecc_key {
    int type;  // PK_PUBLIC or PK_PRIVATE
    int idx;   // index in ltc_ecc_sets, -1 for a caller's curve
    const ltc_ecc_set_type* dp;
    ecc_point pubkey;
    mp_int k;
};

// Returned where a result must be an affine point and the computation gave the point at infinity.
constexpr int ECC_POINT_AT_INFINITY = CRYPT_INVALID_ARG;

ecc_point* ltc_ecc_new_point();
void ltc_ecc_del_point(ecc_point* p);
int ltc_ecc_is_valid_idx(int n);

struct ecc_point_deleter {
    void operator()(ecc_point* p) const { ltc_ecc_del_point(p); }
};
using ecc_point_ptr = std::unique_ptr<ecc_point, ecc_point_deleter>;

// Point arithmetic; coordinates in Montgomery form, `a` plain (null for a = -3), mp the
// Montgomery constant of modulus.
int ltc_ecc_projective_dbl_point(const ecc_point* P, ecc_point* R, const mp_int* a, const mp_int* modulus,
                                 mp_digit mp);
int ltc_ecc_projective_add_point(const ecc_point* P, const ecc_point* Q, ecc_point* R, const mp_int* a,
                                 const mp_int* modulus, mp_digit mp);
// Back to affine (z = 1, out of Montgomery form); ECC_POINT_AT_INFINITY for z = 0.
int ltc_ecc_map(ecc_point* P, const mp_int* modulus, mp_digit mp);
// R = k·G (G affine, plain, of the group of order `order`, 0 <= k < order); mapped to affine when
// map is 1, else left Jacobian in Montgomery form. The scalar may be secret: the same steps run
// for every k (bits(order) + 1 ladder steps, operands exchanged without branches).
int ltc_ecc_mulmod(const mp_int* k, const ecc_point* G, ecc_point* R, const mp_int* a, const mp_int* modulus,
                   const mp_int* order, int map);
// C = kA·A + kB·B (A, B affine, plain), mapped to affine.
int ltc_ecc_mul2add(const ecc_point* A, const mp_int* kA, const ecc_point* B, const mp_int* kB, ecc_point* C,
                    const mp_int* a, const mp_int* modulus);
// The same with A the curve's base point (a verification's u1·G + u2·Q): on curves of up to 256
// bits the base point's multiples come from a table made once per thread and curve.
int ltc_ecc_mul2add_base(const ecc_point* G, const mp_int* kG, const ecc_point* Q, const mp_int* kQ, ecc_point* C,
                         const mp_int* a, const mp_int* modulus);

// Keys.
int is_point(ecc_key* key);
int ecc_import(const unsigned char* in, unsigned long inlen, ecc_key* key);
int ecc_import_ex(const unsigned char* in, unsigned long inlen, ecc_key* key, const ltc_ecc_set_type* dp);
int ecc_make_private_key(prng_state* prng, int wprng, mp_int* k, const ltc_ecc_set_type* dp);
int ecc_make_key_ex(prng_state* prng, int wprng, ecc_key* key, const ltc_ecc_set_type* dp);
int ecc_make_key(prng_state* prng, int wprng, int keysize, ecc_key* key);
void ecc_free(ecc_key* key);

// Signatures over a hash given as bytes; out receives DER.
int ecc_sign_hash(const unsigned char* in, unsigned long inlen, unsigned char* out, unsigned long* outlen,
                  prng_state* prng, int wprng, ecc_key* key);
// As ecc_sign_hash, out = SEQUENCE {R.x, R.y, r, s} with the affine ephemeral point R.
int ecc_sign_hash_fast(const unsigned char* in, unsigned long inlen, unsigned char* out, unsigned long* outlen,
                       prng_state* prng, int wprng, ecc_key* key);
int ecc_verify_hash(const unsigned char* sig, unsigned long siglen, const unsigned char* hash, unsigned long hashlen,
                    int* stat, ecc_key* key);

}  // namespace vltr::ltc
