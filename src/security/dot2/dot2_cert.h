// IEEE 1609.2 certificates (CertificateBase in COER): the parsed record, reading and writing,
// certificate hashes, implicit-certificate keys and the public-certificate cache of
// certificates learned from received data.
#pragma once

#include <cstdint>

#include "security/dot2/dot2_rc.h"
#include "security/dot2/dot2_sig.h"

constexpr uint32_t DOT2_CERT_MAX = 512;
constexpr uint32_t DOT2_LIST_MAX = 8;
constexpr uint32_t DOT2_SSP_MAX = 32;
constexpr uint32_t DOT2_CERT_CACHE_ENTRIES = 20;

// Validity start of a certificate made while the system time is not set: 2016-03-01 00:00:00
// UTC in 1609.2 seconds (four leap seconds). A year of the duration is 31,556,952 s.
constexpr uint32_t DOT2_DEFAULT_VALIDITY_START = 383875204;
constexpr uint32_t DOT2_YEAR_SECONDS = 31556952;

enum : uint8_t { DOT2_ISSUER_DIGEST = 0, DOT2_ISSUER_CA = 1, DOT2_ISSUER_SELF = 2 };
enum : uint8_t { DOT2_CERT_EXPLICIT = 0, DOT2_CERT_IMPLICIT = 1 };
enum : uint8_t { DOT2_ID_LINKAGE = 0, DOT2_ID_NAME = 1, DOT2_ID_BINARY = 2, DOT2_ID_NONE = 3 };
enum : uint8_t { DOT2_REGION_CIRCLE = 0, DOT2_REGION_RECTANGLES = 1, DOT2_REGION_POLYGON = 2,
                 DOT2_REGION_IDENTIFIED = 3, DOT2_REGION_NONE = 4 };
constexpr uint8_t DOT2_DURATION_YEARS = 0x86;

struct dot2_cert_rec_t {
    uint8_t version;
    uint8_t type;
    uint8_t issuer_kind;
    uint8_t issuer_id[8];
    uint8_t id_kind;
    uint16_t i_cert;
    uint8_t linkage_value[9];
    uint8_t j_value[4];
    uint8_t group_linkage_value[9];
    uint8_t craca_id[3];
    uint16_t crl_series;
    uint32_t validity_start;
    uint8_t duration_kind;
    uint16_t duration;
    uint8_t region_kind;
    uint8_t region_count;
    uint16_t country_codes[DOT2_LIST_MAX];
    int32_t centre_latitude;
    int32_t centre_longitude;
    uint16_t radius;
    int32_t points[DOT2_LIST_MAX][4];
    uint8_t assurance;
    uint32_t perm_count;
    uint32_t perm_psid[DOT2_LIST_MAX];   // 0 stands for every PSID
    uint8_t perm_ssp_len[DOT2_LIST_MAX];
    uint8_t perm_ssp[DOT2_LIST_MAX][DOT2_SSP_MAX];
    uint8_t enc_key_alg;
    uint8_t enc_key[33];
    uint8_t verify_key_alg;
    uint8_t verify_key[33];
    uint8_t reconstruction_value[33];
    uint32_t validity_end;
    uint8_t tbs_hash[32];
    uint32_t signer_cmh;
    dot2_signature_t signature;
    uint8_t sig_state;
    uint8_t cert_hash[32];
};

// Reads at most size bytes; len_out is the certificate's length (0 on failure). A certificate
// whose signature has an uncompressed R parses but returns 81 (its hash is still stored).
dot2_rc_t cert_parse(const uint8_t* cert, uint32_t size, uint32_t* len_out, dot2_cert_rec_t* rec);
// The same over received bytes, the certificate at their start: input that ends inside the
// certificate gives 31.
dot2_rc_t cert_parse_prefix(const uint8_t* cert, uint32_t size, uint32_t* len_out, dot2_cert_rec_t* rec);
dot2_rc_t cert_encode(dot2_cert_rec_t* rec, uint8_t* out, uint32_t* len);

// SHA-256 of a certificate in canonical form (its signature's r as x-only); sig_form is the
// parsed signature's form, which tells where r begins. 81 when r is an uncompressed point (the
// hash is still written).
dot2_rc_t cert_canonical_hash(const uint8_t* cert, uint32_t len, uint8_t sig_form, uint8_t* hash_out32);

// Implicit certificates: e = SHA-256(SHA-256(own ToBeSignedCertificate) || issuer's hash); the
// issuer is found among the handles or in the public-certificate cache.
dot2_rc_t reconstruct_pri_key(uint32_t cmh, const dot2_cert_rec_t* rec, const uint8_t* r32, uint32_t* cell_out);
dot2_rc_t reconstruct_pub_key(const uint8_t* cert, uint32_t cert_len, dot2_cert_rec_t* rec, uint8_t* key_out33);

dot2_rc_t get_ssp(const dot2_cert_rec_t* rec, uint32_t psid, uint8_t* len_out, uint8_t* ssp_out);
dot2_rc_t get_psid_index(const dot2_cert_rec_t* rec, uint32_t psid, uint32_t* index_out);
dot2_rc_t get_expiry(const dot2_cert_rec_t* rec, double* end_out);

// Learns a received certificate. With every entry still valid, the least recently used gives
// its place: one never in the chain of a verified message (cm_note_verified) before one that
// was, and among those the one whose last such message lies longest ago. What it shed:
// cm_cache_shed_get (dot2_cache_shed.h).
dot2_rc_t cm_add_cert(const uint8_t* cert, uint32_t len, const dot2_cert_rec_t* rec);
// Between these two the certificates learned (one message's) do not give way to each other.
void cm_learning_begin();
void cm_learning_end();
// The cached certificate was in the chain of a message that verified: its last use.
void cm_note_verified(const uint8_t* hashid8);
dot2_rc_t cm_get_cert_ptr(const uint8_t* hashid8, dot2_cert_rec_t* rec_out);
// The cached certificate's bytes (for an issuer's hash): 0, or 1 when it is not cached.
dot2_rc_t cm_get_cert_str(const uint8_t* hashid8, uint32_t* len, uint8_t* out);
// The signature-check state of a cached certificate (0 unchecked, 1 valid, 2 invalid).
void cm_set_sig_state(const uint8_t* hashid8, uint8_t state);
void cm_clear_cert_cache();
