/*
 * Performs HSM operations in software over a numbered set of key cells kept in RAM or in a file.
 * hsm_emulator_create builds the state and a table of function pointers; callers reach the
 * functions in the unnamed namespace through that table and hand the state back as the context. A
 * key operation checks its arguments, takes the storage lock, reads and validates the cell, checks
 * that the key suits the use, then computes the result or has the ECC service sign. Local copies
 * of cells hold private keys, so they are wiped when their scope ends. The host NVM functions use
 * keys from the configuration and touch no cell.
 */
#include "security/hsm/emulator/hsm_emulator.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "security/hsm/emulator/hsm_emulator_storage.h"
#include "tarvel/crypto/crypto_aes.h"
#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecc_curves.h"
#include "tarvel/crypto/crypto_ecies.h"
#include "tarvel/crypto/crypto_fmt.h"
#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/crypto/crypto_wipe.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"
#include "tarvel/libc/fw_malloc.h"

// Both keys need extern because a const object at namespace scope otherwise has internal linkage
// in C++. Being weak, they give way to an ordinary definition of the same name elsewhere in the
// link, with no duplicate-symbol error.
extern const aes_key_t hsm_emulator_host_nvm_authentication_key_default __attribute__((weak)) = {};
extern const aes_key_t hsm_emulator_host_nvm_encryption_key_default __attribute__((weak)) = {};

// Hashed ahead of a digest supplied by the caller. It differs from the internal prefix in its text
// and last byte, so a request signed over an outside digest cannot be passed off as one over keys
// held here, even if the two digests are equal. csr_sign hashes exactly 16 bytes of either prefix,
// so the array sizes and that length must change together.
const uint8_t HSM_EMULATOR_CSR_EXTERNAL_PREFIX[16] = {'H', 'S', 'M', '-', 'E', 'M', 'U', ' ',
                                                      'C', 'S', 'R', ' ', 'E', 'X', 'T', 0x01};
// Hashed ahead of a digest that the emulator itself computed from the public keys in its cells.
const uint8_t HSM_EMULATOR_CSR_INTERNAL_PREFIX[16] = {'H', 'S', 'M', '-', 'E', 'M', 'U', ' ',
                                                      'C', 'S', 'R', ' ', 'I', 'N', 'T', 0x02};

namespace {

constexpr const char* kModule = "hsm_emulator";
// Passed to the BUG_ON_AT check in emulator_of as the source location.
constexpr const char* kSourcePath = "src/security/hsm/emulator/hsm_emulator";
constexpr uint32_t HSM_EMULATOR_MAX_CELLS = 10436;
// The limits here are inclusive and are also reported by the capability call: 16 ranges are
// accepted and 17 refused, and an ECIES key of 256 bytes is accepted and one of 257 refused.
constexpr uint32_t HSM_EMULATOR_MAX_CSR_RANGES = 16;
constexpr uint32_t HSM_EMULATOR_MAX_ECIES_KEY_SIZE = 256;
constexpr uint32_t HSM_EMULATOR_MAX_KDF_PARAM_SIZE = 64;

// Logs the missing argument and returns from the function that uses it, so it fits only functions
// returning vltr_rc_t. The do/while wrapper makes it a single statement, which lets it follow an
// if without braces.
#define EMU_MANDATORY(func)                                                                  \
    do {                                                                                     \
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Mandatory function argument is not specified"); \
        return VLTR_ERR_INVALID_ARG;                                                         \
    } while (0)

// The state behind one service. The storage lock covers the cell count, access to the store and
// the request/response exchange on the ECC socket. The host keys are set once at creation and read
// without the lock.
struct hsm_emulator_t {
    ecc_service_t* ecc_service;
    ecc_socket_t* ecc_socket;
    vltr_mutex_t storage_lock;
    // The exclusive upper bound for cell indexes. Zero means that no cell can be reached, which is
    // also how a store that failed to initialise is shut off.
    uint32_t storage_num_cells;
    // Only the pointer is kept, and hsm_emulator_nvm_init uses it again later, so the string must
    // outlive the service. Null selects the RAM store.
    const char* nvm_file_path;
    aes_key_t host_nvm_authentication_key;
    aes_key_t host_nvm_encryption_key;
    const hsm_emulator_storage_vtable_t* storage;
    // The function table given to the caller, kept so that hsm_emulator_service_delete can free it
    // along with the state.
    hsm_service_t* hsm_service;
};

// Turns the opaque context back into the state. A null context is treated as a programming error
// and trips the bug check instead of returning a code.
hsm_emulator_t* emulator_of(void* context) {
    auto* emulator = static_cast<hsm_emulator_t*>(context);
    BUG_ON_AT(kSourcePath, !emulator);
    return emulator;
}

// The storage lock held for the scope.
class storage_guard {
public:
    // Declared before the local cell copies in the functions that use it. Locals are destroyed in
    // reverse order, so those copies are wiped first and the lock is released last.
    explicit storage_guard(hsm_emulator_t* e) : e_(e) { vltr_mutex_lock(&e_->storage_lock); }
    ~storage_guard() { vltr_mutex_unlock(&e_->storage_lock); }
    storage_guard(const storage_guard&) = delete;
    storage_guard& operator=(const storage_guard&) = delete;

private:
    hsm_emulator_t* e_;
};

// Validity is tested first, so the size is not looked up for a curve value out of range. The bound
// is strict: a 28-byte curve fails and a 32-byte one passes.
bool curve_byte_size_above_28(ecc_curve_t curve) {
    return crypto_ecc::ecc_curve_valid(curve) && crypto_ecc::ecc_curve_size(curve) > 28;
}

// A cell as the store gave it, from a file that may be damaged: every field is checked before
// anything is computed or indexed with it.
bool cell_fields_valid(const hsm_emulator_storage_cell_t& cell) {
    // An unused cell passes with its other fields unread, so callers must look at the used flag
    // before relying on them.
    if (cell.used == 0) return true;
    const hsm_ecc_private_key_info_t& info = cell.private_key_info;
    if (!crypto_ecc::ecc_curve_valid(info.key_curve) || info.key_type > HSM_PRIVATE_KEY_TYPE_MA_OUTPUT ||
        info.key_algorithm > HSM_PUBLIC_KEY_ALGORITHM_ECIES || cell.public_key.point_type != ECC_POINT_UNCOMPRESSED)
        return false;
    // Words above the curve's own width must be zero. For a 32-byte curve the width is 8 words, so
    // any non-zero word from index 8 upwards in the private key or either coordinate marks the
    // cell as damaged. The curve was validated above, because this width is derived from it.
    const size_t words = crypto_ecc::ecc_curve_words(info.key_curve);
    for (const ecc_scalar_t* s : {&cell.private_key, &cell.public_key.x_coordinate, &cell.public_key.y_coordinate})
        for (size_t i = words; i < std::size(s->value); ++i)
            if (s->value[i] != 0) return false;
    return true;
}

// One cell from the store (under the lock), its fields checked.
vltr_rc_t cell_fetch(hsm_emulator_t* e, const char* func, hsm_cell_index_t index, hsm_emulator_storage_cell_t* cell) {
    // The index is not checked here; callers compare it with the cell count first. An empty cell
    // counts as success, which lets callers report a missing key in their own words.
    const vltr_rc_t rc = e->storage->cell_read(index, cell);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to read storage cell from index %lu (rc=%d)", static_cast<unsigned long>(index),
                static_cast<int>(rc));
        return rc;
    }
    if (!cell_fields_valid(*cell)) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Corrupted storage cell at index %lu", static_cast<unsigned long>(index));
        // The damaged contents may still include key material, so the caller gets back a wiped
        // cell together with the error.
        crypto_wipe(cell, sizeof *cell);
        return VLTR_ERR_IO;
    }
    return VLTR_OK;
}

