/*
 * Forwards each call on the module interface to the matching function pointer in the caller's
 * table, passing the table's context in place of the table itself. Callers therefore work with any
 * implementation that fills the table, and the implementation finds its own state through the
 * context. Nothing is stored or locked here, so exclusion and the order of calls are matters for
 * the caller and the implementation. Apart from the table and its slot, no argument is examined:
 * null pointers, sizes and cell numbers reach the implementation as given.
 */
#include "security/hsm/vtable/hsm_vtable.h"

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {
// Names the source in a bug report. The line number sent with it is that of the wrapper using the
// macro, and the slot name in the message tells which pointer was empty.
constexpr const char* kSourcePath = "src/security/hsm/vtable/hsm_vtable";
}

// Every dispatch: an absent service is refused, an empty slot is a broken invariant of the
// implementation, and the slot's result comes back unchanged.
#define HSM_DISPATCH(slot, slot_name, ...)                                                             \
    do {                                                                                               \
        if (!service) {                                                                                \
            fw::syslog(LOG_ERR, "(%s) %s: HSM service is not specified", "hsm_vtable", __func__);      \
            return VLTR_ERR_INVALID_ARG;                                                               \
        }                                                                                              \
        if (!service->slot) bug_handler(kSourcePath, __LINE__, "!service->" slot_name);                \
        return service->slot(service->context, ##__VA_ARGS__);                                         \
    } while (0)

// The slot takes nothing but the context, so the macro's variable arguments are empty and `##`
// removes the comma before them. The caller's pointer is passed by value and is not cleared: after
// a successful delete the caller must drop it itself.
vltr_rc_t hsm_service_delete(hsm_service_t* service) { HSM_DISPATCH(delete_, "delete"); }

// The result is written by the implementation through `capability_info`; when the service is
// absent the structure is left untouched, so read it only after VLTR_OK.
vltr_rc_t hsm_capability_info_get(hsm_service_t* service, hsm_capability_info_t* capability_info) {
    HSM_DISPATCH(capability_info_get, "capability_info_get", capability_info);
}

vltr_rc_t hsm_nvm_init(hsm_service_t* service, const hsm_nvm_config_t* config) {
    HSM_DISPATCH(nvm_init, "nvm_init", config);
}

// The scalar is passed on by pointer and no copy is made here, so wiping the caller's private key
// after the call remains the caller's job.
vltr_rc_t hsm_ecc_private_key_import(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                     const hsm_ecc_private_key_info_t* private_key_info,
                                     const ecc_scalar_t* private_key) {
    HSM_DISPATCH(ecc_private_key_import, "ecc_private_key_import", private_key_index, private_key_info, private_key);
}

// Takes the same cell and description as an import but no scalar, so the key has to come from the
// implementation.
vltr_rc_t hsm_ecc_private_key_create(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                     const hsm_ecc_private_key_info_t* private_key_info) {
    HSM_DISPATCH(ecc_private_key_create, "ecc_private_key_create", private_key_index, private_key_info);
}

vltr_rc_t hsm_ecc_private_key_info_get(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                       hsm_ecc_private_key_info_t* private_key_info) {
    HSM_DISPATCH(ecc_private_key_info_get, "ecc_private_key_info_get", private_key_index, private_key_info);
}

vltr_rc_t hsm_ecc_public_key_get(hsm_service_t* service, hsm_cell_index_t private_key_index, ecc_point_t* public_key) {
    HSM_DISPATCH(ecc_public_key_get, "ecc_public_key_get", private_key_index, public_key);
}

vltr_rc_t hsm_ecdsa_sign(hsm_service_t* service, hsm_cell_index_t private_key_index, const sha_digest_t* digest,
                         ecc_fast_verification_signature_t* signature) {
    HSM_DISPATCH(ecdsa_sign, "ecdsa_sign", private_key_index, digest, signature);
}

// Neither size is compared here with the limits in the capability information; a caller who wants
// to know them beforehand has to ask for them.
vltr_rc_t hsm_ecies_key_derive(hsm_service_t* service, hsm_cell_index_t private_key_index,
                               const ecc_point_t* peer_public_key, void* key, size_t key_size, void* kdf_param,
                               size_t kdf_param_size) {
    HSM_DISPATCH(ecies_key_derive, "ecies_key_derive", private_key_index, peer_public_key, key, key_size, kdf_param,
                 kdf_param_size);
}

// The two cell numbers share one type, and so do the two scalars, so the compiler cannot catch a
// swap. The order is input before output and addend before multiplier, here and in the slot alike.
vltr_rc_t hsm_ecc_private_key_multiply_add(hsm_service_t* service, hsm_cell_index_t input_key_index,
                                           hsm_cell_index_t output_key_index, const ecc_scalar_t* key_addend,
                                           const ecc_scalar_t* key_multiplier) {
    HSM_DISPATCH(ecc_private_key_multiply_add, "ecc_private_key_multiply_add", input_key_index, output_key_index,
                 key_addend, key_multiplier);
}

vltr_rc_t hsm_csr_ecdsa_external_sign(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                      const sha_digest_t* digest, hsm_csr_random_prefix_t* prefix,
                                      ecc_fast_verification_signature_t* signature) {
    HSM_DISPATCH(csr_ecdsa_external_sign, "csr_ecdsa_external_sign", private_key_index, digest, prefix, signature);
}

// The array and its size travel as two separate arguments and must describe the same ranges;
// nothing here ties one to the other.
vltr_rc_t hsm_csr_ecdsa_public_keys_sign(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                         const hsm_cell_range_t* range_array_ptr, size_t range_array_size,
                                         hsm_csr_random_prefix_t* prefix,
                                         ecc_fast_verification_signature_t* signature) {
    HSM_DISPATCH(csr_ecdsa_public_keys_sign, "csr_ecdsa_public_keys_sign", private_key_index, range_array_ptr,
                 range_array_size, prefix, signature);
}

// The IV follows the plaintext here but comes first in the decrypt call. It is also not const
// here, so the implementation may write to it, while decryption only reads it.
vltr_rc_t hsm_host_nvm_aes_cbc_encrypt(hsm_service_t* service, void* plaintext, size_t plaintext_size,
                                       aes_cbc_iv_t* iv, void* ciphertext, size_t* ciphertext_size) {
    HSM_DISPATCH(host_nvm_aes_cbc_encrypt, "host_nvm_aes_cbc_encrypt", plaintext, plaintext_size, iv, ciphertext,
                 ciphertext_size);
}

// `ciphertext_size` is a plain value, whereas `plaintext_size` is a pointer through which the
// implementation can report a length.
vltr_rc_t hsm_host_nvm_aes_cbc_decrypt(hsm_service_t* service, const aes_cbc_iv_t* iv, void* ciphertext,
                                       size_t ciphertext_size, void* plaintext, size_t* plaintext_size) {
    HSM_DISPATCH(host_nvm_aes_cbc_decrypt, "host_nvm_aes_cbc_decrypt", iv, ciphertext, ciphertext_size, plaintext,
                 plaintext_size);
}

// Computes a tag only: there is no matching verify operation in the table, so checking a message
// means computing its tag again and comparing.
vltr_rc_t hsm_host_nvm_aes_cmac_compute(hsm_service_t* service, void* message, size_t message_size,
                                        aes_cmac_tag_t* tag) {
    HSM_DISPATCH(host_nvm_aes_cmac_compute, "host_nvm_aes_cmac_compute", message, message_size, tag);
}
