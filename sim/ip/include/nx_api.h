// The IP stack's programming interface as the firmware sees it: packet pools, IP instances with
// their network driver, and the protocol switches.
//
// On the host an IP instance is the unit's own address on the host's sockets: every socket the
// firmware opens through the BSD layer (nx_bsd.h) is bound to that address, so several units
// run side by side on different loopback addresses. The network driver still receives its
// requests (attach, initialise, enable, deferred processing...) from the instance's thread, as
// on the chip, and answers them on its device model.
//
// This header pulls in no host header beyond the C/C++ standard library: firmware includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tx_api.h"

// Service results.
#define NX_SUCCESS 0x00u
#define NX_NO_PACKET 0x01u
#define NX_WAIT_ABORTED 0x1Au
#define NX_UNDERFLOW 0x02u
#define NX_OVERFLOW 0x03u
#define NX_NO_MAPPING 0x04u
#define NX_DELETED 0x05u
#define NX_POOL_ERROR 0x06u
#define NX_PTR_ERROR 0x07u
#define NX_WAIT_ERROR 0x08u
#define NX_SIZE_ERROR 0x09u
#define NX_OPTION_ERROR 0x0Au
#define NX_DELETE_ERROR 0x10u
#define NX_CALLER_ERROR 0x11u
#define NX_INVALID_PACKET 0x12u
#define NX_INVALID_SOCKET 0x13u
#define NX_NOT_ENABLED 0x14u
#define NX_ALREADY_ENABLED 0x15u
#define NX_ENTRY_NOT_FOUND 0x16u
#define NX_NO_MORE_ENTRIES 0x17u
#define NX_IP_ADDRESS_ERROR 0x21u
#define NX_NOT_SUCCESSFUL 0x43u
#define NX_UNHANDLED_COMMAND 0x44u
#define NX_NOT_IMPLEMENTED 0x4Au
#define NX_INVALID_INTERFACE 0x4Cu
#define NX_INVALID_PARAMETERS 0x4Du
#define NX_NOT_FOUND 0x4Eu
#define NX_NO_FREE_PORTS 0x45u
#define NX_NO_RESPONSE 0x29u    // 41: a ping with no answer in time
#define NX_DUPLICATED_ENTRY 0x52u
#define NX_NO_INTERFACE_ADDRESS 0x50u
#define NX_PORT_UNAVAILABLE 0x23u
#define NX_NOT_CONNECTED 0x38u
#define NX_DRIVER_ERROR 0x5Au   // 90: the network driver's failure status
#define NX_TX_QUEUE_DEPTH 0x49u   // a driver's transmit queue is full: the sender may try again

#define NX_NO_WAIT 0UL
#define NX_WAIT_FOREVER 0xFFFFFFFFUL

// Requests to the network driver (NX_IP_DRIVER::nx_ip_driver_command).
#define NX_LINK_PACKET_SEND 0u
#define NX_LINK_INITIALIZE 1u
#define NX_LINK_ENABLE 2u
#define NX_LINK_DISABLE 3u
#define NX_LINK_PACKET_BROADCAST 4u
#define NX_LINK_ARP_SEND 5u
#define NX_LINK_ARP_RESPONSE_SEND 6u
#define NX_LINK_RARP_SEND 7u
#define NX_LINK_MULTICAST_JOIN 8u
#define NX_LINK_MULTICAST_LEAVE 9u
#define NX_LINK_GET_STATUS 10u
#define NX_LINK_DEFERRED_PROCESSING 18u
#define NX_INTERFACE_ATTACH 19u
#define NX_LINK_SET_PHYSICAL_ADDRESS 20u
#define NX_LINK_RAW_PACKET_SEND 51u
#define NX_LINK_RAW_ROUTE_ON 52u
#define NX_LINK_RAW_ROUTE_OFF 53u

