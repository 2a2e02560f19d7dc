// The library's signature record, the 1609.2 signing computation and the Signature codec.
#pragma once

#include <cstdint>

#include "security/dot2/dot2_rc.h"

struct dot2_signature_t {
    uint8_t curve;   // 0 ECDSA NIST P-256, 1 ECDSA Brainpool P256r1
    uint8_t form;    // 0 x-only r, 2 / 3 compressed R (even / odd y), 4 uncompressed R
    uint8_t x[32];   // r, or the x coordinate of R
    uint8_t y[32];   // y of R, form 4 only
    uint8_t s[32];
};

constexpr uint8_t DOT2_SIG_FORM_X_ONLY = 0;
constexpr uint8_t DOT2_SIG_FORM_UNCOMPRESSED = 4;

// Signer kinds: 0 and 1 sign under the handle's certificate, 2 is self-signed. Forms asked for:
// 0 x-only r, 1 compressed R, 2 uncompressed R. The ECDSA digest is
// SHA-256(SHA-256(data) || H2), H2 the handle's certificate hash or, self-signed, SHA-256("").
dot2_rc_t gen_sig(uint32_t cmh, uint8_t signer_kind, uint8_t form, const uint8_t* data, uint32_t len,
                  dot2_signature_t* sig);

// The 1609.2 signing input H1 || H2 into 64 bytes.
dot2_rc_t dot2_signing_input(const uint8_t* data, uint32_t len, const uint8_t* h2, uint8_t* input_out64);

dot2_rc_t encode_sig(const dot2_signature_t* sig, uint8_t* out, uint32_t* pos, uint32_t size);
dot2_rc_t decode_sig(const uint8_t* in, uint32_t size, uint32_t* pos, dot2_signature_t* sig);
