// The 1609.2 library's secured-data interface: payloads wrapped as unsecured or signed data and
// unwrapped (and verified by the PSID's profile); the signer choice; the public names.
#pragma once

#include <cstdint>

#include "security/dot2/dot2_decode.h"
#include "security/dot2/dot2_rc.h"
#include "security/dot2/dot2_sign.h"

struct dot2_encode_req_t {
    uint32_t cmh;
    uint8_t sign;                   // 0 unsecured, else signed
    uint32_t data_len;
    const uint8_t* data;
    uint32_t lifetime_ms;           // the expiry after the generation; not used for PSID 32
    uint32_t out_len;               // size in, encoded length out, 0 after a failure
    uint8_t* out;
};

// What decoded data was, in reserved on success.
enum : uint32_t { DOT2_DATA_UNSECURED = 0, DOT2_DATA_VERIFIED = 1, DOT2_DATA_NOT_VERIFIED = 2 };

struct dot2_decode_req_t {
    uint8_t verify;
    uint32_t in_len;
    const uint8_t* in;
    uint32_t payload_len;           // size in, payload length out, 0 after a decoding failure
    uint8_t* payload;
    uint64_t generation_time;
    uint64_t expiry_time;
    uint32_t reserved;              // DOT2_DATA_*, 0 after a failure
};

constexpr uint32_t DOT2_PSID_BSM = 0x20;
constexpr uint32_t DOT2_PSID_WSA = 0x87;

dot2_rc_t dot2_encode_msg(uint32_t psid, dot2_encode_req_t* req);
dot2_rc_t dot2_decode_msg(uint32_t psid, dot2_decode_req_t* req);
void dot2_set_attach_cert_interval_ms(uint32_t ms);
void dot2_set_change_cert_interval_ms(uint32_t ms);

// Public names of the handle calls, the signer and the decoder's two halves.
dot2_rc_t sec_cmh_new(uint32_t* cmh_out);
dot2_rc_t sec_cmh_gen_key_pair(uint32_t cmh, uint8_t alg, uint8_t ma_input, uint8_t* public_key_out33);
dot2_rc_t sec_cmh_store_key_pair(uint32_t cmh, uint8_t alg, const uint8_t* public_key33, const uint8_t* private_key32);
dot2_rc_t sec_cmh_store_cert(uint32_t cmh, uint32_t cert_len, const uint8_t* cert, const uint8_t* reconstruction_value);
dot2_rc_t sec_cmh_store_cert_and_key(uint32_t cmh, uint32_t cert_len, const uint8_t* cert, const uint8_t* private_key);
dot2_rc_t sec_cmh_store_ca_cert(uint32_t cert_len, const uint8_t* cert);
dot2_rc_t sec_cmh_del(uint32_t cmh);
dot2_rc_t sec_scmh_new(uint8_t key_type, uint8_t random, const uint8_t* key16, uint32_t* scmh_out);
dot2_rc_t sec_scmh_hashid8(uint32_t scmh, uint8_t* hashid8_out);
dot2_rc_t sec_scmh_del(uint32_t scmh);
dot2_rc_t sec_sign(sec_sign_req_t* sign_req);
dot2_rc_t sec_sec_data_preprocessing(sec_data_ctx_t* data_ctx);
dot2_rc_t sec_sec_data_verification(sec_data_ctx_t* data_ctx);

// Encrypted data is not provided: both answer 0 and produce nothing.
struct sec_decrypt_req_t {
    const uint8_t* in;
    uint32_t in_len;
    uint8_t* out;
    uint32_t out_len;
};
dot2_rc_t sec_encrypt();
dot2_rc_t sec_decrypt(sec_decrypt_req_t* request);
