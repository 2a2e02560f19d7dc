// The shell's settings from the boot parameters, and the credential checks.
#include "libcli/cli_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarvel/crypto/crypto_digest_text.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/crypto/crypto_tag.h"
#include "tarvel/bootparam/bootparam.h"

namespace {

// The buffer is emptied before the lookup because callers reuse one buffer for several parameters:
// a lookup that writes nothing must not leave the previous text behind.
bool param_get(const char* name, char* value, size_t size) {
    value[0] = '\0';
    size_t capacity = size;
    return bootparam_get(name, value, &capacity) == VLTR_OK;
}

// Hashes the typed text and compares all 32 bytes with the stored digest. A failed hash counts as
// a mismatch, so an error in the hash code refuses the login.
bool digest_matches(const uint8_t (&expected)[32], const char* password) {
    sha_digest_t typed{};
    if (sha_sw_sha256_compute(password, std::strlen(password), &typed) != VLTR_OK) return false;
    const bool equal = typed.value_size == sizeof expected &&
                       crypto_tag_equal(typed.value, expected, sizeof expected) != 0;
    std::memset(&typed, 0, sizeof typed);
    return equal;
}

}  // namespace

void cli_settings_load(cli_settings_t* s) {
    std::memset(s, 0, sizeof *s);
    char text[80];
    const bool has_user = param_get("cli_user", s->user, sizeof s->user) && s->user[0] != '\0';
    // The password parameter is read only when a non-empty user name was found, and the flag needs
    // both, so a name without a readable digest leaves telnet login off.
    s->login_configured = has_user && param_get("cli_password_sha256", text, sizeof text) &&
                          sha256_digest_from_text(text, s->password_digest);
    s->enable_configured = param_get("cli_enable_sha256", text, sizeof text) && sha256_digest_from_text(text, s->enable_digest);
    std::memset(text, 0, sizeof text);
    s->idle_timeout_s = CLI_IDLE_TIMEOUT_DEFAULT_S;
    if (param_get("cli_idle_timeout", text, sizeof text) && text[0] != '\0') {
        char* end = nullptr;
        const unsigned long seconds = std::strtoul(text, &end, 10);
        // The number counts only if it runs to the end of the text: "600" gives 600 and "0" turns
        // the limit off, while "10m" stops at the m and keeps the default 900.
        if (*end == '\0') s->idle_timeout_s = static_cast<unsigned>(seconds);
    }
}

bool cli_settings_login_check(const cli_settings_t& s, const char* user, const char* password) {
    if (!s.login_configured || !user || !password) return false;
    // Both parts are always checked, so the time taken does not tell which was wrong.
    const bool user_ok = std::strcmp(user, s.user) == 0;
    const bool password_ok = digest_matches(s.password_digest, password);
    return user_ok && password_ok;
}

bool cli_settings_enable_check(const cli_settings_t& s, const char* password) {
    // The flag is tested first because the digest field means nothing until a valid text was
    // parsed into it.
    return s.enable_configured && password && digest_matches(s.enable_digest, password);
}
