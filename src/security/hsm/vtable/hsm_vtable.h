// The hardware security module interface: one table of fifteen operations on private keys that
// live in numbered key cells and never leave the module, and the dispatch functions every
// caller goes through. The software emulator and the secure-element host fill the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

// A plain alias of uint32_t, so the compiler accepts a cell count or any other integer where a
// cell number belongs.
typedef uint32_t hsm_cell_index_t;

// The role is fixed in the key's description when a cell is filled, by import or by creation. The
// one-byte base type matters for the size of that description.
enum hsm_private_key_type_t : uint8_t {
    HSM_PRIVATE_KEY_TYPE_ISOLATED = 0,     // ordinary key
    HSM_PRIVATE_KEY_TYPE_CSR_MEMBER = 1,   // its public key is listed in a certificate request
    HSM_PRIVATE_KEY_TYPE_CSR_SIGNER = 2,   // signs certificate requests
    HSM_PRIVATE_KEY_TYPE_MA_INPUT = 3,     // input of a private-key multiply-add
    HSM_PRIVATE_KEY_TYPE_MA_OUTPUT = 4,    // result of a multiply-add
};

// Says which family of operations the key is meant for, signing or key derivation; it is separate
// from the key's role above.
enum hsm_public_key_algorithm_t : uint8_t {
    HSM_PUBLIC_KEY_ALGORITHM_ECDSA = 0,
    HSM_PUBLIC_KEY_ALGORITHM_ECIES = 1,
};

// Describes a key without holding any part of it: the same structure goes in when a key is
// imported or created and comes back when its information is read.
struct hsm_ecc_private_key_info_t {
    ecc_curve_t key_curve;
    hsm_private_key_type_t key_type;
    hsm_public_key_algorithm_t key_algorithm;
};
// Three one-byte enums and no padding: 1 + 1 + 1 = 3. Giving any of them, the curve included, a
// wider base type stops the build here, before code that relies on the packed size can go wrong.
static_assert(sizeof(hsm_ecc_private_key_info_t) == 3);

// What an implementation can do, so that callers can fit their requests to it. The first field is
// the upper bound on cells, the second the number there is now.
struct hsm_capability_info_t {
    uint32_t max_num_of_cells;
    uint32_t current_num_of_cells;
    uint32_t max_num_of_cell_ranges_for_csr;
    uint32_t max_ecies_key_size;         // bytes
    uint32_t max_ecies_kdf_param_size;   // bytes
};

// The input of the storage set-up: how many cells to have. The matching bound is
// `max_num_of_cells` in the capability information.
struct hsm_nvm_config_t {
    uint32_t num_of_cells;
};

// A start and a count, not a start and an end: first cell 4 with a count of 3 stands for cells 4,
// 5 and 6. A list of these lets a request name scattered groups of keys briefly.
struct hsm_cell_range_t {
    hsm_cell_index_t first_cell_index;
    uint32_t num_of_cells;
};

// A fixed 16 bytes wrapped in a structure, so that the length is part of the type and a pointer to
// a shorter buffer does not pass unnoticed.
struct hsm_csr_random_prefix_t {
    uint8_t value[16];
};

// Each operation takes the table's context first. (The first slot is the table's `delete`.)
struct hsm_service_t {
    // The trailing underscore is there because `delete` is a C++ keyword. After this call the
    // context should be taken as gone, and no other slot called with it.
    vltr_rc_t (*delete_)(void* context);
    vltr_rc_t (*capability_info_get)(void* context, hsm_capability_info_t* capability_info);
    vltr_rc_t (*nvm_init)(void* context, const hsm_nvm_config_t* config);
    // The one slot through which a private key enters from outside; no slot has an output for a
    // private key.
    vltr_rc_t (*ecc_private_key_import)(void* context, hsm_cell_index_t private_key_index,
                                        const hsm_ecc_private_key_info_t* private_key_info,
                                        const ecc_scalar_t* private_key);
    vltr_rc_t (*ecc_private_key_create)(void* context, hsm_cell_index_t private_key_index,
                                        const hsm_ecc_private_key_info_t* private_key_info);
    // Gives back the description stored with a cell, not the key.
    vltr_rc_t (*ecc_private_key_info_get)(void* context, hsm_cell_index_t private_key_index,
                                          hsm_ecc_private_key_info_t* private_key_info);
    vltr_rc_t (*ecc_public_key_get)(void* context, hsm_cell_index_t private_key_index, ecc_point_t* public_key);
    vltr_rc_t (*ecdsa_sign)(void* context, hsm_cell_index_t private_key_index, const sha_digest_t* digest,
                            ecc_fast_verification_signature_t* signature);
    vltr_rc_t (*ecies_key_derive)(void* context, hsm_cell_index_t private_key_index, const ecc_point_t* peer_public_key,
                                  void* key, size_t key_size, void* kdf_param, size_t kdf_param_size);
    // Reads one cell and fills another, so the secret result stays inside; the two cell types for
    // this purpose are the multiply-add input and output roles. The addend comes before the
    // multiplier.
    vltr_rc_t (*ecc_private_key_multiply_add)(void* context, hsm_cell_index_t input_key_index,
                                              hsm_cell_index_t output_key_index, const ecc_scalar_t* key_addend,
                                              const ecc_scalar_t* key_multiplier);
    // The digest is supplied by the caller, while the next slot takes cell ranges in its place.
    // Both hand over a prefix and a signature through non-const pointers.
    vltr_rc_t (*csr_ecdsa_external_sign)(void* context, hsm_cell_index_t private_key_index, const sha_digest_t* digest,
                                         hsm_csr_random_prefix_t* prefix, ecc_fast_verification_signature_t* signature);
    vltr_rc_t (*csr_ecdsa_public_keys_sign)(void* context, hsm_cell_index_t private_key_index,
                                            const hsm_cell_range_t* range_array_ptr, size_t range_array_size,
                                            hsm_csr_random_prefix_t* prefix,
                                            ecc_fast_verification_signature_t* signature);
    // This slot and the two after it take no cell number, so the caller has no say in which key is
    // used.
    vltr_rc_t (*host_nvm_aes_cbc_encrypt)(void* context, void* plaintext, size_t plaintext_size, aes_cbc_iv_t* iv,
                                          void* ciphertext, size_t* ciphertext_size);
    vltr_rc_t (*host_nvm_aes_cbc_decrypt)(void* context, const aes_cbc_iv_t* iv, void* ciphertext,
                                          size_t ciphertext_size, void* plaintext, size_t* plaintext_size);
    vltr_rc_t (*host_nvm_aes_cmac_compute)(void* context, void* message, size_t message_size, aes_cmac_tag_t* tag);
    // Owned and understood by the implementation alone; the dispatch functions pass it on without
    // looking at it. It is the last member, so a positional initializer must give all fifteen
    // functions before it.
    void* context;
};

