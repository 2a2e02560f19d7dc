// Records of the crypto services: digests, elliptic-curve values, AES keys and tags.
//
// Multi-word integers are arrays of 32-bit words, word 0 the least significant; on the wire and
// in hashes they are big-endian octet strings (fmt_i2osp / fmt_os2ip).
#pragma once

#include <cstddef>
#include <cstdint>

// The values index the hash tables, and range checks compare against SHA_384, so it must stay the
// largest.
enum sha_algorithm_t : uint32_t {
    SHA_224 = 0,
    SHA_256 = 1,
    SHA_384 = 2,
};

// Sized for SHA-384; a shorter digest sits at the front and value_size gives its length in bytes.
struct sha_digest_t {
    uint8_t value[48];
    size_t value_size;
};

enum ecc_curve_t : uint8_t {
    ECC_CURVE_NIST_P224 = 0,
    ECC_CURVE_NIST_P256 = 1,
    ECC_CURVE_BRAINPOOL_P256t1 = 2,
    ECC_CURVE_BRAINPOOL_P256r1 = 3,
    ECC_CURVE_NIST_P384 = 4,
    ECC_CURVE_BRAINPOOL_P384t1 = 5,
    ECC_CURVE_BRAINPOOL_P384r1 = 6,
    ECC_CURVE_P224 = ECC_CURVE_NIST_P224,
    ECC_CURVE_P256 = ECC_CURVE_NIST_P256,
};

// Counts distinct curves; the two short names are aliases and add none.
constexpr unsigned ECC_CURVE_COUNT = 7;
// 12 words hold 384 bits. A 256-bit curve uses the low 8 words.
constexpr size_t ECC_SCALAR_WORDS = 12;

struct ecc_scalar_t {
    uint32_t value[ECC_SCALAR_WORDS];
};

// The values match the leading octet of the standard SEC 1 point encoding; 2 and 3 also carry the
// lowest bit of y.
enum ecc_point_type_t : uint32_t {
    ECC_POINT_COMPRESSED_LSB_Y_0 = 2,
    ECC_POINT_COMPRESSED_LSB_Y_1 = 3,
    ECC_POINT_UNCOMPRESSED = 4,
};

struct ecc_point_t {
    ecc_point_type_t point_type;
    ecc_scalar_t x_coordinate;
    ecc_scalar_t y_coordinate;
};

struct ecc_signature_t {
    ecc_scalar_t r_scalar;
    ecc_scalar_t s_scalar;
};

struct ecc_fast_verification_signature_t {
    ecc_point_t R_point;
    ecc_scalar_t s_scalar;
};

// 4 + 48 + 48 = 100, and adding a 48-byte scalar gives 148, so neither record has padding.
static_assert(sizeof(ecc_point_t) == 100);
static_assert(sizeof(ecc_fast_verification_signature_t) == 148);

enum ecc_rc_t : uint8_t {
    ECC_OK = 0,
    ECC_E_UNSPECIFIED = 1,
    ECC_E_VERIFY_FAILED = 2,
    ECC_E_SIGN_FAILED = 3,
    ECC_E_INVALID_POINT = 4,
    ECC_E_POINT_AT_INFINITY = 5,
    ECC_E_DECOMPRESSION_FAILED = 6,
};

struct aes_key_t {
    uint8_t value[16];
};

struct aes_ccm_nonce_t {
    uint8_t value[12];
};

struct aes_ccm_authentication_tag_t {
    uint8_t value[16];
};

struct aes_cbc_iv_t {
    uint8_t value[16];
};

struct aes_cmac_tag_t {
    uint8_t value[16];
};

struct ecies_authentication_tag_t {
    uint8_t value[16];
};
