// IPv6 over WAVE: the untrusted IP instance over one V2X radio interface, EtherType 0x86DD. Its
// network driver (wave_ipv6_driver_entry) hands every outgoing packet to v2x_send, and a receive
// thread ("NetX: WAVE IPv6 RX") hands every received frame to the IP layer. The start-up only
// creates the lock; v2x_netif_profile_set turns it on.
#pragma once

#include <cstdint>

#include "nx_api.h"
#include "tarvel/platform/vltr_rc.h"
#include "v2x/v2x_api.h"

constexpr ULONG WAVE_IPV6_MAX_PACKET_SIZE = 2048;

struct v2x_netif_profile_t {
    v2x_if_index_t if_index;   // 0 = off
    v2x_channel_id_t channel_id;
    v2x_datarate_t datarate;
    v2x_power_dbm8_t power_dbm8;   // 1/8 dBm
};

// The lock "WAVE IPv6 change params lock ": 0, or 1 when the kernel refuses it.
vltr_rc_t wave_ipv6_sys_init();
// Moves IPv6 over WAVE to the profile's interface (0: off) and sets channel, rate and power of
// its sends. Only network interface index 0 exists (5 otherwise).
vltr_rc_t v2x_netif_profile_set(v2x_service_t* service, int netif_index, const v2x_netif_profile_t* profile);
// Enables or disables the link on a radio interface: 0; 2, 4 or 6 (see the log lines).
vltr_rc_t wave_ipv6_enabled_set(int32_t if_index, int enabled);
// 2 for null; for the current interface 5 without the instance, 4 when its status cannot be
// read, else the link state; 0 for any other interface.
vltr_rc_t wave_ipv6_enabled_get(int32_t if_index, int* enabled);
// Creates the untrusted instance ("Initializing untrusted TCP/IP stack ... " on the console).
vltr_rc_t wave_ipv6_init_untrusted_ip();
// 2 for null, 5 while the instance is not ready.
vltr_rc_t net_ip_untrusted_instance_get(NX_IP** out);
int is_untrusted_ip_ready();
VOID wave_ipv6_driver_entry(NX_IP_DRIVER* request);
// Packets the receive thread handed to the IP layer since the start (diagnostics, test commands).
uint32_t wave_ipv6_rx_count();
