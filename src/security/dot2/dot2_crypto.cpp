/*
 * Carries out the library's key, signature, hash and random operations on the HSM emulator, the
 * ECC service and the hash engine, and turns the results into byte strings and dot2_rc_t codes.
 * sec_hsm_init has to run before signing, verifying or using a cell. Private keys live in numbered
 * HSM cells: an operation that makes a key claims a cell, fills it and releases it again if a
 * later step fails. The service pointers, the cell table and the table of decompressed keys are
 * guarded by dot2::Lock, which nested calls take again.
 */
#include "security/dot2/dot2_crypto.h"

#include <array>
#include <cstring>

#include "security/dot2/dot2_coer.h"
#include "security/dot2/dot2_lock.h"
#include "security/hsm/emulator/hsm_emulator.h"
#include "tarvel/crypto/crypto_ecc.h"
#include "tarvel/crypto/crypto_ecdsa.h"
#include "tarvel/crypto/crypto_fmt.h"
#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/crypto/crypto_wipe.h"
#include "tarvel/crypto/sha_hw.h"

namespace {

// Bookkeeping for one HSM cell. used comes and goes with claim and release; ca_flag keeps a cell
// from being handed out even after its release, until clear_pri_cell_array.
struct cell_entry {
    uint8_t used;
    uint8_t ca_flag;
};

struct key_attributes {
    ecc_curve_t curve;
    hsm_public_key_algorithm_t algorithm;
};

// Key algorithm number -> curve and HSM algorithm.
constexpr std::array<key_attributes, DOT2_ALG_MAX + 1> kKeyAttributes = {{
    {ECC_CURVE_NIST_P256, HSM_PUBLIC_KEY_ALGORITHM_ECDSA},
    {ECC_CURVE_BRAINPOOL_P256r1, HSM_PUBLIC_KEY_ALGORITHM_ECDSA},
    {ECC_CURVE_NIST_P256, HSM_PUBLIC_KEY_ALGORITHM_ECIES},
    {ECC_CURVE_BRAINPOOL_P256r1, HSM_PUBLIC_KEY_ALGORITHM_ECIES},
}};

hsm_service_t* hsm_service_ptr;
ecc_service_t* lib_ecc_service;
// 1 from the moment the emulator exists until sec_hsm_exit; the handle code refuses to import
// private keys while it is 0.
uint8_t hsm_device_flag;
// Indexed by the HSM's own cell number, so its size must match the num_of_cells given to
// hsm_nvm_init.
std::array<cell_entry, DOT2_HSM_CELLS> pri_cell_array;
// Where the next search for a free cell begins.
uint32_t last_used_pri_cell_index;

// Eight 32-bit words make the 32 bytes of a 256-bit scalar.
constexpr uint32_t kScalarWords = 8;

void scalar_from(const uint8_t* bytes32, ecc_scalar_t* scalar) {
    *scalar = ecc_scalar_t{};
    // Fills just the eight words; the reset above leaves any further ones zero.
    fmt_os2ip(bytes32, scalar->value, kScalarWords);
}

void scalar_to(const ecc_scalar_t& scalar, uint8_t* bytes32) { fmt_i2osp(scalar.value, bytes32, kScalarWords); }

// The digest that ECDSA signs or checks: SHA-256 of the data on the hash engine.
dot2_rc_t digest_of(const void* data, size_t len, sha_digest_t* digest) {
    *digest = sha_digest_t{};
    if (HASH_sha256(data, len, digest->value) != DOT2_OK) return DOT2_E_FAIL;
    // HASH_sha256 delivers only the bytes, so the length that goes with them is set here.
    digest->value_size = 32;
    return DOT2_OK;
}

// The result is DOT2_E_FAIL whatever rc was, so callers can return it directly. Where a failure is
// to be logged but not to stop the work, the result is dropped.
dot2_rc_t failed(const char* call, vltr_rc_t rc) {
    sec_log(SEC_LOG_ERR, "%s: %s\n", call, vltr_rc_to_str(rc));
    return DOT2_E_FAIL;
}

// The 33-byte form of a point from the service (compressed first when it is not).
dot2_rc_t point_to_33(const ecc_point_t& point, uint8_t* out33) {
    ecc_point_t compressed = point;
    if (point.point_type == ECC_POINT_UNCOMPRESSED) {
        const vltr_rc_t rc = ecc_point_compress(&point, &compressed);
        if (rc != VLTR_OK) return failed("ecc_point_compress", rc);
    }
    // The point type's value doubles as the leading byte of the encoding; trans_char_to_ecc_point
    // relies on the same when reading.
    out33[0] = uint8_t(compressed.point_type);
    scalar_to(compressed.x_coordinate, out33 + 1);
    return DOT2_OK;
}

// The emulator's signature of SHA-256(data) with the key in a cell; both outputs must be given.
dot2_rc_t hsm_sign(uint8_t alg, uint32_t cell, const void* data, size_t len, const void* out1, const void* out2,
                   ecc_fast_verification_signature_t* sig) {
    // The outputs are tested here, before a signature is made that could not be delivered. The two
    // ECIES algorithm numbers are refused, as those keys do not sign.
    if (!data || !out1 || !out2 || alg > DOT2_ALG_ECDSA_BRAINPOOL_P256R1) return DOT2_E_FAIL;
    sha_digest_t digest;
    if (digest_of(data, len, &digest) != DOT2_OK) return DOT2_E_FAIL;
    // The HSM returns the whole point R with s, not the plain (r, s); each signing function brings
    // it into its own form.
    const vltr_rc_t rc = hsm_ecdsa_sign(hsm_service_ptr, cell, &digest, sig);
    if (rc != VLTR_OK) return failed("hsm_ecdsa_sign", rc);
    return DOT2_OK;
}

// Verification of (r, s) over SHA-256(data) on a socket of the ECC service.
// Verification keys in full form. The cores take a compressed key too, but then take a square
// root for every request (about as long as a fifth of the verification): a signer's key is
// decompressed once and kept, by its curve and compressed bytes.
struct full_key {
    bool used;
    // Part of the lookup, because the same 33 bytes can stand for different points on the two
    // curves.
    ecc_curve_t curve;
    std::array<uint8_t, 33> key33;
    ecc_point_t point;
};
constexpr size_t kFullKeys = 8;
std::array<full_key, kFullKeys> full_keys;
// The slot to fill next. It goes round, so a ninth different key replaces the first one stored,
// however often that was used.
size_t full_key_next;

// The key as the verification request takes it: from the table, else decompressed now (a key
// that does not decompress goes as it is, for the service to refuse).
void verify_key_point(ecc_curve_t curve, const uint8_t* key33, ecc_point_t* out) {
    trans_char_to_ecc_point(key33, out);
    if (out->point_type == ECC_POINT_UNCOMPRESSED) return;
    for (const full_key& k : full_keys)
        if (k.used && k.curve == curve && std::memcmp(k.key33.data(), key33, 33) == 0) {
            *out = k.point;
            return;
        }
    ecc_point_t full{};
    // A failed decompression leaves out in its compressed form and takes no slot in the table.
    if (ecc_point_decompress(curve, out, &full) != VLTR_OK) return;
    full_key& k = full_keys[full_key_next];
    full_key_next = (full_key_next + 1) % kFullKeys;
    k.used = true;
    k.curve = curve;
    std::memcpy(k.key33.data(), key33, 33);
    k.point = full;
    *out = full;
}

// The caller must hold the lock, as the key table is read and changed here. DOT2_OK needs both a
// completed exchange and ECC_OK in the response; a bad signature and a service error both give
// DOT2_E_FAIL.
dot2_rc_t ecdsa_verify(uint8_t alg, const uint8_t* key33, const void* data, size_t len, const ecc_signature_t& sig) {
    if (alg > DOT2_ALG_ECDSA_BRAINPOOL_P256R1 || !key33 || !data) return DOT2_E_FAIL;
    ecc_request_t request{};
    // The fixed id is enough because the socket carries this one request only.
    request.context = {.request_id = 10, .request_type = ECC_REQUEST_TYPE_VERIFY, .curve = kKeyAttributes[alg].curve};
    verify_key_point(kKeyAttributes[alg].curve, key33, &request.params.verify.public_key);
    // Done before the socket exists, so that a failure here has nothing to close.
    if (digest_of(data, len, &request.params.verify.digest) != DOT2_OK) return DOT2_E_FAIL;
    request.params.verify.signature = sig;
    ecc_socket_t* socket = nullptr;
    vltr_rc_t rc = ecc_socket_create(lib_ecc_service, &socket);
    if (rc != VLTR_OK) return failed("ecc_socket_create", rc);
    dot2_rc_t result = DOT2_E_FAIL;
    rc = ecc_request_send(socket, &request, nullptr);
    // Neither failure returns early: each path has to reach ecc_socket_delete below.
    if (rc != VLTR_OK) {
        failed("ecc_request_send", rc);
    } else {
        ecc_response_t response{};
        // The library lock stays held during this wait, so other threads that need it wait as
        // well.
        rc = ecc_response_receive(socket, &response, &vltr_wait_forever);
        if (rc != VLTR_OK) failed("ecc_response_receive", rc);
        else if (response.rc == ECC_OK) result = DOT2_OK;
    }
    // A failed delete is logged but does not change the verdict.
    rc = ecc_socket_delete(socket);
    if (rc != VLTR_OK) failed("ecc_socket_delete", rc);
    return result;
}

dot2_rc_t ecdsa_verify_R(uint8_t alg, const uint8_t* key33, const void* data, size_t len, const uint8_t* R,
                         const uint8_t* s32) {
    if (alg > DOT2_ALG_ECDSA_BRAINPOOL_P256R1 || !R || !s32) return DOT2_E_FAIL;
    // The leading byte is checked before it is cast to a point type. It also decides how much of R
    // is read: 33 bytes for a compressed point, 65 for an uncompressed one.
    if (R[0] < ECC_POINT_COMPRESSED_LSB_Y_0 || R[0] > ECC_POINT_UNCOMPRESSED) return DOT2_E_FAIL;
    ecc_fast_verification_signature_t fv{};
    trans_char_to_ecc_point(R, &fv.R_point);
    scalar_from(s32, &fv.s_scalar);
    ecc_signature_t sig{};
    // The verification request takes the plain (r, s), so R is first reduced to the scalar r.
    const vltr_rc_t rc = ecdsa_signature_convert(kKeyAttributes[alg].curve, &fv, &sig);
    if (rc != VLTR_OK) return failed("ecdsa_signature_convert", rc);
    return ecdsa_verify(alg, key33, data, len, sig);
}

}  // namespace

