/*
 * Derives an ECIES key from an elliptic-curve agreement, then uses that key to encrypt and
 * authenticate a short secret. Both key entry points check their arguments and end in key_agree,
 * one with the caller's private key and the other with a fresh one; the resulting shared x
 * coordinate goes through KDF2. Encryption and decryption share xor_and_mac, which splits the key
 * into an XOR part and an HMAC part. No state is kept between calls, so the caller carries the key
 * from derivation to encryption or decryption.
 */
#include "tarvel/crypto/crypto_ecies.h"

#include <array>
#include <cstring>

#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecc_curves.h"
#include "tarvel/crypto/crypto_fmt.h"
#include "tarvel/crypto/crypto_init.h"
#include "tarvel/crypto/crypto_kdf.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/log/log.h"

using namespace crypto_ecc;

namespace {

constexpr const char* KEY_MODULE = "crypto_ecc";
constexpr const char* MODULE = "crypto_ecies";
// Bounds the input of xor_and_mac and sizes its stack buffers, so the two must change together.
constexpr size_t MAX_SECRET = 16;
constexpr size_t P224_BYTES = 28;

// Indexed by sha_algorithm_t, so the order must follow the enum values 0, 1 and 2.
const char* hash_names[] = {"sha224", "sha256", "sha384"};

// key_agree picks its hash for 32-byte curves or else takes SHA-384, so 28-byte curves are turned
// away here before they reach that choice.
bool curve_supported(const char* func, ecc_curve_t curve) {
    if (ecc_curve_size(curve) != P224_BYTES) return true;
    VLTR_LOG_AT(LOG_ERR, KEY_MODULE, func, "Unsupported elliptic curve %d", static_cast<int>(curve));
    return false;
}

// func is the name of the public entry point, so the log line points at the call that received the
// bad key.
bool peer_valid(const char* func, ecc_curve_t curve, const ecc_point_t* peer) {
    if (ecc_point_valid(curve, peer)) return true;
    VLTR_LOG_AT(LOG_ERR, KEY_MODULE, func, "Invalid peer public key for curve %s", ecc_curve_name(curve));
    return false;
}

// ECDH and KDF2; the curve, the key and the peer key are already checked.
vltr_rc_t key_agree(const char* func, ecc_curve_t curve, const ecc_scalar_t* private_key, const ecc_point_t* peer,
                    void* key, size_t key_size, const void* kdf_param, size_t kdf_param_size) {
    ecc_point_ptr P(vltr::ltc::ltc_ecc_new_point()), S(vltr::ltc::ltc_ecc_new_point());
    if (!P || !S) {
        VLTR_LOG_AT(LOG_ERR, KEY_MODULE, func, "Failed to allocate ECC points");
        return VLTR_ERR_NO_MEMORY;
    }
    ecc_point_t peer_u;
    curve_numbers c;
    mp_num k;
    // Each step runs only if the one before succeeded, and the first error is returned. The peer
    // point may arrive compressed, so it is expanded first: the multiplication needs both
    // coordinates.
    vltr_rc_t rc = ecc_point_decompress(curve, peer, &peer_u);
    if (rc == VLTR_OK) rc = ecc_point_to_ltc(KEY_MODULE, func, &peer_u, P.get());
    if (rc == VLTR_OK) rc = ecc_curve_read(KEY_MODULE, func, curve, &c);
    if (rc == VLTR_OK) rc = ecc_scalar_to_mp_int(KEY_MODULE, func, private_key, k);
    if (rc != VLTR_OK) return rc;
    // The final 1 asks the library to map the product back to affine form; without it S->x would
    // not be the plain x coordinate that the other side computes.
    const int err = vltr::ltc::ltc_ecc_mulmod(k, P.get(), S.get(), c.a_or_null(), c.p, c.n, 1);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, KEY_MODULE, func, "Failed to multiply ECC point: %s", error_to_string(err));
        return crypto_error_to_rc(err);
    }
    // Z = x(S), big-endian, the curve's size.
    ecc_scalar_t x;
    if ((rc = mp_int_to_ecc_scalar(KEY_MODULE, func, &S->x, &x)) != VLTR_OK) return rc;
    std::array<uint8_t, sizeof(ecc_scalar_t)> z;
    // A 32-byte curve gives 8 words and a 48-byte curve 12, so only that many low words of x enter
    // the KDF, leading zeros included.
    const size_t words = ecc_curve_words(curve);
    fmt_i2osp(x.value, z.data(), words);
    // The hash follows the curve size: SHA-256 for 32 bytes, SHA-384 otherwise. Both sides must
    // make the same choice to reach the same key.
    rc = kdf2_compute(words * 4 == 32 ? SHA_256 : SHA_384, z.data(), words * 4, kdf_param, kdf_param_size,
                      static_cast<uint8_t*>(key), key_size);
    std::memset(z.data(), 0, z.size());
    std::memset(&x, 0, sizeof x);
    return rc;
}

