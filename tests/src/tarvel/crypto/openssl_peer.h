// OpenSSL's libcrypto as the peer of the elliptic-curve tests: keys, signatures and point
// arithmetic on the curves of ecc_curve_t, converted to and from the system's records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarvel/crypto/crypto_types.h"

namespace openssl_peer {

const char* curve_group_name(ecc_curve_t curve);   // "prime256v1", "brainpoolP256t1", ...
size_t curve_bytes(ecc_curve_t curve);

struct key_pair {
    ecc_scalar_t private_key;
    ecc_point_t public_key;   // uncompressed
};
key_pair generate(ecc_curve_t curve);

// SHA-256 for curves up to 256 bits, SHA-384 above, as the 1609.2 layer pairs them.
sha_digest_t digest_for(ecc_curve_t curve, const std::string& message);

// ECDSA over a digest with openssl; verification of r, s (given as the system's records).
ecc_signature_t sign(ecc_curve_t curve, const ecc_scalar_t& private_key, const sha_digest_t& digest);
bool verify(ecc_curve_t curve, const ecc_point_t& public_key, const sha_digest_t& digest, const ecc_scalar_t& r,
            const ecc_scalar_t& s);

// e·P + R.
ecc_point_t multiply_add(ecc_curve_t curve, const ecc_point_t& P, const ecc_scalar_t& e, const ecc_point_t& R);
// k·G.
ecc_point_t multiply_base(ecc_curve_t curve, const ecc_scalar_t& k);
// x(R) mod n.
ecc_scalar_t x_mod_order(ecc_curve_t curve, const ecc_point_t& R);
// (a·b + c) mod n.
ecc_scalar_t mul_add_mod_order(ecc_curve_t curve, const ecc_scalar_t& a, const ecc_scalar_t& b, const ecc_scalar_t& c);

ecc_scalar_t random_scalar(ecc_curve_t curve);   // 1 .. n-1
ecc_point_t compressed(const ecc_point_t& p);     // type 2 or 3 by the parity of y

// ECDH x-coordinate (big-endian, curve size) of k·P.
std::vector<uint8_t> ecdh_x(ecc_curve_t curve, const ecc_scalar_t& k, const ecc_point_t& P);

}  // namespace openssl_peer