#define NX_MAX_PHYSICAL_INTERFACES 3u
#define NX_ETHERNET_SIZE 14u
#define NX_IP_DEFAULT_MTU 1500u

// IPv6 (the Ethernet interface and the packet interfaces): addresses, default routers.
#define NX_IP_VERSION_V4 0x4u
#define NX_IP_VERSION_V6 0x6u
#define NX_MAX_IPV6_ADDRESSES 6u
#define NX_IPV6_DEFAULT_ROUTER_TABLE_SIZE 8u
#define NX_PROTOCOL_ICMPV6 58u

// An address of either version; v6 holds the four words in host order, the first most
// significant.
struct NXD_ADDRESS {
    UINT nxd_ip_version;
    union {
        ULONG v4;
        ULONG v6[4];
    } nxd_ip_address;
};

// One IPv6 address of an instance, on one of its interfaces.
struct NXD_IPV6_ADDRESS {
    UCHAR nxd_ipv6_address_valid;
    UCHAR nxd_ipv6_address_interface;   // the interface slot
    ULONG nxd_ipv6_address[4];
    ULONG nxd_ipv6_address_prefix_length;
};

struct NX_IPV6_DEFAULT_ROUTER_ENTRY {
    UCHAR nx_ipv6_default_router_entry_valid;
    UCHAR nx_ipv6_default_router_entry_interface;
    ULONG nx_ipv6_default_router_entry_address[4];
    ULONG nx_ipv6_default_router_entry_life_time;
};

struct NX_IP;
struct NX_PACKET_POOL;
struct NX_INTERFACE;

// One packet: a header and its payload area inside a pool block.
struct NX_PACKET {
    NX_PACKET_POOL* nx_packet_pool_owner;
    NX_PACKET* nx_packet_next;            // next packet of a chain
    NX_PACKET* nx_packet_queue_next;
    UCHAR* nx_packet_prepend_ptr;         // first byte of data
    UCHAR* nx_packet_append_ptr;          // one past the last byte of data
    UCHAR* nx_packet_data_start;
    UCHAR* nx_packet_data_end;
    ULONG nx_packet_length;               // bytes of the whole chain
    NX_INTERFACE* nx_packet_ip_interface;
    ULONG nx_packet_ip_version;
    ULONG nx_packet_udp_source_address;   // a received datagram's sender (host order)
    UINT nx_packet_udp_source_port;       // and its port, as the system numbers ports
};

struct NX_PACKET_POOL {
    ULONG nx_packet_pool_id;
    CHAR* nx_packet_pool_name;
    ULONG nx_packet_pool_payload_size;
    ULONG nx_packet_pool_total;
    ULONG nx_packet_pool_available;
    ULONG nx_packet_pool_empty_requests;
    ULONG nx_packet_pool_empty_suspensions;   // allocations that waited for a packet
    ULONG nx_packet_pool_invalid_releases;    // releases of a packet the pool does not lend out
    TX_BLOCK_POOL nx_packet_pool_blocks;
};

struct NX_INTERFACE {
    const CHAR* nx_interface_name;
    UCHAR nx_interface_valid;
    UCHAR nx_interface_address_mapping_needed;
    UCHAR nx_interface_link_up;
    UCHAR nx_interface_index;
    NX_IP* nx_interface_ip_instance;
    ULONG nx_interface_physical_address_msw;
    ULONG nx_interface_physical_address_lsw;
    ULONG nx_interface_ip_address;
    ULONG nx_interface_ip_network_mask;
    ULONG nx_interface_ip_mtu_size;
    VOID* nx_interface_additional_link_info;
    VOID (*nx_interface_link_driver_entry)(struct NX_IP_DRIVER*);
};

// One request to the network driver.
struct NX_IP_DRIVER {
    UINT nx_ip_driver_command;
    UINT nx_ip_driver_status;
    ULONG nx_ip_driver_physical_address_msw;
    ULONG nx_ip_driver_physical_address_lsw;
    NX_PACKET* nx_ip_driver_packet;
    ULONG* nx_ip_driver_return_ptr;
    NX_IP* nx_ip_driver_ptr;
    NX_INTERFACE* nx_ip_driver_interface;
};

