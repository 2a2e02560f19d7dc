// PPP engine: HDLC-like framing (RFC 1662), LCP (RFC 1661), PAP as the authenticator
// (RFC 1334) and IPCP (RFC 1332).
//
// Received bytes are unstuffed and checked (FCS-16) in the caller's thread; an IP packet of an
// open link goes on to the IP layer from there, other complete frames go to the instance's
// thread, which runs the negotiation, answers through the byte-output
// function and resends its configure requests once a second until they are acknowledged. IP
// packets to send wait in lanes of their own, one per flow, for the same thread, which alone
// writes the line.

#include "nx_ppp.h"

#include "packet_stack.h"
#include "sim/chip/uart/line_pace.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr ULONG kPppId = 0x50505020;
constexpr ULONG kEventFrame = 0x1, kEventRestart = 0x2, kEventSend = 0x4;
constexpr ULONG kRetryTicks = 2000;   // one second
constexpr ULONG kMaxRetries = 30;

constexpr uint16_t kProtoIp = 0x0021, kProtoLcp = 0xC021, kProtoPap = 0xC023, kProtoIpcp = 0x8021;
constexpr UCHAR kFlag = 0x7E, kEscape = 0x7D, kEscapeXor = 0x20;

// Control-protocol codes.
enum : UCHAR {
    CONF_REQ = 1, CONF_ACK = 2, CONF_NAK = 3, CONF_REJ = 4, TERM_REQ = 5, TERM_ACK = 6, CODE_REJ = 7,
    PROTO_REJ = 8, ECHO_REQ = 9, ECHO_REPLY = 10, DISCARD_REQ = 11,
};
enum : UCHAR { PAP_REQ = 1, PAP_ACK = 2, PAP_NAK = 3 };
enum : UCHAR { LCP_MRU = 1, LCP_ACCM = 2, LCP_AUTH = 3, LCP_MAGIC = 5 };
enum : UCHAR { IPCP_ADDRESS = 3 };

using bytes = std::vector<UCHAR>;

std::array<NX_PPP*, 4> g_instances{};

uint16_t fcs16(const UCHAR* p, size_t n) {
    uint16_t fcs = 0xFFFF;
    while (n--) {
        fcs ^= *p++;
        for (int i = 0; i < 8; ++i) fcs = (fcs & 1) ? uint16_t((fcs >> 1) ^ 0x8408) : uint16_t(fcs >> 1);
    }
    return fcs;
}

uint16_t get16(const UCHAR* p) { return uint16_t(p[0] << 8 | p[1]); }
ULONG get32(const UCHAR* p) { return ULONG(p[0]) << 24 | ULONG(p[1]) << 16 | ULONG(p[2]) << 8 | p[3]; }
void put16(bytes& b, uint16_t v) {
    b.push_back(UCHAR(v >> 8));
    b.push_back(UCHAR(v));
}
void put32(bytes& b, ULONG v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}

// One frame out: address, control, protocol, information, FCS, every control character escaped.
void send_frame(NX_PPP* ppp, uint16_t protocol, const UCHAR* info, size_t size) {
    bytes frame = {0xFF, 0x03};
    put16(frame, protocol);
    frame.insert(frame.end(), info, info + size);
    uint16_t fcs = uint16_t(~fcs16(frame.data(), frame.size()));
    frame.push_back(UCHAR(fcs));
    frame.push_back(UCHAR(fcs >> 8));
    ppp->nx_ppp_byte_send(kFlag);
    for (UCHAR c : frame) {
        if (c < 0x20 || c == kFlag || c == kEscape) {
            ppp->nx_ppp_byte_send(kEscape);
            ppp->nx_ppp_byte_send(UCHAR(c ^ kEscapeXor));
        } else {
            ppp->nx_ppp_byte_send(c);
        }
    }
    ppp->nx_ppp_byte_send(kFlag);
}

void send_frame(NX_PPP* ppp, uint16_t protocol, const bytes& info) { send_frame(ppp, protocol, info.data(), info.size()); }

// A control packet: code, identifier, length, data.
void send_control(NX_PPP* ppp, uint16_t protocol, UCHAR code, UCHAR id, const bytes& data) {
    bytes packet = {code, id};
    put16(packet, uint16_t(4 + data.size()));
    packet.insert(packet.end(), data.begin(), data.end());
    send_frame(ppp, protocol, packet);
}

bytes lcp_our_options(const NX_PPP* ppp) {
    bytes o;
    if (ppp->nx_ppp_pap_verify_login) {
        o.insert(o.end(), {LCP_AUTH, 4});
        put16(o, kProtoPap);
    }
    o.insert(o.end(), {LCP_MAGIC, 6});
    put32(o, ppp->nx_ppp_magic);
    return o;
}

bytes ipcp_our_options(const NX_PPP* ppp) {
    bytes o = {IPCP_ADDRESS, 6};
    put32(o, ppp->nx_ppp_local_ip);
    return o;
}

