// The unit's FTP server: creation on the trusted IP instance, the listen thread that starts it,
// start and stop at run time, and the login check.

#include "tarvel/net/ftpsrv.h"

#include <cstdlib>
#include <cstring>

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/crypto/crypto_digest_text.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/log/log.h"

// Board settings: no administrator and an empty digest, so no login succeeds.
__attribute__((weak)) extern const char* default_admin_user;
// The weak declaration above makes this definition weak as well, so a strong definition of the
// same name replaces it at link time. Left null, it makes server_login refuse every name.
const char* default_admin_user = nullptr;
__attribute__((weak)) extern const sha_digest_t default_admin_password_sha256;
const sha_digest_t default_admin_password_sha256 = {{}, 0};

// Nonzero after a successful start, from the listen thread or ftp_server_start, and zero after a
// successful stop. A refused call leaves it as it was, so the request can be repeated.
int ftpsrv_enabled = 0;

namespace {

constexpr ULONG kStack = 8192;
constexpr UINT kListenPriority = 21;
constexpr UINT kLoginRefused = 67;
constexpr size_t kDigestSize = 32;

NX_FTP_SERVER ftp_server;
alignas(16) unsigned char cmd_stack[kStack];
TX_THREAD listen_thread;
alignas(16) unsigned char listen_stack[kStack];
FX_MEDIA ftp_media;

// Credentials from boot parameters: the name and the digest, never the password.
char param_user[33];
sha_digest_t param_digest;

// Writes out only when the text converts, and then sets value_size to 32, which server_login
// requires of a usable digest.
bool text_digest(const char* text, sha_digest_t& out) {
    uint8_t digest[kSha256DigestSize];
    if (!sha256_digest_from_text(text, digest)) return false;
    std::memcpy(out.value, digest, kDigestSize);
    out.value_size = kDigestSize;
    return true;
}

bool credentials_from_bootparams() {
    // 64 hexadecimal digits and a terminator take 65 of these 66 bytes.
    char digest[2 * kDigestSize + 2];
    size_t user_size = sizeof param_user, digest_size = sizeof digest;
    // Both parameters must be usable: a false return sends default_credentials_get to the board
    // settings, even if param_user has been filled by then.
    if (bootparam_get("ftp_admin_user", param_user, &user_size) != VLTR_OK || param_user[0] == '\0') return false;
    if (bootparam_get("ftp_admin_sha256", digest, &digest_size) != VLTR_OK) return false;
    return text_digest(digest, param_digest);
}

// Equal digests, in time that does not depend on where they differ.
bool digest_equal(const uint8_t* a, const uint8_t* b, size_t n) {
    // A differing bit stays set in diff to the end: 0x5A against 0x5B leaves 0x01, whatever the
    // later bytes hold.
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

// The boot parameter "ftp_sessions": how many clients are served at once (1 to 8; default 4).
void sessions_from_bootparams() {
    char text[8];
    size_t size = sizeof text;
    if (bootparam_get("ftp_sessions", text, &size) != VLTR_OK) return;
    char* end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    // A text such as 4x stops the conversion at the x and is rejected before the server is asked.
    // A bad value is only logged, and ftpsrv_init goes on.
    if (*end || nx_ftp_server_sessions_set(&ftp_server, ULONG(n)) != NX_SUCCESS)
        VLTR_LOG(LOG_ERR, "ftp_sessions=%s is not 1 to %u, serving %u", text, NX_FTP_SERVER_SESSIONS_MAX,
                 NX_FTP_SERVER_SESSIONS_DEFAULT);
}

void thread_server_entry(ULONG) {
    UINT status = nx_ftp_server_start(&ftp_server);
    if (status != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "nx_ftp_server failed, status %u\n", status);
        return;
    }
    ftpsrv_enabled = 1;
    // Gives way to ready threads of the same priority, then returns: this thread's work ends with
    // the start.
    tx_thread_relinquish();
}

}  // namespace

