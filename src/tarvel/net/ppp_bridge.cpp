// The PPP-over-UART bridge: the PPP instance on the console UART, the receive thread with the
// Windows direct-cable handshake, and the PAP login check.

#include "tarvel/net/ppp_bridge.h"

#include <cstdlib>
#include <cstring>

#include "libcli/cli.h"
#include "nx_ppp.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/crypto/crypto_sha.h"
#include "tarvel/crypto/crypto_tag.h"
#include "tarvel/crypto/crypto_digest_text.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/syslog/syslog_core.h"
#include "tarvel/uart/uart.h"
#include "tarvel/libc/fw_malloc.h"

// The console command line's suspension, when the command line is linked (a weak reference:
// null in builds without the shell).
vltr_rc_t cli_suspend(cli_instance_type_t type) __attribute__((weak));

namespace {

constexpr ULONG kLocalIp = 0x01020304, kPeerIp = 0x01020305, kMask = 0xFFFF0000;
constexpr char kName[] = "NetX PPP";
// The kit's thread writes every frame to the line through the UART driver; 2 KiB did not hold
// those calls (3.4 KiB measured with the console UART as the line), so it has 6 KiB of the
// block, and the receive thread's stack follows it.
constexpr size_t kMemory = 32768, kPoolBytes = 2048, kPppStack = 6144, kRxStack = 8192;
// In ThreadX a lower number runs first, so the PPP thread at 1 preempts the receive thread at 35
// that feeds it.
constexpr UINT kPppPriority = 1, kRxPriority = 35;
// Characters kept while the handshake is pending. The text array has one byte more, for the
// terminator that strstr needs.
constexpr size_t kHandshakeBuffer = 100;
constexpr size_t kDigestSize = 32;
constexpr uint32_t kSyslogUdpSink = 4;
constexpr cli_instance_type_t kConsoleCli = CLI_INSTANCE_TYPE_UART;
constexpr int kConsoleFd = 0;

// State of the one bridge, shared by the start function, the receive thread and the PPP callbacks.
// It has static storage and so begins as zeros: descriptor 0 (the console), no credentials, not
// started.
struct bridge_state {
    int uart_fd;
    ppp_bridge_statistics_t statistics;
    // Routes the received bytes: 0 sends them to the handshake search, 1 to PPP. The handshake
    // handler sets it and a link-down clears it.
    int initial_state_passed;
    uint32_t baudrate;
    bool started;
    NX_PPP ppp;
    NX_PACKET_POOL pool;
    TX_THREAD rx_thread;
    // Up to 32 characters and the terminator.
    char user[33];
    sha_digest_t digest;
    // Set only by ppp_bridge_credentials_set. While it is false, each login reads the boot
    // parameters again.
    bool credentials_set;
};

bridge_state g_bridge;

const char* const kBanner[] = {
    "*=================================*\n", "*     PPP over UART started       *\n", "*     DON'T USE THE TERMINAL      *\n",
    "*        Please close it          *\n", "*                                 *\n", "*     Syslog set to UDP sink      *\n",
    "*=================================*\n",
};

// NetX PPP calls this for each byte it sends. A negative result is logged and left out of the
// count, because the cast to unsigned would turn -1 into 4294967295.
void ppp_serial_byte_output(UCHAR byte) {
    ssize_t n = fw::write(g_bridge.uart_fd, &byte, 1);
    if (n < 0) {
        VLTR_LOG(LOG_WARNING, "Amount returned with neg value: %d", int(n));
        return;
    }
    g_bridge.statistics.bytes_tx_cnt += uint32_t(n);
}

// The packet handler given to nx_ppp_create receives ownership of packets that are not PPP, so it
// must release them or the small pool runs dry.
void invalid_packet_handler(NX_PACKET* packet) { nx_packet_release(packet); }

// Adapts the public check to the callback type that nx_ppp_pap_enable expects; 0 accepts the
// login.
UINT verify_login(CHAR* name, CHAR* password) { return ppp_bridge_verify_login(name, password); }

void link_up_callback(NX_PPP*) { g_bridge.statistics.ppp_link_up_cnt++; }

void link_down_callback(NX_PPP* ppp) {
    g_bridge.statistics.ppp_link_down_cnt++;
    g_bridge.initial_state_passed = 0;   // the next connection repeats the handshake
    // Restarting makes the PPP instance ready to negotiate again. The flag is cleared first, so
    // bytes that arrive from here on are searched for the handshake.
    nx_ppp_restart(ppp);
}

// Looks for the host's "CLIENT" in what arrived so far; answers "CLIENTSERVER".
void windows_initial_state_handler(char (&text)[kHandshakeBuffer + 1], size_t& used, const char* bytes, size_t n) {
    // Goes byte by byte and keeps the text between reads, so "CLI" in one read and "ENT" in the
    // next still match.
    for (size_t i = 0; i < n; ++i) {
        if (used + 1 > kHandshakeBuffer) used = 0;   // full: start again from the beginning
        // At most 100 characters are stored, so the terminator lands at index 100 at the latest,
        // the array's last element.
        text[used++] = bytes[i];
        text[used] = '\0';
        if (std::strstr(text, "CLIENT")) {
            // A failed answer is only counted; the bridge goes over to PPP all the same.
            if (nx_ppp_raw_string_send(&g_bridge.ppp, "CLIENTSERVER") != NX_SUCCESS)
                g_bridge.statistics.invalid_packet_received_tx_error_cnt++;
            g_bridge.initial_state_passed = 1;
            used = 0;
            text[0] = '\0';
            // Bytes after the handshake in the same read are PPP's.
            for (size_t j = i + 1; j < n; ++j) nx_ppp_byte_receive(&g_bridge.ppp, UCHAR(bytes[j]));
            // Only bytes handed to PPP count as received. With "CLIENT" and 10 more bytes in one
            // read, i is 5 and n is 16, so 16 - 5 - 1 = 10 are added.
            g_bridge.statistics.bytes_rx_cnt += uint32_t(n - i - 1);
            return;
        }
    }
}

// PPP takes the console: the banner, syslog off the console, the console shell suspended and
// the line's speed.
void console_take() {
    // The banner must come first, while the console still has its old speed and the user's
    // terminal can read it.
    for (const char* line : kBanner) fw::printf("%s", line);
    syslog_trace_sink_set(kSyslogUdpSink);
    // A weak symbol without a definition has a null address, so this test must precede the call.
    if (cli_suspend) {
        vltr_rc_t rc = cli_suspend(kConsoleCli);
        if (rc == VLTR_OK) VLTR_LOG(LOG_INFO, "Console CLI suspended");
        else VLTR_LOG(LOG_ERR, "Failed to suspend the console CLI, rc = %d", int(rc));
    }
    vltr_rc_t rc = uart_speed_set(0, g_bridge.baudrate);
    if (rc == VLTR_OK) VLTR_LOG(LOG_INFO, "UART0 speed set to %d", int(g_bridge.baudrate));
    else VLTR_LOG(LOG_ERR, "UART0 speed %d refused, rc = %d", int(g_bridge.baudrate), int(rc));
}

// Started by ppp_bridge_start and never returns. It takes over the console once if the line is
// descriptor 0, then feeds each read either to the handshake search or to PPP.
void rx_thread_entry(ULONG) {
    // On a line of its own (a board's or a test's) the bridge leaves the console alone.
    if (g_bridge.uart_fd == kConsoleFd) console_take();
    g_bridge.initial_state_passed = 0;
    // Static, so these buffers take nothing from the thread's 8 KiB stack.
    static char text[kHandshakeBuffer + 1];
    static char buf[1024];
    size_t used = 0;
    for (;;) {
        ssize_t n = fw::read(g_bridge.uart_fd, buf, sizeof buf);
        if (n < 1) {
            VLTR_LOG(LOG_WARNING, "UART read error, rv = %d", int(n));
            continue;
        }
        if (!g_bridge.initial_state_passed) {
            // The handler passes on and counts any PPP bytes behind the handshake itself, so the
            // loop must not process this buffer again.
            windows_initial_state_handler(text, used, buf, size_t(n));
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) nx_ppp_byte_receive(&g_bridge.ppp, UCHAR(buf[i]));
        g_bridge.statistics.bytes_rx_cnt += uint32_t(n);
    }
}

// Loads the user name and digest into the bridge state; false if either is absent, the name is
// empty or the digest text does not parse. It leaves credentials_set alone.
bool credentials_from_bootparams() {
    // 64 hexadecimal digits and the terminator need 65 bytes; this holds 66.
    char digest_text[2 * kDigestSize + 2];
    size_t user_size = sizeof g_bridge.user, digest_size = sizeof digest_text;
    if (bootparam_get("ppp_user", g_bridge.user, &user_size) != VLTR_OK || g_bridge.user[0] == '\0') return false;
    if (bootparam_get("ppp_sha256", digest_text, &digest_size) != VLTR_OK) return false;
    uint8_t digest[kSha256DigestSize];
    if (!sha256_digest_from_text(digest_text, digest)) return false;
    std::memcpy(g_bridge.digest.value, digest, kDigestSize);
    g_bridge.digest.value_size = kDigestSize;
    return true;
}

// Fails quietly: the bridge is then not usable, the system runs on.
bool kit_step(UINT rc, const char* what) {
    if (rc == NX_SUCCESS) return true;
    VLTR_LOG(LOG_ERR, "Failed to %s (rc=%d)", what, int(rc));
    g_bridge.statistics.errors_cnt++;
    return false;
}

}  // namespace

