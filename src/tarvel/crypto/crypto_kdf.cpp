/*
 * Stretches a shared secret to any requested length by hashing secret, counter and parameter
 * repeatedly and joining the digests. The hash input is laid out once, and only its counter field
 * changes between rounds.
 */
#include "tarvel/crypto/crypto_kdf.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/log/log.h"

namespace {

constexpr const char* MODULE = "crypto_kdf";
constexpr size_t MAX_SECRET = 128;
constexpr size_t MAX_PARAM = 64;
constexpr size_t COUNTER_LEN = 4;

}  // namespace

vltr_rc_t kdf2_compute(sha_algorithm_t algorithm, const void* secret, size_t secret_len, const void* param,
                       size_t param_len, uint8_t* output, size_t output_len) {
    if (!secret || secret_len == 0 || !output || output_len == 0) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (secret_len > MAX_SECRET) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Unsupported shared secret length %zu", secret_len);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    if (param_len > MAX_PARAM) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Unsupported key derivation parameter length %zu", param_len);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // A null parameter is accepted when its length is 0; the copy below is then skipped.
    if (!param && param_len > 0) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Key derivation parameter is not specified but length %zu > 0", param_len);
        return VLTR_ERR_INVALID_ARG;
    }
    if (algorithm > SHA_384) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Invalid SHA algorithm %d", static_cast<int>(algorithm));
        return VLTR_ERR_INVALID_ARG;
    }
    const size_t h_len = sha_digest_size(algorithm);

    // Z || C || P
    std::array<uint8_t, MAX_SECRET + COUNTER_LEN + MAX_PARAM> work{};
    std::memcpy(work.data(), secret, secret_len);
    uint8_t* counter_field = work.data() + secret_len;
    if (param_len) std::memcpy(counter_field + COUNTER_LEN, param, param_len);
    // A 32-byte secret with a 32-byte parameter gives 32 + 4 + 32 = 68 bytes; the unused rest of
    // work is not hashed.
    const size_t input_len = secret_len + COUNTER_LEN + param_len;

    vltr_rc_t rc = VLTR_OK;
    sha_digest_t digest;
    for (uint32_t counter = 1, done = 0; done < output_len; ++counter) {
        // The counter is written high byte first, so round 1 hashes 00 00 00 01.
        for (unsigned b = 0; b < COUNTER_LEN; ++b) counter_field[b] = static_cast<uint8_t>(counter >> (24 - 8 * b));
        rc = sha_sw_compute(algorithm, work.data(), input_len, &digest);
        if (rc != VLTR_OK) break;
        // The last digest is cut to fit: 48 bytes with SHA-256 take 32 from counter 1 and 16 from
        // counter 2. If a later round fails, the earlier pieces are already in output.
        const size_t piece = std::min(h_len, output_len - done);
        std::memcpy(output + done, digest.value, piece);
        done += piece;
    }
    std::memset(work.data(), 0, work.size());
    std::memset(&digest, 0, sizeof(digest));
    return rc;
}
