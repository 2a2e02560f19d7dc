// Signed-data encoding: a payload and its header signed under a handle, written as
// Ieee1609Dot2Data with SignedData in COER.
#pragma once

#include <cstdint>

#include "security/dot2/dot2_rc.h"

struct sec_sign_req_t {
    uint32_t cmh;
    uint32_t data_len;
    const uint8_t* data;
    uint8_t payload_kind;           // 0 the payload as unsecured data, 1 the bare payload
    uint32_t psid;
    uint8_t gen_time_present;
    uint8_t gen_location_present;
    uint32_t lifetime_ms;           // 0: no expiry time
    uint8_t signer_type;            // 0 digest, 1 certificate
    uint8_t cert_count;             // certificates written with signer type 1, the signer's first
    uint8_t max_chain_len;
    uint8_t sig_form;               // 0 x-only r, 1 compressed R, 2 uncompressed R
    uint8_t selector;               // 0..2, no other effect
    uint32_t out_len;               // size in, encoded length out (kept on failure)
    uint8_t* out;
    uint64_t now;                   // 1609.2 time of the generation; 0 reads the clock
};

constexpr uint8_t DOT2_MAX_SIGNER_CERTS = 4;

dot2_rc_t encode_dot2_sign_msg(sec_sign_req_t* req);
