// The curve domains of the elliptic-curve cores: NIST P-224, NIST P-256 and brainpoolP256t1,
// with the Barrett constants mu = floor(2^(64·n) / m) of their prime and group order (n words).
#pragma once

#include "tarvel/crypto/crypto_types.h"

struct ecc_domain_mu_t {
    uint32_t value[ECC_SCALAR_WORDS + 1];
};

struct ecc_domain_params_t {
    ecc_scalar_t b, Gx, Gy, p, r;
    ecc_domain_mu_t p_mu, r_mu;
};

struct ecc_domain_t {
    const ecc_scalar_t* b;
    const ecc_scalar_t* Gx;
    const ecc_scalar_t* Gy;
    const ecc_scalar_t* p;
    const ecc_scalar_t* r;
    const ecc_domain_mu_t* p_mu;
    const ecc_domain_mu_t* r_mu;
};

extern const ecc_domain_params_t nist_p224, nist_p256, brainpool_p256t1;
extern const ecc_domain_t nist_p224_domain, nist_p256_domain, brainpool_p256t1_domain;

// The domain of a curve the cores know (0..2); null for any other.
const ecc_domain_t* ecc_curve_to_domain(ecc_curve_t curve);
