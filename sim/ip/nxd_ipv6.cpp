// IPv6 of the IP instances (nx_api.h): the instance's address and default-router tables, the
// forwarding flag, and the calls that map onto the packet path's lwIP stack (packet_stack.h):
// addresses on an interface's netif, echo requests and raw sends. lwIP does neighbour
// discovery, answers echo requests for the unit's addresses and maps multicast to 33:33
// addresses; every lwIP call runs on the stack thread (stack::run).

#include <array>
#include <cstring>

#include "nx_api.h"
#include "packet_stack.h"

// Keeps lwIP from defining htonl, ntohl and the like as macros that would clash with the host's
// own. It has to come before the first lwIP header; the code below uses the lwip_ forms.
#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS 1
#include "lwip/icmp6.h"
#include "lwip/ip.h"
#include "lwip/ip6.h"
#include "lwip/mld6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/icmp6.h"
#include "lwip/raw.h"

namespace {

namespace stack = sim::ip::stack;

constexpr ULONG kManualRouterPrefix = 64;   // what a router added by hand records
// Sizes both the request message and the buffer that keeps the reply's data; a longer ping is
// refused with NX_OVERFLOW.
constexpr size_t kMaxEchoData = 256;

// The range check comes first, so the index is not used on the table until it is known to fit.
bool valid_interface(const NX_IP* ip, UINT index) {
    return index < NX_MAX_PHYSICAL_INTERFACES && ip->nx_ip_interface[index].nx_interface_valid;
}

bool is_v6(const NXD_ADDRESS* a) { return a && a->nxd_ip_version == NX_IP_VERSION_V6; }

bool same(const ULONG* a, const ULONG* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }

// Turns four host-order words into lwIP's network order: 0xFE800000 is stored as the bytes FE 80
// 00 00. The zone is cleared because the target may be uninitialised; callers that send or compare
// by zone assign one afterwards.
void to_lwip(const ULONG* words, ip6_addr_t* a) {
    for (int i = 0; i < 4; ++i) a->addr[i] = lwip_htonl(u32_t(words[i]));
    ip6_addr_clear_zone(a);
}

// The zone is dropped, as the instance's tables record the interface separately.
void from_lwip(const ip6_addr_t* a, ULONG* words) {
    for (int i = 0; i < 4; ++i) words[i] = lwip_ntohl(a->addr[i]);
}

// Echo replies and router messages, seen by one raw ICMPv6 endpoint before lwIP's own ICMPv6.
struct Echo {
    // Made once by echo_endpoint and then kept. It both listens for replies and sends the
    // requests, and it is shared by all instances.
    raw_pcb* pcb = nullptr;
    bool waiting = false;           // the stack thread's view; set and cleared by jobs
    // The identifier stays the same and the sequence number goes up with each ping, so a late
    // reply to an earlier ping does not match the current one.
    u16_t id = 0x4E58, seq = 0;
    ip6_addr_t target{};
    // Points to a semaphore on the pinging thread's stack, so it may be used only while waiting is
    // true.
    TX_SEMAPHORE* answered = nullptr;
    std::array<uint8_t, kMaxEchoData> data{};
    size_t length = 0;
};
Echo g_echo;
TX_MUTEX g_ping_lock;               // one ping at a time
bool g_ping_lock_made = false;

// Returning 1 tells lwIP that the packet is consumed and makes this function responsible for
// freeing it; returning 0 leaves the packet with lwIP, which goes on to handle it.
u8_t icmp6_seen(void*, raw_pcb*, pbuf* p, const ip_addr_t* from) {
    // lwIP hands a raw endpoint the packet with its IP headers still in front, so the ICMPv6
    // message starts after them.
    u16_t at = u16_t(ip_current_header_tot_len());
    uint8_t type = pbuf_get_at(p, at);
    // Routers are added by hand: advertisements and solicitations are not learnt from.
    if (type == ICMP6_TYPE_RA || type == ICMP6_TYPE_RS) {
        pbuf_free(p);
        return 1;
    }
    // The 8 bytes of echo header must be present before the identifier and sequence are read. The
    // comparison ignores zones because g_echo.target is stored without one, while a link-local
    // sender carries one.
    if (type == ICMP6_TYPE_EREP && g_echo.waiting && p->tot_len >= at + 8 && IP_IS_V6(from) &&
        ip6_addr_cmp_zoneless(ip_2_ip6(from), &g_echo.target)) {
        // Both fields are big-endian on the wire: bytes 4E 58 at offset 4 give 0x4E58.
        u16_t id = u16_t((pbuf_get_at(p, at + 4) << 8) | pbuf_get_at(p, at + 5));
        u16_t seq = u16_t((pbuf_get_at(p, at + 6) << 8) | pbuf_get_at(p, at + 7));
        if (id == g_echo.id && seq == g_echo.seq) {
            // Data beyond the buffer is cut off: a reply with 300 bytes of data keeps 256.
            g_echo.length = std::min<size_t>(p->tot_len - at - 8, g_echo.data.size());
            pbuf_copy_partial(p, g_echo.data.data(), u16_t(g_echo.length), u16_t(at + 8));
            // Cleared before the semaphore is put, so a duplicate reply neither overwrites the
            // data nor puts it a second time.
            g_echo.waiting = false;
            tx_semaphore_put(g_echo.answered);
        }
    }
    return 0;
}

// Must run on the stack thread, like the other raw calls. It can be called again: once the
// endpoint exists it just returns true, and after a failure the next call tries anew.
bool echo_endpoint() {
    if (!g_echo.pcb) {
        g_echo.pcb = raw_new_ip6(IP6_NEXTH_ICMP6);
        if (!g_echo.pcb) return false;
        raw_recv(g_echo.pcb, icmp6_seen, nullptr);
        // Makes lwIP compute the ICMPv6 checksum, which also covers the addresses, and store it at
        // offset 2 of the message. The ping code can therefore leave those bytes zero.
        g_echo.pcb->chksum_reqd = 1;
        g_echo.pcb->chksum_offset = 2;
    }
    return true;
}

// Carries the result back from the stack thread; it lives on the caller's stack, as the other jobs
// do.
struct EnableJob {
    bool ok = false;
};
void enable_job(void* arg) { static_cast<EnableJob*>(arg)->ok = echo_endpoint(); }

struct AddressJob {
    NX_IP* ip;
    UINT index;
    const ULONG* given;   // none: the link-local address from the MAC
    ULONG out[4];
    UINT status;
};

// Puts the address on the netif and reports in out what lwIP then holds. The instance's own table
// is left to the caller, which fills it in after success.
void address_job(void* arg) {
    auto* job = static_cast<AddressJob*>(arg);
    netif* nif = stack::interface_netif(job->ip, &job->ip->nx_ip_interface[job->index]);
    if (!nif) {
        job->status = NX_NOT_SUCCESSFUL;
        return;
    }
    // lwIP keeps slot 0 for the link-local address, so this value stands when no address is given;
    // otherwise netif_add_ip6_address replaces it.
    s8_t slot = 0;
    if (!job->given) {
        // A state other than invalid means slot 0 is already in use, and creating the address
        // again would overwrite it.
        if (!ip6_addr_isinvalid(netif_ip6_addr_state(nif, 0))) {
            job->status = NX_DUPLICATED_ENTRY;
            return;
        }
        // The 1 asks for an interface identifier built from the 48-bit MAC: FF FE goes in the
        // middle and the 0x02 bit of the first byte is flipped. A MAC of 02:00:00:00:00:01 gives
        // fe80::ff:fe00:1.
        netif_create_ip6_linklocal_address(nif, 1);
    } else {
        ip6_addr_t address;
        to_lwip(job->given, &address);
        if (netif_add_ip6_address(nif, &address, &slot) != ERR_OK || slot < 0) {
            job->status = NX_NO_MORE_ENTRIES;
            return;
        }
    }
    // Usable at once (no duplicate detection): it answers for its solicited-node group.
    netif_ip6_addr_set_state(nif, slot, IP6_ADDR_PREFERRED);
    ip6_addr_t group;
    // The group takes the last 24 bits of the address: one ending in 12:3456 joins
    // ff02::1:ff12:3456. Neighbours send their solicitations there, so without the membership they
    // might not resolve the address.
    ip6_addr_set_solicitednode(&group, netif_ip6_addr(nif, slot)->addr[3]);
    ip6_addr_assign_zone(&group, IP6_MULTICAST, nif);
    // Two addresses with the same last 24 bits share a group; looking first avoids counting a
    // second join.
    if (!mld6_lookfor_group(nif, &group)) mld6_joingroup_netif(nif, &group);
    // Read back from the netif, because a link-local address was built there and the caller does
    // not know it yet.
    from_lwip(netif_ip6_addr(nif, slot), job->out);
    job->status = NX_SUCCESS;
}

// The interface an IPv6 packet from the instance leaves by: the one of the source address slot
// when given; else one whose address shares the target's /64 (a link-local target: the first
// with an address), else the one of the first default router.
int route_interface(const NX_IP* ip, const ULONG* target) {
    // Covers fe80::/10 and also multicast, ff00::/8, as neither says which interface is meant. The
    // mask keeps the top 10 bits: 0xFEBF0000 gives 0xFE800000 and matches, 0xFEC00000 does not.
    bool link_local = (target[0] & 0xFFC00000u) == 0xFE800000u || (target[0] >> 24) == 0xFF;
    int first = -1;
    for (const NXD_IPV6_ADDRESS& a : ip->nx_ipv6_address) {
        if (!a.nxd_ipv6_address_valid) continue;
        if (first < 0) first = a.nxd_ipv6_address_interface;
        // Compares the first two words, 64 bits, whatever prefix length the entry records.
        if (!link_local && a.nxd_ipv6_address[0] == target[0] && a.nxd_ipv6_address[1] == target[1])
            return a.nxd_ipv6_address_interface;
    }
    if (link_local) return first;
    for (const NX_IPV6_DEFAULT_ROUTER_ENTRY& r : ip->nx_ipv6_default_router_table)
        if (r.nx_ipv6_default_router_entry_valid) return r.nx_ipv6_default_router_entry_interface;
    // With no matching address and no router, the first valid address decides; -1 means the
    // instance has no IPv6 address at all.
    return first;
}

// One IPv6 packet out of lwIP's raw interface: data of the packet chain behind the header that
// lwIP adds.
struct SendJob {
    NX_IP* ip;
    UINT interface;
    const ULONG* source;      // none: lwIP chooses for the target
    ULONG target[4];
    u8_t protocol, hop_limit, traffic_class;
    raw_pcb* pcb;             // none: a raw endpoint for this send only
    const uint8_t* bytes;     // the message, or
    NX_PACKET* packet;        // the message in a packet chain
    size_t length;
    UINT status;
};

// Copies the message into a pbuf and sends it on the given interface. The NetX packet is only read
// here, so its release stays with the caller.
void send_job(void* arg) {
    auto* job = static_cast<SendJob*>(arg);
    // Stands for the exits below that set no status of their own.
    job->status = NX_NOT_SUCCESSFUL;
    netif* nif = stack::interface_netif(job->ip, &job->ip->nx_ip_interface[job->interface]);
    // A pbuf's length is a 16-bit number, so a longer message would be cut by the casts below.
    if (!nif || job->length > 0xFFFF) return;
    ip_addr_t target{}, source{};
    IP_SET_TYPE_VAL(target, IPADDR_TYPE_V6);
    to_lwip(job->target, ip_2_ip6(&target));
    // lwIP needs a zone on link-local and some multicast targets to tie them to a link. A global
    // target gets none from this call.
    ip6_addr_assign_zone(ip_2_ip6(&target), IP6_UNKNOWN, nif);
    if (job->source) {
        IP_SET_TYPE_VAL(source, IPADDR_TYPE_V6);
        to_lwip(job->source, ip_2_ip6(&source));
        ip6_addr_assign_zone(ip_2_ip6(&source), IP6_UNICAST, nif);
    } else {
        // No suitable source on this netif ends the send before a pbuf is allocated, so nothing
        // needs freeing.
        const ip_addr_t* chosen = ip6_select_source_address(nif, ip_2_ip6(&target));
        if (!chosen) {
            job->status = NX_NO_INTERFACE_ADDRESS;
            return;
        }
        source = *chosen;
    }
    // PBUF_IP leaves room in front for the headers lwIP adds, and PBUF_RAM keeps the message in
    // one block.
    pbuf* p = pbuf_alloc(PBUF_IP, u16_t(job->length), PBUF_RAM);
    if (!p) {
        job->status = NX_NO_PACKET;
        return;
    }
    if (job->bytes) {
        pbuf_take(p, job->bytes, u16_t(job->length));
    } else {
        u16_t at = 0;
        // Each buffer lands behind the one before it: with 100 and 40 bytes, the first goes to
        // offset 0 and the second to offset 100.
        for (NX_PACKET* q = job->packet; q; q = q->nx_packet_next) {
            auto n = u16_t(q->nx_packet_append_ptr - q->nx_packet_prepend_ptr);
            pbuf_take_at(p, q->nx_packet_prepend_ptr, n, at);
            at = u16_t(at + n);
        }
    }
    // A new endpoint asks for no checksum, so a raw message leaves with its bytes as given; the
    // shared echo endpoint has its checksum filled in.
    raw_pcb* pcb = job->pcb ? job->pcb : raw_new_ip6(job->protocol);
    if (pcb) {
        // Set for each send, because a shared endpoint keeps the values of the one before.
        pcb->ttl = job->hop_limit;
        // lwIP holds a separate hop limit for multicast targets, which ttl does not affect.
        raw_set_multicast_ttl(pcb, job->hop_limit);
        pcb->tos = job->traffic_class;
        // Interface and source are passed explicitly, so lwIP does no route lookup of its own.
        if (raw_sendto_if_src(pcb, p, &target, nif, &source) == ERR_OK) job->status = NX_SUCCESS;
        if (!job->pcb) raw_remove(pcb);
    }
    // Sending does not take over the pbuf, so it is freed here whether or not the send worked.
    pbuf_free(p);
}

// Starts or ends the wait for a reply; target and answered matter for a start alone.
struct EchoJob {
    bool start;
    ULONG target[4];
    TX_SEMAPHORE* answered;
};
// Runs on the stack thread, as icmp6_seen does, so the callback cannot see a half-changed g_echo.
void echo_job(void* arg) {
    auto* job = static_cast<EchoJob*>(arg);
    if (job->start) {
        to_lwip(job->target, &g_echo.target);
        g_echo.answered = job->answered;
        // Raised before the request is built, so nxd_icmp_ping reads the number that belongs to
        // this ping. It wraps from 65535 to 0.
        g_echo.seq++;
        g_echo.length = 0;
        g_echo.waiting = true;
    } else {
        // Once this has run, icmp6_seen no longer touches the reply data or the semaphore.
        g_echo.waiting = false;
    }
}

}  // namespace

