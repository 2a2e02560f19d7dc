/*
 * Builds key records for the elliptic-curve layer in two ways: by encoding the numbers as DER and
 * importing them, or by filling in a record with just the private scalar. Both attach the
 * parameter set chosen by curve number, and a key that was built successfully must be released by
 * the caller with ecc_free.
 */
#include "tarvel/crypto/crypto_ecc_key.h"

#include <array>

#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_init.h"
#include "tarvel/log/log.h"

namespace crypto_ecc {

namespace {
// With 48-byte numbers, an INTEGER takes at most 51 bytes, so x, y and k need 153; flags, size and
// the sequence header add 10, which makes 163.
constexpr size_t KEY_DER_BUFFER = 256;
}

vltr_rc_t ecc_key_import(const char* module, const char* func, ecc_curve_t curve, const ecc_scalar_t* private_key,
                         const ecc_point_t* public_key, vltr::ltc::ecc_key* key) {
    if (public_key->point_type != ECC_POINT_UNCOMPRESSED) {
        VLTR_LOG_AT(LOG_ERR, module, func, "Unsupported ECC point type %d", static_cast<int>(public_key->point_type));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    mp_num x, y, k;
    vltr_rc_t rc = ecc_scalar_to_mp_int(module, func, &public_key->x_coordinate, x);
    if (rc == VLTR_OK) rc = ecc_scalar_to_mp_int(module, func, &public_key->y_coordinate, y);
    if (rc == VLTR_OK && private_key) rc = ecc_scalar_to_mp_int(module, func, private_key, k);
    if (rc != VLTR_OK) return rc;

    // SEQUENCE { BIT STRING flags, INTEGER size, INTEGER x, INTEGER y [, INTEGER k] }
    std::array<unsigned char, KEY_DER_BUFFER> der;
    // Holds the buffer's capacity on entry to the encoder and the encoded length afterwards.
    unsigned long der_len = der.size();
    unsigned char flags[1] = {static_cast<unsigned char>(private_key ? 1 : 0)};
    unsigned long size = ecc_curve_size(curve);
    // Without a private key, the fifth type is LTC_ASN1_EOL, which ends the list early, so the
    // null k is not encoded.
    int err = der_encode_sequence_multi(der.data(), &der_len, LTC_ASN1_BIT_STRING, 1UL, flags, LTC_ASN1_SHORT_INTEGER,
                                        1UL, &size, LTC_ASN1_INTEGER, 1UL, x.get(), LTC_ASN1_INTEGER, 1UL, y.get(),
                                        private_key ? LTC_ASN1_INTEGER : LTC_ASN1_EOL, private_key ? 1UL : 0UL,
                                        private_key ? k.get() : nullptr, LTC_ASN1_EOL, 0UL, NULL);
    if (err != CRYPT_OK) {
        if (private_key)
            VLTR_LOG_AT(LOG_ERR, module, func, "Failed to encode DER private key: %s", error_to_string(err));
        else
            VLTR_LOG_AT(LOG_ERR, module, func, "Failed to encode DER public key: %s", error_to_string(err));
        return crypto_error_to_rc(err);
    }
    // The parameter set is passed explicitly because the encoded size fits several curves: 32
    // bytes may be P-256 or either Brainpool P-256 curve.
    err = vltr::ltc::ecc_import_ex(der.data(), der_len, key, ecc_curve_dp(curve));
    // The encoding may contain the private key, so it is cleared before the import result is
    // examined.
    zeromem(der.data(), der.size());
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, module, func, "Failed to import ECC key: %s", error_to_string(err));
        return crypto_error_to_rc(err);
    }
    return VLTR_OK;
}

vltr_rc_t ecc_private_key_load(const char* module, const char* func, ecc_curve_t curve, const ecc_scalar_t* private_key,
                               vltr::ltc::ecc_key* key) {
    if (!ecc_private_key_valid(curve, private_key)) {
        VLTR_LOG_AT(LOG_ERR, module, func, "Invalid private key for curve %s", ecc_curve_name(curve));
        return VLTR_ERR_INVALID_ARG;
    }
    // On failure mp_init_multi releases whatever it had initialised, so there is nothing to free
    // on this return.
    if (mp_init_multi(&key->pubkey.x, &key->pubkey.y, &key->pubkey.z, &key->k, nullptr) != MP_OKAY) {
        VLTR_LOG_AT(LOG_ERR, module, func, "Failed to initialize multiple precision integers: %s",
                      mp_error_to_string(MP_MEM));
        return VLTR_ERR_NO_MEMORY;
    }
    key->type = PK_PRIVATE;
    // An index of -1 tells the layer that the curve comes from dp and not from an index into its
    // own table. dp points to a shared constant set.
    key->idx = -1;
    key->dp = ecc_curve_dp(curve);
    const vltr_rc_t rc = ecc_scalar_to_mp_int(module, func, private_key, &key->k);
    // Freed here on failure, so the caller owns the key only after VLTR_OK and must not free it
    // otherwise.
    if (rc != VLTR_OK) vltr::ltc::ecc_free(key);
    return rc;
}

}  // namespace crypto_ecc