// Reading a cell (under the lock): index, store and the presence of a key.
vltr_rc_t cell_read(hsm_emulator_t* e, const char* func, hsm_cell_index_t index, hsm_emulator_storage_cell_t* cell) {
    // With 10 cells, indexes 0 to 9 pass and 10 is refused; with a count of zero every index is
    // refused.
    if (index >= e->storage_num_cells) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid cell index %lu", static_cast<unsigned long>(index));
        return VLTR_ERR_OUT_OF_BOUNDS;
    }
    const vltr_rc_t rc = cell_fetch(e, func, index, cell);
    if (rc != VLTR_OK) return rc;
    // This is the difference from cell_fetch: an empty cell becomes an error here, so on success
    // the caller can use the key without checking the flag again.
    if (cell->used == 0) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "No private key at cell index %lu", static_cast<unsigned long>(index));
        return VLTR_ERR_NOT_FOUND;
    }
    return VLTR_OK;
}

// Writes the cell as given, under the lock. The index and the contents must already have been
// checked by the caller.
vltr_rc_t cell_write(hsm_emulator_t* e, const char* func, hsm_cell_index_t index,
                     const hsm_emulator_storage_cell_t& cell) {
    const vltr_rc_t rc = e->storage->cell_write(index, &cell);
    if (rc != VLTR_OK)
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to write storage cell to index %lu (rc=%d)", static_cast<unsigned long>(index),
                static_cast<int>(rc));
    return rc;
}

// A cell holding a new key (under the lock): the index is checked first.
vltr_rc_t key_cell_store(hsm_emulator_t* e, const char* func, hsm_cell_index_t index,
                         const hsm_ecc_private_key_info_t& info, const ecc_scalar_t& key, const ecc_point_t& pub) {
    // The lock is taken here and not by the callers, so import and creation do their curve
    // arithmetic before it is held. Callers must not hold it already.
    storage_guard guard(e);
    if (index >= e->storage_num_cells) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid cell index %lu", static_cast<unsigned long>(index));
        return VLTR_ERR_OUT_OF_BOUNDS;
    }
    // Starts from an empty cell so that fields not set below have defined values. Nothing here
    // looks at what the index held before: storing to a used cell is not refused by this function.
    hsm_emulator_storage_cell_t cell = hsm_emulator_storage_cell_empty();
    const crypto_wipe_on_exit wipe_cell(cell);
    cell.used = 1;
    cell.private_key_info = info;
    cell.private_key = key;
    cell.public_key = pub;
    return cell_write(e, func, index, cell);
}