dot2_rc_t sec_hsm_init() {
    dot2::Lock lock;
    vltr_rc_t rc = ecc_default_service_get(&lib_ecc_service);
    if (rc != VLTR_OK) failed("ecc_default_service_get", rc);
    hsm_emulator_config_t config{};
    // The emulator computes with this ECC service, so the service has to outlive it.
    config.ecc_service_ptr = lib_ecc_service;
    rc = hsm_emulator_create(&config, &hsm_service_ptr);
    if (rc != VLTR_OK) return failed("hsm_emulator_create", rc);
    sec_log(SEC_LOG_WARN, "Use hsm emulator.\n");
    hsm_device_flag = 1;
    hsm_capability_info_t capability{};
    rc = hsm_capability_info_get(hsm_service_ptr, &capability);
    if (rc != VLTR_OK) failed("hsm_capability_info_get", rc);
    const hsm_nvm_config_t nvm = {.num_of_cells = DOT2_HSM_CELLS};
    rc = hsm_nvm_init(hsm_service_ptr, &nvm);
    if (rc != VLTR_OK) return failed("hsm_nvm_init", rc);
    return DOT2_OK;
}

void sec_hsm_exit() {
    dot2::Lock lock;
    // The HSM goes before the ECC service it was created with.
    vltr_rc_t rc = hsm_service_delete(hsm_service_ptr);
    if (rc != VLTR_OK) failed("hsm_service_delete", rc);
    rc = ecc_service_delete(lib_ecc_service);
    if (rc != VLTR_OK) failed("ecc_service_delete", rc);
    hsm_service_ptr = nullptr;
    hsm_device_flag = 0;
}

