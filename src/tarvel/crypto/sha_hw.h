// Driver of the chip's hash engine (through the CAL hash layer): SHA-224 and SHA-256 of a buffer.
#pragma once

#include <cstddef>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

// 0, or 4 when already initialised.
vltr_rc_t sha_hw_init();

vltr_rc_t sha_hw_compute(sha_algorithm_t algorithm, const void* data, size_t size, sha_digest_t* digest);
vltr_rc_t sha_hw_sha224_compute(const void* data, size_t size, sha_digest_t* digest);
vltr_rc_t sha_hw_sha256_compute(const void* data, size_t size, sha_digest_t* digest);