// ECDSA on the ECC service, while the lock is held.
vltr_rc_t hsm_emulator_ecdsa_sign_execute(hsm_emulator_t* e, ecc_curve_t curve, const ecc_scalar_t& key,
                                          const sha_digest_t& digest, ecc_fast_verification_signature_t* signature) {
    constexpr const char* func = "hsm_emulator_ecdsa_sign_execute";
    // The request id is the same each time and the response is not matched against it. What pairs
    // them is the caller's storage lock, held from send to receive so that two signatures cannot
    // interleave on the shared socket.
    ecc_request_t request{};
    request.context = {.request_id = 1, .request_type = ECC_REQUEST_TYPE_SIGN, .curve = curve};
    request.params.sign.private_key = key;
    request.params.sign.digest = digest;
    vltr_rc_t rc = ecc_request_send(e->ecc_socket, &request, nullptr);
    // The request carries the private key, so it is wiped before the result of the send is
    // examined; a failed send then leaves no key behind either.
    crypto_wipe_object(request);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to send request (rc=%d)", static_cast<int>(rc));
        return rc;
    }
    ecc_response_t response{};
    // Waits without a time limit, and the storage lock stays held meanwhile, so other cell
    // operations stall until the ECC service answers.
    rc = ecc_response_receive(e->ecc_socket, &response, &vltr_wait_forever);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to receive response (rc=%d)", static_cast<int>(rc));
        return rc;
    }
    // Two results are checked: the one above says whether a response arrived, this one whether the
    // signing itself worked. The output signature is written only when both are good.
    if (response.rc != ECC_OK) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to ECDSA sign (rc=%d)", static_cast<int>(response.rc));
        return VLTR_ERR_UNSPECIFIED;
    }
    *signature = response.result.signature;
    return VLTR_OK;
}

// Key types allowed for plain ECDSA signing and for ECIES. A CSR signer is left out, so it signs
// only through the CSR functions, which always hash a prefix first; an MA input key is left out
// too, and serves only to derive an output key.
bool sign_key_type_allowed(hsm_private_key_type_t t) {
    return t == HSM_PRIVATE_KEY_TYPE_ISOLATED || t == HSM_PRIVATE_KEY_TYPE_CSR_MEMBER ||
           t == HSM_PRIVATE_KEY_TYPE_MA_OUTPUT;
}

// The lock is destroyed without being taken, so no other call may be running or start afterwards.
// Both the state and the function table are freed, which leaves the caller's service pointer
// dangling.
vltr_rc_t hsm_emulator_service_delete(void* context) {
    hsm_emulator_t* e = emulator_of(context);
    vltr_mutex_destroy(&e->storage_lock);
    ecc_socket_delete(e->ecc_socket);
    // Must be read before the wipe below, which clears the pointer along with the host keys.
    hsm_service_t* table = e->hsm_service;
    crypto_wipe(e, sizeof *e);
    fw::free(e);
    fw::free(table);
    return VLTR_OK;
}

vltr_rc_t hsm_emulator_capability_info_get(void* context, hsm_capability_info_t* capability_info) {
    hsm_emulator_t* e = emulator_of(context);
    if (!capability_info) EMU_MANDATORY("hsm_emulator_capability_info_get");
    // The cell count can be changed by hsm_emulator_nvm_init, so it is read under the lock.
    storage_guard guard(e);
    *capability_info = {HSM_EMULATOR_MAX_CELLS, e->storage_num_cells, HSM_EMULATOR_MAX_CSR_RANGES,
                        HSM_EMULATOR_MAX_ECIES_KEY_SIZE, HSM_EMULATOR_MAX_KDF_PARAM_SIZE};
    return VLTR_OK;
}

vltr_rc_t hsm_emulator_nvm_init(void* context, const hsm_nvm_config_t* config) {
    constexpr const char* func = "hsm_emulator_nvm_init";
    hsm_emulator_t* e = emulator_of(context);
    if (!config) EMU_MANDATORY(func);
    if (config->num_of_cells > HSM_EMULATOR_MAX_CELLS) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid number of cells %lu, larger than maximum %u",
                static_cast<unsigned long>(config->num_of_cells), HSM_EMULATOR_MAX_CELLS);
        return VLTR_ERR_INVALID_ARG;
    }
    // Held across the whole initialisation, so no other operation sees the new count paired with a
    // store that is not ready.
    storage_guard guard(e);
    e->storage_num_cells = config->num_of_cells;
    // The count is passed by address: it carries the requested number in, and the value left there
    // afterwards is the limit used for cell indexes.
    const vltr_rc_t rc = e->storage->init(e->nvm_file_path, &e->storage_num_cells);
    if (rc != VLTR_OK) {
        // A store that failed to initialise is never reached: every cell index is refused.
        e->storage_num_cells = 0;
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Storage initialization failed (rc=%d)", static_cast<int>(rc));
        return rc;
    }
    return VLTR_OK;
}

// The curve, type and algorithm checks shared by import and creation.
vltr_rc_t key_info_check(const char* func, const hsm_ecc_private_key_info_t& info, unsigned max_type) {
    if (info.key_curve >= ECC_CURVE_COUNT) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid elliptic curve %d", static_cast<int>(info.key_curve));
        return VLTR_ERR_INVALID_ARG;
    }
    if (info.key_type > max_type) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid private key type %d", static_cast<int>(info.key_type));
        return VLTR_ERR_INVALID_ARG;
    }
    if (info.key_algorithm > HSM_PUBLIC_KEY_ALGORITHM_ECIES) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid private key algorithm %d", static_cast<int>(info.key_algorithm));
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