struct NX_IP {
    ULONG nx_ip_id;
    CHAR* nx_ip_name;
    NX_PACKET_POOL* nx_ip_default_packet_pool;
    ULONG nx_ip_gateway_address;
    UINT nx_ip_arp_enabled;
    UINT nx_ip_icmp_enabled;
    UINT nx_ip_udp_enabled;
    UINT nx_ip_tcp_enabled;
    VOID* nx_ip_arp_cache_memory;
    ULONG nx_ip_arp_cache_size;
    NX_INTERFACE nx_ip_interface[NX_MAX_PHYSICAL_INTERFACES];
    TX_THREAD nx_ip_thread;
    TX_EVENT_FLAGS_GROUP nx_ip_events;
    TX_MUTEX nx_ip_protection;
    ULONG nx_ip_driver_deferred_count;   // deferred-processing requests served
    ULONG nx_ip_packets_received;        // frames the driver delivered
    // Packets of the packet path (a secondary interface, IPv6) dropped on their way in: no
    // packet free, a full queue, larger than a packet (nx_ip_info_get's receive drops).
    ULONG nx_ip_receive_packets_dropped;
    // Packets an interface driver could not take for sending (a full queue, too long).
    ULONG nx_ip_send_packets_dropped;
    NX_IP* nx_ip_created_next;
    UINT nx_ipv6_enabled;
    UINT nx_icmpv6_enabled;
    UINT nx_ip_raw_enabled;
    UINT nx_ip_forwarding_enabled;       // a flag: with one interface nothing is forwarded
    NXD_IPV6_ADDRESS nx_ipv6_address[NX_MAX_IPV6_ADDRESSES];   // in the order they were set
    NX_IPV6_DEFAULT_ROUTER_ENTRY nx_ipv6_default_router_table[NX_IPV6_DEFAULT_ROUTER_TABLE_SIZE];
    // Raw frames (nx_raw_packet_*): frames of the primary interface waiting for a receive.
    UINT nx_ip_raw_route_enabled;
    UINT nx_ip_raw_frames_created;
    TX_SEMAPHORE nx_ip_raw_frames;
    NX_PACKET* nx_ip_raw_head;
    NX_PACKET* nx_ip_raw_tail;
    ULONG nx_ip_raw_count;
    ULONG nx_ip_raw_dropped;   // frames that found the queue full
};

// Stack start-up.
VOID _nx_system_initialize(VOID);
VOID nx_system_initialize(VOID);

// Packet pools: payload_size bytes of data per packet, carved from the caller's memory.
UINT nx_packet_pool_create(NX_PACKET_POOL* pool_ptr, const CHAR* name, ULONG payload_size,
                           VOID* memory_ptr, ULONG memory_size);
// NX_NO_PACKET when none comes within the wait; NX_WAIT_ABORTED when tx_thread_wait_abort ends it.
UINT nx_packet_allocate(NX_PACKET_POOL* pool_ptr, NX_PACKET** packet_ptr, ULONG packet_type,
                        ULONG wait_option);
// A packet released twice (or not lent out by its pool) is refused with NX_PTR_ERROR and counted
// as an invalid release of its pool.
UINT nx_packet_release(NX_PACKET* packet_ptr);
UINT nx_packet_transmit_release(NX_PACKET* packet_ptr);
// Deletes a pool; its packets must no longer be used.
UINT nx_packet_pool_delete(NX_PACKET_POOL* pool_ptr);
// Appends size bytes to the packet, filling its last packet and chaining further packets of
// pool_ptr as needed; nothing is appended when a packet cannot be had.
UINT nx_packet_data_append(NX_PACKET* packet_ptr, VOID* data_start, ULONG data_size, NX_PACKET_POOL* pool_ptr,
                           ULONG wait_option);