UINT nxd_ipv6_enable(NX_IP* ip) {
    if (!ip) return NX_PTR_ERROR;
    if (ip->nx_ipv6_enabled) return NX_ALREADY_ENABLED;
    EnableJob job;
    // The flag is set after the endpoint exists, so an enabled instance can count on g_echo.pcb,
    // and a failed call can be repeated.
    if (!stack::run(enable_job, &job) || !job.ok) return NX_NOT_SUCCESSFUL;
    ip->nx_ipv6_enabled = 1;
    return NX_SUCCESS;
}

// Sets the flags for IPv4 and IPv6 alike. A ping over IPv6 needs nxd_ipv6_enable as well.
UINT nxd_icmp_enable(NX_IP* ip) {
    if (!ip) return NX_PTR_ERROR;
    ip->nx_ip_icmp_enabled = 1;
    ip->nx_icmpv6_enabled = 1;
    return NX_SUCCESS;
}

// A null address asks for the link-local address of the interface. lwIP gets the address first and
// the instance's table second, so a refusal by lwIP leaves the table as it was.
UINT nxd_ipv6_address_set(NX_IP* ip, UINT index, NXD_ADDRESS* address, ULONG prefix_length, UINT* address_index) {
    if (!ip) return NX_PTR_ERROR;
    if (!ip->nx_ipv6_enabled) return NX_NOT_ENABLED;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    if ((address && !is_v6(address)) || prefix_length > 128) return NX_INVALID_PARAMETERS;
    NXD_IPV6_ADDRESS* slot = nullptr;
    // The walk goes on after a free entry is found, since a duplicate may sit behind it.
    for (NXD_IPV6_ADDRESS& a : ip->nx_ipv6_address) {
        if (a.nxd_ipv6_address_valid && address && same(a.nxd_ipv6_address, address->nxd_ip_address.v6))
            return NX_DUPLICATED_ENTRY;
        if (!a.nxd_ipv6_address_valid && !slot) slot = &a;
    }
    if (!slot) return NX_NO_MORE_ENTRIES;
    AddressJob job{ip, index, address ? address->nxd_ip_address.v6 : nullptr, {}, NX_NOT_SUCCESSFUL};
    if (!stack::run(address_job, &job)) return NX_NOT_SUCCESSFUL;
    if (job.status != NX_SUCCESS) return job.status;
    slot->nxd_ipv6_address_interface = UCHAR(index);
    // Taken from the job and not from the argument, which is null for a link-local address.
    std::memcpy(slot->nxd_ipv6_address, job.out, sizeof job.out);
    slot->nxd_ipv6_address_prefix_length = prefix_length;
    slot->nxd_ipv6_address_valid = 1;
    // The position in the table is the index that nxd_ipv6_address_get and
    // nxd_ip_raw_packet_source_send expect.
    if (address_index) *address_index = UINT(slot - ip->nx_ipv6_address);
    return NX_SUCCESS;
}

