// The trusted IP instance: the unit's one wired IP network, on the Ethernet port, created at
// start-up from boot parameters and published to the system's network users. Also the text
// parsers for IPv4 and MAC addresses.
#pragma once

#include <cstdint>

#include "nx_api.h"
#include "tarvel/platform/vltr_rc.h"

// 0, or the failing step's code: -1 pool creation, the MII multiplexing or ethernet_init
// code, 1 for a failure of the IP stack, 2 for an Ethernet setting the unit cannot run with.
int sys_init_trusted_ip();

NX_IP* get_trusted_ip_instance();
NX_PACKET_POOL* get_trusted_ip_pool();
int trusted_ip_status_get();
void trusted_ip_status_set(int ready);
// 2 for a null pointer, 5 while the instance is not ready, else 0 with the instance.
vltr_rc_t net_ip_trusted_instance_get(NX_IP** out);

// "a.b.c.d" into a host-order address: 0, or 2.
vltr_rc_t net_ipv4_address_parse(const char* text, uint32_t* out);
// Six hexadecimal octets with any one-character separator: 0, or 2 for the all-zero address.
vltr_rc_t net_mac_address_parse(const char* text, uint32_t* msw, uint32_t* lsw);
// Boot parameter `key` as an address, else `default_text`: the parse result.
vltr_rc_t get_bootparam_address(const char* key, uint32_t* out, const char* default_text);

// The MAC address used when "ethaddr" is not set (a board setting).
extern const char* trusted_ip_default_ethaddr;
