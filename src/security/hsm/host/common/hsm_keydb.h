// The key pairs the host shares with the secure element (master and session), their derivation
// from a label and the device-specific key, and the command security layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/hsm/host/slx97_host.h"

enum hsm_keydb_type_t : unsigned { HSM_KEYDB_KEY_MASTER = 0, HSM_KEYDB_KEY_SESSION = 1, HSM_KEYDB_KEY_NUM = 2 };

constexpr size_t HSM_KEYDB_PREFIX_MAX_SIZE = 16;

struct slx97_dsk_t {
    uint8_t value[32];
};
typedef vltr_rc_t (*slx97_dsk_callback_t)(slx97_dsk_t* dsk);

// The derivation labels; the device derives its pairs from the same bytes.
constexpr size_t HSM_KEYDB_MASTER_LABEL_SIZE = 4;
constexpr size_t SLX97_HOST_NVM_LABEL_SIZE = 9;
extern const uint8_t hsm_keydb_master_label[HSM_KEYDB_MASTER_LABEL_SIZE];
extern const uint8_t slx97_host_nvm_label[SLX97_HOST_NVM_LABEL_SIZE];

void hsm_keydb_init(slx97_dsk_callback_t dsk_callback);
vltr_rc_t hsm_keydb_master_set(const slx97_host_sec_key_t* master_key);
vltr_rc_t hsm_keydb_master_get(slx97_host_sec_key_t* master_key);
vltr_rc_t hsm_keydb_session_reset();
vltr_rc_t hsm_keydb_session_get(slx97_host_sec_key_t* session_key);
vltr_rc_t hsm_keydb_key_derive(const void* prefix, size_t prefix_size, aes_key_t* authentication_key,
                               aes_key_t* encryption_key);

// The device-specific key: the eight fuse words after the first.
vltr_rc_t hsm_dsk_callback(slx97_dsk_t* dsk);

// Secures the command in place by its header's security type, exchanges it, and unwraps the
// response in place.
vltr_rc_t hsm_security_invoke(void* cmd_buffer, size_t cmd_buffer_size, size_t cmd_length, void* rsp_buffer,
                              size_t rsp_buffer_size);
