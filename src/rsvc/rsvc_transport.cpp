// The remote-service transport over the trusted IP instance's UDP.

#include "rsvc/rsvc_transport.h"

#include <array>
#include <cstdlib>

#include "mibconf/mib_service.h"
#include "rsvc/rsvc_mib.h"
#include "rsvc/v2x_rsvc_daemon.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/log/log.h"
#include "tarvel/net/net_ip.h"
#include "tx_api.h"

namespace {

// Carries remote-service messages between the daemon and the host over one UDP socket, which the
// receiving thread and the row threads share through the static state g. Inbound, a datagram is
// checked for sender and size, copied out of its packet and handed to the send-request callback.
// Outbound, a row thread blocks in the daemon until a frame is ready, then puts it in a packet and
// sends it. Start-up prepares the database and the daemon before it binds the socket and creates
// the threads, because the threads use all of these as soon as they run.
constexpr size_t kBuffer = 2048;
constexpr ULONG kStack = 16384;
constexpr UINT kPriority = 20;
constexpr ULONG kRetryTicks = 200;

struct transport {
    NX_IP* ip = nullptr;
    NX_UDP_SOCKET socket{};
    TX_THREAD receiver{};
    alignas(16) std::array<unsigned char, kStack> receiver_stack{};
    std::array<TX_THREAD, MIBCONF_rsvcWlanFwdTable_SIZE> rows{};
    alignas(16) std::array<std::array<unsigned char, kStack>, MIBCONF_rsvcWlanFwdTable_SIZE> row_stacks{};
    rsvc_transport_counts_t counts{};
    bool started = false;
};

transport g;

// The database holds the first octet in the lowest-addressed byte, the IP layer in the most
// significant bits.
ULONG to_host_order(uint32_t db) {
    // Reading the bytes in memory order gives the same result on a CPU of either byte order: C0 A8
    // 00 0A becomes 0xC0A8000A.
    const auto* b = reinterpret_cast<const uint8_t*>(&db);
    return ULONG(b[0]) << 24 | ULONG(b[1]) << 16 | ULONG(b[2]) << 8 | b[3];
}

ULONG registered_host() {
    mib_service_t* mib = nullptr;
    uint32_t address = 0;
    // 0 stands for no registered host, and the receiver then drops what arrives.
    if (mib_default_service_get(&mib) != VLTR_OK || mib_get_rsvcDefaultDestIpAddressIPv4(mib, &address) != VLTR_OK)
        return 0;
    return to_host_order(address);
}

void receiver_entry(ULONG) {
    static std::array<uint8_t, kBuffer> buffer;
    for (;;) {
        NX_PACKET* p = nullptr;
        if (nx_udp_socket_receive(&g.socket, &p, NX_WAIT_FOREVER) != NX_SUCCESS) continue;
        ULONG from = 0;
        UINT from_port = 0;
        nx_udp_source_extract(p, &from, &from_port);
        ULONG copied = 0;
        // The registered address is read again for every datagram, so a changed entry applies from
        // the next one. The length is checked before the copy because nx_packet_data_retrieve
        // copies the whole packet without knowing the buffer's size.
        if (from == 0 || from != registered_host()) {
            g.counts.foreign++;
        } else if (p->nx_packet_length > buffer.size()) {
            g.counts.oversize++;
        } else if (nx_packet_data_retrieve(p, buffer.data(), &copied) == NX_SUCCESS) {
            g.counts.received++;
            size_t length = copied;
            int reply = 0;
            if (v2x_rsvcd_tx_packet_received_callback(buffer.data(), &length, uint16_t(from_port), &reply) != VLTR_OK)
                g.counts.refused++;
        }
        nx_packet_release(p);
    }
}

void row_entry(ULONG row) {
    static std::array<std::array<uint8_t, kBuffer>, MIBCONF_rsvcWlanFwdTable_SIZE> buffers;
    std::array<uint8_t, kBuffer>& buffer = buffers[row];
    for (;;) {
        // Set again on every pass, because the daemon overwrites it with the message's length.
        size_t length = buffer.size();
        uint32_t address = 0;
        uint16_t port = 0;
        // The threads share one priority without time slices, so the sleep also keeps a receive
        // that fails at once from holding the CPU.
        if (v2x_rsvcd_rx_packet_receive(unsigned(row), buffer.data(), &length, &address, &port) != VLTR_OK) {
            // A socket closed under the receive: the row waits for its next activation.
            tx_thread_sleep(kRetryTicks);
            continue;
        }
        NX_PACKET* p = nullptr;
        UINT rc = nx_packet_allocate(g.ip->nx_ip_default_packet_pool, &p, NX_IP_PACKET + 8, NX_WAIT_FOREVER);
        if (rc == NX_SUCCESS) rc = nx_packet_data_append(p, buffer.data(), ULONG(length), g.ip->nx_ip_default_packet_pool,
                                                         NX_WAIT_FOREVER);
        if (rc == NX_SUCCESS) rc = nx_udp_socket_send(&g.socket, p, to_host_order(address), port);
        if (rc == NX_SUCCESS) {
            g.counts.sent++;
        } else {
            g.counts.send_error++;
            // A successful send passes the packet to NetX; after a failed append or send it still
            // belongs to this thread.
            if (p) nx_packet_release(p);
        }
    }
}

}  // namespace

