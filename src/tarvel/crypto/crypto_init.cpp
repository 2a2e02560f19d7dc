#include "tarvel/crypto/crypto_init.h"

#include <array>

#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/crypto/ltc.h"

namespace {

void crypto_register() {
    ltc_mp = ltm_desc;
    int err = register_hash(&sha224_desc);
    if (err != -1) err = register_hash(&sha256_desc);
    if (err != -1) err = register_hash(&sha384_desc);
    if (err != -1) err = register_prng(rng_descriptor_get());
    if (err != -1) err = register_cipher(&aes_desc);
    if (err == -1) bug_handler("src/security/crypto/crypto_init", __LINE__, "err == -1");
}

// Library code -> vltr_rc_t, indexed by the library code (CRYPT_OK .. CRYPT_PK_INVALID_PADDING).
constexpr std::array<vltr_rc_t, 25> crypto_rc_table = {
    VLTR_OK,                    // 0 OK
    VLTR_ERR_UNSPECIFIED,       // 1 generic error
    VLTR_ERR_UNSPECIFIED,       // 2 no operation
    VLTR_ERR_INVALID_ARG,       // 3 invalid key size
    VLTR_ERR_INVALID_ARG,       // 4 invalid number of rounds
    VLTR_ERR_UNSPECIFIED,       // 5 failed test vector
    VLTR_ERR_BUFFER_TOO_SMALL,  // 6 buffer overflow
    VLTR_ERR_INVALID_ARG,       // 7 invalid packet
    VLTR_ERR_INVALID_ARG,       // 8 invalid PRNG size
    VLTR_ERR_IO,                // 9 error reading the PRNG
    VLTR_ERR_INVALID_ARG,       // 10 invalid cipher
    VLTR_ERR_INVALID_ARG,       // 11 invalid hash
    VLTR_ERR_INVALID_ARG,       // 12 invalid PRNG
    VLTR_ERR_NO_MEMORY,         // 13 out of memory
    VLTR_ERR_UNSPECIFIED,       // 14 key type mismatch
    VLTR_ERR_INVALID_ARG,       // 15 key is not private
    VLTR_ERR_INVALID_ARG,       // 16 invalid argument
    VLTR_ERR_NOT_FOUND,         // 17 file not found
    VLTR_ERR_INVALID_ARG,       // 18 invalid type
    VLTR_ERR_INVALID_ARG,       // 19 invalid system
    VLTR_ERR_ALREADY_EXISTS,    // 20 duplicate key
    VLTR_ERR_NOT_FOUND,         // 21 key not found
    VLTR_ERR_INVALID_ARG,       // 22 invalid size
    VLTR_ERR_INVALID_ARG,       // 23 invalid prime size
    VLTR_ERR_INVALID_ARG,       // 24 invalid padding
};

}  // namespace

void crypto_init() {
    // A function-local static runs its initialiser once; concurrent first callers wait for it.
    static const bool registered = (crypto_register(), true);
    (void)registered;
}

vltr_rc_t crypto_error_to_rc(int err) {
    if (err < 0 || static_cast<size_t>(err) >= crypto_rc_table.size()) return VLTR_ERR_UNSPECIFIED;
    return crypto_rc_table[err];
}

vltr_rc_t mp_error_to_rc(int err) {
    switch (err) {
    case MP_OKAY: return VLTR_OK;
    case MP_MEM: return VLTR_ERR_NO_MEMORY;
    case MP_VAL: return VLTR_ERR_INVALID_ARG;
    default: return VLTR_ERR_UNSPECIFIED;
    }
}