// XOR with the first bytes of the key, HMAC over the ciphertext with the rest of it.
vltr_rc_t xor_and_mac(const char* func, bool encrypt, sha_algorithm_t sha_algorithm, const void* key,
                      size_t key_size, const void* in, size_t in_size, void* out, size_t* out_size,
                      ecies_authentication_tag_t* tag) {
    // A zero length is refused as well, so an empty secret cannot be processed.
    if (!key || !key_size || !in || !in_size || !out || !out_size || !tag) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Must come before sha_digest_size and the hash_names lookup, both of which index a table by
    // this value.
    if (sha_algorithm > SHA_384) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Invalid SHA algorithm %d", static_cast<int>(sha_algorithm));
        return VLTR_ERR_INVALID_ARG;
    }
    if (in_size > MAX_SECRET) {
        if (encrypt)
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Unsupported plaintext size %zu", in_size);
        else
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Unsupported ciphertext size %zu", in_size);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // *out_size holds the buffer's capacity on entry and becomes the number of bytes written on
    // success.
    if (*out_size < in_size) {
        if (encrypt)
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Ciphertext size %zu smaller than plaintext size %zu", *out_size, in_size);
        else
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Plaintext size %zu smaller than ciphertext size %zu", *out_size, in_size);
        return VLTR_ERR_INVALID_ARG;
    }
    // The MAC key must have at least half a digest: a 16-byte secret with SHA-256 needs 16 + 16 =
    // 32 key bytes, with SHA-384 16 + 24 = 40.
    const size_t half_digest = sha_digest_size(sha_algorithm) / 2;
    if (key_size < in_size + half_digest) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func,
                      "ECIES key size (%zu) must be greater or equal to the addition of the plaintext size (%zu) and "
                      "half the hash digest size (%zu)",
                      key_size, in_size, half_digest);
        return VLTR_ERR_INVALID_ARG;
    }
    // find_hash only finds registered algorithms, so registration has to come first.
    crypto_init();
    const int hash = find_hash(hash_names[sha_algorithm]);
    BUG_ON(hash == -1);
    const auto* k = static_cast<const uint8_t*>(key);
    std::array<uint8_t, MAX_SECRET> cipher;
    const auto* src = static_cast<const uint8_t*>(in);
    std::array<uint8_t, MAX_SECRET> result;
    for (size_t i = 0; i < in_size; ++i) result[i] = src[i] ^ k[i];
    // The MAC covers the ciphertext in both directions: the XOR result when encrypting, the input
    // when decrypting. That is why both sides compute the same tag.
    std::memcpy(cipher.data(), encrypt ? result.data() : src, in_size);

    std::array<uint8_t, 48> mac;
    unsigned long mac_len = mac.size();
    // With a 32-byte key and a 16-byte secret, bytes 0..15 are the XOR stream and 16..31 the HMAC
    // key. A longer key lengthens the HMAC part, so both sides must use the same key_size.
    const int err = hmac_memory(hash, k + in_size, key_size - in_size, cipher.data(), in_size, mac.data(), &mac_len);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Failed to compute message authentication code: %s", error_to_string(err));
        return crypto_error_to_rc(err);
    }
    // Outputs are written only after the HMAC succeeded, so a failure leaves them untouched. The
    // input has been fully read by now, so in and out may be the same buffer.
    std::memcpy(out, result.data(), in_size);
    *out_size = in_size;
    // The tag is the first 16 bytes of the MAC, whichever hash is used.
    std::memcpy(tag->value, mac.data(), sizeof(tag->value));
    std::memset(result.data(), 0, result.size());
    return VLTR_OK;
}

}  // namespace

