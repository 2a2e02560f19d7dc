// The WAVE bridge: IPv6 between one VLAN of the Ethernet port and one V2X radio interface.
// Tagged IPv6 frames of the bridge's VLAN go out as V2X frames (EtherType 0x86DD) and every
// such V2X frame comes out on Ethernet with the tag; two threads, one per direction, on raw
// frames of the trusted IP instance and a V2X socket. Dormant until sys_init_zorvek_wave_bridge
// (or zwb_init) makes it ready.
#pragma once

#include <cstdint>

#include "mibconf/mib_service.h"
#include "tarvel/platform/vltr_rc.h"

constexpr unsigned ZWB_MAX_PACKET_SIZE = 2048;
constexpr uint16_t ZWB_PROTOCOL_ID = 0x86DD;

struct zwb_eth_statistics_t {
    uint32_t received, dropped, tpid_error, vid_error, protocol_id_error, send, send_error;
};
struct zwb_v2x_statistics_t {
    uint32_t rx, rx_error, tx, tx_error;
};
struct zwb_bridge_statistics_t {
    zwb_eth_statistics_t eth_stat;
    zwb_v2x_statistics_t v2x_stat;
};
struct zwb_bridge_info_t {
    int enable;
    uint16_t wlan_if_index;
    int32_t vlan_id;
    uint16_t protocol_id;
};

vltr_rc_t sys_init_zorvek_wave_bridge();
vltr_rc_t zwb_init();
vltr_rc_t zwb_start();
vltr_rc_t zwb_stop();
vltr_rc_t zwb_get_enable(int* enable);
vltr_rc_t zwb_get_vlan_id(int32_t* vlan_id);
vltr_rc_t zwb_get_wlan_if(uint16_t* wlan_if);
vltr_rc_t zwb_set_vlan_id(int32_t vlan_id);
vltr_rc_t zwb_set_wlan_if(uint16_t wlan_if);
vltr_rc_t zwb_info_get(zwb_bridge_info_t* info);
// Copies the counters and zeroes them.
vltr_rc_t zwb_stats_get(zwb_bridge_statistics_t* stats);
vltr_rc_t zwb_cli_register();

vltr_rc_t mib_get_rsvcWlanBridgeEnabled(mib_service_t* service, int* value);
vltr_rc_t mib_set_rsvcWlanBridgeEnabled(mib_service_t* service, int value);
vltr_rc_t mib_get_rsvcWlanBridgeIfIndex(mib_service_t* service, int32_t* value);
// Refuses a value outside 0..65535 with 2 rather than taking its low 16 bits.
vltr_rc_t mib_set_rsvcWlanBridgeIfIndex(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_rsvcWlanBridgeVlanId(mib_service_t* service, int32_t* value);
vltr_rc_t mib_set_rsvcWlanBridgeVlanId(mib_service_t* service, int32_t value);

// The start-up's step for the test parameter "zwb_test=1".
bool zwb_test_bootparam_set();
