// Scalar multiplication on curves whose prime has at most 256 bits, over field elements of four
// 64-bit words (ltc_ecc_fe256.cpp); the elliptic-curve layer takes this path for those curves.
// A compiler without 128-bit products (a 32-bit target) keeps every curve on LibTomMath:
// fe256_fits is then false.
#pragma once

#include "tarvel/crypto/ltc_ecc.h"

namespace vltr::ltc {

bool fe256_fits(const mp_int* modulus);
// As ltc_ecc_mulmod with map = 1: a Montgomery ladder of bits(order) + 1 steps for a secret k.
int fe256_mulmod(const mp_int* k, const ecc_point* G, ecc_point* R, const mp_int* a, const mp_int* modulus,
                 const mp_int* order);
// As ltc_ecc_mul2add (public scalars of at most 256 bits).
int fe256_mul2add(const ecc_point* A, const mp_int* kA, const ecc_point* B, const mp_int* kB, ecc_point* C,
                  const mp_int* a, const mp_int* modulus);

// As ltc_ecc_mul2add_base: interleaved wNAF, width 7 over the base point's table (its odd
// multiples, affine) and width 5 over B's odd multiples.
int fe256_mul2add_base(const ecc_point* G, const mp_int* kG, const ecc_point* B, const mp_int* kB, ecc_point* C,
                       const mp_int* a, const mp_int* modulus);

// An ECDSA verification of hash integer e (at most bits(order) bits) and signature (r, s),
// 0 < r, s < order, for public point B: x(e·s⁻¹·G + r·s⁻¹·B) mod order = r, with the scalars
// worked out in words mod the (odd) order and the test made in Jacobian coordinates, without the
// inversion back to affine; *equal false for the point at infinity.
int fe256_verify(const ecc_point* G, const ecc_point* B, const mp_int* e, const mp_int* r, const mp_int* s,
                 const mp_int* a, const mp_int* modulus, const mp_int* order, bool* equal);

// y² = x³ + a·x + b (mod p) for coordinates and coefficients below p.
int fe256_on_curve(const mp_int* x, const mp_int* y, const mp_int* a, const mp_int* b, const mp_int* modulus,
                   bool* on_curve);

}  // namespace vltr::ltc
