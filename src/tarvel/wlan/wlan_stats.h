// The WLAN driver's statistics: per device a block of 32-bit counters extended from the MAC's
// 16-bit frame counts and from the chip-wide hardware statistics unit (eight slots, each mapped
// to a counter id and a clock domain), read as the change since the previous read; and the PPS
// sync mode of the MACs' TSF.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

#define VLTR_DRV_STATS_CNT 16
#define VLTR_TOTAL_MON_STATS_CNT 4
#define VLTR_DRV_DEBUG_CNT 2
#define VLTR_TX_QUEUES_CNT 5
#define VLTR_DRV_RTS_CNT 4
#define VLTR_TARVEL_EXT_STATS_CNT 2
#define VLTR_DOT4_SLOTS 2
#define VLTR_DOT4_CNT 9
#define TARVEL_STATISTICS_SLOTS 8

// drv_stats_cntrs
enum { DRV_RX_OK = 0, DRV_RX_COMPLETE_IRQ = 2, DRV_ATTACHED_PDU = 3, DRV_RX_DUP = 9, DRV_TX_FAILED = 10,
       DRV_TX_ALLOC_FAIL = 11, DRV_TX_QUEUE_FULL = 12, DRV_RX_FAIL = 13, DRV_RX_ALLOC_FAIL = 14,
       DRV_RX_QUEUE_EVENT_FAIL = 15 };
// total_mon_stats
enum { MON_TX = 0, MON_RX = 1, MON_RX_CRC_OK = 2, MON_FCS_FAIL = 3 };

struct vltr_statistics_t {
    uint32_t drv_stats_cntrs[VLTR_DRV_STATS_CNT];
    uint32_t total_mon_stats[VLTR_TOTAL_MON_STATS_CNT];
    uint32_t drv_debug_cntrs[VLTR_DRV_DEBUG_CNT];
    uint32_t tx_queues_cntrs[VLTR_TX_QUEUES_CNT];
    uint32_t drv_rts_cntrs[VLTR_DRV_RTS_CNT];
    uint32_t tarvel_ext_stats[VLTR_TARVEL_EXT_STATS_CNT];
    uint32_t dot4_cntrs[VLTR_DOT4_SLOTS][VLTR_DOT4_CNT];
};

enum tarvel_statistics_domain { TARVEL_STATS_DOMAIN_20MHZ = 0, TARVEL_STATS_DOMAIN_40MHZ = 1, TARVEL_STATS_DOMAIN_120MHZ = 2 };

enum e_phy_cntrs { MAC_TX_CNT = 0, MAC_RX_CNT = 1, MAC_RX_CRC_OK_CNT = 2, MAC_RX_FCS_FAIL = 3 };

enum wlan_pps_sync_mode_t { WLAN_PPS_DISABLED = 0, WLAN_PPS_ENABLED = 1 };

// The device's running counter block, which the MAC's handlers and threads count in.
vltr_statistics_t* vltr_drv_stats(int dev_id);

void vltr_drv_stats_init();
void tarvel_statistics_mapping(const uint8_t map[TARVEL_STATISTICS_SLOTS]);
void tarvel_statistics_get_all(uint32_t out[TARVEL_STATISTICS_SLOTS]);
void tarvel_statistics_clear_all();
int tarvel_statistics_get_id(uint8_t id);

// From the MAC's 16-bit counts (0x024) into frames sent / received, on each completion.
void handle_16bits_hw_tx_counters(int dev_id);
void handle_16bits_hw_rx_counters(int dev_id);

void vltr_update_wlan_stats(int dev_id, vltr_statistics_t* out);
// The change since the previous read.
vltr_rc_t vltr_statistics_get(int dev_id, vltr_statistics_t* out);
vltr_rc_t vltr_stat_read_mac_counter(int dev_id, e_phy_cntrs counter, uint32_t* out);

void wlan_pps_control_set(uint32_t mac_base, bool on);
vltr_rc_t wlan_pps_sync_mode_set(wlan_pps_sync_mode_t mode);
vltr_rc_t wlan_pps_sync_mode_get(wlan_pps_sync_mode_t* out);