vltr_rc_t hsm_emulator_ecc_private_key_import(void* context, hsm_cell_index_t private_key_index,
                                              const hsm_ecc_private_key_info_t* private_key_info,
                                              const ecc_scalar_t* private_key) {
    constexpr const char* func = "hsm_emulator_ecc_private_key_import";
    hsm_emulator_t* e = emulator_of(context);
    if (!private_key_info || !private_key) EMU_MANDATORY(func);
    vltr_rc_t rc = key_info_check(func, *private_key_info, HSM_PRIVATE_KEY_TYPE_ISOLATED);
    if (rc != VLTR_OK) return rc;
    ecc_point_t pub{};
    // The public key is computed from the private one, not taken from the caller, so the stored
    // pair matches. If the derivation fails, no cell has been touched.
    rc = ecc_derive_public_key(private_key_info->key_curve, private_key, &pub);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to derive public key (rc=%d)", static_cast<int>(rc));
        return rc;
    }
    return key_cell_store(e, func, private_key_index, *private_key_info, *private_key, pub);
}

vltr_rc_t hsm_emulator_ecc_private_key_create(void* context, hsm_cell_index_t private_key_index,
                                              const hsm_ecc_private_key_info_t* private_key_info) {
    constexpr const char* func = "hsm_emulator_ecc_private_key_create";
    hsm_emulator_t* e = emulator_of(context);
    if (!private_key_info) EMU_MANDATORY(func);
    const hsm_ecc_private_key_info_t& info = *private_key_info;
    vltr_rc_t rc = key_info_check(func, info, HSM_PRIVATE_KEY_TYPE_MA_INPUT);
    if (rc != VLTR_OK) return rc;
    // A CSR signer must have a curve above 28 bytes and use ECDSA. csr_signer_read demands the
    // same at signing time, so a key that could never sign a request is refused before it is
    // stored.
    if (info.key_type == HSM_PRIVATE_KEY_TYPE_CSR_SIGNER) {
        if (!curve_byte_size_above_28(info.key_curve)) {
            VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid elliptic curve %d for private key type %d", static_cast<int>(info.key_curve),
                    static_cast<int>(info.key_type));
            return VLTR_ERR_INVALID_ARG;
        }
        if (info.key_algorithm != HSM_PUBLIC_KEY_ALGORITHM_ECDSA) {
            VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid algorithm %d for private key type %d", static_cast<int>(info.key_algorithm),
                    static_cast<int>(info.key_type));
            return VLTR_ERR_INVALID_ARG;
        }
    }
    ecc_scalar_t key{};
    ecc_point_t pub{};
    rc = ecc_generate_key_pair(info.key_curve, &key, &pub);
    if (rc != VLTR_OK) return rc;
    // The index is checked only inside this call, after the key pair has been generated. A bad
    // index therefore costs a generation but stores nothing.
    rc = key_cell_store(e, func, private_key_index, info, key, pub);
    // Wiped whether or not the store succeeded; the copy placed in the cell is wiped separately by
    // key_cell_store.
    crypto_wipe_object(key);
    return rc;
}

vltr_rc_t hsm_emulator_ecc_private_key_info_get(void* context, hsm_cell_index_t private_key_index,
                                                hsm_ecc_private_key_info_t* private_key_info) {
    constexpr const char* func = "hsm_emulator_ecc_private_key_info_get";
    hsm_emulator_t* e = emulator_of(context);
    if (!private_key_info) EMU_MANDATORY(func);
    storage_guard guard(e);
    hsm_emulator_storage_cell_t cell{};
    const crypto_wipe_on_exit wipe_cell(cell);
    const vltr_rc_t rc = cell_read(e, func, private_key_index, &cell);
    // The output is written only on success; on failure the caller's structure stays as it was.
    if (rc == VLTR_OK) *private_key_info = cell.private_key_info;
    return rc;
}

vltr_rc_t hsm_emulator_ecc_public_key_get(void* context, hsm_cell_index_t private_key_index, ecc_point_t* public_key) {
    constexpr const char* func = "hsm_emulator_ecc_public_key_get";
    hsm_emulator_t* e = emulator_of(context);
    if (!public_key) EMU_MANDATORY(func);
    storage_guard guard(e);
    hsm_emulator_storage_cell_t cell{};
    const crypto_wipe_on_exit wipe_cell(cell);
    const vltr_rc_t rc = cell_read(e, func, private_key_index, &cell);
    if (rc == VLTR_OK) *public_key = cell.public_key;
    return rc;
}

// The size comes from the caller and is later used as a length when the digest is hashed or
// signed, so it must not exceed the array that holds the value.
vltr_rc_t digest_size_check(const char* func, const sha_digest_t& digest) {
    if (digest.value_size > sizeof digest.value) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid digest size %zu (> %zu)", digest.value_size, sizeof digest.value);
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

vltr_rc_t hsm_emulator_ecdsa_sign(void* context, hsm_cell_index_t private_key_index, const sha_digest_t* digest,
                                  ecc_fast_verification_signature_t* signature) {
    constexpr const char* func = "hsm_emulator_ecdsa_sign";
    hsm_emulator_t* e = emulator_of(context);
    if (!digest || !signature) EMU_MANDATORY(func);
    vltr_rc_t rc = digest_size_check(func, *digest);
    if (rc != VLTR_OK) return rc;
    storage_guard guard(e);
    hsm_emulator_storage_cell_t cell{};
    const crypto_wipe_on_exit wipe_cell(cell);
    rc = cell_read(e, func, private_key_index, &cell);
    if (rc != VLTR_OK) return rc;
    const unsigned long index = private_key_index;
    // Type and algorithm are separate conditions: an isolated key created for ECIES passes this
    // test and is refused by the next.
    if (!sign_key_type_allowed(cell.private_key_info.key_type)) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Private key at cell index %lu is of type %d", index, static_cast<int>(cell.private_key_info.key_type));
        return VLTR_ERR_INVALID_ARG;
    }
    if (cell.private_key_info.key_algorithm != HSM_PUBLIC_KEY_ALGORITHM_ECDSA) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Private key at cell index %lu is not intended for ECDSA", index);
        return VLTR_ERR_INVALID_ARG;
    }
    rc = hsm_emulator_ecdsa_sign_execute(e, cell.private_key_info.key_curve, cell.private_key, *digest, signature);
    return rc;
}

