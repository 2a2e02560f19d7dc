// The message layer: one command at a time under the host lock, its execution with one session
// renewal when the device refuses the session key, and the HSM service table on top.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "security/hsm/host/common/hsm_host_internal.h"
#include "security/hsm/host/common/hsm_keydb.h"
#include "security/hsm/host/common/hsm_log.h"
#include "security/hsm/host/tarvel/hsm_link.h"
#include "tarvel/crypto/crypto_aes.h"
#include "tarvel/crypto/crypto_fmt.h"
#include "tarvel/crypto/crypto_rng.h"
#include "tarvel/crypto/crypto_wipe.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

constexpr const char* kModule = "hsm_host";
constexpr const char* kSource = "src/security/hsm/host/common/hsm_host";
// An error response is the 4-byte header, the error code and the internal code: 4 + 4 + 4 = 12.
constexpr size_t kErrorRspLength = 12;
// Fixed by the room in the public-keys command: 12 + 64 * 8 = 524 bytes. Raising it means changing
// that length too.
constexpr size_t kMaxCsrRanges = 64;
constexpr size_t kMaxEciesKey = 256;
constexpr size_t kMaxKdfParam = 64;
constexpr uint32_t kKdfParamVersion = hsm_firmware_version(1, 2, 0);

// One set of buffers serves all commands, so the host lock must be held from building a command
// until the last byte of its response has been copied out.
alignas(32) uint8_t cmd_buffer[HSM_MSG_MAX_SIZE];
// Holds the plain command while it is being sent, so that it can be sent again after a session
// renewal.
alignas(32) uint8_t copy_buffer[HSM_MSG_MAX_SIZE];
alignas(32) uint8_t rsp_buffer[HSM_MSG_MAX_SIZE];

// Fields on the wire are little-endian and written byte by byte, so they need no alignment: 300
// (0x012C) becomes 2C 01.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The upper half is widened to 32 bits before the shift; as a promoted int, a half of 0x8000 or
// more would reach the sign bit.
uint32_t get32(const uint8_t* p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }

// Judges the width by value: a scalar counts as 384-bit when any of words 8 to 11, its upper 128
// bits, is non-zero.
bool is_384(const ecc_scalar_t& s) { return std::any_of(s.value + 8, s.value + 12, [](uint32_t w) { return w; }); }

// Scalars on the wire: 32 bytes (8 words) or 48 bytes (12 words), big-endian.
void scalar_put(uint8_t* p, const ecc_scalar_t& s, bool big) { fmt_i2osp(s.value, p, big ? 12 : 8); }
// The whole scalar is cleared first, so after a 32-byte value words 8 to 11 are zero and is_384
// sees it as a 256-bit one.
void scalar_take(const uint8_t* p, ecc_scalar_t* s, bool big) {
    *s = ecc_scalar_t{};
    fmt_os2ip(p, s->value, big ? 12 : 8);
}

// Logs the missing argument and returns the error code, so an entry point can report and leave in
// one statement.
vltr_rc_t mandatory(const char* func, const char* argument) {
    HSM_LOG(LOG_ERR, kModule, func, "Mandatory function argument '%s' is not specified", argument);
    return VLTR_ERR_INVALID_ARG;
}

// A null context is a programming error and goes to the bug handler, unlike a host that is not
// started, which host_check reports as an error code.
slx97_host_t* host_of(void* context) {
    auto* host = static_cast<slx97_host_t*>(context);
    if (!host) bug_handler(kSource, __LINE__, "!host");
    return host;
}

using host_guard = slx97_host_guard;

// slx97_host_valid takes and releases the host lock itself, so the lock is not held when this
// returns.
vltr_rc_t host_check(const char* func, slx97_host_t* host) {
    if (slx97_host_valid(host)) return VLTR_OK;
    HSM_LOG(LOG_ERR, kModule, func, "SLx97 host is not initialized");
    return VLTR_ERR_INVALID_STATE;
}

// The operation frame's entry: the started host with its lock held for the scope, or the
// code (4, logged) of a host that is not started.
class host_entry {
public:
    // The initialisers depend on the member order: host_ is declared before rc_ and so is already
    // set when host_check uses it.
    host_entry(const char* func, void* context) : host_(host_of(context)), rc_(host_check(func, host_)) {
        if (rc_ == VLTR_OK) vltr_mutex_lock(&host_->lock);
    }
    ~host_entry() {
        // Unlocks only what the constructor locked; when the check failed the mutex was never
        // taken here.
        if (rc_ == VLTR_OK) vltr_mutex_unlock(&host_->lock);
    }
    // A copy would unlock the same mutex a second time when it is destroyed.
    host_entry(const host_entry&) = delete;
    host_entry& operator=(const host_entry&) = delete;
    vltr_rc_t rc() const { return rc_; }
    slx97_host_t* host() const { return host_; }

private:
    slx97_host_t* host_;
    vltr_rc_t rc_;
};

// A fresh command of `length` bytes.
uint8_t* command(size_t length) {
    // Clearing matters beyond tidiness: fields a caller leaves out, such as the tail of a short
    // digest or unused range slots, go out as zeros and not as remains of the previous command.
    // The header is filled in later by slx97_execute.
    std::memset(cmd_buffer, 0, length);
    return cmd_buffer;
}

