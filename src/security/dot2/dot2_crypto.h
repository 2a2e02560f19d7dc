// The 1609.2 library's crypto glue: its HSM (the software emulator) and key-cell table, keys,
// signing in the emulator, verification through an ECC-service socket, SHA-256 on the hash
// engine and implicit-certificate key reconstruction. Byte forms: scalars 32 bytes big-endian,
// points 33 bytes (type 2 or 3, x) or 65 bytes (type 4, x, y).
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/dot2/dot2_rc.h"
#include "security/hsm/vtable/hsm_vtable.h"
#include "tarvel/crypto/ecc_hw_service.h"

// Key algorithms: 0 ECDSA NIST P-256, 1 ECDSA Brainpool P256r1, 2 ECIES NIST P-256,
// 3 ECIES Brainpool P256r1.
constexpr uint8_t DOT2_ALG_ECDSA_NIST_P256 = 0;
constexpr uint8_t DOT2_ALG_ECDSA_BRAINPOOL_P256R1 = 1;
constexpr uint8_t DOT2_ALG_MAX = 3;

constexpr uint32_t DOT2_HSM_CELLS = 128;

// Creates the emulator over the default ECC service with 128 cells; 0 or 1.
dot2_rc_t sec_hsm_init();
void sec_hsm_exit();
dot2_rc_t get_hsm_device_ptr(hsm_service_t** out);
dot2_rc_t get_ecc_srv_ptr(ecc_service_t** out);
dot2_rc_t get_hsm_device_flag(uint8_t* out);

void trans_ecc_scalar_to_char(uint32_t len, const ecc_scalar_t* scalar, uint8_t* out);
void trans_char_to_ecc_scalar(uint32_t len, const uint8_t* bytes, ecc_scalar_t* scalar);
dot2_rc_t trans_ecc_point_to_char(const ecc_point_t* point, uint8_t* out33);
void trans_char_to_ecc_point(const uint8_t* bytes, ecc_point_t* point);

dot2_rc_t randombytes(uint8_t* buf, size_t n);

// SHA-256 on the hash engine into the caller's 32 bytes; a failed hash is an error (1) and
// leaves nothing behind.
dot2_rc_t HASH_sha256(const void* data, size_t len, uint8_t* digest_out);

// The library's cells of the HSM: the search starts behind the last cell handed out; a cell
// reserved for a CA key is never handed out; a cell given back is handed out again.
dot2_rc_t get_unuse_cell_index(uint32_t* cell_out);
void release_pri_cell(uint32_t cell);
void set_pri_cell_array_ca_flag(uint32_t cell);
void clear_pri_cell_array();

dot2_rc_t keygen(uint8_t alg, uint8_t ma_input, uint32_t* cell_out, uint8_t* key_out33);
dot2_rc_t import_pri_key(uint8_t alg, const uint8_t* key32, uint32_t* cell_out);
dot2_rc_t cal_pub_key(uint8_t* key_out33, uint32_t cell);
dot2_rc_t validate_pub_key(uint8_t alg, const uint8_t* key33);
dot2_rc_t ec_point_uncompress2compress(uint8_t alg, const uint8_t* point65, uint8_t* point33_out);

// ECDSA with SHA-256 of data on the key in an HSM cell: r (x-only), compressed R or
// uncompressed R, and s.
dot2_rc_t ecdsa_p256_with_sha256_sign(uint8_t alg, uint32_t cell, const void* data, size_t len, uint8_t* r_out32,
                                      uint8_t* s_out32);
dot2_rc_t ecdsa_p256_with_sha256_sign_R(uint8_t alg, uint32_t cell, const void* data, size_t len,
                                        uint8_t* R_out33, uint8_t* s_out32);
dot2_rc_t ecdsa_p256_with_sha256_sign_R_un(uint8_t alg, uint32_t cell, const void* data, size_t len,
                                           uint8_t* R_out65, uint8_t* s_out32);

// 0 valid, 1 invalid or failed. R is 33 or 65 bytes as its type byte says.
dot2_rc_t ecdsa_p256_with_sha256_verify(uint8_t alg, const uint8_t* key33, const void* data, size_t len,
                                        const uint8_t* r32, const uint8_t* s32);
dot2_rc_t ecdsa_p256_with_sha256_verify_R(uint8_t alg, const uint8_t* key33, const void* data, size_t len,
                                          const uint8_t* R, const uint8_t* s32);
dot2_rc_t ecdsa_p256_with_sha256_verify_R_unr(uint8_t alg, const uint8_t* key33, const void* data, size_t len,
                                              const uint8_t* R, const uint8_t* s32);

// Implicit certificates, e = SHA-256(data): d = e·k + r into a new cell; Q = e·P + Q_CA.
dot2_rc_t reconstruct_ec_p256_pri_key(uint8_t alg, size_t len, const void* data, uint32_t k_cell,
                                      const uint8_t* r32, uint32_t* cell_out);
dot2_rc_t reconstruct_ec_p256_pub_key(uint8_t alg, size_t len, const void* data, const uint8_t* P33,
                                      const uint8_t* Q_CA33, uint8_t* key_out33);
