// Software SHA-224, SHA-256 and SHA-384: incremental and one-shot.
#pragma once

#include <cstddef>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

// Hash state. Callers clear the record and set `hash` to -1 before first use.
struct sha_sw_state_t {
    alignas(16) unsigned char state[416];  // the library's hash state
    int hash;                              // registered hash index, -1 before sha_sw_init
};

size_t sha_digest_size(sha_algorithm_t algorithm);

vltr_rc_t sha_sw_init(sha_algorithm_t algorithm, sha_sw_state_t* state);
vltr_rc_t sha_sw_sha224_init(sha_sw_state_t* state);
vltr_rc_t sha_sw_sha256_init(sha_sw_state_t* state);
vltr_rc_t sha_sw_sha384_init(sha_sw_state_t* state);
vltr_rc_t sha_sw_process(sha_sw_state_t* state, const void* data_ptr, size_t data_size);
vltr_rc_t sha_sw_finalize(sha_sw_state_t* state, sha_digest_t* digest);

vltr_rc_t sha_sw_compute(sha_algorithm_t algorithm, const void* data_ptr, size_t data_size, sha_digest_t* digest);
vltr_rc_t sha_sw_sha224_compute(const void* data_ptr, size_t data_size, sha_digest_t* digest);
vltr_rc_t sha_sw_sha256_compute(const void* data_ptr, size_t data_size, sha_digest_t* digest);
vltr_rc_t sha_sw_sha384_compute(const void* data_ptr, size_t data_size, sha_digest_t* digest);