// Reads the code at offset 4 and the internal code at offset 8, so the 12-byte length must have
// been checked first.
void error_log(const char* func, unsigned command_type) {
    const uint32_t code = get32(rsp_buffer + 4);
    HSM_LOG(LOG_ERR, kModule, func, "%s (command %d, error %lu, internal %lu)", hsm_rc_text(code), int(command_type),
            static_cast<unsigned long>(code), static_cast<unsigned long>(get32(rsp_buffer + 8)));
}

// The first two bytes of a response state its length. A value beyond the buffer is refused here,
// before a field is taken from the response.
vltr_rc_t response_length_check(const char* func) {
    const uint16_t length = get16(rsp_buffer);
    if (length > HSM_MSG_MAX_SIZE) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid response length %lu (maximum expected is %lu)",
                static_cast<unsigned long>(length), static_cast<unsigned long>(HSM_MSG_MAX_SIZE));
        return VLTR_ERR_PROTOCOL;
    }
    return VLTR_OK;
}

vltr_rc_t error_length_check(const char* func) {
    if (get16(rsp_buffer) != kErrorRspLength) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid length %u for message type %d (expected %lu)",
                unsigned(get16(rsp_buffer)), int(HSM_MSG_TYPE_ERROR_RSP), static_cast<unsigned long>(kErrorRspLength));
        return VLTR_ERR_PROTOCOL;
    }
    return VLTR_OK;
}

// A response type together with the one length that is valid for it.
struct rsp_form {
    uint8_t type;
    size_t length;
};

// Which of the expected forms the response has (its index), counted; -1 with the log line.
int response_form(const char* func, uint8_t command_type, std::initializer_list<rsp_form> forms) {
    const uint8_t type = rsp_buffer[3];
    const uint16_t length = get16(rsp_buffer);
    int index = 0;
    for (const rsp_form& f : forms) {
        if (f.type == type) {
            // The type alone selects the form, so a wrong length ends the search instead of trying
            // the next form.
            if (f.length != length) {
                HSM_LOG(LOG_ERR, kModule, func, "Invalid length %u for message type %d (!= %lu)", unsigned(length),
                        int(type), static_cast<unsigned long>(f.length));
                return -1;
            }
            // A response is counted only once both its type and its length fit.
            hsm_stats_inc(type);
            return index;
        }
        ++index;
    }
    HSM_LOG(LOG_ERR, kModule, func, "Invalid response message type %d for command message type %d", int(type),
            int(command_type));
    return -1;
}

// Resets the session in the key database, reads the resulting key pair and hands it to the device.
// It calls hsm_security_invoke directly and not slx97_execute, which is what calls it: that avoids
// recursion and leaves the saved command in copy_buffer intact. The command buffer, however, is
// overwritten.
vltr_rc_t slx97_session_init() {
    const char* func = "slx97_session_init";
    vltr_rc_t rc = hsm_keydb_session_reset();
    if (rc != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed to initialize session (rc=%d)", int(rc));
        return rc;
    }
    slx97_host_sec_key_t session;
    // Wipes the stack copy of the keys on every return path below.
    crypto_wipe_on_exit<slx97_host_sec_key_t> wipe(session);
    if ((rc = hsm_keydb_session_get(&session)) != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed to get session key (rc=%d)", int(rc));
        return rc;
    }
    // Header 4, authentication key 16 and encryption key 16 make 36 bytes.
    constexpr size_t kLength = 36;
    uint8_t* cmd = command(kLength);
    put16(cmd, kLength);
    // This message carries the new session keys themselves, so it asks for protection under the
    // master keys.
    cmd[2] = HSM_SECURITY_TYPE_ENCRYPT_AUTH_MASTER;
    cmd[3] = HSM_MSG_TYPE_SESSION_INIT_CMD;
    std::memcpy(cmd + 4, session.authentication_key.value, 16);
    std::memcpy(cmd + 20, session.encryption_key.value, 16);
    rc = hsm_security_invoke(cmd_buffer, sizeof cmd_buffer, kLength, rsp_buffer, sizeof rsp_buffer);
    // Done before rc is looked at, so the keys leave the buffer even when the exchange failed.
    crypto_wipe(cmd_buffer, kLength);
    if (rc != VLTR_OK) return rc;
    hsm_stats_inc(HSM_MSG_TYPE_SESSION_INIT_CMD);
    if ((rc = response_length_check(func)) != VLTR_OK) return rc;
    // An error response ends the attempt whatever its code; renewal is not tried from within a
    // renewal.
    if (rsp_buffer[3] == HSM_MSG_TYPE_ERROR_RSP) {
        if ((rc = error_length_check(func)) != VLTR_OK) return rc;
        error_log(func, HSM_MSG_TYPE_SESSION_INIT_CMD);
        hsm_stats_inc(SLx97_HOST_STATS_APP_ERROR_RSP);
        return VLTR_ERR_UNSPECIFIED;
    }
    return response_form(func, HSM_MSG_TYPE_SESSION_INIT_CMD, {{HSM_MSG_TYPE_SESSION_INIT_RSP, 4}}) == 0
               ? VLTR_OK
               : VLTR_ERR_PROTOCOL;
}

