// PPP on a serial line for the IP layer: RFC 1662 HDLC-like framing, LCP, PAP (as the
// authenticator) and IPCP, with the entry points of the kit's PPP add-on. The PPP instance is
// passive: it starts its own negotiation when the peer's first LCP packet arrives.
#pragma once

#include "nx_api.h"

#define NX_PPP_MAX_FRAME 1600u
#define NX_PPP_RECEIVE_BYTES 16384u   // some ten longest frames, or hundreds of short ones
#define NX_PPP_SEND_LANES 16u
#define NX_PPP_LANE_BYTES 4096u   // two frames of the longest IP packet, and short ones beside

struct NX_PPP;

typedef VOID (*nx_ppp_byte_send_t)(UCHAR byte);
typedef VOID (*nx_ppp_invalid_packet_t)(NX_PACKET* packet);
typedef VOID (*nx_ppp_link_notify_t)(NX_PPP* ppp);
typedef UINT (*nx_ppp_pap_generate_t)(CHAR* name, CHAR* password);
typedef UINT (*nx_ppp_pap_verify_t)(CHAR* name, CHAR* password);   // 0 accepts

enum class nx_ppp_phase_t : UCHAR { dead, establish, authenticate, network, opened };

struct NX_PPP_FRAME {
    UINT length;
    UCHAR bytes[NX_PPP_MAX_FRAME];
};

// Frames waiting in a ring of bytes, in order: each a 2-byte length and its bytes (a length of
// 0xFFFF: the rest of the ring is unused, the next frame is at its start). A frame goes in
// under the instance's slots lock (a copy); the reader uses it in place, without the lock, since
// it stays counted, and so untouched, until the reader lets it go.
template <UINT N>
struct NX_PPP_RING {
    UCHAR bytes[N];
    UINT head, used;
};

// IP packets of one flow (its addresses, protocol and ports) waiting for the line. A flow takes
// a free lane when its first packet comes and keeps it while its packets wait; with every lane
// busy, flows share them by their hash.
struct NX_PPP_LANE {
    NX_PPP_RING<NX_PPP_LANE_BYTES> ring;
    ULONG flow;         // the flow's hash
    ULONG new_since;    // non-zero: the flow had nothing waiting when this packet came (its order)
    UCHAR refused;      // a packet found the lane full: the IP layer hears when it has room
};

struct NX_PPP {
    ULONG nx_ppp_id;
    const CHAR* nx_ppp_name;
    NX_IP* nx_ppp_ip_ptr;
    NX_PACKET_POOL* nx_ppp_packet_pool_ptr;
    UINT nx_ppp_interface_index;
    nx_ppp_invalid_packet_t nx_ppp_non_ppp_packet_handler;
    nx_ppp_byte_send_t nx_ppp_byte_send;
    nx_ppp_link_notify_t nx_ppp_link_up_callback;
    nx_ppp_link_notify_t nx_ppp_link_down_callback;
    nx_ppp_pap_verify_t nx_ppp_pap_verify_login;
    ULONG nx_ppp_local_ip;
    ULONG nx_ppp_peer_ip;
    // Negotiation.
    nx_ppp_phase_t nx_ppp_phase;
    UCHAR nx_ppp_lcp_ours_acked, nx_ppp_lcp_peers_acked;
    UCHAR nx_ppp_ipcp_ours_acked, nx_ppp_ipcp_peers_acked;
    UCHAR nx_ppp_lcp_request_id, nx_ppp_ipcp_request_id;   // of our pending configure requests
    UCHAR nx_ppp_lcp_other_id;                              // rejects and terminate requests
    ULONG nx_ppp_magic;
    ULONG nx_ppp_retries;
    ULONG nx_ppp_receive_bad_fcs;
    ULONG nx_ppp_receive_frames_dropped;   // whole frames that found the ring full
    ULONG nx_ppp_pap_refused;
    // Framing of received bytes.
    UCHAR nx_ppp_escape;
    NX_PPP_FRAME nx_ppp_assembling;
    NX_PPP_RING<NX_PPP_RECEIVE_BYTES> nx_ppp_received;   // checked frames for the PPP thread
    // IP packets waiting for the line: the driver queues them, the PPP thread sends them, so
    // the IP layer never waits for a slow line. A flow that had nothing waiting goes first (an
    // acknowledgement, a reply), then the others take turns a frame each; a full lane refuses
    // its flow's next packet and the sender holds it until the lane has room.
    NX_PPP_LANE nx_ppp_lanes[NX_PPP_SEND_LANES];
    UINT nx_ppp_lane_turn;               // the lane that sent last in turn
    ULONG nx_ppp_lane_arrivals;          // orders the lanes whose flows had nothing waiting
    ULONG nx_ppp_send_frames_refused;    // IP packets that found their lane full
    ULONG nx_ppp_send_frames_dropped;    // IP packets longer than a frame
    TX_MUTEX nx_ppp_slots_lock;   // both rings' heads and counts, held only for that
    TX_MUTEX nx_ppp_lock;         // the negotiation and the sending of frames
    TX_EVENT_FLAGS_GROUP nx_ppp_events;
    TX_THREAD nx_ppp_thread;
};

UINT nx_ppp_create(NX_PPP* ppp, const CHAR* name, NX_IP* ip, VOID* stack, ULONG stack_size, UINT priority,
                   NX_PACKET_POOL* pool, nx_ppp_invalid_packet_t invalid_packet_handler, nx_ppp_byte_send_t byte_send);
UINT nx_ppp_ip_address_assign(NX_PPP* ppp, ULONG local_ip, ULONG peer_ip);
UINT nx_ppp_link_up_notify(NX_PPP* ppp, nx_ppp_link_notify_t callback);
UINT nx_ppp_link_down_notify(NX_PPP* ppp, nx_ppp_link_notify_t callback);
UINT nx_ppp_pap_enable(NX_PPP* ppp, nx_ppp_pap_generate_t generate_login, nx_ppp_pap_verify_t verify_login);
UINT nx_ppp_byte_receive(NX_PPP* ppp, UCHAR byte);
UINT nx_ppp_raw_string_send(NX_PPP* ppp, const CHAR* text);
UINT nx_ppp_restart(NX_PPP* ppp);
// The IP layer's driver for a PPP interface (the instance whose interface it is).
VOID nx_ppp_driver(NX_IP_DRIVER* request);
