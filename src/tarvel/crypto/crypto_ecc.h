// Software elliptic-curve services on the curves of ecc_curve_t: point compression, validity,
// point and private-key arithmetic, key generation and public-key derivation. Outputs are written
// only on success.
#pragma once

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

vltr_rc_t ecc_point_compress(const ecc_point_t* uncompressed, ecc_point_t* compressed);
vltr_rc_t ecc_point_decompress(ecc_curve_t curve, const ecc_point_t* point, ecc_point_t* uncompressed);
int ecc_point_valid(ecc_curve_t curve, const ecc_point_t* point);
int ecc_private_key_valid(ecc_curve_t curve, const ecc_scalar_t* private_key);
// Q = P + R; the point at infinity (R = -P) is refused.
vltr_rc_t ecc_point_add(ecc_curve_t curve, const ecc_point_t* P, const ecc_point_t* R, ecc_point_t* Q);
// Q = e·P + R.
vltr_rc_t ecc_point_multiply_add(ecc_curve_t curve, const ecc_point_t* P, const ecc_scalar_t* e,
                                 const ecc_point_t* R, ecc_point_t* Q);
// result = private_key·multiplier + addend mod n.
vltr_rc_t ecc_private_key_multiply_add(ecc_curve_t curve, const ecc_scalar_t* private_key,
                                       const ecc_scalar_t* addend, const ecc_scalar_t* multiplier,
                                       ecc_scalar_t* result);
vltr_rc_t ecc_generate_private_key(ecc_curve_t curve, ecc_scalar_t* private_key);
vltr_rc_t ecc_generate_key_pair(ecc_curve_t curve, ecc_scalar_t* private_key, ecc_point_t* public_key);
vltr_rc_t ecc_derive_public_key(ecc_curve_t curve, const ecc_scalar_t* private_key, ecc_point_t* public_key);
int ecc_key_pair_valid(ecc_curve_t curve, const ecc_scalar_t* private_key, const ecc_point_t* public_key);