// The three codes that a new session can cure; any other error goes straight back to the caller.
bool session_key_refused(uint32_t code) {
    return code == HSM_E_SESSION_KEY_EXHAUSTED || code == HSM_E_SESSION_KEY_AUTHENTICATION ||
           code == HSM_E_SESSION_KEY_ENCRYPTION;
}

// Sends the command in the command buffer; 0 with a response other than an error response.
vltr_rc_t slx97_execute(size_t length, uint8_t type, uint8_t security) {
    const char* func = "slx97_execute";
    // Checked before the copy below, whose target is just as large as the command buffer.
    if (length > HSM_MSG_MAX_SIZE) {
        HSM_LOG(LOG_ERR, kModule, func, "Unsupported command length %lu (maximum supported is %lu)",
                static_cast<unsigned long>(length), static_cast<unsigned long>(HSM_MSG_MAX_SIZE));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    put16(cmd_buffer, uint32_t(length));
    cmd_buffer[2] = security;
    cmd_buffer[3] = type;
    // The copy is taken after the header is complete, so a retry sends exactly the same command.
    std::memcpy(copy_buffer, cmd_buffer, length);
    vltr_rc_t rc = VLTR_OK;
    // At most two sends. If the first is refused for its session key, the session is renewed and
    // the command repeated; a second refusal is logged and returned as VLTR_ERR_UNSPECIFIED. A
    // failure of hsm_security_invoke itself is not retried.
    for (bool retried = false;; retried = true) {
        rc = hsm_security_invoke(cmd_buffer, sizeof cmd_buffer, length, rsp_buffer, sizeof rsp_buffer);
        if (rc != VLTR_OK) break;
        // Counted per send, so a command repeated after a renewal counts twice.
        hsm_stats_inc(type);
        if ((rc = response_length_check(func)) != VLTR_OK) break;
        // Leaves with rc at VLTR_OK from the length check; whether this is the response expected
        // is left to response_form.
        if (rsp_buffer[3] != HSM_MSG_TYPE_ERROR_RSP) break;
        if ((rc = error_length_check(func)) != VLTR_OK) break;
        hsm_stats_inc(SLx97_HOST_STATS_APP_ERROR_RSP);
        if (!retried && session_key_refused(get32(rsp_buffer + 4))) {
            if ((rc = slx97_session_init()) != VLTR_OK) break;
            // The renewal built its own message in cmd_buffer and wiped it, so the command has to
            // be restored before the next send.
            std::memcpy(cmd_buffer, copy_buffer, length);
            continue;
        }
        error_log(func, type);
        rc = VLTR_ERR_UNSPECIFIED;
        break;
    }
    // The copy may hold a private key or master keys, and every way out of the loop passes here.
    crypto_wipe(copy_buffer, length);
    return rc;
}

// Executes and checks the response against the expected forms; the form's index or -1.
vltr_rc_t execute_expect(const char* func, size_t length, uint8_t type, uint8_t security,
                         std::initializer_list<rsp_form> forms, int* form = nullptr) {
    vltr_rc_t rc = slx97_execute(length, type, security);
    if (rc != VLTR_OK) return rc;
    const int index = response_form(func, type, forms);
    if (index < 0) return VLTR_ERR_PROTOCOL;
    if (form) *form = index;
    return VLTR_OK;
}

// Reads R.x, R.y and s, each n bytes, at offsets 0, n and 2n. The caller must have checked the
// response length, since nothing is bounded here.
void signature_take(const uint8_t* p, bool big, ecc_fast_verification_signature_t* signature) {
    const size_t n = big ? 48 : 32;
    *signature = ecc_fast_verification_signature_t{};
    signature->R_point.point_type = ECC_POINT_UNCOMPRESSED;
    scalar_take(p, &signature->R_point.x_coordinate, big);
    scalar_take(p + n, &signature->R_point.y_coordinate, big);
    scalar_take(p + 2 * n, &signature->s_scalar, big);
}

vltr_rc_t digest_size_check(const char* func, const sha_digest_t* digest) {
    // Keeps digest_put within the largest digest field, 48 bytes. Smaller sizes pass, and the
    // unused tail of the field is sent as zeros.
    if (digest->value_size > 48) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid hash digest size %lu", static_cast<unsigned long>(digest->value_size));
        return VLTR_ERR_INVALID_ARG;
    }
    return VLTR_OK;
}

// The digest field: its size byte, then 32 or 48 value bytes.
void digest_put(uint8_t* p, const sha_digest_t* digest) {
    p[0] = uint8_t(digest->value_size);
    std::memcpy(p + 1, digest->value, digest->value_size);
}

