// AES-128 modes: CCM (fixed and general form), the CCM pre-tag MAC, ECB, CBC without padding and
// AES-CMAC. Sizes passed by address are in-out: room on entry, bytes written on success.
#pragma once

#include <cstddef>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

// After a decryption, `tag` holds the tag computed over the plaintext: the caller compares it
// with the received tag (aes_tag_equal) before it uses the plaintext.
vltr_rc_t aes_ccm_encrypt(const aes_key_t* key, const aes_ccm_nonce_t* nonce, const void* plaintext,
                          size_t plaintext_size, void* ciphertext, size_t* ciphertext_size,
                          aes_ccm_authentication_tag_t* tag);
vltr_rc_t aes_ccm_decrypt(const aes_key_t* key, const aes_ccm_nonce_t* nonce, const void* ciphertext,
                          size_t ciphertext_size, void* plaintext, size_t* plaintext_size,
                          aes_ccm_authentication_tag_t* tag);
vltr_rc_t aes_ccm_encrypt_2(const aes_key_t* key, const void* nonce, size_t nonce_size, const void* header,
                            size_t header_size, const void* plaintext, size_t plaintext_size, void* ciphertext,
                            size_t* ciphertext_size, void* tag, size_t* tag_size);
vltr_rc_t aes_ccm_decrypt_2(const aes_key_t* key, const void* nonce, size_t nonce_size, const void* header,
                            size_t header_size, const void* ciphertext, size_t ciphertext_size, void* plaintext,
                            size_t* plaintext_size, void* tag, size_t* tag_size);
vltr_rc_t aes_ccmptmac_compute(const aes_key_t* key, const void* nonce, size_t nonce_size, const void* header,
                               size_t header_size, const void* message, size_t message_size, void* tag,
                               size_t* tag_size);

vltr_rc_t aes_ecb_encrypt(const aes_key_t* key, const void* plaintext, size_t plaintext_size, void* ciphertext,
                          size_t* ciphertext_size);
vltr_rc_t aes_ecb_decrypt(const aes_key_t* key, const void* ciphertext, size_t ciphertext_size, void* plaintext,
                          size_t* plaintext_size);
vltr_rc_t aes_cbc_encrypt(const aes_key_t* key, const aes_cbc_iv_t* iv, const void* plaintext,
                          size_t plaintext_size, void* ciphertext, size_t* ciphertext_size);
vltr_rc_t aes_cbc_decrypt(const aes_key_t* key, const aes_cbc_iv_t* iv, const void* ciphertext,
                          size_t ciphertext_size, void* plaintext, size_t* plaintext_size);
vltr_rc_t aes_cmac_compute(const aes_key_t* key, const void* message, size_t message_size, aes_cmac_tag_t* tag);
