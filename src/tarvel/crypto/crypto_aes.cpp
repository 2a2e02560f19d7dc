/*
 * Runs AES over caller-supplied buffers through LibTomCrypt and turns the library's errors into
 * log lines and VLTR codes. The public functions fall into three groups: the CCM calls check their
 * arguments and meet in ccm_run, the ECB and CBC calls are thin wrappers around block_run, and the
 * two MAC calls drive the library themselves. Arguments are checked before aes_cipher initialises
 * the library and looks up the cipher. Output sizes are written only on success, so after an error
 * the caller's size variables keep their values, although the output buffer may already have been
 * written.
 */
#include "tarvel/crypto/crypto_aes.h"

#include "tarvel/crypto/crypto_init.h"
#include "tarvel/crypto/crypto_wipe.h"
#include "tarvel/crypto/ltc.h"
#include "tarvel/crypto/ltc_ccm.h"
#include "tarvel/log/log.h"

namespace {

constexpr const char* MODULE = "crypto_aes";
constexpr unsigned AES_BLOCK = 16;
constexpr unsigned CCM_NONCE = sizeof(aes_ccm_nonce_t::value);
constexpr unsigned CCM_TAG = sizeof(aes_ccm_authentication_tag_t::value);

// Logs under the public function's name, which the caller passes in, and yields the code so that a
// check can return it directly.
vltr_rc_t mandatory_missing(const char* func) {
    VLTR_LOG_AT(LOG_ERR, MODULE, func, "Mandatory function argument is not specified");
    return VLTR_ERR_INVALID_ARG;
}

// The library addresses ciphers by their index in a table of registered ones, so crypto_init has
// to run before the lookup. A missing "aes" is treated as a broken build rather than as an error
// for the caller.
int aes_cipher() {
    crypto_init();
    const int cipher = find_cipher("aes");
    if (cipher == -1) bug_handler("src/security/crypto/crypto_aes", __LINE__, "cipher == -1");
    return cipher;
}

// The const and non-const overloads let input buffers stay const until a library call needs
// otherwise.
const unsigned char* bytes(const void* p) { return static_cast<const unsigned char*>(p); }
unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }

// True means the arguments contradict each other. A null header with size 0 is the normal way to
// say that there is no header.
bool header_missing(const char* func, const void* header, size_t header_size) {
    if (header || header_size == 0) return false;
    VLTR_LOG_AT(LOG_ERR, MODULE, func, "Invalid input: header is not specified but header_size %lu != 0",
               static_cast<unsigned long>(header_size));
    return true;
}

// One CCM pass; `in` and `out` are plaintext and ciphertext in the order of the direction.
vltr_rc_t ccm_run(const char* func, int direction, const aes_key_t* key, const void* nonce, size_t nonce_size, const void* header,
                  size_t header_size, const void* in, size_t in_size, void* out, size_t* out_size, void* tag,
                  size_t* tag_size) {
    // Nothing is checked from here on: the callers have already rejected null pointers and an
    // output buffer smaller than the input.
    const int cipher = aes_cipher();
    // The library wants an unsigned long for the tag length, so the size_t is copied in here and
    // copied back after success. On entry it gives the room in the tag buffer.
    unsigned long taglen = *tag_size;
    // ccm_memory takes plaintext and ciphertext in fixed positions whatever the direction, so
    // input and output swap places for decryption. Both parameters are non-const because either
    // can be the output; the cast only removes const from the side that is read in this direction.
    unsigned char* pt = direction == CCM_ENCRYPT ? const_cast<unsigned char*>(bytes(in)) : bytes(out);
    unsigned char* ct = direction == CCM_ENCRYPT ? bytes(out) : const_cast<unsigned char*>(bytes(in));
    const int err = vltr::ltc::ccm_memory(cipher, key->value, sizeof(key->value), nullptr, bytes(nonce), nonce_size,
                                          bytes(header), header_size, pt, in_size, ct, bytes(tag), &taglen,
                                          direction);
    if (err != CRYPT_OK) {
        if (direction == CCM_ENCRYPT)
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "AES-CCM encryption failed: %s", error_to_string(err));
        else
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "AES-CCM decryption failed: %s", error_to_string(err));
        return crypto_error_to_rc(err);
    }
    *out_size = in_size;
    *tag_size = taglen;
    // The text length equals the input length because CCM does not pad and the tag travels in its
    // own buffer.
    return VLTR_OK;
}