// A signing command by digest size (256 form up to 32 bytes), and its result.
vltr_rc_t sign_common(const char* func, hsm_cell_index_t index, const sha_digest_t* digest, uint8_t type_256,
                      uint8_t type_384, rsp_form rsp_256, rsp_form rsp_384, hsm_csr_random_prefix_t* prefix,
                      ecc_fast_verification_signature_t* signature) {
    // A 32-byte digest uses the 41-byte command (4 header + 4 index + 1 size + 32); one of 33 to
    // 48 bytes uses the 57-byte command with a 48-byte field.
    const bool big = digest->value_size > 32;
    const size_t length = big ? 57 : 41;
    uint8_t* cmd = command(length);
    put32(cmd + 4, index);
    digest_put(cmd + 8, digest);
    int form = 0;
    // Either response form is accepted for either command, so the signature's width follows the
    // response and not the digest: a 32-byte digest may come back with a 384-bit signature.
    vltr_rc_t rc = execute_expect(func, length, big ? type_384 : type_256, HSM_SECURITY_TYPE_AUTH, {rsp_256, rsp_384}, &form);
    if (rc != VLTR_OK) return rc;
    const uint8_t* p = rsp_buffer + 4;
    // Certificate-request responses put the prefix ahead of the signature, which moves the
    // signature from offset 4 to 20.
    if (prefix) {
        std::memcpy(prefix->value, p, sizeof prefix->value);
        p += sizeof prefix->value;
    }
    signature_take(p, form == 1, signature);
    return VLTR_OK;
}

vltr_rc_t slx97_service_delete(void*) { return hsm_transport_close(); }

vltr_rc_t slx97_capability_info_get(void* context, hsm_capability_info_t* capability_info) {
    const char* func = "slx97_capability_info_get";
    if (!capability_info) return mandatory(func, "capability_info");
    host_entry entry(func, context);
    vltr_rc_t rc = entry.rc();
    if (rc != VLTR_OK) return rc;
    // The message is a bare header, which slx97_execute fills in.
    command(4);
    rc = execute_expect(func, 4, HSM_MSG_TYPE_CAPABILITY_INFO_GET_CMD, HSM_SECURITY_TYPE_NONE,
                        {{HSM_MSG_TYPE_CAPABILITY_INFO_GET_RSP, 12}});
    if (rc != VLTR_OK) return rc;
    capability_info->max_num_of_cells = get32(rsp_buffer + 4);
    capability_info->current_num_of_cells = get32(rsp_buffer + 8);
    // The device reports only the two cell counts; these three limits are the host's own
    // constants, the same ones its checks enforce.
    capability_info->max_num_of_cell_ranges_for_csr = kMaxCsrRanges;
    capability_info->max_ecies_key_size = kMaxEciesKey;
    capability_info->max_ecies_kdf_param_size = kMaxKdfParam;
    return VLTR_OK;
}

// Sends the cell count, the master key pair and the session key usage limit in 41 bytes: 4 header,
// 4 count, 16 + 16 keys and 1 limit. The master keys are read after the lock is taken, and their
// stack copy is wiped on return.
vltr_rc_t slx97_nvm_init(void* context, const hsm_nvm_config_t* config) {
    const char* func = "slx97_nvm_init";
    if (!config) return mandatory(func, "config");
    host_entry entry(func, context);
    vltr_rc_t rc = entry.rc();
    if (rc != VLTR_OK) return rc;
    slx97_host_sec_key_t master;
    crypto_wipe_on_exit<slx97_host_sec_key_t> wipe(master);
    if ((rc = hsm_keydb_master_get(&master)) != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, func, "Failed to get master key (rc=%d)", int(rc));
        return rc;
    }
    uint8_t* cmd = command(41);
    put32(cmd + 4, config->num_of_cells);
    std::memcpy(cmd + 8, master.authentication_key.value, 16);
    std::memcpy(cmd + 24, master.encryption_key.value, 16);
    cmd[40] = entry.host()->sec_config.sec_session_key_usage_limit;
    rc = execute_expect(func, 41, HSM_MSG_TYPE_NVM_INIT_CMD, HSM_SECURITY_TYPE_NONE, {{HSM_MSG_TYPE_NVM_INIT_RSP, 4}});
    // The command carried the master keys, so the buffer is cleared whether or not the device
    // accepted it.
    crypto_wipe(cmd_buffer, 41);
    return rc;
}

// One command form serves both curve sizes: 4 header, 4 index, 3 attribute bytes and a 48-byte
// scalar make 59. A 256-bit key therefore travels with 16 leading zero bytes, and key_curve tells
// the device how to read it.
vltr_rc_t slx97_ecc_private_key_import(void* context, hsm_cell_index_t index, const hsm_ecc_private_key_info_t* info,
                                       const ecc_scalar_t* private_key) {
    const char* func = "slx97_ecc_private_key_import";
    if (!info) return mandatory(func, "private_key_info");
    if (!private_key) return mandatory(func, "private_key");
    host_entry entry(func, context);
    vltr_rc_t rc = entry.rc();
    if (rc != VLTR_OK) return rc;
    uint8_t* cmd = command(59);
    put32(cmd + 4, index);
    cmd[8] = info->key_curve;
    cmd[9] = info->key_type;
    cmd[10] = info->key_algorithm;
    scalar_put(cmd + 11, *private_key, true);
    rc = execute_expect(func, 59, HSM_MSG_TYPE_ECC_PRIVATE_KEY_IMPORT_CMD, HSM_SECURITY_TYPE_ENCRYPT_AUTH,
                        {{HSM_MSG_TYPE_ECC_PRIVATE_KEY_IMPORT_RSP, 4}});
    return rc;
}