void send_lcp_request(NX_PPP* ppp) {
    send_control(ppp, kProtoLcp, CONF_REQ, ++ppp->nx_ppp_lcp_request_id, lcp_our_options(ppp));
}

void send_ipcp_request(NX_PPP* ppp) {
    send_control(ppp, kProtoIpcp, CONF_REQ, ++ppp->nx_ppp_ipcp_request_id, ipcp_our_options(ppp));
}

void reset(NX_PPP* ppp) {
    ppp->nx_ppp_phase = nx_ppp_phase_t::dead;
    ppp->nx_ppp_lcp_ours_acked = ppp->nx_ppp_lcp_peers_acked = 0;
    ppp->nx_ppp_ipcp_ours_acked = ppp->nx_ppp_ipcp_peers_acked = 0;
    ppp->nx_ppp_retries = 0;
}

// The link ends (from any phase past dead): the link-down notification tells the owner, which
// may wait for a new peer.
void link_down(NX_PPP* ppp) {
    bool was_up = ppp->nx_ppp_phase != nx_ppp_phase_t::dead;
    reset(ppp);
    if (ppp->nx_ppp_ip_ptr && ppp->nx_ppp_interface_index)
        ppp->nx_ppp_ip_ptr->nx_ip_interface[ppp->nx_ppp_interface_index].nx_interface_link_up = 0;
    if (was_up && ppp->nx_ppp_link_down_callback) ppp->nx_ppp_link_down_callback(ppp);
}

void network_phase(NX_PPP* ppp) {
    ppp->nx_ppp_phase = nx_ppp_phase_t::network;
    ppp->nx_ppp_retries = 0;
    send_ipcp_request(ppp);
}

void lcp_check_opened(NX_PPP* ppp) {
    if (ppp->nx_ppp_phase != nx_ppp_phase_t::establish || !ppp->nx_ppp_lcp_ours_acked || !ppp->nx_ppp_lcp_peers_acked)
        return;
    if (ppp->nx_ppp_pap_verify_login) ppp->nx_ppp_phase = nx_ppp_phase_t::authenticate;
    else network_phase(ppp);
}

// The IP instance's interface that this link serves: the one attached with the PPP driver and
// the link's own address.
void interface_find(NX_PPP* ppp) {
    NX_IP* ip = ppp->nx_ppp_ip_ptr;
    if (!ip || ppp->nx_ppp_interface_index) return;
    for (UINT i = 1; i < NX_MAX_PHYSICAL_INTERFACES; ++i) {
        const NX_INTERFACE& iface = ip->nx_ip_interface[i];
        if (iface.nx_interface_valid && iface.nx_interface_link_driver_entry == nx_ppp_driver &&
            iface.nx_interface_ip_address == ppp->nx_ppp_local_ip)
            ppp->nx_ppp_interface_index = i;
    }
}

void ipcp_check_opened(NX_PPP* ppp) {
    if (ppp->nx_ppp_phase != nx_ppp_phase_t::network || !ppp->nx_ppp_ipcp_ours_acked || !ppp->nx_ppp_ipcp_peers_acked)
        return;
    ppp->nx_ppp_phase = nx_ppp_phase_t::opened;
    interface_find(ppp);
    if (ppp->nx_ppp_ip_ptr && ppp->nx_ppp_interface_index)
        ppp->nx_ppp_ip_ptr->nx_ip_interface[ppp->nx_ppp_interface_index].nx_interface_link_up = 1;
    if (ppp->nx_ppp_link_up_callback) ppp->nx_ppp_link_up_callback(ppp);
}

// The options of a peer's configure request, sorted into what we acknowledge, correct (nak)
// and refuse (reject). `judge` returns CONF_ACK, CONF_REJ, or CONF_NAK with the corrected
// option in `nak`.
template <class Judge>
void answer_request(NX_PPP* ppp, uint16_t protocol, UCHAR id, const UCHAR* data, size_t size, Judge judge,
                    bool& acked) {
    bytes ack, nak, rej;
    for (size_t at = 0; at + 2 <= size;) {
        UCHAR len = data[at + 1];
        if (len < 2 || at + len > size) return;   // malformed: silently discarded
        bytes option(data + at, data + at + len);
        bytes corrected;
        UCHAR verdict = judge(option, corrected);
        bytes& into = verdict == CONF_ACK ? ack : verdict == CONF_NAK ? nak : rej;
        const bytes& what = verdict == CONF_NAK ? corrected : option;
        into.insert(into.end(), what.begin(), what.end());
        at += len;
    }
    if (!rej.empty()) {
        send_control(ppp, protocol, CONF_REJ, id, rej);
    } else if (!nak.empty()) {
        send_control(ppp, protocol, CONF_NAK, id, nak);
    } else {
        send_control(ppp, protocol, CONF_ACK, id, ack);
        acked = true;
    }
}

