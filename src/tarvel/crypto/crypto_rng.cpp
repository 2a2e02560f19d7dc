/*
 * Fills buffers from the hardware generator one 32-bit word at a time and wraps that in a
 * descriptor the crypto library can register. The library's reads go through rng_read to
 * rng_data_get, so both routes share one source.
 */
#include "tarvel/crypto/crypto_rng.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tarvel/crypto/ltc.h"
#include "tarvel/crypto/rng_hw.h"
#include "tarvel/log/log.h"

namespace {

constexpr const char* MODULE = "crypto_rng";

// The generator keeps no state in prng_state, so these callbacks have nothing to do and report
// success.
int rng_start(prng_state*) { return CRYPT_OK; }
int rng_add_entropy(const unsigned char*, unsigned long, prng_state*) { return CRYPT_OK; }
int rng_ready(prng_state*) { return CRYPT_OK; }
int rng_done(prng_state*) { return CRYPT_OK; }
int rng_import(const unsigned char*, unsigned long, prng_state*) { return CRYPT_OK; }
int rng_test() { return CRYPT_OK; }

int rng_export(unsigned char*, unsigned long* outlen, prng_state*) {
    if (outlen) *outlen = 0;
    return CRYPT_OK;
}

// The library expects a byte count, not an error code, so a failed read is reported as 0 bytes.
unsigned long rng_read(unsigned char* out, unsigned long len, prng_state*) {
    if (!out || len == 0) return 0;
    return rng_data_get(out, len) == VLTR_OK ? len : 0;
}

const ltc_prng_descriptor rng_descriptor = {
    "vltr", 0, rng_start, rng_add_entropy, rng_ready, rng_read, rng_done, rng_export, rng_import, rng_test,
};

}  // namespace

vltr_rc_t rng_data_get(void* ptr, size_t size) {
    if (!ptr || size == 0) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    auto* out = static_cast<uint8_t*>(ptr);
    for (size_t done = 0; done < size;) {
        uint32_t word;
        const vltr_rc_t rc = rng_hw_get(&word, 1);
        if (rc != VLTR_OK) return rc;
        // A request of 10 bytes takes three words and copies 4, 4 and 2 bytes. On an error the
        // bytes already copied stay in the buffer.
        const size_t piece = std::min(sizeof(word), size - done);
        std::memcpy(out + done, &word, piece);
        done += piece;
    }
    return VLTR_OK;
}

const ltc_prng_descriptor* rng_descriptor_get() { return &rng_descriptor; }

const char* rng_name_get() { return rng_descriptor.name; }
