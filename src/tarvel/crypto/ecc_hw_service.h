// The ECC service: the system's one entry to ECDSA verification and signing and to point
// multiply-add. Clients open a socket, send requests on it and receive the responses in the
// order they completed. Requests on P-224, P-256 and brainpoolP256t1 run on the elliptic-curve
// cores (the driver's thread completes them); those on the other curves are computed in
// software by the thread that receives the response.
#pragma once

#include <cstdint>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/crypto/ecc_driver.h"
#include "tarvel/platform/vltr_rc.h"

struct ecc_request_context_t {
    uint32_t request_id;   // the caller's value, returned unchanged
    ecc_request_type_t request_type;
    ecc_curve_t curve;
};

struct ecc_verify_params_t {
    ecc_point_t public_key;
    sha_digest_t digest;
    ecc_signature_t signature;
};

struct ecc_sign_params_t {
    ecc_scalar_t private_key;
    sha_digest_t digest;
};

struct ecc_pma_params_t {
    ecc_point_t point;
    ecc_scalar_t multiplier;
    ecc_point_t addend;
};

struct ecc_request_t {
    ecc_request_context_t context;
    union {
        ecc_verify_params_t verify;
        ecc_sign_params_t sign;
        ecc_pma_params_t pma;
    } params;
};

struct ecc_response_t {
    ecc_request_context_t context;
    ecc_rc_t rc;   // the operation's outcome; for VERIFY, ECC_OK = valid
    union {
        ecc_fast_verification_signature_t signature;   // SIGN
        ecc_point_t point;                             // PMA: Q = e·P + R, uncompressed
    } result;
};

typedef struct ecc_service ecc_service_t;
typedef struct ecc_socket ecc_socket_t;

// config must be null (the service has no settings).
vltr_rc_t ecc_hw_service_init(const void* config);
vltr_rc_t ecc_hw_service_get(ecc_service_t** service_out);
vltr_rc_t ecc_default_service_get(ecc_service_t** service_out);
vltr_rc_t ecc_service_delete(ecc_service_t* service);   // does nothing: the service lives on
void ecc_hw_service_delete(ecc_service_t* service);

// *socket_out must be null on entry.
vltr_rc_t ecc_socket_create(ecc_service_t* service, ecc_socket_t** socket_out);
vltr_rc_t ecc_socket_delete(ecc_socket_t* socket);

// wait must be null: requests are never waited on.
vltr_rc_t ecc_request_send(ecc_socket_t* socket, const ecc_request_t* request, const vltr_wait_t* wait);
// wait null: 7 when no response is ready; otherwise it must be vltr_wait_forever.
vltr_rc_t ecc_response_receive(ecc_socket_t* socket, ecc_response_t* response, const vltr_wait_t* wait);
