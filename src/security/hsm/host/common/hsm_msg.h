// The SLx97 message protocol's constants: message types, security types, the device's error
// codes, and the mailbox's limits.
#pragma once

#include <cstddef>
#include <cstdint>

// Message types in wire order (value = position).
#define HSM_MSG_TYPES(X)                       \
    X(RESERVED)                                \
    X(ERROR_RSP)                               \
    X(CHIP_INFO_GET_CMD)                       \
    X(CHIP_INFO_GET_RSP)                       \
    X(CAPABILITY_INFO_GET_CMD)                 \
    X(CAPABILITY_INFO_GET_RSP)                 \
    X(NVM_INIT_CMD)                            \
    X(NVM_INIT_RSP)                            \
    X(ECC_PRIVATE_KEY_CREATE_CMD)              \
    X(ECC_PRIVATE_KEY_CREATE_RSP)              \
    X(ECC_PRIVATE_KEY_INFO_GET_CMD)            \
    X(ECC_PRIVATE_KEY_INFO_GET_RSP)            \
    X(ECC_PUBLIC_KEY_GET_CMD)                  \
    X(ECC_PUBLIC_KEY_GET_256_RSP)              \
    X(ECDSA_SIGN_256_CMD)                      \
    X(ECDSA_SIGN_256_RSP)                      \
    X(OBSOLETE_1)                              \
    X(OBSOLETE_2)                              \
    X(ECC_PRIVATE_KEY_MULTIPLY_ADD_256_CMD)    \
    X(ECC_PRIVATE_KEY_MULTIPLY_ADD_RSP)        \
    X(CSR_ECDSA_EXTERNAL_SIGN_256_CMD)         \
    X(CSR_ECDSA_EXTERNAL_SIGN_256_RSP)         \
    X(CSR_ECDSA_PUBLIC_KEYS_SIGN_CMD)          \
    X(CSR_ECDSA_PUBLIC_KEYS_SIGN_256_RSP)      \
    X(ECIES_KEY_DERIVE_256_CMD)                \
    X(ECIES_KEY_DERIVE_RSP)                    \
    X(ECC_PRIVATE_KEY_IMPORT_CMD)              \
    X(ECC_PRIVATE_KEY_IMPORT_RSP)              \
    X(ECC_PUBLIC_KEY_GET_384_RSP)              \
    X(ECDSA_SIGN_384_CMD)                      \
    X(ECDSA_SIGN_384_RSP)                      \
    X(ECC_PRIVATE_KEY_MULTIPLY_ADD_384_CMD)    \
    X(CSR_ECDSA_EXTERNAL_SIGN_384_CMD)         \
    X(CSR_ECDSA_EXTERNAL_SIGN_384_RSP)         \
    X(CSR_ECDSA_PUBLIC_KEYS_SIGN_384_RSP)      \
    X(ECIES_KEY_DERIVE_384_CMD)                \
    X(SESSION_INIT_CMD)                        \
    X(SESSION_INIT_RSP)

enum hsm_msg_type_t : uint8_t {
#define HSM_MSG_TYPE_ENUM(name) HSM_MSG_TYPE_##name,
    HSM_MSG_TYPES(HSM_MSG_TYPE_ENUM)
#undef HSM_MSG_TYPE_ENUM
    HSM_MSG_TYPE_NUM
};
static_assert(HSM_MSG_TYPE_SESSION_INIT_RSP == 37);

enum hsm_security_type_t : uint8_t {
    HSM_SECURITY_TYPE_NONE = 0,
    HSM_SECURITY_TYPE_AUTH = 1,
    HSM_SECURITY_TYPE_ENCRYPT = 2,   // responses only
    HSM_SECURITY_TYPE_ENCRYPT_AUTH = 3,
    HSM_SECURITY_TYPE_ENCRYPT_AUTH_MASTER = 7,
};

// The device's error codes that the host acts on.
enum hsm_rc_t : uint32_t {
    HSM_OK = 0,
    HSM_E_INVALID_SECURITY_TYPE = 3,
    HSM_E_SESSION_KEY_EXHAUSTED = 35,
    HSM_E_SESSION_KEY_AUTHENTICATION = 36,
    HSM_E_SESSION_KEY_ENCRYPTION = 37,
};

// The header in front of every message.
constexpr size_t HSM_MSG_HEADER_SIZE = 4;
// The mailbox: 64 blocks of 30 bytes; no command or response is longer.
constexpr size_t HSM_MAC_BLOCK_SIZE = 30;
constexpr size_t HSM_MAC_BLOCK_NUM = 64;
constexpr size_t HSM_MSG_MAX_SIZE = HSM_MAC_BLOCK_SIZE * HSM_MAC_BLOCK_NUM;

// The text logged for an error code (its low byte; "N/A" above 38).
const char* hsm_rc_text(uint32_t code);

// Firmware versions as major·10,000,000 + minor·1,000 + patch.
constexpr uint32_t hsm_firmware_version(uint32_t major, uint32_t minor, uint32_t patch) {
    return major * 10000000u + minor * 1000u + patch;
}