vltr_rc_t ppp_bridge_credentials_set(const char* user, const sha_digest_t* password_sha256) {
    // The name must be shorter than the 33-byte field, which is what makes the strcpy below fit.
    if (!user || !password_sha256 || std::strlen(user) >= sizeof g_bridge.user || password_sha256->value_size != kDigestSize)
        return VLTR_ERR_INVALID_ARG;
    std::strcpy(g_bridge.user, user);
    g_bridge.digest = *password_sha256;
    g_bridge.credentials_set = true;
    return VLTR_OK;
}

unsigned ppp_bridge_verify_login(const char* name, const char* password) {
    constexpr unsigned kRefused = 1;
    if (!name || !password) return kRefused;
    // Credentials set by call take precedence; the boot parameters are read only without them.
    if (!g_bridge.credentials_set && !credentials_from_bootparams()) return kRefused;   // none configured
    sha_digest_t got{};
    if (sha_sw_sha256_compute(password, std::strlen(password), &got) != VLTR_OK) return kRefused;
    bool name_ok = std::strcmp(name, g_bridge.user) == 0;
    // The length is checked as well, so a digest of another size can never match. The name and the
    // digest are both compared before the results are combined.
    bool digest_ok = got.value_size == kDigestSize && crypto_tag_equal(got.value, g_bridge.digest.value, kDigestSize);
    return name_ok && digest_ok ? 0 : kRefused;
}