void lcp_receive(NX_PPP* ppp, UCHAR code, UCHAR id, const UCHAR* data, size_t size) {
    if (ppp->nx_ppp_phase == nx_ppp_phase_t::dead && code == CONF_REQ) {
        // Passive open: the peer's first request starts our side too.
        ppp->nx_ppp_phase = nx_ppp_phase_t::establish;
        send_lcp_request(ppp);
    }
    switch (code) {
    case CONF_REQ: {
        if (ppp->nx_ppp_phase != nx_ppp_phase_t::establish) {
            // A new negotiation: the link goes down and starts over.
            link_down(ppp);
            ppp->nx_ppp_phase = nx_ppp_phase_t::establish;
            send_lcp_request(ppp);
        }
        bool acked = false;
        answer_request(
            ppp, kProtoLcp, id, data, size,
            [](const bytes& o, bytes&) -> UCHAR {
                switch (o[0]) {
                case LCP_MRU: return o.size() == 4 ? CONF_ACK : CONF_REJ;
                case LCP_ACCM: return o.size() == 6 ? CONF_ACK : CONF_REJ;
                case LCP_MAGIC: return o.size() == 6 ? CONF_ACK : CONF_REJ;
                default: return CONF_REJ;   // we authenticate the peer, never the reverse
                }
            },
            acked);
        if (acked) {
            ppp->nx_ppp_lcp_peers_acked = 1;
            lcp_check_opened(ppp);
        }
        break;
    }
    case CONF_ACK:
        if (id == ppp->nx_ppp_lcp_request_id && ppp->nx_ppp_phase == nx_ppp_phase_t::establish) {
            ppp->nx_ppp_lcp_ours_acked = 1;
            lcp_check_opened(ppp);
        }
        break;
    case CONF_NAK:
    case CONF_REJ:
        // Our options are all we can offer: ask again, the peer may still accept them.
        if (id == ppp->nx_ppp_lcp_request_id && ppp->nx_ppp_phase == nx_ppp_phase_t::establish) send_lcp_request(ppp);
        break;
    case TERM_REQ:
        send_control(ppp, kProtoLcp, TERM_ACK, id, {});
        link_down(ppp);
        break;
    case TERM_ACK: break;
    case ECHO_REQ: {
        if (ppp->nx_ppp_phase == nx_ppp_phase_t::dead || ppp->nx_ppp_phase == nx_ppp_phase_t::establish) break;
        bytes reply;
        put32(reply, ppp->nx_ppp_magic);
        if (size > 4) reply.insert(reply.end(), data + 4, data + size);
        send_control(ppp, kProtoLcp, ECHO_REPLY, id, reply);
        break;
    }
    case ECHO_REPLY:
    case DISCARD_REQ:
    case CODE_REJ: break;
    default: {
        bytes rejected = {code, id};
        put16(rejected, uint16_t(4 + size));
        rejected.insert(rejected.end(), data, data + size);
        send_control(ppp, kProtoLcp, CODE_REJ, ++ppp->nx_ppp_lcp_other_id, rejected);
        break;
    }
    }
}

// A PAP text: length byte and bytes, copied NUL-terminated into `out` (at most 255 bytes).
bool pap_field(const UCHAR*& p, const UCHAR* end, std::array<CHAR, 256>& out) {
    if (p >= end) return false;
    size_t n = *p++;
    if (size_t(end - p) < n) return false;
    std::memcpy(out.data(), p, n);
    out[n] = '\0';
    p += n;
    return true;
}

void pap_receive(NX_PPP* ppp, UCHAR code, UCHAR id, const UCHAR* data, size_t size) {
    if (code != PAP_REQ) return;
    if (ppp->nx_ppp_phase != nx_ppp_phase_t::authenticate && ppp->nx_ppp_phase != nx_ppp_phase_t::network &&
        ppp->nx_ppp_phase != nx_ppp_phase_t::opened)
        return;
    std::array<CHAR, 256> name{}, password{};
    const UCHAR* p = data;
    bool parsed = pap_field(p, data + size, name) && pap_field(p, data + size, password);
    bool accepted = parsed && ppp->nx_ppp_pap_verify_login && ppp->nx_ppp_pap_verify_login(name.data(), password.data()) == 0;
    std::memset(password.data(), 0, password.size());
    const char* message = accepted ? "Login ok" : "Login incorrect";
    bytes reply = {UCHAR(std::strlen(message))};
    reply.insert(reply.end(), message, message + std::strlen(message));
    send_control(ppp, kProtoPap, accepted ? PAP_ACK : PAP_NAK, id, reply);
    if (!accepted) {
        // A refused peer does not get another try on this link (RFC 1334): the link ends.
        ppp->nx_ppp_pap_refused++;
        send_control(ppp, kProtoLcp, TERM_REQ, ++ppp->nx_ppp_lcp_other_id, {});
        link_down(ppp);
        return;
    }
    if (ppp->nx_ppp_phase == nx_ppp_phase_t::authenticate) network_phase(ppp);
}