vltr_rc_t rsvc_transport_start(uint16_t port) {
    if (g.started) return VLTR_ERR_ALREADY_EXISTS;
    vltr_rc_t rc = net_ip_trusted_instance_get(&g.ip);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "net_ip_trusted_instance_get failed: rc=%d", int(rc));
        return rc;
    }
    UINT nx = nx_udp_socket_create(g.ip, &g.socket, const_cast<CHAR*>("rsvc udp socket"), NX_IP_NORMAL,
                                   NX_FRAGMENT_OKAY, 0x80, 16);
    if (nx == NX_SUCCESS) nx = nx_udp_socket_bind(&g.socket, port, NX_NO_WAIT);
    if (nx != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Binding remote-service port %u failed: 0x%x", unsigned(port), nx);
        nx_udp_socket_delete(&g.socket);
        return VLTR_ERR_ADDR_IN_USE;
    }
    // Set only once the bind has succeeded, so that a failed start can be tried again. The threads
    // come after it because TX_AUTO_START makes them ready at once and they use the bound socket.
    g.started = true;
    tx_thread_create(&g.receiver, const_cast<CHAR*>("RSVC: Receive"), receiver_entry, 0, g.receiver_stack.data(),
                     kStack, kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START);
    for (ULONG row = 0; row < g.rows.size(); ++row)
        tx_thread_create(&g.rows[row], const_cast<CHAR*>("RSVC: Forward"), row_entry, row, g.row_stacks[row].data(),
                         kStack, kPriority, kPriority, TX_NO_TIME_SLICE, TX_AUTO_START);
    return VLTR_OK;
}

rsvc_transport_counts_t rsvc_transport_counts() { return g.counts; }

namespace {
bool rsvc_port_get(uint16_t* port) {
    char text[16] = {};
    size_t size = sizeof text;
    if (bootparam_get("rsvc_port", text, &size) != VLTR_OK || !text[0]) return false;
    char* end = nullptr;
    // Base 0 accepts decimal, hexadecimal and octal text: 0x1F90 gives 8080. Trailing characters
    // or a value outside 1 to 65535 count as no port.
    long value = std::strtol(text, &end, 0);
    if (*end || value <= 0 || value > 0xFFFF) return false;
    *port = uint16_t(value);
    return true;
}
}  // namespace

bool rsvc_bootparam_set() {
    uint16_t port = 0;
    return rsvc_port_get(&port);
}

int rsvc_start_from_bootparams() {
    uint16_t port = 0;
    // A malformed port is treated like a missing one: nothing starts and the result is still 0.
    if (!rsvc_port_get(&port)) return 0;
    vltr_rc_t rc = rsvc_db_init();
    if (rc == VLTR_OK) rc = v2x_rsvc_daemon_init();
    if (rc == VLTR_OK) rc = rsvc_transport_start(port);
    return int(rc);
}