// Copies the data of the whole chain to buffer_ptr (room for nx_packet_length bytes).
UINT nx_packet_data_retrieve(NX_PACKET* packet_ptr, VOID* buffer_start, ULONG* bytes_copied);

// Packet types for nx_packet_allocate: bytes left in front of the data for headers.
#define NX_RECEIVE_PACKET 0UL
#define NX_PHYSICAL_HEADER 16UL
#define NX_IP_PACKET 36UL
#define NX_UDP_PACKET 44UL
#define NX_TCP_PACKET 56UL

// IP instances. ip_address and network_mask in host order. The instance's thread (stack_ptr,
// stack_size, priority) attaches, initialises and enables the driver, then serves the driver's
// deferred-processing requests.
UINT nx_ip_create(NX_IP* ip_ptr, const CHAR* name, ULONG ip_address, ULONG network_mask,
                  NX_PACKET_POOL* default_pool, VOID (*ip_link_driver)(NX_IP_DRIVER*),
                  VOID* memory_ptr, ULONG memory_size, UINT priority);
UINT nx_ip_gateway_address_set(NX_IP* ip_ptr, ULONG ip_address);
UINT nx_ip_gateway_address_get(NX_IP* ip_ptr, ULONG* ip_address);
UINT nx_ip_address_get(NX_IP* ip_ptr, ULONG* ip_address, ULONG* network_mask);
UINT nx_arp_enable(NX_IP* ip_ptr, VOID* arp_cache_memory, ULONG arp_cache_size);
UINT nx_icmp_enable(NX_IP* ip_ptr);
UINT nx_udp_enable(NX_IP* ip_ptr);
UINT nx_tcp_enable(NX_IP* ip_ptr);
UINT nx_ip_interface_mtu_set(NX_IP* ip_ptr, UINT interface_index, ULONG mtu_size);
UINT nx_ip_interface_mtu_get(NX_IP* ip_ptr, UINT interface_index, ULONG* mtu_size);
UINT nx_ip_interface_physical_address_set(NX_IP* ip_ptr, UINT interface_index, ULONG physical_msw,
                                          ULONG physical_lsw, UINT update_driver);
UINT nx_ip_interface_physical_address_get(NX_IP* ip_ptr, UINT interface_index, ULONG* physical_msw,
                                          ULONG* physical_lsw);
UINT nx_ip_interface_attach(NX_IP* ip_ptr, const CHAR* interface_name, ULONG ip_address,
                            ULONG network_mask, VOID (*ip_link_driver)(NX_IP_DRIVER*));
// Sets an interface's IPv4 address and mask; the primary interface's must be one the host can
// bind (NX_IP_ADDRESS_ERROR otherwise).
UINT nx_ip_interface_address_set(NX_IP* ip_ptr, UINT interface_index, ULONG ip_address, ULONG network_mask);
UINT nx_ip_interface_status_check(NX_IP* ip_ptr, UINT interface_index, ULONG needed_status,
                                  ULONG* actual_status, ULONG wait_option);
// An interface's name, IPv4 address and mask, MTU and link address (any pointer may be null).
UINT nx_ip_interface_info_get(NX_IP* ip_ptr, UINT interface_index, CHAR** interface_name, ULONG* ip_address,
                              ULONG* network_mask, ULONG* mtu_size, ULONG* physical_address_msw,
                              ULONG* physical_address_lsw);
// Sends the primary interface's driver one request (NX_LINK_ENABLE, NX_LINK_DISABLE, ...) on the
// caller's thread; the driver's status, its answer (if any) in return_value_ptr.
UINT nx_ip_driver_direct_command(NX_IP* ip_ptr, UINT command, ULONG* return_value_ptr);
#define NX_IP_INITIALIZE_DONE 0x0001UL
#define NX_IP_LINK_ENABLED 0x0004UL