// Succeeds with a null pointer before sec_hsm_init and after sec_hsm_exit, so the caller has to
// look at the pointer too.
dot2_rc_t get_hsm_device_ptr(hsm_service_t** out) {
    if (!out) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    *out = hsm_service_ptr;
    return DOT2_OK;
}

dot2_rc_t get_ecc_srv_ptr(ecc_service_t** out) {
    if (!out) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    *out = lib_ecc_service;
    return DOT2_OK;
}

dot2_rc_t get_hsm_device_flag(uint8_t* out) {
    if (!out) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    *out = hsm_device_flag;
    return DOT2_OK;
}

// Takes 28 or 32 bytes, that is 7 or 8 words. Another length returns without a sign and leaves out
// untouched.
void trans_ecc_scalar_to_char(uint32_t len, const ecc_scalar_t* scalar, uint8_t* out) {
    if ((len != 28 && len != 32) || !scalar || !out) return;
    fmt_i2osp(scalar->value, out, len / 4);
}

void trans_char_to_ecc_scalar(uint32_t len, const uint8_t* bytes, ecc_scalar_t* scalar) {
    if ((len != 28 && len != 32) || !bytes || !scalar) return;
    *scalar = ecc_scalar_t{};
    fmt_os2ip(bytes, scalar->value, len / 4);
}

