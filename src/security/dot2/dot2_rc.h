// Return codes of the IEEE 1609.2 library: plain numbers of its own, one table for every module.
#pragma once

#include <cstdint>

typedef uint32_t dot2_rc_t;

constexpr dot2_rc_t DOT2_OK = 0;
constexpr dot2_rc_t DOT2_E_FAIL = 1;                  // handle or key unavailable, a crypto call failed
constexpr dot2_rc_t DOT2_E_INVALID_ARG = 4;           // null pointer, selector or index out of range
constexpr dot2_rc_t DOT2_E_MISSING = 5;               // missing request or buffer; certificate too long
constexpr dot2_rc_t DOT2_E_NO_CERT = 6;               // handle not in use or without certificate
constexpr dot2_rc_t DOT2_E_NO_KEY = 7;                // handle without key
constexpr dot2_rc_t DOT2_E_CHAIN_TOO_LONG = 10;
constexpr dot2_rc_t DOT2_E_MALFORMED = 17;            // malformed encoding
constexpr dot2_rc_t DOT2_E_UNKNOWN_SIGNER = 28;
constexpr dot2_rc_t DOT2_E_UNSUPPORTED = 31;
constexpr dot2_rc_t DOT2_E_ENC_KEY_ALG = 32;
constexpr dot2_rc_t DOT2_E_CERT_NOT_FOUND = 33;
constexpr dot2_rc_t DOT2_E_NO_GEN_TIME = 34;
constexpr dot2_rc_t DOT2_E_NO_GEN_LOCATION = 35;
constexpr dot2_rc_t DOT2_E_NO_ISSUER = 36;
constexpr dot2_rc_t DOT2_E_TOO_MANY_SIGNER_CERTS = 38;
constexpr dot2_rc_t DOT2_E_ENDS_AFTER_ISSUER = 41;
constexpr dot2_rc_t DOT2_E_STARTS_BEFORE_ISSUER = 42;
constexpr dot2_rc_t DOT2_E_ISSUER_PSID = 43;
constexpr dot2_rc_t DOT2_E_BAD_SIGNATURE = 44;
constexpr dot2_rc_t DOT2_E_BEFORE_SIGNER_START = 45;
constexpr dot2_rc_t DOT2_E_SIGNER_ENDED = 46;
constexpr dot2_rc_t DOT2_E_EXPIRES_BEFORE_SIGNER_START = 47;
constexpr dot2_rc_t DOT2_E_SIGNER_ENDS_BEFORE_EXPIRY = 48;
constexpr dot2_rc_t DOT2_E_OUTSIDE_REGION = 49;
constexpr dot2_rc_t DOT2_E_PSID_NOT_PERMITTED = 51;
constexpr dot2_rc_t DOT2_E_EXPIRY_BEFORE_GEN = 52;
constexpr dot2_rc_t DOT2_E_TOO_OLD = 58;
constexpr dot2_rc_t DOT2_E_FUTURE = 59;
constexpr dot2_rc_t DOT2_E_EXPIRED = 60;
constexpr dot2_rc_t DOT2_E_TOO_FAR = 61;
constexpr dot2_rc_t DOT2_E_REPLAY = 62;
constexpr dot2_rc_t DOT2_E_NO_ROOM = 76;              // buffer too small, table full, bad length form
constexpr dot2_rc_t DOT2_E_NO_OWN_POSITION = 77;
constexpr dot2_rc_t DOT2_E_SIGNER_TYPE = 78;
constexpr dot2_rc_t DOT2_E_TOO_MANY_CERTS = 79;
constexpr dot2_rc_t DOT2_E_CERT_LENGTH = 80;
constexpr dot2_rc_t DOT2_E_UNHASHABLE_SIG = 81;       // certificate signature with an uncompressed R
constexpr dot2_rc_t DOT2_E_CACHE_FULL = 82;
