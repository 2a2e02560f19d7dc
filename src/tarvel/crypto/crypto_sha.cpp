/*
 * Computes SHA-2 digests through the crypto library's registered hash descriptors. The incremental
 * path is sha_sw_init, any number of sha_sw_process calls, then sha_sw_finalize; the caller's
 * state record carries the hash index and the library state between them. The one-shot path needs
 * no such record. Both register the algorithms before looking one up by name.
 */
#include "tarvel/crypto/crypto_sha.h"

#include <array>
#include <cstring>

#include "tarvel/crypto/crypto_init.h"
#include "tarvel/crypto/ltc.h"
#include "tarvel/log/log.h"

namespace {

constexpr const char* MODULE = "crypto_sha";

struct sha_info {
    const char* name;  // the library's descriptor name
    size_t size;
};

// Indexed by sha_algorithm_t, so the rows must stay in enum order. The sizes are in bytes.
constexpr std::array<sha_info, 3> sha_table = {{{"sha224", 28}, {"sha256", 32}, {"sha384", 48}}};

// The library's state is laid over the opaque byte array in sha_sw_state_t, which lets the header
// do without the library's types. This stops the build if the array becomes too small.
static_assert(sizeof(hash_state) <= sizeof(sha_sw_state_t::state));

// An unknown algorithm here is treated as a programming error. Entry points that return a code run
// sha_args_check first, but sha_digest_size comes straight here, so its callers must check the
// value themselves.
const sha_info& sha_lookup(sha_algorithm_t algorithm) {
    if (algorithm >= sha_table.size()) bug_handler("export/src/include/crypto/crypto_sha", __LINE__, "algorithm");
    return sha_table[algorithm];
}

// The checks of the entry points that take an algorithm: arguments present, algorithm known.
vltr_rc_t sha_args_check(const char* func, bool present, sha_algorithm_t algorithm) {
    if (!present) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (algorithm > SHA_384) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Invalid SHA algorithm %d", static_cast<int>(algorithm));
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

hash_state* hs(sha_sw_state_t* state) { return reinterpret_cast<hash_state*>(state->state); }

}  // namespace

size_t sha_digest_size(sha_algorithm_t algorithm) { return sha_lookup(algorithm).size; }

vltr_rc_t sha_sw_init(sha_algorithm_t algorithm, sha_sw_state_t* state) {
    if (const vltr_rc_t rc = sha_args_check(__func__, state, algorithm); rc != VLTR_OK) return rc;
    crypto_init();
    // The index found here selects the descriptor for the later process and finalize calls.
    state->hash = find_hash(sha_lookup(algorithm).name);
    BUG_ON(state->hash == -1);
    const int err = hash_descriptor[state->hash].init(hs(state));
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to initialize hash state: %s", error_to_string(err));
        // Incremental calls treat a library failure as fatal after logging it, whereas
        // sha_sw_compute returns it as an error code.
        BUG_ON(err != CRYPT_OK);
    }
    return VLTR_OK;
}

vltr_rc_t sha_sw_sha224_init(sha_sw_state_t* state) { return sha_sw_init(SHA_224, state); }
vltr_rc_t sha_sw_sha256_init(sha_sw_state_t* state) { return sha_sw_init(SHA_256, state); }
vltr_rc_t sha_sw_sha384_init(sha_sw_state_t* state) { return sha_sw_init(SHA_384, state); }

vltr_rc_t sha_sw_process(sha_sw_state_t* state, const void* data_ptr, size_t data_size) {
    // A null data pointer is refused even when data_size is 0.
    if (!state || !data_ptr) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Catches a record whose hash is still -1. It relies on the caller having set that value,
    // since a record with random content could pass.
    if (state->hash < 0) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Uninitialized SHA state");
        return VLTR_ERR_INVALID_ARG;
    }
    const int err =
        hash_descriptor[state->hash].process(hs(state), static_cast<const unsigned char*>(data_ptr), data_size);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to process hash: %s", error_to_string(err));
        BUG_ON(err != CRYPT_OK);
    }
    return VLTR_OK;
}

vltr_rc_t sha_sw_finalize(sha_sw_state_t* state, sha_digest_t* digest) {
    if (!state || !digest) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (state->hash < 0) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Uninitialized SHA state");
        return VLTR_ERR_INVALID_ARG;
    }
    // Clearing first leaves zeros behind shorter digests: SHA-224 fills 28 of the 48 bytes and the
    // other 20 stay 0.
    std::memset(digest, 0, sizeof(*digest));
    const int err = hash_descriptor[state->hash].done(hs(state), digest->value);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to finish hash: %s", error_to_string(err));
        BUG_ON(err != CRYPT_OK);
    }
    // The state record keeps its hash index, so a new digest needs another sha_sw_init to reset
    // the library state.
    digest->value_size = hash_descriptor[state->hash].hashsize;
    return VLTR_OK;
}

vltr_rc_t sha_sw_compute(sha_algorithm_t algorithm, const void* data_ptr, size_t data_size, sha_digest_t* digest) {
    if (const vltr_rc_t rc = sha_args_check(__func__, data_ptr && digest, algorithm); rc != VLTR_OK) return rc;
    crypto_init();
    const int hash = find_hash(sha_lookup(algorithm).name);
    BUG_ON(hash == -1);
    std::memset(digest, 0, sizeof(*digest));
    // Passes the capacity of 48 in and receives the digest length back, for example 32 for
    // SHA-256.
    unsigned long out_len = sizeof(digest->value);
    const int err =
        hash_memory(hash, static_cast<const unsigned char*>(data_ptr), data_size, digest->value, &out_len);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Failed to calculate hash: %s", error_to_string(err));
        // value_size is still 0 here from the clearing above, so a failed call leaves no digest
        // length behind.
        return crypto_error_to_rc(err);
    }
    digest->value_size = out_len;
    return VLTR_OK;
}

vltr_rc_t sha_sw_sha224_compute(const void* d, size_t n, sha_digest_t* out) { return sha_sw_compute(SHA_224, d, n, out); }
vltr_rc_t sha_sw_sha256_compute(const void* d, size_t n, sha_digest_t* out) { return sha_sw_compute(SHA_256, d, n, out); }
vltr_rc_t sha_sw_sha384_compute(const void* d, size_t n, sha_digest_t* out) { return sha_sw_compute(SHA_384, d, n, out); }
