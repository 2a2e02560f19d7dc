// The key database: the master and the session pair under one lock, and the KDF2-SHA-256
// derivation of a pair from label ‖ device-specific key.
#include "security/hsm/host/common/hsm_keydb.h"

#include <cstring>

#include "security/hsm/host/common/hsm_log.h"
#include "tarvel/crypto/crypto_kdf.h"
#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/crypto/crypto_wipe.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"

// Holds two key pairs, master and session, in one locked global table, and derives further pairs
// from the device-specific key. hsm_keydb_init must come first, as it creates the lock and
// registers the callback that supplies the device key. Setters build a pair in a local, store it
// through key_set and wipe the local; getters copy a pair out through key_get. Derivation only
// reads the callback from the table and returns its result to the caller.
const uint8_t hsm_keydb_master_label[HSM_KEYDB_MASTER_LABEL_SIZE] = {'S', 'M', 'K', 0};
// The closing zero is part of the label: callers pass sizeof, so it enters the derivation.
// Changing any byte of a label yields different keys.
const uint8_t slx97_host_nvm_label[SLX97_HOST_NVM_LABEL_SIZE] = {'S', 'L', 'X', 'H', 'O', 'S', 'T', 'S', 0};

namespace {

constexpr const char* kModule = "hsm_keydb";
constexpr const char* kSource = "src/security/hsm/host/common/hsm_keydb";

// Fires when the condition is true, the reverse of assert, so callers state the failure case.
#define KEYDB_CHECK(cond) \
    do {                  \
        if (cond) bug_handler(kSource, __LINE__, #cond); \
    } while (0)

struct hsm_keydb_key_t {
    slx97_host_sec_key_t key;
    // Tells a stored pair from an empty slot, which key_get refuses to return.
    int initialized;
};

struct hsm_keydb_t {
    hsm_keydb_key_t keys[HSM_KEYDB_KEY_NUM];
    vltr_mutex_t lock;
    vltr_once_t once;
    slx97_dsk_callback_t dsk_callback;
};

// Static storage starts zeroed, so before hsm_keydb_init both flags read as unset and the callback
// is null.
hsm_keydb_t hsm_keydb;

class keydb_guard {
public:
    keydb_guard() { vltr_mutex_lock(&hsm_keydb.lock); }
    ~keydb_guard() { vltr_mutex_unlock(&hsm_keydb.lock); }
    keydb_guard(const keydb_guard&) = delete;
    keydb_guard& operator=(const keydb_guard&) = delete;
};

void create_lock() {
    vltr_rc_t rc = vltr_mutex_create(&hsm_keydb.lock, "HSM KeyDB lock");
    if (rc != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, "hsm_keydb_init", "Failed to create mutex (rc=%d)", int(rc));
        KEYDB_CHECK(rc != VLTR_OK);
    }
}

// Copies the pair in, replacing any earlier one. It takes the lock itself, so callers here release
// theirs first.
vltr_rc_t key_set(hsm_keydb_type_t type, const slx97_host_sec_key_t* key) {
    KEYDB_CHECK(!key);
    keydb_guard g;
    hsm_keydb.keys[type].key = *key;
    hsm_keydb.keys[type].initialized = 1;
    return VLTR_OK;
}

// Copies under the lock, so a reader never gets half of an old pair and half of a new one. An
// empty slot leaves *key untouched.
vltr_rc_t key_get(hsm_keydb_type_t type, slx97_host_sec_key_t* key) {
    KEYDB_CHECK(!key);
    keydb_guard g;
    if (!hsm_keydb.keys[type].initialized) return VLTR_ERR_INVALID_STATE;
    *key = hsm_keydb.keys[type].key;
    return VLTR_OK;
}

}  // namespace

void hsm_keydb_init(slx97_dsk_callback_t dsk_callback) {
    KEYDB_CHECK(!dsk_callback);
    vltr_once_run(&hsm_keydb.once, create_lock);
    keydb_guard g;
    // The range covers the initialized flags as well as the key bytes, so master and session have
    // to be set again after each init.
    crypto_wipe(hsm_keydb.keys, sizeof hsm_keydb.keys);
    hsm_keydb.dsk_callback = dsk_callback;
}