// Only the cell index and the three attributes are sent, and the answer is a bare header. The
// public key has to be fetched separately with slx97_ecc_public_key_get.
vltr_rc_t slx97_ecc_private_key_create(void* context, hsm_cell_index_t index, const hsm_ecc_private_key_info_t* info) {
    const char* func = "slx97_ecc_private_key_create";
    if (!info) return mandatory(func, "private_key_info");
    host_entry entry(func, context);
    vltr_rc_t rc = entry.rc();
    if (rc != VLTR_OK) return rc;
    uint8_t* cmd = command(11);
    put32(cmd + 4, index);
    cmd[8] = info->key_curve;
    cmd[9] = info->key_type;
    cmd[10] = info->key_algorithm;
    return execute_expect(func, 11, HSM_MSG_TYPE_ECC_PRIVATE_KEY_CREATE_CMD, HSM_SECURITY_TYPE_AUTH,
                          {{HSM_MSG_TYPE_ECC_PRIVATE_KEY_CREATE_RSP, 4}});
}

vltr_rc_t slx97_ecc_private_key_info_get(void* context, hsm_cell_index_t index, hsm_ecc_private_key_info_t* info) {
    const char* func = "slx97_ecc_private_key_info_get";
    if (!info) return mandatory(func, "private_key_info");
    host_entry entry(func, context);
    vltr_rc_t rc = entry.rc();
    if (rc != VLTR_OK) return rc;
    put32(command(8) + 4, index);
    // The 7 bytes are the header and one byte each for curve, type and algorithm. The bytes are
    // cast to their enums without a range check.
    rc = execute_expect(func, 8, HSM_MSG_TYPE_ECC_PRIVATE_KEY_INFO_GET_CMD, HSM_SECURITY_TYPE_AUTH,
                        {{HSM_MSG_TYPE_ECC_PRIVATE_KEY_INFO_GET_RSP, 7}});
    if (rc != VLTR_OK) return rc;
    info->key_curve = ecc_curve_t(rsp_buffer[4]);
    info->key_type = hsm_private_key_type_t(rsp_buffer[5]);
    info->key_algorithm = hsm_public_key_algorithm_t(rsp_buffer[6]);
    return VLTR_OK;
}

vltr_rc_t slx97_ecc_public_key_get(void* context, hsm_cell_index_t index, ecc_point_t* public_key) {
    const char* func = "slx97_ecc_public_key_get";
    if (!public_key) return mandatory(func, "public_key");
    host_entry entry(func, context);
    vltr_rc_t rc = entry.rc();
    if (rc != VLTR_OK) return rc;
    put32(command(8) + 4, index);
    int form = 0;
    // The host does not know the curve of the key in the cell, so the response form decides: 4 + 2
    // * 32 = 68 bytes or 4 + 2 * 48 = 100.
    rc = execute_expect(func, 8, HSM_MSG_TYPE_ECC_PUBLIC_KEY_GET_CMD, HSM_SECURITY_TYPE_AUTH,
                        {{HSM_MSG_TYPE_ECC_PUBLIC_KEY_GET_256_RSP, 68}, {HSM_MSG_TYPE_ECC_PUBLIC_KEY_GET_384_RSP, 100}},
                        &form);
    if (rc != VLTR_OK) return rc;
    const bool big = form == 1;
    *public_key = ecc_point_t{};
    public_key->point_type = ECC_POINT_UNCOMPRESSED;
    scalar_take(rsp_buffer + 4, &public_key->x_coordinate, big);
    scalar_take(rsp_buffer + 4 + (big ? 48 : 32), &public_key->y_coordinate, big);
    return VLTR_OK;
}

vltr_rc_t slx97_ecdsa_sign(void* context, hsm_cell_index_t index, const sha_digest_t* digest,
                           ecc_fast_verification_signature_t* signature) {
    const char* func = "slx97_ecdsa_sign";
    if (!digest) return mandatory(func, "digest");
    if (!signature) return mandatory(func, "signature");
    // Arguments are checked before the lock is taken, so a bad call does not wait for a command in
    // progress.
    vltr_rc_t rc = digest_size_check(func, digest);
    if (rc != VLTR_OK) return rc;
    host_entry entry(func, context);
    if ((rc = entry.rc()) != VLTR_OK) return rc;
    // The lengths are the header and three scalars: 4 + 3 * 32 = 100 and 4 + 3 * 48 = 148. A null
    // prefix says that the signature follows the header directly.
    return sign_common(func, index, digest, HSM_MSG_TYPE_ECDSA_SIGN_256_CMD, HSM_MSG_TYPE_ECDSA_SIGN_384_CMD,
                       {HSM_MSG_TYPE_ECDSA_SIGN_256_RSP, 100}, {HSM_MSG_TYPE_ECDSA_SIGN_384_RSP, 148}, nullptr,
                       signature);
}