UINT nxd_ipv6_address_get(NX_IP* ip, UINT address_index, NXD_ADDRESS* address, ULONG* prefix_length,
                          UINT* interface_index) {
    if (!ip || !address || !prefix_length) return NX_PTR_ERROR;
    if (address_index >= NX_MAX_IPV6_ADDRESSES) return NX_NO_INTERFACE_ADDRESS;
    const NXD_IPV6_ADDRESS& a = ip->nx_ipv6_address[address_index];
    if (!a.nxd_ipv6_address_valid) return NX_NO_INTERFACE_ADDRESS;
    address->nxd_ip_version = NX_IP_VERSION_V6;
    std::memcpy(address->nxd_ip_address.v6, a.nxd_ipv6_address, sizeof a.nxd_ipv6_address);
    *prefix_length = a.nxd_ipv6_address_prefix_length;
    if (interface_index) *interface_index = a.nxd_ipv6_address_interface;
    return NX_SUCCESS;
}

// Records the router in the instance's table, where route_interface uses it; lwIP is not told. The
// lifetime is stored as given.
UINT nxd_ipv6_default_router_add(NX_IP* ip, NXD_ADDRESS* router, ULONG lifetime, UINT index) {
    if (!ip || !router) return NX_PTR_ERROR;
    if (!is_v6(router)) return NX_IP_ADDRESS_ERROR;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    NX_IPV6_DEFAULT_ROUTER_ENTRY* free_entry = nullptr;
    // Looks through the whole table for a duplicate while keeping the first free entry. The
    // address alone decides, so the same router on a second interface is also a duplicate.
    for (auto& r : ip->nx_ipv6_default_router_table) {
        if (r.nx_ipv6_default_router_entry_valid &&
            same(r.nx_ipv6_default_router_entry_address, router->nxd_ip_address.v6))
            return NX_DUPLICATED_ENTRY;
        if (!r.nx_ipv6_default_router_entry_valid && !free_entry) free_entry = &r;
    }
    if (!free_entry) return NX_NO_MORE_ENTRIES;
    std::memcpy(free_entry->nx_ipv6_default_router_entry_address, router->nxd_ip_address.v6,
                sizeof free_entry->nx_ipv6_default_router_entry_address);
    free_entry->nx_ipv6_default_router_entry_interface = UCHAR(index);
    free_entry->nx_ipv6_default_router_entry_life_time = lifetime;
    free_entry->nx_ipv6_default_router_entry_valid = 1;
    return NX_SUCCESS;
}