// ECB and CBC share their checks and their start / run / done sequence.
enum class block_mode { ecb, cbc };

// The iv is required for CBC only; the ECB wrappers pass null. An empty input is rejected here,
// whereas the CCM functions accept size 0 as long as the pointers are set.
vltr_rc_t block_run(const char* func, block_mode mode, bool encrypt, const aes_key_t* key, const aes_cbc_iv_t* iv, const void* in,
                    size_t in_size, void* out, size_t* out_size) {
    if (!key || !in || in_size == 0 || !out || !out_size || (mode == block_mode::cbc && !iv))
        return mandatory_missing(func);
    if (*out_size < in_size) {
        if (encrypt)
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Ciphertext size %lu smaller than plaintext size %zu",
                       static_cast<unsigned long>(*out_size), in_size);
        else
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Plaintext size %lu smaller than ciphertext size %zu",
                       static_cast<unsigned long>(*out_size), in_size);
        return VLTR_ERR_INVALID_ARG;
    }
    // There is no padding, so only whole blocks are accepted: 32 bytes pass as two blocks, 20
    // bytes are refused.
    if (in_size % AES_BLOCK) {
        if (encrypt)
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Plaintext size %lu must be a multiple of %u", static_cast<unsigned long>(in_size),
                       AES_BLOCK);
        else
            VLTR_LOG_AT(LOG_ERR, MODULE, func, "Ciphertext size %lu must be a multiple of %u", static_cast<unsigned long>(in_size),
                       AES_BLOCK);
        return VLTR_ERR_INVALID_ARG;
    }
    const int cipher = aes_cipher();
    const char* name = mode == block_mode::ecb ? "ECB" : "CBC";
    // The key schedules are wiped on every path.
    struct schedules {
        // Only one of the two is started in a call, but the destructor wipes both. That keeps the
        // early returns below free of clean-up code for the key material.
        symmetric_ECB ecb;
        symmetric_CBC cbc;
        ~schedules() {
            crypto_wipe_object(ecb);
            crypto_wipe_object(cbc);
        }
    } st;
    symmetric_ECB& ecb = st.ecb;
    symmetric_CBC& cbc = st.cbc;
    // The 0 asks the library for the cipher's default number of rounds. CBC also loads the iv as
    // its first chaining value.
    int err = mode == block_mode::ecb ? ecb_start(cipher, key->value, sizeof(key->value), 0, &ecb)
                                      : cbc_start(cipher, iv->value, key->value, sizeof(key->value), 0, &cbc);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Failed to initialize %s context: %s", name, error_to_string(err));
        return crypto_error_to_rc(err);
    }
    if (mode == block_mode::ecb)
        err = encrypt ? ecb_encrypt(bytes(in), bytes(out), in_size, &ecb) : ecb_decrypt(bytes(in), bytes(out), in_size, &ecb);
    else
        err = encrypt ? cbc_encrypt(bytes(in), bytes(out), in_size, &cbc) : cbc_decrypt(bytes(in), bytes(out), in_size, &cbc);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Failed to %s %s: %s", name, encrypt ? "encrypt" : "decrypt", error_to_string(err));
        // The result of the clean-up is dropped on purpose, so that the caller gets the error that
        // stopped the run.
        mode == block_mode::ecb ? ecb_done(&ecb) : cbc_done(&cbc);
        return crypto_error_to_rc(err);
    }
    // A failure here still fails the whole call, and *out_size stays as it was even though the
    // output has been written.
    err = mode == block_mode::ecb ? ecb_done(&ecb) : cbc_done(&cbc);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, func, "Failed to terminate %s stream: %s", name, error_to_string(err));
        return crypto_error_to_rc(err);
    }
    *out_size = in_size;
    return VLTR_OK;
}

}  // namespace