void ipcp_receive(NX_PPP* ppp, UCHAR code, UCHAR id, const UCHAR* data, size_t size) {
    if (ppp->nx_ppp_phase != nx_ppp_phase_t::network && ppp->nx_ppp_phase != nx_ppp_phase_t::opened) return;
    switch (code) {
    case CONF_REQ: {
        bool acked = false;
        ULONG peer = ppp->nx_ppp_peer_ip;
        answer_request(
            ppp, kProtoIpcp, id, data, size,
            [peer](const bytes& o, bytes& corrected) -> UCHAR {
                if (o[0] != IPCP_ADDRESS || o.size() != 6) return CONF_REJ;
                if (get32(o.data() + 2) == peer) return CONF_ACK;
                corrected = {IPCP_ADDRESS, 6};   // the peer's address is ours to give
                put32(corrected, peer);
                return CONF_NAK;
            },
            acked);
        if (acked) {
            ppp->nx_ppp_ipcp_peers_acked = 1;
            ipcp_check_opened(ppp);
        }
        break;
    }
    case CONF_ACK:
        if (id == ppp->nx_ppp_ipcp_request_id) {
            ppp->nx_ppp_ipcp_ours_acked = 1;
            ipcp_check_opened(ppp);
        }
        break;
    case CONF_NAK:
    case CONF_REJ:
        if (id == ppp->nx_ppp_ipcp_request_id) send_ipcp_request(ppp);
        break;
    case TERM_REQ:
        send_control(ppp, kProtoIpcp, TERM_ACK, id, {});
        break;
    default: break;
    }
}

// An IP packet goes to the IP layer in a packet of the instance's own pool, whose packets hold
// a whole datagram of the link's MTU (the PPP pool's small packets serve when it has none).
void ip_receive(NX_PPP* ppp, const UCHAR* data, size_t size) {
    NX_IP* ip = ppp->nx_ppp_ip_ptr;
    NX_PACKET_POOL* pool = ip && ip->nx_ip_default_packet_pool ? ip->nx_ip_default_packet_pool : ppp->nx_ppp_packet_pool_ptr;
    if (ppp->nx_ppp_phase != nx_ppp_phase_t::opened || !pool) return;
    NX_PACKET* packet = nullptr;
    if (nx_packet_allocate(pool, &packet, NX_RECEIVE_PACKET, NX_NO_WAIT) != NX_SUCCESS) {
        if (ip) ip->nx_ip_receive_packets_dropped++;
        return;
    }
    if (size > size_t(packet->nx_packet_data_end - packet->nx_packet_prepend_ptr)) {   // larger than one packet
        if (ip) ip->nx_ip_receive_packets_dropped++;
        nx_packet_release(packet);
        return;
    }
    std::memcpy(packet->nx_packet_prepend_ptr, data, size);
    packet->nx_packet_append_ptr = packet->nx_packet_prepend_ptr + size;
    packet->nx_packet_length = ULONG(size);
    if (ip && ppp->nx_ppp_interface_index) packet->nx_packet_ip_interface = &ip->nx_ip_interface[ppp->nx_ppp_interface_index];
    _nx_ip_packet_deferred_receive(ip, packet);
}

// One checked frame (address and control first, FCS taken off).
void frame_receive(NX_PPP* ppp, const UCHAR* f, size_t n) {
    if (n < 4 || f[0] != 0xFF || f[1] != 0x03) return;
    uint16_t protocol = get16(f + 2);
    const UCHAR* info = f + 4;
    size_t size = n - 4;
    if (protocol == kProtoIp) {
        ip_receive(ppp, info, size);
        return;
    }
    if (size < 4) return;
    size_t length = get16(info + 2);
    if (length < 4 || length > size) return;
    UCHAR code = info[0], id = info[1];
    const UCHAR* data = info + 4;
    size_t data_size = length - 4;
    switch (protocol) {
    case kProtoLcp: lcp_receive(ppp, code, id, data, data_size); break;
    case kProtoPap: pap_receive(ppp, code, id, data, data_size); break;
    case kProtoIpcp: ipcp_receive(ppp, code, id, data, data_size); break;
    default:
        if (ppp->nx_ppp_phase == nx_ppp_phase_t::opened || ppp->nx_ppp_phase == nx_ppp_phase_t::network) {
            bytes rejected;
            put16(rejected, protocol);
            rejected.insert(rejected.end(), info, info + size);
            send_control(ppp, kProtoLcp, PROTO_REJ, ++ppp->nx_ppp_lcp_other_id, rejected);
        }
        break;
    }
}