// IPv6. Its protocol work (neighbour discovery, ICMPv6, multicast to 33:33 addresses) is the
// packet path's (packet_stack.h); frames leave through the interface's driver. Routers in
// received advertisements are not learnt: default routers are added by hand.
UINT nxd_ipv6_enable(NX_IP* ip_ptr);   // NX_ALREADY_ENABLED the second time
UINT nxd_icmp_enable(NX_IP* ip_ptr);   // ICMP and ICMPv6
// No address (null): the link-local address formed from the interface's MAC, prefix length
// 10. address_index (may be null) receives the slot of the instance's address table.
UINT nxd_ipv6_address_set(NX_IP* ip_ptr, UINT interface_index, NXD_ADDRESS* ip_address, ULONG prefix_length,
                          UINT* address_index);
UINT nxd_ipv6_address_get(NX_IP* ip_ptr, UINT address_index, NXD_ADDRESS* ip_address, ULONG* prefix_length,
                          UINT* interface_index);
UINT nxd_ipv6_default_router_add(NX_IP* ip_ptr, NXD_ADDRESS* router_address, ULONG router_lifetime,
                                 UINT interface_index);
// The first default router of the interface; a router added by hand records prefix length 64.
UINT nxd_ipv6_default_router_get(NX_IP* ip_ptr, UINT interface_index, NXD_ADDRESS* router_address,
                                 ULONG* router_lifetime, ULONG* prefix_length);
UINT nxd_ipv6_default_router_delete(NX_IP* ip_ptr, NXD_ADDRESS* router_address);
UINT nx_ip_forwarding_enable(NX_IP* ip_ptr);
UINT nx_ip_forwarding_disable(NX_IP* ip_ptr);
// Echo request with data_size bytes of data_ptr; waits wait_option ticks for the reply, whose
// data comes back in a packet of the default pool (the caller releases it). NX_NO_RESPONSE
// without an answer, also when no neighbour answers for the target.
UINT nxd_icmp_ping(NX_IP* ip_ptr, NXD_ADDRESS* ip_address, const CHAR* data_ptr, ULONG data_size,
                   NX_PACKET** response_ptr, ULONG wait_option);
// Raw IPv6: the packet's data is the upper-layer message; the IP layer adds the IPv6 header
// (next header `protocol`, hop limit `ttl`, traffic class `tos`) from the address of slot
// address_index. The packet is taken on success, left to the caller on failure.
UINT nx_ip_raw_packet_enable(NX_IP* ip_ptr);
UINT nxd_ip_raw_packet_source_send(NX_IP* ip_ptr, NX_PACKET* packet_ptr, NXD_ADDRESS* destination_ip,
                                   UINT address_index, ULONG protocol, UINT ttl, ULONG tos);
#define NX_IP_PACKET_V6 56UL   // header space for an IPv6 packet and its link header

// Raw Ethernet frames of an interface (only the primary one, index 0, has a driver of frames).
// Enable asks the driver for its raw route (request 52): from then on every frame it receives
// comes to nx_raw_packet_receive whole, Ethernet header included, and none reaches the IP
// layer; disable (request 53) ends it and releases the frames still waiting. A receive waits in
// the kernel (tx_thread_wait_abort ends it with NX_WAIT_ABORTED). A send hands the frame as it
// is to the driver (request 51), which refuses (and releases) a frame of 1,515 bytes or more
// or one sent while the link is down; the packet is the driver's after a send.
#define NX_RAW_QUEUE_LIMIT 64u
UINT nx_raw_packet_enable(NX_IP* ip_ptr);
UINT nx_raw_packet_disable(NX_IP* ip_ptr);
UINT nx_raw_packet_receive(NX_IP* ip_ptr, UINT interface_index, NX_PACKET** packet_ptr, ULONG wait_option);
UINT nx_raw_packet_send(NX_IP* ip_ptr, UINT interface_index, NX_PACKET* packet_ptr);

