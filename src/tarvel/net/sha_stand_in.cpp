// SHA-256 for the FTP login until the crypto services join the build: their definition
// replaces this one.

#include <tomcrypt.h>

#include "tarvel/crypto/crypto_sha.h"

__attribute__((weak)) vltr_rc_t sha_sw_sha256_compute(const void* data_ptr, size_t data_size, sha_digest_t* digest) {
    if (!digest || (!data_ptr && data_size)) return VLTR_ERR_INVALID_ARG;
    hash_state md;
    if (sha256_init(&md) != CRYPT_OK ||
        sha256_process(&md, static_cast<const unsigned char*>(data_ptr), static_cast<unsigned long>(data_size)) != CRYPT_OK ||
        sha256_done(&md, digest->value) != CRYPT_OK)
        return VLTR_ERR_UNSPECIFIED;
    digest->value_size = 32;
    return VLTR_OK;
}
