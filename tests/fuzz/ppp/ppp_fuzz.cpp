// PPP from the serial line: the IP layer's PPP engine (framing, LCP, PAP, IPCP and IP frames)
// over the kernel stand-ins below, so that it runs without the kernel. The input is a list of
// chunks, each led by one byte: 0 lets the resend time pass; 1..127 is the length of a frame
// (address, control, protocol, information) that the harness wraps as the peer's serial
// driver does (FCS-16, byte stuffing, flags), so the fuzzer reaches the negotiation behind a
// valid FCS; 128 + N passes N raw bytes, to the framing itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nx_ppp.h"

namespace {

struct input_end {};

const uint8_t* g_data;
size_t g_left;
NX_PPP g_ppp;
VOID (*g_thread_entry)(ULONG);
ULONG g_thread_input;
std::vector<UCHAR> g_sent;

uint16_t fcs16(const uint8_t* p, size_t n) {
    uint16_t fcs = 0xFFFF;
    while (n--) {
        fcs ^= *p++;
        for (int i = 0; i < 8; ++i) fcs = (fcs & 1) ? uint16_t((fcs >> 1) ^ 0x8408) : uint16_t(fcs >> 1);
    }
    return fcs;
}

void stuffed(UCHAR b) {
    if (b == 0x7E || b == 0x7D || b < 0x20) {
        nx_ppp_byte_receive(&g_ppp, 0x7D);
        b ^= 0x20;
    }
    nx_ppp_byte_receive(&g_ppp, b);
}

void peer_frame(const uint8_t* p, size_t n) {
    uint16_t fcs = uint16_t(~fcs16(p, n));
    nx_ppp_byte_receive(&g_ppp, 0x7E);
    for (size_t i = 0; i < n; ++i) stuffed(p[i]);
    stuffed(UCHAR(fcs & 0xFF));
    stuffed(UCHAR(fcs >> 8));
    nx_ppp_byte_receive(&g_ppp, 0x7E);
}

// The next chunk of input: true when it was the resend time.
bool next_chunk() {
    if (g_left == 0) throw input_end{};
    uint8_t lead = *g_data++;
    --g_left;
    if (lead == 0) return true;
    size_t n = lead & 0x7F;
    if (n > g_left) n = g_left;
    if (lead & 0x80) {
        for (size_t i = 0; i < n; ++i) nx_ppp_byte_receive(&g_ppp, g_data[i]);
    } else {
        peer_frame(g_data, n);
    }
    g_data += n;
    g_left -= n;
    return false;
}

VOID byte_send(UCHAR byte) { g_sent.push_back(byte); }

UINT verify(CHAR* name, CHAR* password) {
    return std::strcmp(name, "user") == 0 && std::strcmp(password, "secret") == 0 ? 0 : 1;
}

alignas(16) unsigned char g_stack[4096];
NX_IP g_ip;
NX_PACKET_POOL g_pool;
NX_PACKET g_packet;
UCHAR g_packet_data[1568];

}  // namespace

// The kernel and the IP layer as the engine sees them: one thread, whose event wait takes
// the next chunk of input.
UINT tx_mutex_create(TX_MUTEX*, const CHAR*, UINT) { return TX_SUCCESS; }
UINT tx_mutex_get(TX_MUTEX*, ULONG) { return TX_SUCCESS; }
UINT tx_mutex_put(TX_MUTEX*) { return TX_SUCCESS; }
UINT tx_event_flags_create(TX_EVENT_FLAGS_GROUP*, const CHAR*) { return TX_SUCCESS; }
UINT tx_event_flags_set(TX_EVENT_FLAGS_GROUP*, ULONG, UINT) { return TX_SUCCESS; }
UINT tx_event_flags_get(TX_EVENT_FLAGS_GROUP*, ULONG, UINT, ULONG* actual, ULONG) {
    bool timeout = next_chunk();
    *actual = timeout ? 0 : 0x1;
    return timeout ? TX_NO_EVENTS : TX_SUCCESS;
}
UINT tx_thread_create(TX_THREAD*, const CHAR*, VOID (*entry)(ULONG), ULONG input, VOID*, ULONG, UINT, UINT, ULONG,
                      UINT) {
    g_thread_entry = entry;
    g_thread_input = input;
    return TX_SUCCESS;
}
UINT nx_packet_allocate(NX_PACKET_POOL*, NX_PACKET** packet, ULONG, ULONG) {
    g_packet = NX_PACKET{};
    g_packet.nx_packet_data_start = g_packet_data;
    g_packet.nx_packet_data_end = g_packet_data + sizeof g_packet_data;
    g_packet.nx_packet_prepend_ptr = g_packet.nx_packet_append_ptr = g_packet_data + 32;
    *packet = &g_packet;
    return NX_SUCCESS;
}
UINT nx_packet_release(NX_PACKET*) { return NX_SUCCESS; }
UINT nx_packet_transmit_release(NX_PACKET*) { return NX_SUCCESS; }
VOID _nx_ip_packet_deferred_receive(NX_IP*, NX_PACKET* packet) {
    if (packet->nx_packet_append_ptr > packet->nx_packet_data_end) __builtin_trap();
}
namespace sim::ip::stack {
void send_room() {}   // no sender here holds anything back
}  // namespace sim::ip::stack

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::memset(static_cast<void*>(&g_ppp), 0, sizeof g_ppp);
    g_sent.clear();
    g_data = data;
    g_left = size;
    if (nx_ppp_create(&g_ppp, "PPP", &g_ip, g_stack, sizeof g_stack, 3, &g_pool, nullptr, byte_send) != NX_SUCCESS)
        __builtin_trap();
    nx_ppp_ip_address_assign(&g_ppp, 0xC0A80A01, 0xC0A80A02);
    nx_ppp_pap_enable(&g_ppp, nullptr, verify);
    try {
        g_thread_entry(g_thread_input);
    } catch (const input_end&) {
    }
    return 0;
}