// Fixed form of aes_ccm_encrypt_2: full-size nonce and tag, no header. Null nonce or tag pointers
// are passed on as null, so the general form rejects and logs them under its own name.
vltr_rc_t aes_ccm_encrypt(const aes_key_t* key, const aes_ccm_nonce_t* nonce, const void* plaintext,
                          size_t plaintext_size, void* ciphertext, size_t* ciphertext_size,
                          aes_ccm_authentication_tag_t* tag) {
    // Local copy, because the general form reports the tag length by address; the fixed form has
    // no use for the result.
    size_t tag_size = CCM_TAG;
    return aes_ccm_encrypt_2(key, nonce ? nonce->value : nullptr, CCM_NONCE, nullptr, 0, plaintext, plaintext_size,
                             ciphertext, ciphertext_size, tag ? tag->value : nullptr, &tag_size);
}

// Counterpart of aes_ccm_encrypt; the nonce must be the one used for encryption.
vltr_rc_t aes_ccm_decrypt(const aes_key_t* key, const aes_ccm_nonce_t* nonce, const void* ciphertext,
                          size_t ciphertext_size, void* plaintext, size_t* plaintext_size,
                          aes_ccm_authentication_tag_t* tag) {
    size_t tag_size = CCM_TAG;
    return aes_ccm_decrypt_2(key, nonce ? nonce->value : nullptr, CCM_NONCE, nullptr, 0, ciphertext,
                             ciphertext_size, plaintext, plaintext_size, tag ? tag->value : nullptr, &tag_size);
}

// Room for the ciphertext is checked before any work starts. The plaintext pointer must be set
// even when plaintext_size is 0, as for a message that consists of a header only.
vltr_rc_t aes_ccm_encrypt_2(const aes_key_t* key, const void* nonce, size_t nonce_size, const void* header,
                            size_t header_size, const void* plaintext, size_t plaintext_size, void* ciphertext,
                            size_t* ciphertext_size, void* tag, size_t* tag_size) {
    if (!key || !nonce || nonce_size == 0 || !plaintext || !ciphertext || !ciphertext_size || !tag || !tag_size)
        return mandatory_missing(__func__);
    if (*ciphertext_size < plaintext_size) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Ciphertext size %zu smaller than plaintext size %zu", *ciphertext_size, plaintext_size);
        return VLTR_ERR_INVALID_ARG;
    }
    if (header_missing(__func__, header, header_size)) return VLTR_ERR_INVALID_ARG;
    return ccm_run(__func__, CCM_ENCRYPT, key, nonce, nonce_size, header, header_size, plaintext, plaintext_size, ciphertext,
                   ciphertext_size, tag, tag_size);
}

// Success means that the pass ran, not that the message is authentic: tag is an output here, and
// no received tag is passed in for comparison.
vltr_rc_t aes_ccm_decrypt_2(const aes_key_t* key, const void* nonce, size_t nonce_size, const void* header,
                            size_t header_size, const void* ciphertext, size_t ciphertext_size, void* plaintext,
                            size_t* plaintext_size, void* tag, size_t* tag_size) {
    if (!key || !nonce || nonce_size == 0 || !plaintext || !plaintext_size || !ciphertext || !tag || !tag_size)
        return mandatory_missing(__func__);
    if (*plaintext_size < ciphertext_size) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "Plaintext size %zu smaller than ciphertext size %zu", *plaintext_size, ciphertext_size);
        return VLTR_ERR_INVALID_ARG;
    }
    if (header_missing(__func__, header, header_size)) return VLTR_ERR_INVALID_ARG;
    return ccm_run(__func__, CCM_DECRYPT, key, nonce, nonce_size, header, header_size, ciphertext, ciphertext_size, plaintext,
                   plaintext_size, tag, tag_size);
}