vltr_rc_t hsm_emulator_ecies_key_derive(void* context, hsm_cell_index_t private_key_index,
                                        const ecc_point_t* peer_public_key, void* key, size_t key_size,
                                        void* kdf_param, size_t kdf_param_size) {
    constexpr const char* func = "hsm_emulator_ecies_key_derive";
    hsm_emulator_t* e = emulator_of(context);
    // A key size of zero is reported as a missing argument, while one above the maximum gets a
    // different code, VLTR_ERR_NOT_SUPPORTED.
    if (!peer_public_key || !key || key_size == 0) EMU_MANDATORY(func);
    if (key_size > HSM_EMULATOR_MAX_ECIES_KEY_SIZE) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Unsupported key size %lu (> %u)", static_cast<unsigned long>(key_size),
                HSM_EMULATOR_MAX_ECIES_KEY_SIZE);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    storage_guard guard(e);
    hsm_emulator_storage_cell_t cell{};
    const crypto_wipe_on_exit wipe_cell(cell);
    vltr_rc_t rc = cell_read(e, func, private_key_index, &cell);
    if (rc != VLTR_OK) return rc;
    const hsm_ecc_private_key_info_t& info = cell.private_key_info;
    const unsigned long index = private_key_index;
    if (!curve_byte_size_above_28(info.key_curve)) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid elliptic curve %s", crypto_ecc::ecc_curve_name(info.key_curve));
        return VLTR_ERR_INVALID_ARG;
    }
    if (!sign_key_type_allowed(info.key_type)) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Private key at cell index %lu is of type %d", index, static_cast<int>(info.key_type));
        return VLTR_ERR_INVALID_ARG;
    }
    if (info.key_algorithm != HSM_PUBLIC_KEY_ALGORITHM_ECIES) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Private key at cell index %lu is not intended for ECIES", index);
        return VLTR_ERR_INVALID_ARG;
    }
    rc = ecies_key_derive(info.key_curve, &cell.private_key, peer_public_key, key, key_size, kdf_param,
                          kdf_param_size);
    if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to derive ECIES key (rc=%d)", static_cast<int>(rc));
    return rc;
}

// Derives a new key from an MA input cell and two scalars, and stores it in another cell. The
// input cell is only read, so it can serve again with other scalars and other output cells.
vltr_rc_t hsm_emulator_ecc_private_key_multiply_add(void* context, hsm_cell_index_t input_key_index,
                                                    hsm_cell_index_t output_key_index, const ecc_scalar_t* key_addend,
                                                    const ecc_scalar_t* key_multiplier) {
    constexpr const char* func = "hsm_emulator_ecc_private_key_multiply_add";
    hsm_emulator_t* e = emulator_of(context);
    if (!key_addend || !key_multiplier) EMU_MANDATORY(func);
    const unsigned long in = input_key_index, out = output_key_index;
    // With equal indexes the result would overwrite the input key, which could then not be used
    // for another derivation.
    if (input_key_index == output_key_index) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Input key index %lu is equal to output key index", in);
        return VLTR_ERR_INVALID_ARG;
    }
    storage_guard guard(e);
    // Both indexes are checked before any arithmetic, so a bad output index is reported before the
    // input key is even read.
    if (input_key_index >= e->storage_num_cells) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid input cell index %lu", in);
        return VLTR_ERR_OUT_OF_BOUNDS;
    }
    if (output_key_index >= e->storage_num_cells) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid output cell index %lu", out);
        return VLTR_ERR_OUT_OF_BOUNDS;
    }
    hsm_emulator_storage_cell_t cell{};
    const crypto_wipe_on_exit wipe_cell(cell);
    vltr_rc_t rc = cell_fetch(e, func, input_key_index, &cell);
    if (rc != VLTR_OK) return rc;
    if (cell.used == 0) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "No private key at input cell index %lu", in);
        return VLTR_ERR_NOT_FOUND;
    }
    if (cell.private_key_info.key_type != HSM_PRIVATE_KEY_TYPE_MA_INPUT) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid type %d for key at input index %lu", static_cast<int>(cell.private_key_info.key_type), in);
        return VLTR_ERR_INVALID_ARG;
    }
    const ecc_curve_t curve = cell.private_key_info.key_curve;
    hsm_emulator_storage_cell_t result = hsm_emulator_storage_cell_empty();
    const crypto_wipe_on_exit wipe_result(result);
    rc = ecc_private_key_multiply_add(curve, &cell.private_key, key_addend, key_multiplier, &result.private_key);
    // The input key is no longer needed, so its copy is cleared at once, even if the arithmetic
    // failed. Only the private key goes: the curve and algorithm in the same cell are still used
    // below.
    crypto_wipe_object(cell.private_key);
    if (rc != VLTR_OK) return rc;
    rc = ecc_derive_public_key(curve, &result.private_key, &result.public_key);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to derive public key (rc=%d)", static_cast<int>(rc));
        return rc;
    }
    result.used = 1;
    // The result keeps the input's curve and algorithm but becomes an MA output key. It can then
    // sign or derive ECIES keys as its algorithm allows, but cannot be fed back in as an input
    // here.
    result.private_key_info = {curve, HSM_PRIVATE_KEY_TYPE_MA_OUTPUT, cell.private_key_info.key_algorithm};
    rc = cell_write(e, func, output_key_index, result);
    return rc;
}