void resend(NX_PPP* ppp) {
    bool waiting_lcp = ppp->nx_ppp_phase == nx_ppp_phase_t::establish && !ppp->nx_ppp_lcp_ours_acked;
    bool waiting_ipcp = ppp->nx_ppp_phase == nx_ppp_phase_t::network && !ppp->nx_ppp_ipcp_ours_acked;
    if (!waiting_lcp && !waiting_ipcp) return;
    if (++ppp->nx_ppp_retries > kMaxRetries) {
        link_down(ppp);   // the peer went away: wait for its next request
        return;
    }
    if (waiting_lcp) send_lcp_request(ppp);
    else send_ipcp_request(ppp);
}

// The rings (NX_PPP_RING). A frame of `size` bytes goes at `*at`, the ring then taking
// `*used_after` bytes (with any skip at its end); false when the ring has no room for it.
constexpr UINT kRingSkip = 0xFFFF;

template <UINT N>
UINT ring_length_at(const NX_PPP_RING<N>& r, UINT at) {
    return UINT(r.bytes[at]) | UINT(r.bytes[at + 1]) << 8;
}

template <UINT N>
bool ring_place(const NX_PPP_RING<N>& r, UINT size, UINT* at, UINT* used_after) {
    const UINT need = 2 + size;
    if (r.used == 0) {
        *at = 0;   // an empty ring starts over at its start (ring_push moves the head there)
        *used_after = need;
        return need <= N;
    }
    if (r.used == N) return false;
    const UINT tail = (r.head + r.used) % N;
    if (tail > r.head) {   // free: from the tail to the end, and from the start to the head
        if (N - tail >= need) {
            *at = tail;
            *used_after = r.used + need;
            return true;
        }
        if (r.head < need) return false;
        *at = 0;   // the rest of the ring is skipped
        *used_after = r.used + (N - tail) + need;
        return true;
    }
    if (r.head - tail < need) return false;
    *at = tail;
    *used_after = r.used + need;
    return true;
}

// Takes a frame of `size` bytes that `copy` writes at the pointer it is given; false (nothing
// taken) when the ring is full. Called with the slots lock held.
template <UINT N, class Copy>
bool ring_push(NX_PPP_RING<N>& r, UINT size, Copy copy) {
    UINT at = 0, used_after = 0;
    if (!ring_place(r, size, &at, &used_after)) return false;
    if (r.used == 0) r.head = 0;
    const UINT tail = (r.head + r.used) % N;
    if (at == 0 && tail != 0 && N - tail >= 2) {
        r.bytes[tail] = UCHAR(kRingSkip);
        r.bytes[tail + 1] = UCHAR(kRingSkip >> 8);
    }
    r.bytes[at] = UCHAR(size);
    r.bytes[at + 1] = UCHAR(size >> 8);
    copy(r.bytes + at + 2);
    r.used = used_after;
    return true;
}

// The oldest frame (past the unused end of the ring), or null when none waits. Called with the
// slots lock held; the frame stays counted until ring_pop.
template <UINT N>
const UCHAR* ring_front(NX_PPP_RING<N>& r, UINT* size) {
    if (r.used == 0) return nullptr;
    if (N - r.head < 2 || ring_length_at(r, r.head) == kRingSkip) {
        r.used -= N - r.head;
        r.head = 0;
    }
    *size = ring_length_at(r, r.head);
    return r.bytes + r.head + 2;
}

template <UINT N>
void ring_pop(NX_PPP_RING<N>& r, UINT size) {
    r.head = (r.head + 2 + size) % N;
    r.used -= 2 + size;
}

// The oldest frame of a ring, taken under the slots lock; null when none waits.
template <UINT N>
const UCHAR* front_of(NX_PPP* ppp, NX_PPP_RING<N>& r, UINT* size) {
    tx_mutex_get(&ppp->nx_ppp_slots_lock, TX_WAIT_FOREVER);
    const UCHAR* f = ring_front(r, size);
    tx_mutex_put(&ppp->nx_ppp_slots_lock);
    return f;
}

template <UINT N>
void pop_of(NX_PPP* ppp, NX_PPP_RING<N>& r, UINT size) {
    tx_mutex_get(&ppp->nx_ppp_slots_lock, TX_WAIT_FOREVER);
    ring_pop(r, size);
    tx_mutex_put(&ppp->nx_ppp_slots_lock);
}

// The flow of an IP packet: its version, protocol, addresses and, for TCP and UDP in one
// piece, ports (FNV-1a).
ULONG flow_of(const UCHAR* p, size_t n) {
    uint32_t hash = 2166136261u;
    auto mix = [&hash](const UCHAR* b, size_t k) {
        while (k--) hash = (hash ^ *b++) * 16777619u;
    };
    constexpr UCHAR kTcp = 6, kUdp = 17;
    if (n >= 20 && p[0] >> 4 == 4) {
        const size_t header = size_t(p[0] & 0x0F) * 4;
        mix(p, 1);
        mix(p + 9, 1);
        mix(p + 12, 8);
        const bool whole = (get16(p + 6) & 0x3FFF) == 0;   // neither more fragments nor an offset
        if ((p[9] == kTcp || p[9] == kUdp) && whole && n >= header + 4) mix(p + header, 4);
    } else if (n >= 40 && p[0] >> 4 == 6) {
        mix(p, 1);
        mix(p + 6, 1);
        mix(p + 8, 32);
        if ((p[6] == kTcp || p[6] == kUdp) && n >= 44) mix(p + 40, 4);
    }
    return hash;
}

