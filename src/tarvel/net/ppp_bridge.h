// PPP over the console UART: on command, a PPP instance on UART 0 becomes a second interface of
// the trusted IP instance (unit 1.2.3.4, host 1.2.3.5), after the handshake with which Windows
// hosts open a direct serial connection ("CLIENT", answered "CLIENTSERVER"). The host logs in
// with PAP; the credentials are a setting: a user name and the SHA-256 digest of the password.
#pragma once

#include <cstdint>

#include "tarvel/crypto/crypto_types.h"
#include "tarvel/platform/vltr_rc.h"

struct ppp_bridge_statistics_t {
    uint32_t ppp_link_up_cnt;
    uint32_t ppp_link_down_cnt;
    uint32_t errors_cnt;
    uint32_t bytes_tx_cnt;
    uint32_t bytes_rx_cnt;
    uint32_t invalid_packet_received_cnt;
    uint32_t invalid_packet_received_tx_error_cnt;
};

// The line's own errors, beside the statistics: received frames that failed their check
// (FCS), and bytes that the console UART's receive ring could not take (its overrun count; 0
// while the bridge runs on a line other than the console).
struct ppp_bridge_line_errors_t {
    uint32_t bad_fcs_cnt;
    uint32_t uart_overrun_cnt;
};

void ppp_bridge_start(uint32_t uart_baudrate);
void ppp_bridge_statistics_get(ppp_bridge_statistics_t* out);
void ppp_bridge_line_errors_get(ppp_bridge_line_errors_t* out);

// The PAP credentials: the name and the password's SHA-256 digest (never the password). Until
// they are set, the boot parameters "ppp_user" and "ppp_sha256" (64 hexadecimal digits) give
// them; without either no login succeeds.
vltr_rc_t ppp_bridge_credentials_set(const char* user, const sha_digest_t* password_sha256);
// The PAP check: 0 accepts.
unsigned ppp_bridge_verify_login(const char* name, const char* password);

// The descriptor the bridge reads and writes (0, the console, unless a board or test says so).
void ppp_bridge_uart_fd_set(int fd);