// Called by a driver, in interrupt context too: the instance's thread runs the driver's
// NX_LINK_DEFERRED_PROCESSING request.
VOID _nx_ip_driver_deferred_processing(NX_IP* ip_ptr);
#define nx_ip_driver_deferred_processing _nx_ip_driver_deferred_processing

// Received frames handed up by the driver, the link header taken off. On the host the
// instance's traffic rides on host sockets, so these count the frame and release it.
VOID _nx_ip_packet_deferred_receive(NX_IP* ip_ptr, NX_PACKET* packet_ptr);
// The IP receive entry of an instance over a driver of its own (IPv6 over WAVE): such an
// instance has no host socket behind it, so every packet of its interfaces, the primary one's
// too, goes to the packet path (packet_stack.h). The packet's interface is the primary one
// unless the driver set it.
VOID _nx_ip_packet_receive(NX_IP* ip_ptr, NX_PACKET* packet_ptr);
VOID _nx_arp_packet_deferred_receive(NX_IP* ip_ptr, NX_PACKET* packet_ptr);
VOID _nx_rarp_packet_deferred_receive(NX_IP* ip_ptr, NX_PACKET* packet_ptr);
VOID _nx_ip_raw_packet_deferred_receive(NX_IP* ip_ptr, NX_PACKET* packet_ptr);

// UDP sockets. On the host a bound socket is a host datagram socket on the instance's address
// at the system's port (plus the launcher's offset). The receive notification runs on the
// instance's thread while a datagram waits; a received datagram comes in packets of the
// instance's default pool with its sender kept in the packet (nx_udp_source_extract). A send
// takes the packet over on success; on failure the caller still owns it.
#define NX_IP_NORMAL 0x00000000UL
#define NX_FRAGMENT_OKAY 0x00000000UL
#define NX_DONT_FRAGMENT 0x00004000UL
#define NX_ALREADY_BOUND 0x22u
#define NX_NOT_BOUND 0x24u
#define NX_INVALID_PORT 0x46u
#define NX_ANY_PORT 0u

struct NX_UDP_SOCKET {
    ULONG nx_udp_socket_id;
    CHAR* nx_udp_socket_name;
    NX_IP* nx_udp_socket_ip_ptr;
    UINT nx_udp_socket_port;              // 0 while unbound
    ULONG nx_udp_socket_type_of_service;
    ULONG nx_udp_socket_fragment_enable;
    UINT nx_udp_socket_time_to_live;
    ULONG nx_udp_socket_queue_maximum;
    VOID (*nx_udp_receive_callback)(NX_UDP_SOCKET* socket_ptr);
    int nx_udp_socket_fd;                 // the host socket while bound, else -1
};

UINT nx_udp_socket_create(NX_IP* ip_ptr, NX_UDP_SOCKET* socket_ptr, const CHAR* name, ULONG type_of_service,
                          ULONG fragment, UINT time_to_live, ULONG queue_maximum);
// A port in use by another socket is waited for up to wait_option ticks (NX_PORT_UNAVAILABLE).
UINT nx_udp_socket_bind(NX_UDP_SOCKET* socket_ptr, UINT port, ULONG wait_option);
UINT nx_udp_socket_unbind(NX_UDP_SOCKET* socket_ptr);
// Refused (NX_STILL_BOUND) while bound.
UINT nx_udp_socket_delete(NX_UDP_SOCKET* socket_ptr);
UINT nx_udp_socket_receive_notify(NX_UDP_SOCKET* socket_ptr, VOID (*notify)(NX_UDP_SOCKET* socket_ptr));
UINT nx_udp_socket_receive(NX_UDP_SOCKET* socket_ptr, NX_PACKET** packet_ptr, ULONG wait_option);
// ip_address in host order. A datagram to 127.0.0.1 at a port this unit has bound reaches the
// unit's own socket, as a loopback send on the chip would.
UINT nx_udp_socket_send(NX_UDP_SOCKET* socket_ptr, NX_PACKET* packet_ptr, ULONG ip_address, UINT port);
UINT nx_udp_source_extract(NX_PACKET* packet_ptr, ULONG* ip_address, UINT* port);
#define NX_STILL_BOUND 0x42u