// Sends the peer's point and the wanted key size, with an optional derivation parameter, and
// copies the derived key out only when the device confirms that size. On failure the caller's key
// buffer is left untouched.
vltr_rc_t slx97_ecies_key_derive(void* context, hsm_cell_index_t index, const ecc_point_t* peer_public_key, void* key,
                                 size_t key_size, void* kdf_param, size_t kdf_param_size) {
    const char* func = "slx97_ecies_key_derive";
    if (!peer_public_key) return mandatory(func, "peer_public_key");
    if (!key) return mandatory(func, "key");
    if (!key_size) return mandatory(func, "key_size");
    // The command has room for both coordinates but none for a point type, so other encodings
    // cannot be expressed.
    if (peer_public_key->point_type != ECC_POINT_UNCOMPRESSED) {
        HSM_LOG(LOG_ERR, kModule, func, "Unsupported public key type %d", int(peer_public_key->point_type));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // The response carries at most 256 key bytes and echoes the size asked for.
    if (key_size > kMaxEciesKey) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid key size %zu, larger than maximum %u", key_size, unsigned(kMaxEciesKey));
        return VLTR_ERR_INVALID_ARG;
    }
    // The firmware version matters only when a parameter is really given; a size of 0 works with
    // any version, even if the pointer is set.
    if (kdf_param_size > 0) {
        if (slx97_firmware_version < kKdfParamVersion) {
            HSM_LOG(LOG_ERR, kModule, func, "Installed HSM firmware does not support KDF parameter");
            return VLTR_ERR_NOT_SUPPORTED;
        }
        if (kdf_param_size > kMaxKdfParam) {
            HSM_LOG(LOG_ERR, kModule, func, "Unsupported key derivation parameter size %zu", kdf_param_size);
            return VLTR_ERR_NOT_SUPPORTED;
        }
        if (!kdf_param) {
            HSM_LOG(LOG_ERR, kModule, func, "Key derivation parameter is not specified but size %zu > 0", kdf_param_size);
            return VLTR_ERR_INVALID_ARG;
        }
    }
    host_entry entry(func, context);
    vltr_rc_t rc = entry.rc();
    if (rc != VLTR_OK) return rc;
    // One wide coordinate is enough to choose the 384 form, as both must have the same width on
    // the wire.
    const bool big = is_384(peer_public_key->x_coordinate) || is_384(peer_public_key->y_coordinate);
    const size_t n = big ? 48 : 32;
    // Header 4, index 4, two coordinates, two 2-byte sizes and 64 parameter bytes: 8 + 64 + 4 + 64
    // = 140, or 8 + 96 + 4 + 64 = 172.
    const size_t length = big ? 172 : 140;
    uint8_t* cmd = command(length);
    put32(cmd + 4, index);
    scalar_put(cmd + 8, peer_public_key->x_coordinate, big);
    scalar_put(cmd + 8 + n, peer_public_key->y_coordinate, big);
    uint8_t* sizes = cmd + 8 + 2 * n;
    put16(sizes, uint32_t(key_size));
    // Without a parameter its size and bytes stay at the zeros set by command(). The checks above
    // have already refused a null pointer with a non-zero size.
    if (kdf_param) {
        put16(sizes + 2, uint32_t(kdf_param_size));
        std::memcpy(sizes + 4, kdf_param, kdf_param_size);
    }
    // The response has a fixed length of 4 + 2 + 256 = 262 bytes whatever the key size; only the
    // first key_size key bytes are used.
    rc = execute_expect(func, length, big ? HSM_MSG_TYPE_ECIES_KEY_DERIVE_384_CMD : HSM_MSG_TYPE_ECIES_KEY_DERIVE_256_CMD,
                        HSM_SECURITY_TYPE_AUTH, {{HSM_MSG_TYPE_ECIES_KEY_DERIVE_RSP, 262}});
    if (rc == VLTR_OK) {
        const uint16_t size = get16(rsp_buffer + 4);
        if (size != key_size) {
            HSM_LOG(LOG_ERR, kModule, func, "Invalid response key size %lu (!= %lu)", static_cast<unsigned long>(size),
                    static_cast<unsigned long>(key_size));
            rc = VLTR_ERR_PROTOCOL;
        } else {
            std::memcpy(key, rsp_buffer + 6, key_size);
        }
    }
    // The response holds the derived key, so it is cleared on success and failure alike.
    crypto_wipe(rsp_buffer, 262);
    return rc;
}

vltr_rc_t slx97_ecc_private_key_multiply_add(void* context, hsm_cell_index_t input_index, hsm_cell_index_t output_index,
                                             const ecc_scalar_t* key_addend, const ecc_scalar_t* key_multiplier) {
    const char* func = "slx97_ecc_private_key_multiply_add";
    if (!key_addend) return mandatory(func, "key_addend");
    if (!key_multiplier) return mandatory(func, "key_multiplier");
    host_entry entry(func, context);
    vltr_rc_t rc = entry.rc();
    if (rc != VLTR_OK) return rc;
    // Both scalars share one width: a 384-bit multiplier makes a 256-bit addend travel as 48 bytes
    // with leading zeros.
    const bool big = is_384(*key_addend) || is_384(*key_multiplier);
    const size_t n = big ? 48 : 32;
    // Header 4, two cell indexes 8 and two scalars: 12 + 64 = 76 bytes, or 12 + 96 = 108.
    const size_t length = big ? 108 : 76;
    uint8_t* cmd = command(length);
    put32(cmd + 4, input_index);
    put32(cmd + 8, output_index);
    scalar_put(cmd + 12, *key_addend, big);
    scalar_put(cmd + 12 + n, *key_multiplier, big);
    return execute_expect(func, length,
                          big ? HSM_MSG_TYPE_ECC_PRIVATE_KEY_MULTIPLY_ADD_384_CMD
                              : HSM_MSG_TYPE_ECC_PRIVATE_KEY_MULTIPLY_ADD_256_CMD,
                          HSM_SECURITY_TYPE_AUTH, {{HSM_MSG_TYPE_ECC_PRIVATE_KEY_MULTIPLY_ADD_RSP, 4}});
}