// The signing cell of a certificate request (under the lock).
vltr_rc_t csr_signer_read(hsm_emulator_t* e, const char* func, hsm_cell_index_t index,
                          hsm_emulator_storage_cell_t* cell) {
    // The cell is filled before the checks below, so it can hold a private key even when this
    // function fails. Callers therefore set up the wipe before calling.
    vltr_rc_t rc = cell_read(e, func, index, cell);
    if (rc != VLTR_OK) return rc;
    const hsm_ecc_private_key_info_t& info = cell->private_key_info;
    if (!curve_byte_size_above_28(info.key_curve)) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid elliptic curve %s", crypto_ecc::ecc_curve_name(info.key_curve));
        return VLTR_ERR_INVALID_ARG;
    }
    if (info.key_type != HSM_PRIVATE_KEY_TYPE_CSR_SIGNER) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid key type %d for key at index %lu (expected %d)", static_cast<int>(info.key_type),
                static_cast<unsigned long>(index), static_cast<int>(HSM_PRIVATE_KEY_TYPE_CSR_SIGNER));
        return VLTR_ERR_INVALID_ARG;
    }
    if (info.key_algorithm != HSM_PUBLIC_KEY_ALGORITHM_ECDSA) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Private key at cell index %lu is not intended for ECDSA", static_cast<unsigned long>(index));
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

// H of the signing key's curve: SHA-256 for 32-byte curves, SHA-384 for 48-byte ones.
sha_algorithm_t csr_hash_of(ecc_curve_t curve) { return crypto_ecc::ecc_curve_size(curve) == 48 ? SHA_384 : SHA_256; }

// The random prefix goes back to the caller because whoever verifies the signature needs it to
// recompute the hash.
vltr_rc_t csr_prefix_fill(const char* func, hsm_csr_random_prefix_t* prefix) {
    const vltr_rc_t rc = rng_data_get(prefix->value, sizeof prefix->value);
    if (rc != VLTR_OK)
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Failed to get %lu random bytes for CSR random prefix (rc=%d)",
                static_cast<unsigned long>(sizeof prefix->value), static_cast<int>(rc));
    return rc;
}

// e = H(fixed prefix ‖ random prefix ‖ data), then the signature of e with the signing cell.
vltr_rc_t csr_sign(hsm_emulator_t* e, const hsm_emulator_storage_cell_t& signer, const uint8_t* fixed_prefix,
                   const hsm_csr_random_prefix_t& prefix, const void* data, size_t data_size,
                   ecc_fast_verification_signature_t* signature) {
    sha_sw_state_t state{};
    state.hash = -1;
    vltr_rc_t rc = sha_sw_init(csr_hash_of(signer.private_key_info.key_curve), &state);
    // A hashing error here is treated as a broken invariant and trips the bug check; only a
    // signing failure is returned to the caller.
    BUG_ON(vltr_error(rc));
    rc = sha_sw_process(&state, fixed_prefix, 16);
    BUG_ON(vltr_error(rc));
    rc = sha_sw_process(&state, prefix.value, sizeof prefix.value);
    BUG_ON(vltr_error(rc));
    rc = sha_sw_process(&state, data, data_size);
    BUG_ON(vltr_error(rc));
    sha_digest_t digest{};
    rc = sha_sw_finalize(&state, &digest);
    BUG_ON(vltr_error(rc));
    return hsm_emulator_ecdsa_sign_execute(e, signer.private_key_info.key_curve, signer.private_key, digest,
                                           signature);
}

vltr_rc_t hsm_emulator_csr_ecdsa_external_sign(void* context, hsm_cell_index_t private_key_index,
                                               const sha_digest_t* digest, hsm_csr_random_prefix_t* prefix,
                                               ecc_fast_verification_signature_t* signature) {
    constexpr const char* func = "hsm_emulator_csr_ecdsa_external_sign";
    hsm_emulator_t* e = emulator_of(context);
    if (!digest || !prefix || !signature) EMU_MANDATORY(func);
    vltr_rc_t rc = digest_size_check(func, *digest);
    if (rc != VLTR_OK) return rc;
    // Drawn before the lock is taken and the signer is read, so the caller's prefix may already be
    // overwritten when a later step fails.
    rc = csr_prefix_fill(func, prefix);
    if (rc != VLTR_OK) return rc;
    storage_guard guard(e);
    hsm_emulator_storage_cell_t signer{};
    const crypto_wipe_on_exit wipe_signer(signer);
    rc = csr_signer_read(e, func, private_key_index, &signer);
    if (rc != VLTR_OK) return rc;
    rc = csr_sign(e, signer, HSM_EMULATOR_CSR_EXTERNAL_PREFIX, *prefix, digest->value, digest->value_size, signature);
    return rc;
}