// Statistics. Every argument but the first may be null. The counts of the instance whose
// address the BSD layer binds are kept from the traffic of the unit's host sockets (UDP, TCP, and
// the raw ICMP socket of nx_icmp_ping); an IP packet's bytes are its payload with the transport
// header, a datagram over the MTU counts its fragments. Other instances count nothing there.
UINT nx_packet_pool_info_get(NX_PACKET_POOL* pool_ptr, ULONG* total_packets, ULONG* free_packets,
                             ULONG* empty_pool_requests, ULONG* empty_pool_suspensions,
                             ULONG* invalid_packet_releases);
UINT nx_ip_info_get(NX_IP* ip_ptr, ULONG* ip_total_packets_sent, ULONG* ip_total_bytes_sent,
                    ULONG* ip_total_packets_received, ULONG* ip_total_bytes_received, ULONG* ip_invalid_packets,
                    ULONG* ip_receive_packets_dropped, ULONG* ip_receive_checksum_errors,
                    ULONG* ip_send_packets_dropped, ULONG* ip_total_fragments_sent,
                    ULONG* ip_total_fragments_received);
UINT nx_udp_info_get(NX_IP* ip_ptr, ULONG* udp_packets_sent, ULONG* udp_bytes_sent, ULONG* udp_packets_received,
                     ULONG* udp_bytes_received, ULONG* udp_invalid_packets, ULONG* udp_receive_packets_dropped,
                     ULONG* udp_checksum_errors);
// A TCP packet is one send or receive on a connection; connections are those made and accepted,
// disconnections their closes, dropped ones those the peer reset.
UINT nx_tcp_info_get(NX_IP* ip_ptr, ULONG* tcp_packets_sent, ULONG* tcp_bytes_sent, ULONG* tcp_packets_received,
                     ULONG* tcp_bytes_received, ULONG* tcp_invalid_packets, ULONG* tcp_receive_packets_dropped,
                     ULONG* tcp_checksum_errors, ULONG* tcp_connections, ULONG* tcp_disconnections,
                     ULONG* tcp_connections_dropped, ULONG* tcp_retransmit_packets);
// The instance's raw-packet counts (the ICMP echo traffic of nx_icmp_ping).
UINT nx_ip_raw_info_get(NX_IP* ip_ptr, ULONG* raw_packets_sent, ULONG* raw_bytes_sent,
                        ULONG* raw_send_packets_dropped, ULONG* raw_packets_received, ULONG* raw_bytes_received,
                        ULONG* raw_receive_packets_dropped);

// IPv4 echo: one request (data_size bytes of data_ptr) to ip_address (host order) from the
// instance's address, through a raw ICMP socket of the host (the process needs the right to
// open one, as root has). Waits wait_option ticks for the reply, whose data comes back in a
// packet of the default pool (the caller releases it); NX_NO_RESPONSE without one in time,
// NX_NOT_ENABLED before nx_icmp_enable, NX_OVERFLOW for data that no packet holds.
UINT nx_icmp_ping(NX_IP* ip_ptr, ULONG ip_address, const CHAR* data_ptr, ULONG data_size, NX_PACKET** response_ptr,
                  ULONG wait_option);
UINT nx_icmp_info_get(NX_IP* ip_ptr, ULONG* pings_sent, ULONG* ping_timeouts, ULONG* ping_threads_suspended,
                      ULONG* ping_responses_received, ULONG* icmp_checksum_errors, ULONG* icmp_unhandled_messages);
