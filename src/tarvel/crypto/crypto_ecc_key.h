// A key of the elliptic-curve layer made from the system's records, through the layer's own DER
// key encoding.
#pragma once

#include "tarvel/crypto/crypto_ecc_curves.h"

namespace crypto_ecc {

// private_key may be null (public key only); public_key must be uncompressed.
vltr_rc_t ecc_key_import(const char* module, const char* func, ecc_curve_t curve, const ecc_scalar_t* private_key,
                         const ecc_point_t* public_key, vltr::ltc::ecc_key* key);

// A key record holding only the private scalar (valid: 0 < d < n), enough to sign with; its
// public point stays empty. Saves the multiplication that deriving the public key costs.
vltr_rc_t ecc_private_key_load(const char* module, const char* func, ecc_curve_t curve, const ecc_scalar_t* private_key,
                               vltr::ltc::ecc_key* key);

}  // namespace crypto_ecc