// The index names an interface, not a table position; the first valid router on that interface is
// returned.
UINT nxd_ipv6_default_router_get(NX_IP* ip, UINT index, NXD_ADDRESS* router, ULONG* lifetime, ULONG* prefix_length) {
    if (!ip || !router || !lifetime || !prefix_length) return NX_PTR_ERROR;
    if (!valid_interface(ip, index)) return NX_INVALID_INTERFACE;
    for (const auto& r : ip->nx_ipv6_default_router_table) {
        if (!r.nx_ipv6_default_router_entry_valid || r.nx_ipv6_default_router_entry_interface != index) continue;
        router->nxd_ip_version = NX_IP_VERSION_V6;
        std::memcpy(router->nxd_ip_address.v6, r.nx_ipv6_default_router_entry_address,
                    sizeof r.nx_ipv6_default_router_entry_address);
        *lifetime = r.nx_ipv6_default_router_entry_life_time;
        *prefix_length = kManualRouterPrefix;
        return NX_SUCCESS;
    }
    return NX_NOT_FOUND;
}

UINT nxd_ipv6_default_router_delete(NX_IP* ip, NXD_ADDRESS* router) {
    if (!ip || !router) return NX_PTR_ERROR;
    for (auto& r : ip->nx_ipv6_default_router_table) {
        if (r.nx_ipv6_default_router_entry_valid &&
            same(r.nx_ipv6_default_router_entry_address, router->nxd_ip_address.v6)) {
            // Resetting the whole entry clears its valid flag and frees it for a later add. The
            // other entries keep their places, so gaps may remain and readers have to check the
            // flag.
            r = NX_IPV6_DEFAULT_ROUTER_ENTRY{};
            return NX_SUCCESS;
        }
    }
    return NX_ENTRY_NOT_FOUND;
}