dot2_rc_t trans_ecc_point_to_char(const ecc_point_t* point, uint8_t* out33) {
    if (!point || !out33) return DOT2_E_INVALID_ARG;
    return point_to_33(*point, out33);
}

// bytes must hold 33 bytes, or 65 when the first is ECC_POINT_UNCOMPRESSED: x lies at 1 to 32 and
// y at 33 to 64. Nothing checks here that the point is on a curve; that is left to
// validate_pub_key or the service.
void trans_char_to_ecc_point(const uint8_t* bytes, ecc_point_t* point) {
    if (!bytes || !point) return;
    *point = ecc_point_t{};
    point->point_type = ecc_point_type_t(bytes[0]);
    scalar_from(bytes + 1, &point->x_coordinate);
    if (bytes[0] == ECC_POINT_UNCOMPRESSED) scalar_from(bytes + 33, &point->y_coordinate);
}

dot2_rc_t randombytes(uint8_t* buf, size_t n) {
    if (!buf) return DOT2_E_INVALID_ARG;
    const vltr_rc_t rc = rng_data_get(buf, n);
    return rc == VLTR_OK ? DOT2_OK : failed("rng_data_get", rc);
}

dot2_rc_t HASH_sha256(const void* data, size_t len, uint8_t* digest_out) {
    if (!data || !digest_out) return DOT2_E_INVALID_ARG;
    sha_digest_t digest{};
    const vltr_rc_t rc = sha_hw_sha256_compute(data, len, &digest);
    if (rc != VLTR_OK) {
        sec_log(SEC_LOG_ERR, "sha_hw_sha256_compute: %s\n", vltr_rc_to_str(rc));
        return DOT2_E_FAIL;
    }
    // Copied only after success, so a failure leaves the caller's buffer as it was.
    std::memcpy(digest_out, digest.value, 32);
    return DOT2_OK;
}

// Claims a cell by marking it used before anything is written to it; a caller whose next step
// fails must release it.
dot2_rc_t get_unuse_cell_index(uint32_t* cell_out) {
    if (!cell_out) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    for (uint32_t i = 0; i < DOT2_HSM_CELLS; ++i) {
        // The search starts at the cell claimed last and wraps round. With cell 5 claimed last and
        // still in use, 6 is tried next; had 5 been released, it would be taken again.
        const uint32_t cell = (last_used_pri_cell_index + i) % DOT2_HSM_CELLS;
        cell_entry& entry = pri_cell_array[cell];
        if (entry.used || entry.ca_flag) continue;
        entry.used = 1;
        last_used_pri_cell_index = cell;
        *cell_out = cell;
        return DOT2_OK;
    }
    return DOT2_E_FAIL;
}

// Clears the used mark alone, so a cell with ca_flag stays reserved. A number beyond the table is
// ignored.
void release_pri_cell(uint32_t cell) {
    if (cell >= DOT2_HSM_CELLS) return;
    dot2::Lock lock;
    pri_cell_array[cell].used = 0;
}

void set_pri_cell_array_ca_flag(uint32_t cell) {
    if (cell >= DOT2_HSM_CELLS) return;
    dot2::Lock lock;
    pri_cell_array[cell].ca_flag = 1;
}

// Forgets the CA flags as well. Handles that still hold cell numbers are not told, so they have to
// be cleared first, or a cell could end up with two owners.
void clear_pri_cell_array() {
    dot2::Lock lock;
    pri_cell_array.fill(cell_entry{});
    last_used_pri_cell_index = 0;
}