vltr_rc_t slx97_csr_ecdsa_external_sign(void* context, hsm_cell_index_t index, const sha_digest_t* digest,
                                        hsm_csr_random_prefix_t* prefix, ecc_fast_verification_signature_t* signature) {
    const char* func = "slx97_csr_ecdsa_external_sign";
    if (!digest) return mandatory(func, "digest");
    if (!prefix) return mandatory(func, "prefix");
    if (!signature) return mandatory(func, "signature");
    vltr_rc_t rc = digest_size_check(func, digest);
    if (rc != VLTR_OK) return rc;
    host_entry entry(func, context);
    if ((rc = entry.rc()) != VLTR_OK) return rc;
    // The lengths are those of a plain signature plus the 16-byte prefix: 100 + 16 = 116 and 148 +
    // 16 = 164. The caller needs the prefix as well as the signature, since it is part of what was
    // signed.
    return sign_common(func, index, digest, HSM_MSG_TYPE_CSR_ECDSA_EXTERNAL_SIGN_256_CMD,
                       HSM_MSG_TYPE_CSR_ECDSA_EXTERNAL_SIGN_384_CMD, {HSM_MSG_TYPE_CSR_ECDSA_EXTERNAL_SIGN_256_RSP, 116},
                       {HSM_MSG_TYPE_CSR_ECDSA_EXTERNAL_SIGN_384_RSP, 164}, prefix, signature);
}

vltr_rc_t slx97_csr_ecdsa_public_keys_sign(void* context, hsm_cell_index_t index, const hsm_cell_range_t* ranges,
                                           size_t range_count, hsm_csr_random_prefix_t* prefix,
                                           ecc_fast_verification_signature_t* signature) {
    const char* func = "slx97_csr_ecdsa_public_keys_sign";
    if (!ranges) return mandatory(func, "range_array_ptr");
    if (!range_count) return mandatory(func, "range_array_size");
    if (!prefix) return mandatory(func, "prefix");
    if (!signature) return mandatory(func, "signature");
    // More ranges would run past the fixed command; the host also refuses an empty list above.
    if (range_count > kMaxCsrRanges) {
        HSM_LOG(LOG_ERR, kModule, func, "Unsupported cell ranges array size %zu", range_count);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    host_entry entry(func, context);
    vltr_rc_t rc = entry.rc();
    if (rc != VLTR_OK) return rc;
    // The full length is sent even for one range; the count at offset 8 tells how many slots are
    // in use, and the others are zero.
    constexpr size_t kLength = 524;
    uint8_t* cmd = command(kLength);
    put32(cmd + 4, index);
    put32(cmd + 8, uint32_t(range_count));
    for (size_t i = 0; i < range_count; ++i) {
        // Each slot is 8 bytes, first index then number of cells: range 2 has them at offsets 28
        // and 32.
        put32(cmd + 12 + 8 * i, ranges[i].first_cell_index);
        put32(cmd + 16 + 8 * i, ranges[i].num_of_cells);
    }
    int form = 0;
    rc = execute_expect(func, kLength, HSM_MSG_TYPE_CSR_ECDSA_PUBLIC_KEYS_SIGN_CMD, HSM_SECURITY_TYPE_AUTH,
                        {{HSM_MSG_TYPE_CSR_ECDSA_PUBLIC_KEYS_SIGN_256_RSP, 116},
                         {HSM_MSG_TYPE_CSR_ECDSA_PUBLIC_KEYS_SIGN_384_RSP, 164}},
                        &form);
    if (rc != VLTR_OK) return rc;
    std::memcpy(prefix->value, rsp_buffer + 4, sizeof prefix->value);
    // Offset 20 is the header of 4 and the prefix of 16. The response form gives the signature's
    // width, as no digest is passed in to judge by.
    signature_take(rsp_buffer + 20, form == 1, signature);
    return VLTR_OK;
}

// Runs on the host without a message to the device, so the shared buffers are not used and the
// lock is not held during encryption.
vltr_rc_t slx97_host_nvm_aes_cbc_encrypt(void* context, void* plaintext, size_t plaintext_size, aes_cbc_iv_t* iv,
                                         void* ciphertext, size_t* ciphertext_size) {
    const char* func = "slx97_host_nvm_aes_cbc_encrypt";
    if (!iv) return mandatory(func, "iv");
    slx97_host_t* host = host_of(context);
    vltr_rc_t rc = host_check(func, host);
    if (rc != VLTR_OK) return rc;
    // A fresh random IV is written to the caller's iv for every call. The caller has to store it
    // with the ciphertext, because decryption needs the same value.
    if ((rc = rng_data_get(iv->value, sizeof iv->value)) != VLTR_OK) return rc;
    return aes_cbc_encrypt(&host->host_nvm_encryption_key, iv, plaintext, plaintext_size, ciphertext, ciphertext_size);
}

vltr_rc_t slx97_host_nvm_aes_cbc_decrypt(void* context, const aes_cbc_iv_t* iv, void* ciphertext,
                                         size_t ciphertext_size, void* plaintext, size_t* plaintext_size) {
    slx97_host_t* host = host_of(context);
    vltr_rc_t rc = host_check("slx97_host_nvm_aes_cbc_decrypt", host);
    if (rc != VLTR_OK) return rc;
    return aes_cbc_decrypt(&host->host_nvm_encryption_key, iv, ciphertext, ciphertext_size, plaintext, plaintext_size);
}

// Uses the host's authentication key, separate from the key that encrypts, so the tag and the
// ciphertext do not depend on the same key.
vltr_rc_t slx97_host_nvm_aes_cmac_compute(void* context, void* message, size_t message_size, aes_cmac_tag_t* tag) {
    slx97_host_t* host = host_of(context);
    vltr_rc_t rc = host_check("slx97_host_nvm_aes_cmac_compute", host);
    if (rc != VLTR_OK) return rc;
    return aes_cmac_compute(&host->host_nvm_authentication_key, message, message_size, tag);
}

}  // namespace

