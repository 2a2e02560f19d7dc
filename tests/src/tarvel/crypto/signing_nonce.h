// The nonce of an ECDSA signature, recovered from it with the private key, for the tests that
// look for nonces left in memory.
#pragma once

#include "tarvel/crypto/crypto_types.h"

namespace signing_nonce {

// k = s⁻¹(e + r·d) mod n of a signature (r, s) of a digest of the curve's size by d; false when
// an argument does not convert. LibTomMath's releases wipe, so this leaves no copy of k behind
// but `k` itself.
bool recover(ecc_curve_t curve, const ecc_scalar_t& d, const sha_digest_t& digest, const ecc_scalar_t& r,
             const ecc_scalar_t& s, ecc_scalar_t* k);

}  // namespace signing_nonce