// The lane of a flow's packet: the one its packets wait in, else a free one, else (every lane
// busy) one by its hash. Called with the slots lock held.
NX_PPP_LANE* lane_for(NX_PPP* ppp, ULONG flow) {
    NX_PPP_LANE* free_lane = nullptr;
    for (NX_PPP_LANE& lane : ppp->nx_ppp_lanes) {
        if (lane.ring.used && lane.flow == flow) return &lane;
        if (!lane.ring.used && !free_lane) free_lane = &lane;
    }
    if (!free_lane) return &ppp->nx_ppp_lanes[flow % NX_PPP_SEND_LANES];
    free_lane->flow = flow;
    return free_lane;
}

// The lane whose frame goes next: a flow that had nothing waiting first (the one that came
// first), then each busy lane in turn; null when none waits. Called with the slots lock held.
NX_PPP_LANE* next_lane(NX_PPP* ppp) {
    NX_PPP_LANE* first = nullptr;
    for (NX_PPP_LANE& lane : ppp->nx_ppp_lanes)
        if (lane.ring.used && lane.new_since && (!first || lane.new_since < first->new_since)) first = &lane;
    if (first) return first;
    for (UINT i = 1; i <= NX_PPP_SEND_LANES; ++i) {
        const UINT at = (ppp->nx_ppp_lane_turn + i) % NX_PPP_SEND_LANES;
        if (ppp->nx_ppp_lanes[at].ring.used) {
            ppp->nx_ppp_lane_turn = at;
            return &ppp->nx_ppp_lanes[at];
        }
    }
    return nullptr;
}

// The next queued IP packet goes out as one frame; false when none waits. Its bytes stay
// counted until the frame is out, and the lock is free again for the negotiation after it. A
// lane that refused a packet tells the IP layer once it has room.
bool send_one_queued(NX_PPP* ppp) {
    UINT size = 0;
    tx_mutex_get(&ppp->nx_ppp_slots_lock, TX_WAIT_FOREVER);
    NX_PPP_LANE* lane = next_lane(ppp);
    const UCHAR* f = lane ? ring_front(lane->ring, &size) : nullptr;
    tx_mutex_put(&ppp->nx_ppp_slots_lock);
    if (!f) return false;
    tx_mutex_get(&ppp->nx_ppp_lock, TX_WAIT_FOREVER);
    if (ppp->nx_ppp_phase == nx_ppp_phase_t::opened) send_frame(ppp, kProtoIp, f, size);
    else if (ppp->nx_ppp_ip_ptr) ppp->nx_ppp_ip_ptr->nx_ip_send_packets_dropped++;   // the link went down
    tx_mutex_put(&ppp->nx_ppp_lock);
    tx_mutex_get(&ppp->nx_ppp_slots_lock, TX_WAIT_FOREVER);
    ring_pop(lane->ring, size);
    lane->new_since = 0;
    const bool room = lane->refused;
    lane->refused = 0;
    tx_mutex_put(&ppp->nx_ppp_slots_lock);
    if (room) sim::ip::stack::send_room();
    return true;
}

bool send_waiting(NX_PPP* ppp) {
    tx_mutex_get(&ppp->nx_ppp_slots_lock, TX_WAIT_FOREVER);
    bool waiting = false;
    for (const NX_PPP_LANE& lane : ppp->nx_ppp_lanes) waiting = waiting || lane.ring.used > 0;
    tx_mutex_put(&ppp->nx_ppp_slots_lock);
    return waiting;
}

void ppp_thread(ULONG input) {
    auto* ppp = reinterpret_cast<NX_PPP*>(input);
    sim::uart::t_line_writer = true;   // the line's frames go at its speed
    for (;;) {
        // While packets wait for the line the thread does not wait: it handles what arrived,
        // then sends one frame, so the peer's acknowledgements never wait behind our sending.
        ULONG events = 0;
        const bool sending = send_waiting(ppp);
        UINT rc = tx_event_flags_get(&ppp->nx_ppp_events, kEventFrame | kEventRestart | kEventSend, TX_OR_CLEAR,
                                     &events, sending ? TX_NO_WAIT : kRetryTicks);
        tx_mutex_get(&ppp->nx_ppp_lock, TX_WAIT_FOREVER);
        if (events & kEventRestart) link_down(ppp);
        if (rc == TX_NO_EVENTS && !sending) resend(ppp);
        // Each frame is handled where it waits (a copy would take most of the thread's
        // stack): it stays counted until then, so the receiving side never overwrites it, and
        // that side takes the lock only to count its own, never waiting for our sends.
        UINT size = 0;
        while (const UCHAR* f = front_of(ppp, ppp->nx_ppp_received, &size)) {
            frame_receive(ppp, f, size);
            pop_of(ppp, ppp->nx_ppp_received, size);
        }
        tx_mutex_put(&ppp->nx_ppp_lock);
        send_one_queued(ppp);
    }
}

