// IPv4 echo (nx_icmp_ping) through a raw ICMP socket of the host bound to the instance's address:
// one request, then the replies that the socket sees until the one that answers it, or the wait
// ends. Every loopback address answers, so a test hook drops a chosen reply.

#include <netinet/in.h>
#include <netinet/ip.h>
#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "ip_counters.h"
#include "nx_api.h"
#include "sim_ip.h"
#include "sim_socket.h"

namespace {

namespace host = sim::ip::host;

constexpr size_t kEchoHeader = 8;
// Bounds the echo data in both directions: the request buffer and the reply buffer in nx_icmp_ping
// are sized from it.
constexpr size_t kMaxEchoData = 1400;

// Process-wide: pings of every instance add to the same counts, and nx_icmp_info_get reports them
// for whichever instance asks.
struct icmp_counts {
    std::atomic<unsigned long> sent{0}, timeouts{0}, suspended{0}, responses{0}, checksum_errors{0}, unhandled{0};
};
icmp_counts g_icmp;
std::atomic<unsigned> g_drop_countdown{0};
std::atomic<uint16_t> g_sequence{0};

// Ones' complement sum over big-endian 16-bit words, an odd last byte taken as a high byte. The
// bytes 08 00 00 00 00 01 00 01 add up to 0x0802 and give 0xF7FD. Summed again with that result in
// place, the message yields 0, which is how a reply is verified.
uint16_t checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (size & 1) sum += uint32_t(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Whether this request's reply is the one the hook drops.
bool reply_dropped() {
    // The exchange retries until this caller has taken one step of the countdown, so concurrent
    // pings get different values. n ends as the value before the step: set to 3, three pings see
    // 3, 2 and 1, and the third is dropped. At 0 the hook is off and nothing is decremented.
    unsigned n = g_drop_countdown.load();
    while (n != 0 && !g_drop_countdown.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

// Closes the socket on each of the many return paths of nx_icmp_ping.
struct raw_socket {
    int fd;
    ~raw_socket() { host::close_fd(fd); }
};

// The ICMP message of a received IPv4 packet, or null.
const uint8_t* icmp_of(const uint8_t* packet, long size, size_t* icmp_size, uint32_t* source) {
    // A failed receive arrives here as size -1 and is turned away by this test. The header length
    // is the low four bits of the first byte in 32-bit words, so 5 means 20 bytes; options can
    // stretch it to 60.
    if (size < 20) return nullptr;
    const size_t header = size_t(packet[0] & 0x0F) * 4;
    if (header < 20 || size_t(size) < header + kEchoHeader) return nullptr;
    std::memcpy(source, packet + 12, 4);
    *source = ntohl(*source);
    *icmp_size = size_t(size) - header;
    return packet + header;
}

}  // namespace

namespace sim::ip {

// 1 drops the reply to the next ping, 0 turns the hook off. Pings refused before reply_dropped is
// reached do not count.
void icmp_reply_drop(unsigned nth) { g_drop_countdown.store(nth); }

}  // namespace sim::ip

UINT nx_icmp_ping(NX_IP* ip, ULONG address, const CHAR* data, ULONG size, NX_PACKET** response, ULONG wait_option) {
    if (!ip || !response || (size && !data)) return NX_PTR_ERROR;
    if (!ip->nx_ip_icmp_enabled) return NX_NOT_ENABLED;
    NX_PACKET_POOL* pool = ip->nx_ip_default_packet_pool;
    // The size limit is tested first, so the addition cannot wrap. The second test is there
    // because the answer goes into a packet of this pool, behind NX_IP_PACKET bytes of headroom.
    if (size > kMaxEchoData || NX_IP_PACKET + size > pool->nx_packet_pool_payload_size) return NX_OVERFLOW;
    *response = nullptr;
    raw_socket s{host::raw_icmp_open()};
    if (s.fd < 0 || !host::bind_to(s.fd, uint32_t(ip->nx_ip_interface[0].nx_interface_ip_address), 0))
        return NX_NOT_SUCCESSFUL;
    // Only echo replies reach the socket.
    icmp_filter filter{~(1u << ICMP_ECHOREPLY)};
    ::setsockopt(s.fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);

    // A raw socket also sees replies meant for other pingers on the host. The process id tells
    // programs apart, the sequence number tells pings of this process apart, even when threads
    // ping at once.
    const uint16_t id = uint16_t(::getpid());
    const uint16_t seq = ++g_sequence;
    std::array<uint8_t, kEchoHeader + kMaxEchoData> request{};
    request[0] = ICMP_ECHO;
    request[4] = uint8_t(id >> 8);
    request[5] = uint8_t(id);
    request[6] = uint8_t(seq >> 8);
    request[7] = uint8_t(seq);
    if (size) std::memcpy(request.data() + kEchoHeader, data, size);
    // The checksum field must still be zero here, as the array's initialisation left it, since the
    // sum covers the field itself.
    const uint16_t sum = checksum(request.data(), kEchoHeader + size);
    request[2] = uint8_t(sum >> 8);
    request[3] = uint8_t(sum);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(uint32_t(address));
    // Taken before the send, so a request that fails to go out still uses up a step of the
    // countdown.
    const bool drop = reply_dropped();
    if (host::send_to(s.fd, request.data(), kEchoHeader + size, 0, to) != long(kEchoHeader + size))
        return NX_NOT_SUCCESSFUL;
    g_icmp.sent++;
    if (wait_option != NX_NO_WAIT) g_icmp.suspended++;

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::microseconds(uint64_t(wait_option) * TX_TICK_US);
    std::array<uint8_t, 60 + kEchoHeader + kMaxEchoData> in{};
    for (;;) {
        // Rounded up, so that a remainder of 0.4 ms waits 1 ms and does not end the ping early.
        // The time left is worked out afresh after every skipped packet, so foreign traffic cannot
        // prolong the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || !host::wait_one(s.fd, POLLIN, int(left))) break;
        // Readiness is only a hint; MSG_DONTWAIT keeps a packet that has vanished since from
        // blocking past the deadline.
        const long got = host::receive(s.fd, in.data(), in.size(), MSG_DONTWAIT);
        size_t icmp_size = 0;
        uint32_t source = 0;
        const uint8_t* icmp = icmp_of(in.data(), got, &icmp_size, &source);
        if (!icmp) continue;
        if (checksum(icmp, icmp_size) != 0) {
            g_icmp.checksum_errors++;
            continue;
        }
        const bool ours = icmp[0] == ICMP_ECHOREPLY && source == uint32_t(address) &&
                          (icmp[4] << 8 | icmp[5]) == id && (icmp[6] << 8 | icmp[7]) == seq;
        if (!ours) {
            g_icmp.unhandled++;
            continue;
        }
        // The ping goes on waiting as if nothing had come and normally ends as a time-out; the
        // drop shows up in nx_ip_raw_info_get.
        if (drop) {
            sim::ip::counters::raw_dropped();
            continue;
        }
        NX_PACKET* packet = nullptr;
        // Does not wait for a free packet: with the pool empty the ping returns the allocation's
        // error and counts as neither a response nor a time-out.
        if (UINT rc = nx_packet_allocate(pool, &packet, NX_IP_PACKET, NX_NO_WAIT); rc != NX_SUCCESS) return rc;
        const size_t length = icmp_size - kEchoHeader;
        std::memcpy(packet->nx_packet_prepend_ptr, icmp + kEchoHeader, length);
        packet->nx_packet_append_ptr = packet->nx_packet_prepend_ptr + length;
        packet->nx_packet_length = ULONG(length);
        packet->nx_packet_ip_version = NX_IP_VERSION_V4;
        *response = packet;
        g_icmp.responses++;
        return NX_SUCCESS;
    }
    // A ping with a wait of zero ticks also ends here, without having looked for a reply.
    g_icmp.timeouts++;
    return NX_NO_RESPONSE;
}

UINT nx_icmp_info_get(NX_IP* ip, ULONG* pings_sent, ULONG* ping_timeouts, ULONG* ping_threads_suspended,
                      ULONG* ping_responses_received, ULONG* icmp_checksum_errors, ULONG* icmp_unhandled_messages) {
    if (!ip) return NX_PTR_ERROR;
    if (!ip->nx_ip_icmp_enabled) return NX_NOT_ENABLED;
    const std::atomic<unsigned long>* values[] = {&g_icmp.sent, &g_icmp.timeouts, &g_icmp.suspended,
                                                  &g_icmp.responses, &g_icmp.checksum_errors, &g_icmp.unhandled};
    ULONG* outs[] = {pings_sent, ping_timeouts, ping_threads_suspended, ping_responses_received, icmp_checksum_errors,
                     icmp_unhandled_messages};
    for (size_t i = 0; i < sizeof outs / sizeof outs[0]; ++i)
        if (outs[i]) *outs[i] = ULONG(values[i]->load());
    return NX_SUCCESS;
}