// Call this before ppp_bridge_start: the receive thread decides only once, as it starts, whether
// to take over the console.
void ppp_bridge_uart_fd_set(int fd) { g_bridge.uart_fd = fd; }

void ppp_bridge_start(uint32_t uart_baudrate) {
    if (g_bridge.started) {
        VLTR_LOG(LOG_ERR, "PPP bridge already running");
        return;
    }
    // Stored before the thread is created, because the thread starts at once and reads it in
    // console_take.
    g_bridge.baudrate = uart_baudrate;
    auto* memory = static_cast<uint8_t*>(fw::malloc(kMemory));
    if (!memory) {
        VLTR_LOG(LOG_ERR, "Failed to allocate memory size = %d", int(kMemory));
        return;
    }
    NX_IP* ip = nullptr;
    // Fails until the trusted IP instance is marked ready, so the bridge can start only after
    // that.
    vltr_rc_t rc = net_ip_trusted_instance_get(&ip);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "net_ip_trusted_instance_get: 0x%x\n", unsigned(rc));
        fw::free(memory);
        return;
    }
    NX_PPP* ppp = &g_bridge.ppp;
    // The || chain stops at the first failing step, and kit_step logs and counts it. The block is
    // divided from its start: pool at 0, PPP stack at 2048, receive stack at 8192.
    if (!kit_step(nx_packet_pool_create(&g_bridge.pool, "NetX Main Packet Pool", 128, memory, kPoolBytes),
                  "create the PPP packet pool") ||
        !kit_step(nx_ppp_create(ppp, kName, ip, memory + kPoolBytes, kPppStack, kPppPriority, &g_bridge.pool,
                                invalid_packet_handler, ppp_serial_byte_output),
                  "create the PPP instance") ||
        !kit_step(nx_ppp_ip_address_assign(ppp, kLocalIp, kPeerIp), "assign the PPP addresses") ||
        !kit_step(nx_ppp_link_up_notify(ppp, link_up_callback), "register the link-up notification") ||
        !kit_step(nx_ppp_link_down_notify(ppp, link_down_callback), "register the link-down notification") ||
        !kit_step(nx_ppp_pap_enable(ppp, nullptr, verify_login), "enable PAP"))
        return;
    UINT nrc = nx_ip_interface_attach(ip, kName, kLocalIp, kMask, nx_ppp_driver);
    if (nrc != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to attach PPP interface (rc=%d)", int(nrc));
        return;
    }
    // Unlike the steps before it, a refused gateway does not end the start; it is logged and
    // counted, and the receive thread is still created.
    nrc = nx_ip_gateway_address_set(ip, kPeerIp);
    if (nrc != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to add PPP IP gateway interface (rc=%d)", int(nrc));
        g_bridge.statistics.errors_cnt++;
    }
    UINT trc = tx_thread_create(&g_bridge.rx_thread, const_cast<CHAR*>("NetX: PPP RX over UART"), rx_thread_entry, 0,
                                memory + kPoolBytes + kPppStack, kRxStack, kRxPriority, kRxPriority, TX_NO_TIME_SLICE,
                                TX_AUTO_START);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to create the PPP receive thread (rc=%d)", int(trc));
        return;
    }
    // Set only when every required step has succeeded; from then on a second start is refused.
    g_bridge.started = true;
}

void ppp_bridge_statistics_get(ppp_bridge_statistics_t* out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "statistics ptr is NULL");
        return;
    }
    *out = g_bridge.statistics;
}

void ppp_bridge_line_errors_get(ppp_bridge_line_errors_t* out) {
    if (!out) return;
    out->bad_fcs_cnt = uint32_t(g_bridge.ppp.nx_ppp_receive_bad_fcs);
    // The overrun count belongs to UART 0, so it says nothing about another line and is reported
    // as 0 there.
    out->uart_overrun_cnt = g_bridge.uart_fd == kConsoleFd ? uart_dev_get(0)->ucount.overrun : 0;
}
