// Secured-data decoding: Ieee1609Dot2Data in COER read into one context that holds the payload,
// the header, the signer and the signature for the verifier.
#pragma once

#include <cstdint>

#include "security/dot2/dot2_coer.h"
#include "security/dot2/dot2_rc.h"
#include "security/dot2/dot2_sig.h"

enum : uint8_t { DOT2_CONTENT_UNSECURED = 0, DOT2_CONTENT_SIGNED = 1, DOT2_CONTENT_ENCRYPTED = 2,
                 DOT2_CONTENT_CERT_REQUEST = 3 };

struct sec_data_ctx_t {
    uint32_t in_len;
    const uint8_t* in;
    uint8_t content_type;
    uint32_t psid;
    uint8_t ssp_len;
    uint8_t ssp[32];
    uint32_t payload_len;           // buffer size in, payload length out
    uint8_t* payload;
    uint32_t verify_psid;
    uint8_t content_tag;
    // The ToBeSignedData as it stands in the input: no copy, so any size the frame carries.
    const uint8_t* tbs;
    uint32_t tbs_len;
    uint8_t ext_data_hash[32];
    uint8_t msg_hash[32];
    // Verification profile, set after decoding.
    uint8_t replay_check;
    uint64_t generation_time;
    uint8_t check_age;
    uint32_t max_age_s;
    uint8_t check_future;
    uint32_t max_future_s;
    uint8_t check_expiry;
    uint64_t expiry_time;
    uint8_t check_region;
    uint8_t check_distance;
    double max_distance_m;
    int32_t latitude;
    int32_t longitude;
    uint16_t elevation;
    uint8_t check_chain_time;
    uint8_t signer_id[8];
    dot2_signature_t signature;
};

// Input that ends inside a field, or bytes left over, give 31; nothing is read outside in_len
// nor copied outside the payload buffer.
dot2_rc_t decode_dot2_msg(sec_data_ctx_t* ctx);
