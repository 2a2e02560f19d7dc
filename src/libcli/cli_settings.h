// The shell's settings, read from the boot parameters (the boot loader's area or B:/boot.conf):
//
//   cli_user              telnet user name
//   cli_password_sha256   SHA-256 of the telnet password: 64 hex digits or 44 base64 characters
//   cli_enable_sha256     SHA-256 of the enable password, in the same forms
//   cli_idle_timeout      seconds after which an idle telnet session is closed (default 900;
//                         0: never)
//
// The telnet instances listen on the trusted IP instance's address, which the IP layer holds.
//
// Only digests are kept; nothing here is ever logged. Without a user and a valid digest every
// telnet login is refused, and without an enable digest "enable" is refused.
#pragma once

#include <cstddef>
#include <cstdint>

struct cli_settings_t {
    char user[33];
    uint8_t password_digest[32];
    bool login_configured;
    uint8_t enable_digest[32];
    bool enable_configured;
    unsigned idle_timeout_s;
};

constexpr unsigned CLI_IDLE_TIMEOUT_DEFAULT_S = 15 * 60;
constexpr unsigned CLI_LOGIN_ATTEMPTS_MAX = 3;
constexpr unsigned CLI_LOGIN_WAIT_S = 10;   // from a session's start to a completed login

void cli_settings_load(cli_settings_t* settings);

// Constant-time checks of a typed name and password against the settings.
bool cli_settings_login_check(const cli_settings_t& settings, const char* user, const char* password);
bool cli_settings_enable_check(const cli_settings_t& settings, const char* password);