vltr_rc_t hsm_emulator_csr_ecdsa_public_keys_sign(void* context, hsm_cell_index_t private_key_index,
                                                  const hsm_cell_range_t* range_array_ptr, size_t range_array_size,
                                                  hsm_csr_random_prefix_t* prefix,
                                                  ecc_fast_verification_signature_t* signature) {
    constexpr const char* func = "hsm_emulator_csr_ecdsa_public_keys_sign";
    hsm_emulator_t* e = emulator_of(context);
    if (!range_array_ptr || range_array_size == 0 || !prefix || !signature) EMU_MANDATORY(func);
    if (range_array_size > HSM_EMULATOR_MAX_CSR_RANGES) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "Unsupported cell ranges array size %zu", range_array_size);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // Held until the signature is made, so the member keys cannot be replaced between being
    // checked, hashed and signed for.
    storage_guard guard(e);
    hsm_emulator_storage_cell_t signer{};
    const crypto_wipe_on_exit wipe_signer(signer);
    vltr_rc_t rc = csr_signer_read(e, func, private_key_index, &signer);
    if (rc != VLTR_OK) return rc;

    // h1 = H(x ‖ y of every listed key, in range order).
    sha_sw_state_t state{};
    state.hash = -1;
    // The hash follows the signer's curve, not the members': a 48-byte signer uses SHA-384 even
    // when the listed keys are on 32-byte curves.
    rc = sha_sw_init(csr_hash_of(signer.private_key_info.key_curve), &state);
    BUG_ON(vltr_error(rc));
    for (size_t r = 0; r < range_array_size; ++r) {
        const hsm_cell_range_t& range = range_array_ptr[r];
        for (uint32_t i = 0; i < range.num_of_cells; ++i) {
            // Each index is checked on its own, not just the ends of the range. With 10 cells, a
            // range starting at 8 with 3 cells hashes 8 and 9, then fails at 10 with nothing
            // signed. A cell covered by two ranges is hashed twice.
            const hsm_cell_index_t index = range.first_cell_index + i;
            const unsigned long shown = index;
            if (index >= e->storage_num_cells) {
                VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid cell index %lu (range #%d)", shown, static_cast<int>(r));
                return VLTR_ERR_OUT_OF_BOUNDS;
            }
            hsm_emulator_storage_cell_t member{};
            const crypto_wipe_on_exit wipe_member(member);
            rc = cell_fetch(e, func, index, &member);
            if (rc != VLTR_OK) return rc;
            if (member.used == 0) {
                VLTR_LOG_AT(LOG_ERR, kModule, func, "No private key at cell index %lu (range #%d)", shown, static_cast<int>(r));
                return VLTR_ERR_NOT_FOUND;
            }
            // Only keys made as CSR members may be listed, so the request cannot vouch for a key
            // of another type.
            if (member.private_key_info.key_type != HSM_PRIVATE_KEY_TYPE_CSR_MEMBER) {
                VLTR_LOG_AT(LOG_ERR, kModule, func, "Invalid key type %d for cell index %lu(expected %d)",
                        static_cast<int>(member.private_key_info.key_type), shown,
                        static_cast<int>(HSM_PRIVATE_KEY_TYPE_CSR_MEMBER));
                return VLTR_ERR_INVALID_ARG;
            }
            const ecc_curve_t curve = member.private_key_info.key_curve;
            const size_t words = crypto_ecc::ecc_curve_words(curve);
            uint8_t coordinate[48];
            for (const ecc_scalar_t* c : {&member.public_key.x_coordinate, &member.public_key.y_coordinate}) {
                // Written at the full width of the member's own curve, leading zeros included, so
                // a small coordinate does not shift the bytes after it. With 8 words each
                // coordinate takes 32 bytes and each key 64, so three such keys feed 192 bytes
                // into the hash; 12 words fill the 48-byte buffer exactly.
                fmt_i2osp(c->value, coordinate, words);
                rc = sha_sw_process(&state, coordinate, 4 * words);
                BUG_ON(vltr_error(rc));
            }
        }
    }
    sha_digest_t h1{};
    rc = sha_sw_finalize(&state, &h1);
    BUG_ON(vltr_error(rc));

    // Drawn only after all members have passed, so a refused range leaves the caller's prefix
    // untouched.
    rc = csr_prefix_fill(func, prefix);
    if (rc != VLTR_OK) return rc;
    rc = csr_sign(e, signer, HSM_EMULATOR_CSR_INTERNAL_PREFIX, *prefix, h1.value, h1.value_size, signature);
    return rc;
}

