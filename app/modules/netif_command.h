// The network-interface command module ("netif"): show and add interface addresses, ping an
// IPv6 host, the default router, IPv6 on an interface and IP forwarding, on the IP instances
// of the unit; and the lookups by interface name, which the router-advertisement module uses
// too. The firmware that links the module registers the command.
#pragma once

#include <cstddef>

#include "libcli/cli.h"
#include "nx_api.h"

// Working buffers of one command, each with its terminating NUL.
constexpr size_t kNetifInstanceName = 32;
constexpr size_t kNetifInterfaceName = 32;
constexpr size_t kNetifAddressText = 40;
constexpr size_t kNetifPrefixText = 20;

int cmd_netif(cli_instance_t* cli, const char* command, char** argv, int argc);

// The first IP instance, from the trusted one along the created ring, whose name is
// instance_name (any when null) and that has a valid interface called interface_name; its slot
// goes to *interface_index (when given). Null when none matches.
NX_IP* get_ip_by_ipif_name(const char* instance_name, const char* interface_name, int* interface_index);
NX_IP* get_ip_by_if(const char* interface_name, int* interface_index);
// The slot 0-2 of the instance's first valid interface of that name; -1 for none.
int find_ip_interface(NX_IP* ip, const char* interface_name);
// Splits "[instance:]interface" at its first ':' into the buffers (kNetifInstanceName and
// kNetifInterfaceName bytes); returns instance_buffer, or null without ':' (the instance buffer
// is then empty). False in *fits when a part does not fit its buffer.
char* extract_ip_if_name(const char* argument, char* instance_buffer, char* interface_buffer, bool* fits = nullptr);

// The address routines. The text form is RFC 5952's (lower case, the longest run of zero
// groups as "::").
int string_to_addr_v6(const char* text, NXD_ADDRESS* address);   // 0, or -1 for no IPv6 text
char* addr_to_string_v6(NXD_ADDRESS address, char* buffer, size_t size);
// 6 for "<IPv6>/<length>", 4 for "<IPv4>/<mask>", 0 for neither.
int check_ipaddr_version(const char* text);
// The named interface's configuration (all the instance's interfaces without a name): the
// instance and interface name, the MAC address, the IPv4 address and mask, every IPv6 address
// with its prefix length.
void show_ifconfig_nxip_interface(cli_instance_t* cli, NX_IP* ip, const char* interface_name);
// Add an address to the interface and print the result on cli.
void set_ifconfig_nxip_ifipv6addr(cli_instance_t* cli, NX_IP* ip, const char* interface_name, const char* address,
                                  int prefix_length);
void set_ifconfig_nxip_ifipv4addr(cli_instance_t* cli, NX_IP* ip, const char* interface_name, const char* address,
                                  const char* netmask);