// The declarations from here on mirror the slots one for one, with the table in place of the
// context. Each returns VLTR_ERR_INVALID_ARG for a null table, a code that an implementation may
// also return for its own reasons.
vltr_rc_t hsm_service_delete(hsm_service_t* service);
vltr_rc_t hsm_capability_info_get(hsm_service_t* service, hsm_capability_info_t* capability_info);
vltr_rc_t hsm_nvm_init(hsm_service_t* service, const hsm_nvm_config_t* config);
vltr_rc_t hsm_ecc_private_key_import(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                     const hsm_ecc_private_key_info_t* private_key_info,
                                     const ecc_scalar_t* private_key);
vltr_rc_t hsm_ecc_private_key_create(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                     const hsm_ecc_private_key_info_t* private_key_info);
// `private_key_info` is an output here, while import and create take the same type as a const
// input.
vltr_rc_t hsm_ecc_private_key_info_get(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                       hsm_ecc_private_key_info_t* private_key_info);
vltr_rc_t hsm_ecc_public_key_get(hsm_service_t* service, hsm_cell_index_t private_key_index, ecc_point_t* public_key);
vltr_rc_t hsm_ecdsa_sign(hsm_service_t* service, hsm_cell_index_t private_key_index, const sha_digest_t* digest,
                         ecc_fast_verification_signature_t* signature);
// `key` receives the derived bytes and `key_size` is passed by value, so the caller chooses the
// length and gets no other length back.
vltr_rc_t hsm_ecies_key_derive(hsm_service_t* service, hsm_cell_index_t private_key_index,
                               const ecc_point_t* peer_public_key, void* key, size_t key_size, void* kdf_param,
                               size_t kdf_param_size);
vltr_rc_t hsm_ecc_private_key_multiply_add(hsm_service_t* service, hsm_cell_index_t input_key_index,
                                           hsm_cell_index_t output_key_index, const ecc_scalar_t* key_addend,
                                           const ecc_scalar_t* key_multiplier);
vltr_rc_t hsm_csr_ecdsa_external_sign(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                      const sha_digest_t* digest, hsm_csr_random_prefix_t* prefix,
                                      ecc_fast_verification_signature_t* signature);
// A new operation needs a slot in the table, a declaration here and a dispatch function, and every
// implementation must fill the slot: an empty one is treated as a bug when it is called.
vltr_rc_t hsm_csr_ecdsa_public_keys_sign(hsm_service_t* service, hsm_cell_index_t private_key_index,
                                         const hsm_cell_range_t* range_array_ptr, size_t range_array_size,
                                         hsm_csr_random_prefix_t* prefix, ecc_fast_verification_signature_t* signature);
// `ciphertext_size` is a pointer without a separate capacity argument, so what it must hold on
// entry is set by the implementation and not by this interface.
vltr_rc_t hsm_host_nvm_aes_cbc_encrypt(hsm_service_t* service, void* plaintext, size_t plaintext_size,
                                       aes_cbc_iv_t* iv, void* ciphertext, size_t* ciphertext_size);
vltr_rc_t hsm_host_nvm_aes_cbc_decrypt(hsm_service_t* service, const aes_cbc_iv_t* iv, void* ciphertext,
                                       size_t ciphertext_size, void* plaintext, size_t* plaintext_size);
vltr_rc_t hsm_host_nvm_aes_cmac_compute(hsm_service_t* service, void* message, size_t message_size,
                                        aes_cmac_tag_t* tag);
