// ECIES building blocks of IEEE 1609.2: ECDH + KDF2 key agreement on both sides, and the
// XOR-and-HMAC encryption of secrets of at most 16 bytes.
#pragma once

#include <cstddef>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

// Receiver side: KDF2 over x(k·peer) into key_size bytes.
vltr_rc_t ecies_key_derive(ecc_curve_t curve, const ecc_scalar_t* private_key, const ecc_point_t* peer_public_key,
                           void* key, size_t key_size, const void* kdf_param, size_t kdf_param_size);
// Sender side: a fresh ephemeral key pair (its public key into public_key) and the same agreement.
vltr_rc_t ecies_key_create(ecc_curve_t curve, const ecc_point_t* peer_public_key, ecc_point_t* public_key,
                           void* key, size_t key_size, const void* kdf_param, size_t kdf_param_size);

vltr_rc_t ecies_encrypt(sha_algorithm_t sha_algorithm, const void* key, size_t key_size, const void* plaintext,
                        size_t plaintext_size, void* ciphertext, size_t* ciphertext_size,
                        ecies_authentication_tag_t* tag);
// Writes the plaintext and the tag computed over the ciphertext; the caller compares that tag
// with the received one (crypto_tag_equal) before it uses the plaintext.
vltr_rc_t ecies_decrypt(sha_algorithm_t sha_algorithm, const void* key, size_t key_size, const void* ciphertext,
                        size_t ciphertext_size, void* plaintext, size_t* plaintext_size,
                        ecies_authentication_tag_t* tag);