// The private key is created inside the HSM; what comes out is its cell number and the compressed
// public key. Both outputs are written only after each step has succeeded.
dot2_rc_t keygen(uint8_t alg, uint8_t ma_input, uint32_t* cell_out, uint8_t* key_out33) {
    if (!cell_out || !key_out33) return DOT2_E_INVALID_ARG;
    dot2::Lock lock;
    uint32_t cell = 0;
    if (get_unuse_cell_index(&cell) != DOT2_OK) {
        sec_log(SEC_LOG_ERR, "private cell is full\n");
        return DOT2_E_FAIL;
    }
    // An unknown algorithm falls back to entry 0, ECDSA on P-256, whereas import_pri_key refuses
    // it.
    const key_attributes& attr = kKeyAttributes[alg <= DOT2_ALG_MAX ? alg : 0];
    const hsm_ecc_private_key_info_t info = {
        attr.curve, ma_input ? HSM_PRIVATE_KEY_TYPE_MA_INPUT : HSM_PRIVATE_KEY_TYPE_ISOLATED, attr.algorithm};
    vltr_rc_t rc = hsm_ecc_private_key_create(hsm_service_ptr, cell, &info);
    ecc_point_t pub{};
    if (rc != VLTR_OK) {
        release_pri_cell(cell);
        return failed("hsm_ecc_private_key_create", rc);
    }
    rc = hsm_ecc_public_key_get(hsm_service_ptr, cell, &pub);
    if (rc != VLTR_OK) {
        // From the claim onwards each failing step has to give the cell back, or it would stay
        // marked as used without an owner.
        release_pri_cell(cell);
        return failed("hsm_ecc_public_key_get", rc);
    }
    std::array<uint8_t, 33> key{};
    if (point_to_33(pub, key.data()) != DOT2_OK) {
        release_pri_cell(cell);
        return DOT2_E_FAIL;
    }
    std::memcpy(key_out33, key.data(), key.size());
    *cell_out = cell;
    return DOT2_OK;
}

// On success the caller owns the cell and must see to its release. The key always gets the
// isolated type, unlike in keygen, where ma_input chooses.
dot2_rc_t import_pri_key(uint8_t alg, const uint8_t* key32, uint32_t* cell_out) {
    if (!key32 || !cell_out) return DOT2_E_FAIL;
    dot2::Lock lock;
    if (alg > DOT2_ALG_MAX) return DOT2_E_FAIL;
    uint32_t cell = 0;
    if (get_unuse_cell_index(&cell) != DOT2_OK) {
        sec_log(SEC_LOG_ERR, "private cell is full\n");
        return DOT2_E_FAIL;
    }
    ecc_scalar_t key{};
    scalar_from(key32, &key);
    const hsm_ecc_private_key_info_t info = {kKeyAttributes[alg].curve, HSM_PRIVATE_KEY_TYPE_ISOLATED,
                                             kKeyAttributes[alg].algorithm};
    const vltr_rc_t rc = hsm_ecc_private_key_import(hsm_service_ptr, cell, &info, &key);
    // Wiped before the result is looked at, so the copy of the private key leaves the stack on
    // failure too.
    crypto_wipe_object(key);
    if (rc != VLTR_OK) {
        release_pri_cell(cell);
        sec_log(SEC_LOG_ERR, "import_pri_key: %s", vltr_rc_to_str(rc));
        return DOT2_E_FAIL;
    }
    *cell_out = cell;
    return DOT2_OK;
}

dot2_rc_t cal_pub_key(uint8_t* key_out33, uint32_t cell) {
    if (!key_out33) return DOT2_E_FAIL;
    dot2::Lock lock;
    ecc_point_t pub{};
    const vltr_rc_t rc = hsm_ecc_public_key_get(hsm_service_ptr, cell, &pub);
    if (rc != VLTR_OK) return failed("hsm_ecc_public_key_get", rc);
    return point_to_33(pub, key_out33);
}

// Checks that the bytes are a valid point on the algorithm's curve. ECIES numbers are accepted
// here, unlike in the signature functions.
dot2_rc_t validate_pub_key(uint8_t alg, const uint8_t* key33) {
    if (alg > DOT2_ALG_MAX || !key33) return DOT2_E_FAIL;
    ecc_point_t point{};
    trans_char_to_ecc_point(key33, &point);
    return ecc_point_valid(kKeyAttributes[alg].curve, &point) ? DOT2_OK : DOT2_E_FAIL;
}

