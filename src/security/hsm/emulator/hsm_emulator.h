// The software HSM: the HSM table implemented with the crypto services, key cells in the key
// store (a key file when the configuration names one, else RAM), signatures on the ECC service
// through a socket of the emulator's own, and the host-storage AES operations with two keys
// given at creation.
#pragma once

#include "security/hsm/vtable/hsm_vtable.h"
#include "tarvel/crypto/ecc_hw_service.h"

struct hsm_emulator_config_t {
    ecc_service_t* ecc_service_ptr;
    const char* nvm_file_path;   // null: the RAM key store
    aes_key_t host_nvm_authentication_key;
    aes_key_t host_nvm_encryption_key;
};

vltr_rc_t hsm_emulator_create(const hsm_emulator_config_t* config, hsm_service_t** service_ptr);

// The host-storage keys the system creates its emulator with: settings a board may override;
// their default value is all zeros.
extern const aes_key_t hsm_emulator_host_nvm_authentication_key_default;
extern const aes_key_t hsm_emulator_host_nvm_encryption_key_default;

// The prefixes that separate the hashes signed for certificate requests from ordinary
// signatures; a verifier of this module's requests uses the same values.
extern const uint8_t HSM_EMULATOR_CSR_EXTERNAL_PREFIX[16];
extern const uint8_t HSM_EMULATOR_CSR_INTERNAL_PREFIX[16];
