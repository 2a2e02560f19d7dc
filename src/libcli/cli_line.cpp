// The register mode's line editor over a session descriptor.
#include "libcli/cli_line.h"

#include <cstring>

#include "cli_port.h"
#include "tx_api.h"

namespace {

constexpr unsigned char kCtrlC = 3, kCtrlD = 4, kBackspace = 8, kCtrlU = 21, kDelete = 127;
constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

void put(int fd, const char* text) { cli_port::write_all(fd, text, std::strlen(text)); }

// The next input byte: 1, or -1 at the end of input or after the idle limit.
int next_byte(int fd, unsigned idle_timeout_s, unsigned char* c) {
    const int wait_ms = idle_timeout_s ? static_cast<int>(idle_timeout_s * 1000) : -1;
    if (cli_port::wait_input(fd, wait_ms) != 1) return -1;
    return cli_port::read_some(fd, c, 1) == 1 ? 1 : -1;
}

// Skips a telnet command after IAC; false at the end of input.
bool telnet_skip(int fd, unsigned idle_timeout_s, unsigned char* c) {
    if (next_byte(fd, idle_timeout_s, c) < 0) return false;
    if (*c >= kWill && *c <= kDont) return next_byte(fd, idle_timeout_s, c) > 0;
    if (*c == kSb) {
        unsigned char prev = 0;
        for (;;) {
            if (next_byte(fd, idle_timeout_s, c) < 0) return false;
            if (prev == kIac && *c == kSe) return true;
            prev = *c;
        }
    }
    return true;
}

}  // namespace

int cli_line_read(int fd, unsigned idle_timeout_s, const char* prompt, char* line, size_t size) {
    size_t len = 0;
    line[0] = '\0';
    put(fd, prompt);
    for (;;) {
        unsigned char c = 0;
        if (next_byte(fd, idle_timeout_s, &c) < 0) return -1;
        if (c == kIac) {
            if (!telnet_skip(fd, idle_timeout_s, &c)) return -1;
            if (c != kIac) continue;   // IAC IAC is a data byte 255
        }
        if (c == '\r') {
            put(fd, "\r\n");
            line[len] = '\0';
            return 1;
        }
        if (c == '\n' || c == '\0') continue;   // the second half of CR LF or CR NUL
        if (c == kCtrlC) {
            put(fd, "\r\n");
            line[0] = '\0';
            return 0;
        }
        if (c == kCtrlD) {
            if (len == 0) return -1;
            continue;
        }
        if (c == kBackspace || c == kDelete) {
            if (len > 0) {
                --len;
                put(fd, "\b \b");
            }
            continue;
        }
        if (c == kCtrlU) {
            for (; len > 0; --len) put(fd, "\b \b");
            continue;
        }
        if (c < ' ' || len + 1 >= size) continue;
        line[len++] = static_cast<char>(c);
        cli_port::write_all(fd, &c, 1);
    }
}