dot2_rc_t ec_point_uncompress2compress(uint8_t alg, const uint8_t* point65, uint8_t* point33_out) {
    if (alg > DOT2_ALG_MAX || !point65 || !point33_out || point65[0] != ECC_POINT_UNCOMPRESSED) return DOT2_E_FAIL;
    ecc_point_t point{};
    trans_char_to_ecc_point(point65, &point);
    // Has to come before the compression, which keeps only x and one bit of y: a wrong y could not
    // be noticed afterwards.
    if (!ecc_point_valid(kKeyAttributes[alg].curve, &point)) return DOT2_E_FAIL;
    return point_to_33(point, point33_out);
}

dot2_rc_t ecdsa_p256_with_sha256_sign(uint8_t alg, uint32_t cell, const void* data, size_t len, uint8_t* r_out32,
                                      uint8_t* s_out32) {
    dot2::Lock lock;
    ecc_fast_verification_signature_t fv{};
    // The output pointers are passed for the null test only; the signature itself comes back in
    // fv.
    if (hsm_sign(alg, cell, data, len, r_out32, s_out32, &fv) != DOT2_OK) return DOT2_E_FAIL;
    ecc_signature_t sig{};
    const vltr_rc_t rc = ecdsa_signature_convert(kKeyAttributes[alg].curve, &fv, &sig);
    if (rc != VLTR_OK) return failed("ecdsa_signature_convert", rc);
    scalar_to(sig.r_scalar, r_out32);
    scalar_to(sig.s_scalar, s_out32);
    return DOT2_OK;
}

// Gives the whole point R in compressed form instead of the scalar r, so no conversion is needed.
dot2_rc_t ecdsa_p256_with_sha256_sign_R(uint8_t alg, uint32_t cell, const void* data, size_t len,
                                        uint8_t* R_out33, uint8_t* s_out32) {
    dot2::Lock lock;
    ecc_fast_verification_signature_t fv{};
    if (hsm_sign(alg, cell, data, len, R_out33, s_out32, &fv) != DOT2_OK) return DOT2_E_FAIL;
    if (point_to_33(fv.R_point, R_out33) != DOT2_OK) return DOT2_E_FAIL;
    scalar_to(fv.s_scalar, s_out32);
    return DOT2_OK;
}

dot2_rc_t ecdsa_p256_with_sha256_sign_R_un(uint8_t alg, uint32_t cell, const void* data, size_t len,
                                           uint8_t* R_out65, uint8_t* s_out32) {
    dot2::Lock lock;
    ecc_fast_verification_signature_t fv{};
    if (hsm_sign(alg, cell, data, len, R_out65, s_out32, &fv) != DOT2_OK) return DOT2_E_FAIL;
    ecc_point_t R = fv.R_point;
    // R may come from the HSM in either form; y has to be worked out when it came compressed.
    if (R.point_type != ECC_POINT_UNCOMPRESSED) {
        const vltr_rc_t rc = ecc_point_decompress(kKeyAttributes[alg].curve, &fv.R_point, &R);
        if (rc != VLTR_OK) return failed("ecc_point_decompress", rc);
    }
    // Layout of the 65 bytes: the type byte, x at 1 to 32, y at 33 to 64.
    R_out65[0] = ECC_POINT_UNCOMPRESSED;
    scalar_to(R.x_coordinate, R_out65 + 1);
    scalar_to(R.y_coordinate, R_out65 + 33);
    scalar_to(fv.s_scalar, s_out32);
    return DOT2_OK;
}

// The counterpart of ecdsa_p256_with_sha256_sign: r and s are 32 bytes each, and data is hashed
// here, so the caller passes the message and not its digest.
dot2_rc_t ecdsa_p256_with_sha256_verify(uint8_t alg, const uint8_t* key33, const void* data, size_t len,
                                        const uint8_t* r32, const uint8_t* s32) {
    if (!r32 || !s32) return DOT2_E_FAIL;
    dot2::Lock lock;
    ecc_signature_t sig{};
    scalar_from(r32, &sig.r_scalar);
    scalar_from(s32, &sig.s_scalar);
    return ecdsa_verify(alg, key33, data, len, sig);
}