// Computes only the tag, so there is no output text and no room check for one. The tag buffer's
// size goes in through *tag_size, and the length produced comes back through it on success.
vltr_rc_t aes_ccmptmac_compute(const aes_key_t* key, const void* nonce, size_t nonce_size, const void* header,
                               size_t header_size, const void* message, size_t message_size, void* tag,
                               size_t* tag_size) {
    if (!key || !nonce || nonce_size == 0 || !message || !tag || !tag_size) return mandatory_missing(__func__);
    if (header_missing(__func__, header, header_size)) return VLTR_ERR_INVALID_ARG;
    const int cipher = aes_cipher();
    unsigned long taglen = *tag_size;
    const int err = vltr::ltc::ccm_ptmac(cipher, key->value, sizeof(key->value), nullptr, bytes(nonce), nonce_size,
                                         bytes(header), header_size, bytes(message), message_size, bytes(tag),
                                         &taglen);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "AES CCM-PTMAC computation failed: %s", error_to_string(err));
        return crypto_error_to_rc(err);
    }
    *tag_size = taglen;
    return VLTR_OK;
}

// Each block is encrypted independently of its neighbours, so equal plaintext blocks give equal
// ciphertext blocks under one key.
vltr_rc_t aes_ecb_encrypt(const aes_key_t* key, const void* plaintext, size_t plaintext_size, void* ciphertext,
                          size_t* ciphertext_size) {
    return block_run(__func__, block_mode::ecb, true, key, nullptr, plaintext, plaintext_size, ciphertext, ciphertext_size);
}

vltr_rc_t aes_ecb_decrypt(const aes_key_t* key, const void* ciphertext, size_t ciphertext_size, void* plaintext,
                          size_t* plaintext_size) {
    return block_run(__func__, block_mode::ecb, false, key, nullptr, ciphertext, ciphertext_size, plaintext, plaintext_size);
}

// The iv is const and the final chaining value is not handed back. To continue a message in a
// second call, the caller passes the last 16 bytes of ciphertext as the next iv.
vltr_rc_t aes_cbc_encrypt(const aes_key_t* key, const aes_cbc_iv_t* iv, const void* plaintext,
                          size_t plaintext_size, void* ciphertext, size_t* ciphertext_size) {
    return block_run(__func__, block_mode::cbc, true, key, iv, plaintext, plaintext_size, ciphertext, ciphertext_size);
}

vltr_rc_t aes_cbc_decrypt(const aes_key_t* key, const aes_cbc_iv_t* iv, const void* ciphertext,
                          size_t ciphertext_size, void* plaintext, size_t* plaintext_size) {
    return block_run(__func__, block_mode::cbc, false, key, iv, ciphertext, ciphertext_size, plaintext, plaintext_size);
}

// An empty message is allowed, but its pointer must still be non-null. The tag has a fixed size,
// so no length is reported.
vltr_rc_t aes_cmac_compute(const aes_key_t* key, const void* message, size_t message_size, aes_cmac_tag_t* tag) {
    if (!key || !message || !tag) return mandatory_missing(__func__);
    const int cipher = aes_cipher();
    unsigned long out_len = sizeof(tag->value);
    // The library's one-call form keeps its key schedule where it cannot be wiped.
    omac_state state;
    int err = omac_init(&state, cipher, key->value, sizeof(key->value));
    // Each step runs only if the one before succeeded, so err keeps the first failure and all
    // paths reach the wipe below.
    if (err == CRYPT_OK) err = omac_process(&state, bytes(message), message_size);
    if (err == CRYPT_OK) err = omac_done(&state, tag->value, &out_len);
    // Comes before the error check so that the key material is also cleared when a step has
    // failed.
    crypto_wipe_object(state);
    if (err != CRYPT_OK) {
        VLTR_LOG_AT(LOG_ERR, MODULE, __func__, "AES-CMAC computation failed: %s", error_to_string(err));
        return crypto_error_to_rc(err);
    }
    return VLTR_OK;
}
