// Certificate-management handles: 20 user handles (0..19) and 4 CA handles (20..23), each a key
// whose private half lives in an HSM cell and optionally its certificate; and the table of
// symmetric keys.
#pragma once

#include <cstdint>

#include "security/dot2/dot2_cert.h"
#include "security/dot2/dot2_rc.h"

constexpr uint32_t DOT2_USER_HANDLES = 20;
constexpr uint32_t DOT2_HANDLES = 24;
constexpr uint32_t DOT2_SYM_HANDLES = 20;

dot2_rc_t cmh_new(uint32_t* cmh_out);
dot2_rc_t cmh_gen_key_pair(uint32_t cmh, uint8_t alg, uint8_t ma_input, uint8_t* public_key_out33);
dot2_rc_t cmh_store_key_pair(uint32_t cmh, uint8_t alg, const uint8_t* public_key33, const uint8_t* private_key32);
dot2_rc_t cmh_store_cert(uint32_t cmh, uint32_t cert_len, const uint8_t* cert, const uint8_t* reconstruction_value);
dot2_rc_t cmh_store_cert_and_key(uint32_t cmh, uint32_t cert_len, const uint8_t* cert, const uint8_t* private_key);
dot2_rc_t cmh_store_ca_cert(uint32_t cert_len, const uint8_t* cert);
dot2_rc_t cmh_del(uint32_t cmh);
dot2_rc_t cmh_get_cert_hashid(uint32_t cmh, uint8_t* hash_out32);
dot2_rc_t cmh_get_cert_str(uint32_t cmh, uint32_t* len, uint8_t* out);
dot2_rc_t cmh_get_ecdsa_pri_key(uint32_t cmh, uint32_t* cell_out);
dot2_rc_t cmh_get_ecdsa_pub_key(uint32_t cmh, uint8_t* key_out33);
dot2_rc_t cmh_get_ecdsa_alg(uint32_t cmh, uint8_t* alg_out);
dot2_rc_t cmh_get_cmh(const uint8_t* hashid8, uint32_t* cmh_out);
dot2_rc_t cmh_get_cert_ptr(const uint8_t* hashid8, dot2_cert_rec_t* rec_out);
void cmh_set_sig_state(const uint8_t* hashid8, uint8_t state);
dot2_rc_t cmh_get_self_signed_cert_cmh(uint32_t* cmh_out);
void cmh_clear_cert_cache();

dot2_rc_t scmh_new(uint8_t key_type, uint8_t random, const uint8_t* key16, uint32_t* scmh_out);
dot2_rc_t scmh_hashid8(uint32_t scmh, uint8_t* out8);
dot2_rc_t scmh_del(uint32_t scmh);

// A new key pair and a P-256 certificate for psid under a new handle: issued by the first user
// handle with a self-signed certificate, else self-signed. The validity starts now when the
// system time is set, else on 2016-03-01, and runs five years.
dot2_rc_t dot2_generate_cert(uint32_t psid, uint32_t* cmh_out, uint32_t* cert_len, uint8_t* cert);