bool valid(const NX_PPP* ppp) { return ppp && ppp->nx_ppp_id == kPppId; }

}  // namespace

UINT nx_ppp_create(NX_PPP* ppp, const CHAR* name, NX_IP* ip, VOID* stack, ULONG stack_size, UINT priority,
                   NX_PACKET_POOL* pool, nx_ppp_invalid_packet_t invalid_packet_handler, nx_ppp_byte_send_t byte_send) {
    if (!ppp || !ip || !stack || !byte_send || valid(ppp)) return NX_PTR_ERROR;
    std::memset(static_cast<void*>(ppp), 0, sizeof *ppp);
    ppp->nx_ppp_name = name;
    ppp->nx_ppp_ip_ptr = ip;
    ppp->nx_ppp_packet_pool_ptr = pool;
    ppp->nx_ppp_non_ppp_packet_handler = invalid_packet_handler;
    ppp->nx_ppp_byte_send = byte_send;
    ppp->nx_ppp_magic = ULONG(0x5A17E000u ^ (reinterpret_cast<uintptr_t>(ppp) & 0xFFFFu));
    if (tx_mutex_create(&ppp->nx_ppp_lock, const_cast<CHAR*>("NetX PPP lock"), TX_INHERIT) != TX_SUCCESS ||
        tx_mutex_create(&ppp->nx_ppp_slots_lock, const_cast<CHAR*>("NetX PPP frame slots"), TX_INHERIT) != TX_SUCCESS ||
        tx_event_flags_create(&ppp->nx_ppp_events, const_cast<CHAR*>("NetX PPP events")) != TX_SUCCESS)
        return NX_NOT_SUCCESSFUL;
    ppp->nx_ppp_id = kPppId;
    for (NX_PPP*& slot : g_instances) {
        if (!slot) {
            slot = ppp;
            break;
        }
    }
    if (tx_thread_create(&ppp->nx_ppp_thread, const_cast<CHAR*>(name), ppp_thread, reinterpret_cast<ULONG>(ppp), stack,
                         stack_size, priority, priority, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS)
        return NX_NOT_SUCCESSFUL;
    return NX_SUCCESS;
}

UINT nx_ppp_ip_address_assign(NX_PPP* ppp, ULONG local_ip, ULONG peer_ip) {
    if (!valid(ppp)) return NX_PTR_ERROR;
    ppp->nx_ppp_local_ip = local_ip;
    ppp->nx_ppp_peer_ip = peer_ip;
    return NX_SUCCESS;
}

UINT nx_ppp_link_up_notify(NX_PPP* ppp, nx_ppp_link_notify_t callback) {
    if (!valid(ppp)) return NX_PTR_ERROR;
    ppp->nx_ppp_link_up_callback = callback;
    return NX_SUCCESS;
}

UINT nx_ppp_link_down_notify(NX_PPP* ppp, nx_ppp_link_notify_t callback) {
    if (!valid(ppp)) return NX_PTR_ERROR;
    ppp->nx_ppp_link_down_callback = callback;
    return NX_SUCCESS;
}

UINT nx_ppp_pap_enable(NX_PPP* ppp, nx_ppp_pap_generate_t, nx_ppp_pap_verify_t verify_login) {
    if (!valid(ppp) || !verify_login) return NX_PTR_ERROR;
    ppp->nx_ppp_pap_verify_login = verify_login;
    return NX_SUCCESS;
}

UINT nx_ppp_byte_receive(NX_PPP* ppp, UCHAR byte) {
    if (!valid(ppp)) return NX_PTR_ERROR;
    NX_PPP_FRAME& f = ppp->nx_ppp_assembling;
    if (byte == kFlag) {
        if (f.length >= 4) {
            if (fcs16(f.bytes, f.length) == 0xF0B8) {
                const UINT length = f.length - 2;
                // An IP packet of an open link goes to the IP layer at once, unless frames
                // before it still wait: it never waits for the thread's sending of a frame.
                const bool ip = length >= 4 && f.bytes[0] == 0xFF && f.bytes[1] == 0x03 && get16(f.bytes + 2) == kProtoIp;
                tx_mutex_get(&ppp->nx_ppp_slots_lock, TX_WAIT_FOREVER);
                const bool now = ip && ppp->nx_ppp_phase == nx_ppp_phase_t::opened && ppp->nx_ppp_received.used == 0;
                if (!now && !ring_push(ppp->nx_ppp_received, length, [&](UCHAR* to) { std::memcpy(to, f.bytes, length); })) {
                    ppp->nx_ppp_receive_frames_dropped++;
                    if (ppp->nx_ppp_ip_ptr) ppp->nx_ppp_ip_ptr->nx_ip_receive_packets_dropped++;
                }
                tx_mutex_put(&ppp->nx_ppp_slots_lock);
                if (now) ip_receive(ppp, f.bytes + 4, length - 4);
                else tx_event_flags_set(&ppp->nx_ppp_events, kEventFrame, TX_OR);
            } else {
                ppp->nx_ppp_receive_bad_fcs++;
            }
        }
        f.length = 0;
        ppp->nx_ppp_escape = 0;
        return NX_SUCCESS;
    }
    if (byte == kEscape) {
        ppp->nx_ppp_escape = 1;
        return NX_SUCCESS;
    }
    if (ppp->nx_ppp_escape) {
        byte ^= kEscapeXor;
        ppp->nx_ppp_escape = 0;
    }
    if (f.length < NX_PPP_MAX_FRAME) f.bytes[f.length++] = byte;   // a longer frame fails its FCS
    return NX_SUCCESS;
}

UINT nx_ppp_raw_string_send(NX_PPP* ppp, const CHAR* text) {
    if (!valid(ppp) || !text) return NX_PTR_ERROR;
    for (const CHAR* p = text; *p; ++p) ppp->nx_ppp_byte_send(UCHAR(*p));
    return NX_SUCCESS;
}

UINT nx_ppp_restart(NX_PPP* ppp) {
    if (!valid(ppp)) return NX_PTR_ERROR;
    tx_event_flags_set(&ppp->nx_ppp_events, kEventRestart, TX_OR);
    return NX_SUCCESS;
}

VOID nx_ppp_driver(NX_IP_DRIVER* request) {
    NX_PPP* ppp = nullptr;
    for (NX_PPP* candidate : g_instances) {
        if (!candidate || candidate->nx_ppp_ip_ptr != request->nx_ip_driver_ptr) continue;
        UINT index = request->nx_ip_driver_interface ? request->nx_ip_driver_interface->nx_interface_index : 0;
        if (candidate->nx_ppp_interface_index == index || candidate->nx_ppp_interface_index == 0) {
            ppp = candidate;
            if (index) candidate->nx_ppp_interface_index = index;
            break;
        }
    }
    request->nx_ip_driver_status = ppp ? NX_SUCCESS : NX_NOT_SUCCESSFUL;
    if (!ppp || request->nx_ip_driver_command != NX_LINK_PACKET_SEND) return;
    // Queued for the PPP thread: the line is far slower than the IP layer, which must not wait
    // for it. A packet that finds its flow's lane full is refused as a full transmit queue
    // refuses it (TCP holds its segment, and the IP layer hears when the lane has room), so
    // each flow paces itself to the line and none fills the line's queue for the others.
    NX_PACKET* packet = request->nx_ip_driver_packet;
    size_t size = 0;
    for (const NX_PACKET* p = packet; p; p = p->nx_packet_next) size += size_t(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr);
    UINT status = NX_NOT_SUCCESSFUL;
    tx_mutex_get(&ppp->nx_ppp_slots_lock, TX_WAIT_FOREVER);
    if (ppp->nx_ppp_phase == nx_ppp_phase_t::opened && size > NX_PPP_MAX_FRAME) {
        ppp->nx_ppp_send_frames_dropped++;
    } else if (ppp->nx_ppp_phase == nx_ppp_phase_t::opened) {
        NX_PPP_LANE* lane =
            lane_for(ppp, flow_of(packet->nx_packet_prepend_ptr, size_t(packet->nx_packet_append_ptr - packet->nx_packet_prepend_ptr)));
        const bool had_none = lane->ring.used == 0;
        if (ring_push(lane->ring, UINT(size), [packet](UCHAR* to) {
                for (const NX_PACKET* p = packet; p; p = p->nx_packet_next) {
                    const size_t n = size_t(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr);
                    std::memcpy(to, p->nx_packet_prepend_ptr, n);
                    to += n;
                }
            })) {
            status = NX_SUCCESS;
            if (had_none) lane->new_since = ++ppp->nx_ppp_lane_arrivals;
        } else {
            lane->refused = 1;
            ppp->nx_ppp_send_frames_refused++;
            status = NX_TX_QUEUE_DEPTH;
        }
    }
    tx_mutex_put(&ppp->nx_ppp_slots_lock);
    if (status == NX_SUCCESS) tx_event_flags_set(&ppp->nx_ppp_events, kEventSend, TX_OR);
    request->nx_ip_driver_status = status;
    nx_packet_transmit_release(packet);
}