dot2_rc_t ecdsa_p256_with_sha256_verify_R(uint8_t alg, const uint8_t* key33, const void* data, size_t len,
                                          const uint8_t* R, const uint8_t* s32) {
    dot2::Lock lock;
    return ecdsa_verify_R(alg, key33, data, len, R, s32);
}

// Does the same as ecdsa_p256_with_sha256_verify_R; the first byte of R, not the choice of
// function, tells the form.
dot2_rc_t ecdsa_p256_with_sha256_verify_R_unr(uint8_t alg, const uint8_t* key33, const void* data, size_t len,
                                              const uint8_t* R, const uint8_t* s32) {
    dot2::Lock lock;
    return ecdsa_verify_R(alg, key33, data, len, R, s32);
}

dot2_rc_t reconstruct_ec_p256_pri_key(uint8_t alg, size_t len, const void* data, uint32_t k_cell,
                                      const uint8_t* r32, uint32_t* cell_out) {
    (void)alg;
    if (!data || !r32 || !cell_out) return DOT2_E_FAIL;
    dot2::Lock lock;
    uint32_t cell = 0;
    // The result gets a cell of its own, so k stays intact in k_cell if the calculation fails.
    // Releasing k_cell afterwards is up to its owner.
    if (get_unuse_cell_index(&cell) != DOT2_OK) {
        sec_log(SEC_LOG_ERR, "private cell is full\n");
        return DOT2_E_FAIL;
    }
    sec_log(SEC_LOG_INFO, "Recons: Using HSM cell index: %d\n", int(cell));
    sec_log(SEC_LOG_INFO, "du index: %d\n", int(k_cell));
    std::array<uint8_t, 32> e{};
    ecc_scalar_t multiplier{}, addend{};
    if (HASH_sha256(data, len, e.data()) != DOT2_OK) {
        release_pri_cell(cell);
        return DOT2_E_FAIL;
    }
    // data is hashed once here, so the caller passes the bytes whose SHA-256 is e.
    scalar_from(e.data(), &multiplier);
    scalar_from(r32, &addend);
    // Computes d = e·k + r, modulo the curve's order, inside the HSM, so neither k nor d appears
    // in memory here. With small numbers, k = 3, e = 5 and r = 27 give d = 42.
    const vltr_rc_t rc = hsm_ecc_private_key_multiply_add(hsm_service_ptr, k_cell, cell, &addend, &multiplier);
    // r helps to form the private key and is wiped on both outcomes; e is only a hash of data and
    // is left.
    crypto_wipe_object(addend);
    if (rc != VLTR_OK) {
        release_pri_cell(cell);
        return failed("hsm_ecc_private_key_multiply_add", rc);
    }
    *cell_out = cell;
    return DOT2_OK;
}

// The public side of reconstruct_ec_p256_pri_key; both need the same data, or the halves do not
// match. With small numbers, let the CA's key be 7 and its share in P be 4: r = 5·4 + 7 = 27 and P
// = (3 + 4)·G. Then e·P + Q_CA = 35·G + 7·G = 42·G, which fits d = 42.
dot2_rc_t reconstruct_ec_p256_pub_key(uint8_t alg, size_t len, const void* data, const uint8_t* P33,
                                      const uint8_t* Q_CA33, uint8_t* key_out33) {
    (void)alg;
    if (!data || !P33 || !Q_CA33 || !key_out33) return DOT2_E_FAIL;
    dot2::Lock lock;
    std::array<uint8_t, 32> e{};
    if (HASH_sha256(data, len, e.data()) != DOT2_OK) return DOT2_E_FAIL;
    ecc_scalar_t multiplier{};
    scalar_from(e.data(), &multiplier);
    ecc_point_t P{}, Q_CA{}, Q{};
    trans_char_to_ecc_point(P33, &P);
    trans_char_to_ecc_point(Q_CA33, &Q_CA);
    // The curve is P-256 whatever alg says, so P and Q_CA must both be points of that curve.
    const vltr_rc_t rc = ecc_point_multiply_add(ECC_CURVE_NIST_P256, &P, &multiplier, &Q_CA, &Q);
    if (rc != VLTR_OK) return failed("ecc_point_multiply_add", rc);
    return point_to_33(Q, key_out33);
}