UINT nx_ip_forwarding_enable(NX_IP* ip) {
    if (!ip) return NX_PTR_ERROR;
    ip->nx_ip_forwarding_enabled = 1;
    return NX_SUCCESS;
}

UINT nx_ip_forwarding_disable(NX_IP* ip) {
    if (!ip) return NX_PTR_ERROR;
    ip->nx_ip_forwarding_enabled = 0;
    return NX_SUCCESS;
}

// Needed before nxd_ip_raw_packet_source_send, which also wants IPv6 enabled.
UINT nx_ip_raw_packet_enable(NX_IP* ip) {
    if (!ip) return NX_PTR_ERROR;
    ip->nx_ip_raw_enabled = 1;
    return NX_SUCCESS;
}

UINT nxd_ip_raw_packet_source_send(NX_IP* ip, NX_PACKET* packet, NXD_ADDRESS* destination, UINT address_index,
                                   ULONG protocol, UINT ttl, ULONG tos) {
    if (!ip || !packet || !destination) return NX_PTR_ERROR;
    if (!ip->nx_ip_raw_enabled || !ip->nx_ipv6_enabled) return NX_NOT_ENABLED;
    if (!is_v6(destination)) return NX_IP_ADDRESS_ERROR;
    // The range is checked before the entry is read, and the entry must hold an address, since it
    // supplies both the source and the interface.
    if (address_index >= NX_MAX_IPV6_ADDRESSES || !ip->nx_ipv6_address[address_index].nxd_ipv6_address_valid)
        return NX_NO_INTERFACE_ADDRESS;
    const NXD_IPV6_ADDRESS& from = ip->nx_ipv6_address[address_index];
    // The null endpoint makes send_job open one for this protocol, and the null bytes pointer
    // makes it read the packet chain.
    SendJob job{ip, from.nxd_ipv6_address_interface, from.nxd_ipv6_address, {}, u8_t(protocol), u8_t(ttl),
                u8_t(tos), nullptr, nullptr, packet, 0, NX_NOT_SUCCESSFUL};
    std::memcpy(job.target, destination->nxd_ip_address.v6, sizeof job.target);
    // Summed over the chain in the same way as send_job copies it, so the pbuf is exactly filled.
    for (NX_PACKET* q = packet; q; q = q->nx_packet_next) job.length += size_t(q->nx_packet_append_ptr - q->nx_packet_prepend_ptr);
    if (!stack::run(send_job, &job)) return NX_NOT_SUCCESSFUL;
    // lwIP has its own copy by now. On failure the caller keeps the packet.
    if (job.status == NX_SUCCESS) nx_packet_release(packet);
    return job.status;
}