vltr_rc_t ecies_key_derive(ecc_curve_t curve, const ecc_scalar_t* private_key, const ecc_point_t* peer_public_key,
                           void* key, size_t key_size, const void* kdf_param, size_t kdf_param_size) {
    // The curve is checked first because the later checks and their log lines depend on it.
    if (!ecc_curve_check(KEY_MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!private_key || !peer_public_key || !key || !key_size) {
        VLTR_LOG_AT(LOG_ERR, KEY_MODULE, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!curve_supported(__func__, curve)) return VLTR_ERR_NOT_SUPPORTED;
    if (!ecc_private_key_valid(curve, private_key)) {
        VLTR_LOG_AT(LOG_ERR, KEY_MODULE, __func__, "Invalid private key for curve %s", ecc_curve_name(curve));
        return VLTR_ERR_INVALID_ARG;
    }
    if (!peer_valid(__func__, curve, peer_public_key)) return VLTR_ERR_INVALID_ARG;
    return key_agree(__func__, curve, private_key, peer_public_key, key, key_size, kdf_param, kdf_param_size);
}

// The peer reaches the same key by passing the returned public key to ecies_key_derive with its
// own private key, the same key_size and the same KDF parameter.
vltr_rc_t ecies_key_create(ecc_curve_t curve, const ecc_point_t* peer_public_key, ecc_point_t* public_key,
                           void* key, size_t key_size, const void* kdf_param, size_t kdf_param_size) {
    if (!ecc_curve_check(KEY_MODULE, __func__, curve)) return VLTR_ERR_INVALID_ARG;
    if (!peer_public_key || !public_key || !key || !key_size) {
        VLTR_LOG_AT(LOG_ERR, KEY_MODULE, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!curve_supported(__func__, curve)) return VLTR_ERR_NOT_SUPPORTED;
    if (!peer_valid(__func__, curve, peer_public_key)) return VLTR_ERR_INVALID_ARG;
    ecc_scalar_t ephemeral;
    ecc_point_t ephemeral_public;
    vltr_rc_t rc = ecc_generate_key_pair(curve, &ephemeral, &ephemeral_public);
    if (rc == VLTR_OK)
        rc = key_agree(__func__, curve, &ephemeral, peer_public_key, key, key_size, kdf_param, kdf_param_size);
    // The public key is handed out only once the agreement succeeded; on failure *public_key keeps
    // its old content.
    if (rc == VLTR_OK) *public_key = ephemeral_public;
    std::memset(&ephemeral, 0, sizeof ephemeral);
    return rc;
}

vltr_rc_t ecies_encrypt(sha_algorithm_t sha_algorithm, const void* key, size_t key_size, const void* plaintext,
                        size_t plaintext_size, void* ciphertext, size_t* ciphertext_size,
                        ecies_authentication_tag_t* tag) {
    return xor_and_mac(__func__, true, sha_algorithm, key, key_size, plaintext, plaintext_size, ciphertext,
                       ciphertext_size, tag);
}

// XOR undoes itself, so this is the encryption path with only the MAC input chosen differently.
// VLTR_OK does not mean the tag matched: a wrong key also returns it.
vltr_rc_t ecies_decrypt(sha_algorithm_t sha_algorithm, const void* key, size_t key_size, const void* ciphertext,
                        size_t ciphertext_size, void* plaintext, size_t* plaintext_size,
                        ecies_authentication_tag_t* tag) {
    return xor_and_mac(__func__, false, sha_algorithm, key, key_size, ciphertext, ciphertext_size, plaintext,
                       plaintext_size, tag);
}