// Checks in two steps whether the host is started: first that the one-time initialisation has
// finished, and only then, under the lock, that init_completed is set. The lock is not touched
// while the first step fails.
bool slx97_host_valid(slx97_host_t* host) {
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    const bool once_done = host->init_once.state == VLTR_ONCE_S_FINISHED;
    // Restores the previous interrupt posture instead of enabling interrupts, so a caller that had
    // them disabled keeps them so.
    tx_interrupt_control(posture);
    if (!once_done) return false;
    host_guard g(host);
    return host->init_completed != 0;
}

// The entries are positional and must follow the order of the members of hsm_service_t; the last
// one is the host object itself.
hsm_service_t slx97_host_service = {
    slx97_service_delete,
    slx97_capability_info_get,
    slx97_nvm_init,
    slx97_ecc_private_key_import,
    slx97_ecc_private_key_create,
    slx97_ecc_private_key_info_get,
    slx97_ecc_public_key_get,
    slx97_ecdsa_sign,
    slx97_ecies_key_derive,
    slx97_ecc_private_key_multiply_add,
    slx97_csr_ecdsa_external_sign,
    slx97_csr_ecdsa_public_keys_sign,
    slx97_host_nvm_aes_cbc_encrypt,
    slx97_host_nvm_aes_cbc_decrypt,
    slx97_host_nvm_aes_cmac_compute,
    &slx97_host,
};

// The caller must hold the host lock, as the shared buffers are used here without taking it. Nor
// is it checked that the host has started; slx97_chip_info_get does both. On failure info is left
// unchanged.
vltr_rc_t slx97_chip_info_get_unlocked(slx97_chip_info_t* info) {
    command(4);
    vltr_rc_t rc = execute_expect("slx97_chip_info_get_unlocked", 4, HSM_MSG_TYPE_CHIP_INFO_GET_CMD,
                                  HSM_SECURITY_TYPE_NONE, {{HSM_MSG_TYPE_CHIP_INFO_GET_RSP, 90}});
    if (rc == VLTR_OK) std::memcpy(info, rsp_buffer + 4, sizeof *info);
    return rc;
}

vltr_rc_t slx97_chip_info_get(slx97_chip_info_t* info) {
    if (!info) return mandatory("slx97_chip_info_get", "info");
    if (!slx97_host_valid(&slx97_host)) return VLTR_ERR_INVALID_STATE;
    host_guard g(&slx97_host);
    return slx97_chip_info_get_unlocked(info);
}

vltr_rc_t slx97_firmware_info_str_get(const slx97_chip_info_t* info, char* firmware_info, size_t firmware_info_size) {
    const char* func = "slx97_firmware_info_str_get";
    if (!info) return mandatory(func, "info");
    if (!firmware_info) return mandatory(func, "firmware_info");
    if (!firmware_info_size) return mandatory(func, "firmware_info_size");
    // The version packs three decimal fields: 10002003 gives 10002003 / 10000000 = 1, then 10002 %
    // 10000 = 2, then 3, printed as "1.2.3".
    const uint32_t version = get32(info->vltr_firmware_ver_tuple);
    const uint32_t build_info = get32(info->vltr_firmware_build_info);
    const int n = std::snprintf(firmware_info, firmware_info_size, "%u.%u.%u-%u#%s#%s", unsigned(version / 10000000),
                                unsigned(version / 1000 % 10000), unsigned(version % 1000),
                                unsigned(get16(info->vltr_firmware_build_num)), (build_info & 1) ? "OPEN" : "CLOSED",
                                (build_info & 2) ? "ISO7816" : "");
    // snprintf returns the length the full text needs without its terminator, so a result equal to
    // the buffer size already means truncation. "1.2.3-45#OPEN#" has 14 characters and needs 15
    // bytes.
    return n >= 0 && size_t(n) < firmware_info_size ? VLTR_OK : VLTR_ERR_BUFFER_TOO_SMALL;
}