// Arms g_echo, sends one request, waits on a semaphore that icmp6_seen puts, then disarms and
// copies the reply into a packet. The response pointer is written on success alone, and the caller
// then owns the packet.
UINT nxd_icmp_ping(NX_IP* ip, NXD_ADDRESS* target, const CHAR* data, ULONG size, NX_PACKET** response, ULONG wait) {
    if (!ip || !target || !response || (size && !data)) return NX_PTR_ERROR;
    if (!is_v6(target)) return NX_IP_ADDRESS_ERROR;   // IPv4 pings ride the host
    if (!ip->nx_ipv6_enabled || !ip->nx_icmpv6_enabled) return NX_NOT_ENABLED;
    if (size > kMaxEchoData || size > ip->nx_ip_default_packet_pool->nx_packet_pool_payload_size) return NX_OVERFLOW;
    int interface = route_interface(ip, target->nxd_ip_address.v6);
    if (interface < 0) return NX_NO_INTERFACE_ADDRESS;
    {
        // Interrupts are off around the test and the set, so just one caller finds the flag clear
        // and creates the mutex.
        UINT posture = tx_interrupt_control(TX_INT_DISABLE);
        bool make = !g_ping_lock_made;
        g_ping_lock_made = true;
        tx_interrupt_control(posture);
        if (make) tx_mutex_create(&g_ping_lock, const_cast<CHAR*>("IPv6 ping"), TX_INHERIT);
    }
    // Held until the reply has been copied out, because g_echo has room for one target, sequence
    // number and reply.
    tx_mutex_get(&g_ping_lock, TX_WAIT_FOREVER);
    TX_SEMAPHORE answered{};
    // Starts at 0, so the wait below ends with a reply or a timeout.
    tx_semaphore_create(&answered, const_cast<CHAR*>("IPv6 ping reply"), 0);
    EchoJob start{true, {}, &answered};
    std::memcpy(start.target, target->nxd_ip_address.v6, sizeof start.target);
    // Armed before the request goes out, since a reply can arrive before the send job returns
    // here.
    stack::run(echo_job, &start);
    std::array<uint8_t, 8 + kMaxEchoData> message{};
    message[0] = ICMP6_TYPE_EREQ;
    // Identifier and sequence go out high byte first, the way icmp6_seen reads them: 0x4E58
    // becomes 4E 58. Bytes 2 and 3 stay zero for lwIP's checksum.
    message[4] = uint8_t(g_echo.id >> 8);
    message[5] = uint8_t(g_echo.id);
    message[6] = uint8_t(g_echo.seq >> 8);
    message[7] = uint8_t(g_echo.seq);
    std::memcpy(message.data() + 8, data, size);
    // With no source given, lwIP picks one that suits the target. The shared endpoint is used
    // because it fills in the checksum; the length is the 8-byte header plus the data, so 32 bytes
    // of data make 40.
    SendJob send{ip, UINT(interface), nullptr, {}, IP6_NEXTH_ICMP6, 64, 0, g_echo.pcb, message.data(), nullptr,
                 8 + size, NX_NOT_SUCCESSFUL};
    std::memcpy(send.target, target->nxd_ip_address.v6, sizeof send.target);
    stack::run(send_job, &send);
    UINT status = send.status;
    // A packet waiting for its neighbour counts as sent: no answer then means no response.
    if (status == NX_SUCCESS) status = tx_semaphore_get(&answered, wait) == TX_SUCCESS ? NX_SUCCESS : NX_NO_RESPONSE;
    EchoJob stop{false, {}, nullptr};
    // Runs on failure and timeout too: the semaphore is about to go, and the reply data must not
    // change while it is copied.
    stack::run(echo_job, &stop);
    if (status == NX_SUCCESS) {
        // The reply may have come just as the wait ended: it is taken either way.
        NX_PACKET* packet = nullptr;
        // Does not wait for a free packet; with the pool empty, the ping returns the allocation's
        // error although a reply came.
        status = nx_packet_allocate(ip->nx_ip_default_packet_pool, &packet, NX_IP_PACKET_V6, NX_NO_WAIT);
        if (status == NX_SUCCESS) {
            std::memcpy(packet->nx_packet_prepend_ptr, g_echo.data.data(), g_echo.length);
            packet->nx_packet_append_ptr = packet->nx_packet_prepend_ptr + g_echo.length;
            packet->nx_packet_length = ULONG(g_echo.length);
            packet->nx_packet_ip_version = NX_IP_VERSION_V6;
            *response = packet;
        }
    }
    // Deleted after the stop job, when g_echo no longer leads icmp6_seen to it.
    tx_semaphore_delete(&answered);
    tx_mutex_put(&g_ping_lock);
    return status;
}
