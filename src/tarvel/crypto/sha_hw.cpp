/*
 * Computes a SHA-224 or SHA-256 digest of one whole buffer on the hash engine, one message at a
 * time under a mutex. sha_hw_init creates the mutex, resets the engine and then sets the flag that
 * sha_hw_compute checks before locking. Each message runs through set-up, write and read in that
 * order, and the caller's digest is written only when all three succeed. Empty messages are
 * answered from a table and never reach the engine.
 */
#include "tarvel/crypto/sha_hw.h"

#include <array>
#include <cstring>

#include "cal_hash.h"
#include "tarvel/crypto/hw_lock.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/vltr_os.h"

namespace {

struct sha_hw_algorithm {
    uint32_t cal_type;
    size_t size;
    std::array<uint8_t, 32> empty_digest;  // FIPS 180-4 digest of the empty message
};

// Indexed directly by the algorithm's enum value, so the row order must follow SHA_224 and
// SHA_256. The 28-byte digest leaves the last four array bytes zero; copies use the row's size,
// not the array's.
const sha_hw_algorithm sha_hw_table[] = {
    {CAL_HASH_TYPE_SHA224, 28, {0xd1, 0x4a, 0x02, 0x8c, 0x2a, 0x3a, 0x2b, 0xc9, 0x47, 0x61, 0x02, 0xbb, 0x28, 0x82,
                                0x34, 0xc4, 0x15, 0xa2, 0xb0, 0x1f, 0x82, 0x8e, 0xa6, 0x2a, 0xc5, 0xb3, 0xe4, 0x2f}},
    {CAL_HASH_TYPE_SHA256, 32, {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
                                0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55}},
};

bool sha_hw_initialized;
vltr_mutex_t sha_hw_mutex;

bool sha_hw_ready() {
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    const bool ready = sha_hw_initialized;
    tx_interrupt_control(posture);
    return ready;
}

void sha_hw_lock() { hw_lock_take(&sha_hw_mutex, vltr_basename(__FILE__), __func__); }

void sha_hw_unlock() { hw_lock_give(&sha_hw_mutex, vltr_basename(__FILE__), __func__); }

}  // namespace

vltr_rc_t sha_hw_init() {
    // Interrupts stay masked from the test to the setting of the flag, so two callers cannot both
    // create the mutex, and no thread sees the flag set before mutex and engine are usable.
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (sha_hw_initialized) {
        tx_interrupt_control(posture);
        VLTR_LOG(LOG_ERR, "SHA module was already initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    const vltr_rc_t rc = vltr_mutex_create(&sha_hw_mutex, "SHA HW Lock");
    BUG_ON(rc != VLTR_OK);
    const SATR _satr = CALHashReset();
    BUG_ON(_satr != SATR_SUCCESS);
    sha_hw_initialized = true;
    tx_interrupt_control(posture);
    return VLTR_OK;
}

vltr_rc_t sha_hw_compute(sha_algorithm_t algorithm, const void* data, size_t size, sha_digest_t* digest) {
    BUG_ON(algorithm != SHA_224 && algorithm != SHA_256);
    if (!data || !digest) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    const sha_hw_algorithm& alg = sha_hw_table[algorithm];
    // Tested before the ready flag, so an empty message succeeds even before sha_hw_init. The
    // pointer check comes first, though: a null data pointer is rejected even with size 0.
    if (size == 0) {
        std::memcpy(digest->value, alg.empty_digest.data(), alg.size);
        digest->value_size = alg.size;
        return VLTR_OK;
    }
    if (!sha_hw_ready()) {
        VLTR_LOG(LOG_ERR, "SHA module is not initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    sha_hw_lock();
    // A fault of the engine is the caller's error, never a digest: the engine is reset for the
    // next message and nothing is written.
    sha_digest_t result{};
    // Each step runs only if the one before it succeeded, so _satr keeps the first failure for the
    // log.
    SATR _satr = CALHashIni(alg.cal_type, static_cast<uint32_t>(size));
    if (_satr == SATR_SUCCESS) _satr = CALHashWrite(data, static_cast<uint32_t>(size));
    if (_satr == SATR_SUCCESS) _satr = CALHashRead(result.value);
    if (_satr != SATR_SUCCESS) {
        CALHashReset();
        sha_hw_unlock();
        VLTR_LOG(LOG_ERR, "Hash engine failed (%lu)", static_cast<unsigned long>(_satr));
        return VLTR_ERR_IO;
    }
    sha_hw_unlock();
    std::memcpy(digest->value, result.value, alg.size);
    digest->value_size = alg.size;
    return VLTR_OK;
}

vltr_rc_t sha_hw_sha224_compute(const void* data, size_t size, sha_digest_t* digest) {
    return sha_hw_compute(SHA_224, data, size, digest);
}

vltr_rc_t sha_hw_sha256_compute(const void* data, size_t size, sha_digest_t* digest) {
    return sha_hw_compute(SHA_256, data, size, digest);
}