// Null asks for a master derived from the device key; otherwise the caller's pair is stored as
// given.
vltr_rc_t hsm_keydb_master_set(const slx97_host_sec_key_t* master_key) {
    if (master_key) return key_set(HSM_KEYDB_KEY_MASTER, master_key);
    slx97_host_sec_key_t derived;
    vltr_rc_t rc = hsm_keydb_key_derive(hsm_keydb_master_label, sizeof hsm_keydb_master_label,
                                        &derived.authentication_key, &derived.encryption_key);
    // Stored only after a successful derivation, so a failure keeps the previous master.
    if (rc == VLTR_OK) rc = key_set(HSM_KEYDB_KEY_MASTER, &derived);
    crypto_wipe(&derived, sizeof derived);
    return rc;
}

vltr_rc_t hsm_keydb_master_get(slx97_host_sec_key_t* master_key) { return key_get(HSM_KEYDB_KEY_MASTER, master_key); }

// Draws both halves at random into a local and stores them together, so a failed draw leaves the
// previous session pair whole.
vltr_rc_t hsm_keydb_session_reset() {
    slx97_host_sec_key_t session;
    vltr_rc_t rc = rng_data_get(session.authentication_key.value, sizeof session.authentication_key.value);
    if (rc == VLTR_OK) rc = rng_data_get(session.encryption_key.value, sizeof session.encryption_key.value);
    if (rc == VLTR_OK) rc = key_set(HSM_KEYDB_KEY_SESSION, &session);
    crypto_wipe(&session, sizeof session);
    return rc;
}

vltr_rc_t hsm_keydb_session_get(slx97_host_sec_key_t* session_key) {
    return key_get(HSM_KEYDB_KEY_SESSION, session_key);
}

// Deterministic: the same prefix and device key give the same pair, so nothing needs to be saved
// between starts. The outputs are written only on success.
vltr_rc_t hsm_keydb_key_derive(const void* prefix, size_t prefix_size, aes_key_t* authentication_key,
                               aes_key_t* encryption_key) {
    // Guards the copy into secret, whose room for the prefix is exactly this maximum.
    if (prefix_size > HSM_KEYDB_PREFIX_MAX_SIZE) bug_handler(kSource, __LINE__, "prefix_size > HSM_KEYDB_PREFIX_MAX_SIZE");
    // Held until return, so the device-key callback runs with the database locked.
    keydb_guard g;
    KEYDB_CHECK(!hsm_keydb.dsk_callback);
    slx97_dsk_t dsk;
    vltr_rc_t rc = hsm_keydb.dsk_callback(&dsk);
    if (rc != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, "hsm_keydb_key_derive", "Failed to get derive specific key (rc=%d)", int(rc));
        return rc;
    }
    uint8_t secret[HSM_KEYDB_PREFIX_MAX_SIZE + sizeof dsk.value];
    std::memcpy(secret, prefix, prefix_size);
    std::memcpy(secret + prefix_size, dsk.value, sizeof dsk.value);
    uint8_t out[32];
    // Only the filled part of secret is hashed: a 4-byte prefix gives 4 + sizeof dsk.value bytes,
    // with the device key directly behind the prefix.
    rc = kdf2_compute(SHA_256, secret, prefix_size + sizeof dsk.value, nullptr, 0, out, sizeof out);
    if (rc != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, "hsm_keydb_key_derive", "Failed to derive key from secret (rc=%d)", int(rc));
    } else {
        // The 32 output bytes split evenly: 0 to 15 authenticate, 16 to 31 encrypt. Swapping the
        // halves would change every derived pair.
        std::memcpy(authentication_key->value, out, 16);
        std::memcpy(encryption_key->value, out + 16, 16);
    }
    // Reached whether or not the derivation worked, so neither outcome leaves key material in
    // these stack buffers.
    crypto_wipe(&dsk, sizeof dsk);
    crypto_wipe(secret, sizeof secret);
    crypto_wipe(out, sizeof out);
    return rc;
}
