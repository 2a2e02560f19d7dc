// Driver of the chip's three elliptic-curve cores: one work queue, fed to whichever core is
// idle by the "Crypto: ECC driver" thread, which also reads each core's result when its
// interrupt arrives and runs the item's completion callback. The cores know P-224, P-256 and
// brainpoolP256t1 (curves 0..2).
#pragma once

#include <cstdint>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

enum ecc_request_type_t : uint8_t {
    ECC_REQUEST_TYPE_VERIFY = 0,
    ECC_REQUEST_TYPE_SIGN = 1,
    ECC_REQUEST_TYPE_PMA = 2,
};

struct ecc_work_verify_t {
    ecc_point_t public_key;
    sha_digest_t digest;
    ecc_signature_t signature;
};

struct ecc_work_sign_t {
    ecc_scalar_t private_key;
    sha_digest_t digest;
    ecc_scalar_t random;   // the ephemeral key k
};

struct ecc_work_pma_t {
    ecc_point_t point;
    ecc_scalar_t multiplier;
    ecc_point_t addend;    // not used by the cores: they compute multiplier·point
};

struct ecc_work;
typedef void (*ecc_work_callback_t)(ecc_work* work);

struct ecc_work {
    ecc_request_type_t type;
    ecc_curve_t curve;
    ecc_work_callback_t callback;
    union {
        ecc_work_verify_t verify;
        ecc_work_sign_t sign;
        ecc_work_pma_t pma;
    } params;
    ecc_rc_t rc;
    union {
        ecc_fast_verification_signature_t signature;   // SIGN
        ecc_point_t point;                             // PMA: multiplier·point, uncompressed
    } result;
    ecc_work* element;   // queue link
};

struct ecc_driver_config_t {
    vltr_thread_sched_t sched_params;
};

vltr_rc_t ecc_driver_init(const ecc_driver_config_t* config);
// How long a core may take to answer (0: the default, one second). An item whose core does not
// answer in time completes with ECC_E_UNSPECIFIED; the core is reset, so its late answer is
// lost, and it takes no work until a probe of its own has answered, one time-out later.
void ecc_driver_core_timeout_set(uint32_t ms);
// Queues the item; its callback runs on the driver thread once a core has done it. An operand
// out of its range (a scalar outside 1..n-1, a coordinate not below p, over all twelve words)
// is refused with VLTR_ERR_INVALID_ARG and nothing is queued.
vltr_rc_t ecc_work_submit(ecc_work* work);
void ecc_driver_exit();
