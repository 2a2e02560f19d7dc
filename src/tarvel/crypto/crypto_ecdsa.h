// Software ECDSA over a given digest, and the conversion of a fast-verification signature.
#pragma once

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

vltr_rc_t ecdsa_digest_sign(ecc_curve_t curve, const ecc_scalar_t* private_key, const sha_digest_t* digest,
                            ecc_fast_verification_signature_t* fv_signature);
// 0 with the verdict in *result (ECC_OK or ECC_E_VERIFY_FAILED); a malformed signature
// (r or s outside 1..n-1) or key is an error.
vltr_rc_t ecdsa_digest_verify(ecc_curve_t curve, const ecc_point_t* public_key, const sha_digest_t* digest,
                              const ecc_signature_t* signature, ecc_rc_t* result);
// r = x(R) mod n, s unchanged.
vltr_rc_t ecdsa_signature_convert(ecc_curve_t curve, const ecc_fast_verification_signature_t* fv_signature,
                                  ecc_signature_t* signature);
