// KDF2 of IEEE 1363a (counter from 1), the key derivation of ECIES.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

vltr_rc_t kdf2_compute(sha_algorithm_t algorithm, const void* secret, size_t secret_len, const void* param,
                       size_t param_len, uint8_t* output, size_t output_len);