vltr_rc_t hsm_emulator_host_nvm_aes_cbc_encrypt(void* context, void* plaintext, size_t plaintext_size,
                                                aes_cbc_iv_t* iv, void* ciphertext, size_t* ciphertext_size) {
    hsm_emulator_t* e = emulator_of(context);
    if (!iv) {
        VLTR_LOG_AT(LOG_ERR, kModule, "hsm_emulator_host_nvm_aes_cbc_encrypt", "AES-CBC initialization vector is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // A fresh random IV is drawn for each encryption and written to the caller's structure,
    // replacing what was there. It must be kept with the ciphertext, since decryption needs it.
    // Equal plaintexts then give different ciphertexts under the same key.
    const vltr_rc_t rc = rng_data_get(iv->value, sizeof iv->value);
    if (rc != VLTR_OK) return rc;
    return aes_cbc_encrypt(&e->host_nvm_encryption_key, iv, plaintext, plaintext_size, ciphertext, ciphertext_size);
}

vltr_rc_t hsm_emulator_host_nvm_aes_cbc_decrypt(void* context, const aes_cbc_iv_t* iv, void* ciphertext,
                                                size_t ciphertext_size, void* plaintext, size_t* plaintext_size) {
    hsm_emulator_t* e = emulator_of(context);
    return aes_cbc_decrypt(&e->host_nvm_encryption_key, iv, ciphertext, ciphertext_size, plaintext, plaintext_size);
}

vltr_rc_t hsm_emulator_host_nvm_aes_cmac_compute(void* context, void* message, size_t message_size,
                                                 aes_cmac_tag_t* tag) {
    hsm_emulator_t* e = emulator_of(context);
    // Uses a different key from the encryption pair above, so the tag and the ciphertext do not
    // share one key.
    return aes_cmac_compute(&e->host_nvm_authentication_key, message, message_size, tag);
}

}  // namespace

vltr_rc_t hsm_emulator_create(const hsm_emulator_config_t* config, hsm_service_t** service_ptr) {
    constexpr const char* func = "hsm_emulator_create";
    if (!service_ptr) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "HSM emulator service is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!config) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "HSM emulator configuration was not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!config->ecc_service_ptr) {
        VLTR_LOG_AT(LOG_ERR, kModule, func, "ECC service was not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    constexpr const char* init = "hsm_emulator_init";
    // Zeroed memory matters here: the failure path below decides what to release by looking at the
    // lock's created flag and the socket pointer, which must read as unset until those steps have
    // run.
    auto* e = static_cast<hsm_emulator_t*>(fw::calloc(1, sizeof(hsm_emulator_t)));
    if (!e) {
        VLTR_LOG_AT(LOG_ERR, kModule, init, "Failed to allocate %zu bytes for HSM emulator", sizeof(hsm_emulator_t));
        return VLTR_ERR_NO_MEMORY;
    }
    e->ecc_service = config->ecc_service_ptr;
    e->nvm_file_path = config->nvm_file_path;
    // The host keys are copied into the state, so the configuration structure itself may go away
    // after creation.
    e->host_nvm_authentication_key = config->host_nvm_authentication_key;
    e->host_nvm_encryption_key = config->host_nvm_encryption_key;

    vltr_rc_t rc = ecc_socket_create(e->ecc_service, &e->ecc_socket);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kModule, init, "Failed to create ECC socket (rc=%d)", static_cast<int>(rc));
    } else {
        rc = vltr_mutex_create(&e->storage_lock, "HSM emulator storage lock");
        BUG_ON(rc != VLTR_OK);
        if (e->nvm_file_path) {
            rc = hsm_emulator_storage_file_vtable_get(&e->storage);
            if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, kModule, init, "Failed to get storage file vtable (rc=%d)", static_cast<int>(rc));
        } else {
            rc = hsm_emulator_storage_ram_vtable_get(&e->storage);
            if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, kModule, init, "Failed to get storage ram vtable (rc=%d)", static_cast<int>(rc));
        }
    }
    if (rc == VLTR_OK) {
        e->storage_num_cells = 0;
        // Starts with a count of zero, passed by address so that the store can set it. A caller
        // can ask for a particular number of cells later through hsm_emulator_nvm_init.
        rc = e->storage->init(e->nvm_file_path, &e->storage_num_cells);
        if (rc != VLTR_OK) {
            e->storage_num_cells = 0;
            VLTR_LOG_AT(LOG_ERR, kModule, init, "Failed to create HSM emulator storage object (rc=%d)", static_cast<int>(rc));
        }
    }
    if (rc != VLTR_OK) {
        // If the socket could not be created the lock never was either, so each is released only
        // if it exists.
        if (e->storage_lock.created) vltr_mutex_destroy(&e->storage_lock);
        if (e->ecc_socket) ecc_socket_delete(e->ecc_socket);
        VLTR_LOG_AT(LOG_ERR, kModule, init, "Failed to create HSM emulator (rc=%d)", static_cast<int>(rc));
        fw::free(e);
        return rc;
    }

    // The table is filled by position, so its entries must stay in the order of the hsm_service_t
    // members. The state comes last, as the context handed to each function.
    auto* table = static_cast<hsm_service_t*>(fw::calloc(1, sizeof(hsm_service_t)));
    if (!table) {
        VLTR_LOG_AT(LOG_ERR, kModule, init, "Failed to allocate %zu bytes for HSM emulator", sizeof(hsm_service_t));
        vltr_mutex_destroy(&e->storage_lock);
        ecc_socket_delete(e->ecc_socket);
        fw::free(e);
        return VLTR_ERR_NO_MEMORY;
    }
    *table = hsm_service_t{
        hsm_emulator_service_delete,
        hsm_emulator_capability_info_get,
        hsm_emulator_nvm_init,
        hsm_emulator_ecc_private_key_import,
        hsm_emulator_ecc_private_key_create,
        hsm_emulator_ecc_private_key_info_get,
        hsm_emulator_ecc_public_key_get,
        hsm_emulator_ecdsa_sign,
        hsm_emulator_ecies_key_derive,
        hsm_emulator_ecc_private_key_multiply_add,
        hsm_emulator_csr_ecdsa_external_sign,
        hsm_emulator_csr_ecdsa_public_keys_sign,
        hsm_emulator_host_nvm_aes_cbc_encrypt,
        hsm_emulator_host_nvm_aes_cbc_decrypt,
        hsm_emulator_host_nvm_aes_cmac_compute,
        e,
    };
    // Links the table back to the state for deletion. The caller's pointer is set only after this,
    // so on failure it is left unchanged.
    e->hsm_service = table;
    *service_ptr = table;
    return VLTR_OK;
}