// server_login calls this for each login, so the parameters are read afresh. The pointers refer to
// static storage that the next call may overwrite; the caller must not free them.
void default_credentials_get(const char** user, const sha_digest_t** digest) {
    if (credentials_from_bootparams()) {
        *user = param_user;
        *digest = &param_digest;
        return;
    }
    *user = default_admin_user;
    *digest = &default_admin_password_sha256;
}

UINT server_login(NX_FTP_SERVER*, ULONG, UINT, CHAR* name, CHAR* password, CHAR*) {
    const char* user = nullptr;
    const sha_digest_t* expected = nullptr;
    default_credentials_get(&user, &expected);
    // No user, or no full digest configured: nobody gets in (an empty digest matches nothing).
    if (!user || !*user || !expected || expected->value_size != kDigestSize || !name || !password)
        return kLoginRefused;
    sha_digest_t got{};
    vltr_rc_t rc = sha_sw_sha256_compute(password, std::strlen(password), &got);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "sha_sw_256 function failed, rc=%d", int(rc));
        return kLoginRefused;
    }
    // The size is tested first so that only a full digest is compared. The hash is computed before
    // the name is looked at, so an unknown name costs the same hashing as a wrong password.
    bool digest_ok = got.value_size == kDigestSize && digest_equal(got.value, expected->value, kDigestSize);
    std::memset(&got, 0, sizeof got);
    bool name_ok = std::strcmp(name, user) == 0;
    return (name_ok && digest_ok) ? 0 : kLoginRefused;
}

UINT server_logout(NX_FTP_SERVER*, ULONG, UINT, CHAR*, CHAR*, CHAR*) { return 0; }

vltr_rc_t ftpsrv_init(const ftpsrv_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "config parameter is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    if (fx_init() != FX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "fx_init fail");
        return VLTR_ERR_UNSPECIFIED;
    }
    // Creation registers the two callbacks, but clients are served only after nx_ftp_server_start.
    // It must come before the session setting and the listen thread, which both work on
    // ftp_server.
    UINT status = nx_ftp_server_create(&ftp_server, const_cast<CHAR*>("ftpsrv_cmd_thread"), config->ip_instance,
                                       &ftp_media, cmd_stack, sizeof cmd_stack, config->packet_pool, server_login,
                                       server_logout);
    if (status != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "nx_ftp_server created fail, status %u", status);
        return VLTR_ERR_UNSPECIFIED;
    }
    sessions_from_bootparams();
    // With auto_start zero the thread stays suspended, and the server waits for ftp_server_start,
    // which starts it without this thread.
    if (tx_thread_create(&listen_thread, "NetX: FTP server listen", thread_server_entry, 0, listen_stack,
                         sizeof listen_stack, kListenPriority, kListenPriority, TX_NO_TIME_SLICE,
                         config->auto_start ? TX_AUTO_START : TX_DONT_START) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "tx_thread_create fail");
        return VLTR_ERR_UNSPECIFIED;
    }
    return VLTR_OK;
}

vltr_rc_t ftp_server_start() {
    if (ftpsrv_enabled) {
        VLTR_LOG(LOG_INFO, "nx_ftp_server is already enabled");
        return VLTR_OK;
    }
    UINT status = nx_ftp_server_start(&ftp_server);
    if (status != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "nx_ftp_server failed, status 0x%x\n", status);
        return VLTR_ERR_INVALID_STATE;
    }
    ftpsrv_enabled = 1;
    return VLTR_OK;
}

vltr_rc_t ftp_server_stop() {
    if (!ftpsrv_enabled) {
        VLTR_LOG(LOG_INFO, "nx_ftp_server is already disabled");
        return VLTR_OK;
    }
    UINT status = nx_ftp_server_stop(&ftp_server);
    if (status != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "nx_ftp_server stop failed, status 0x%x\n", status);
        return VLTR_ERR_INVALID_STATE;
    }
    ftpsrv_enabled = 0;
    return VLTR_OK;
}
