// The Ethernet port: board glue (configuration, PHY detection, bring-up of MAC, DMA and PHY),
// the port's own ETH_Init (PHY reset, link wait with a retry timer, speed and duplex from the
// PHY's status registers), the network driver for the IP stack, and the MAC's statistics.
#pragma once

#include <cstdint>

#include "nx_api.h"
#include "tarvel/irq/irq.h"
#include "tarvel/net/eth_lib.h"
#include "tarvel/platform/vltr_rc.h"

enum ethernet_isolate_mii : uint32_t {
    ETHERNET_ISOLATE_MII_OFF = 0,
    ETHERNET_ISOLATE_MII_ON = 1,
};

struct eth_phy_reg_config {
    uint16_t phy_address;
    uint16_t phy_reg;
    uint16_t value;
};

struct ethernet_config {
    ethernet_isolate_mii isolate_mii;
    uint32_t phy_address;
    uint32_t ref_clock;                 // MHz: 25 or 50
    uint32_t speed;                     // ETH_Speed_100M or ETH_Speed_10M
    uint32_t auto_negotiation_enable;
    const eth_phy_reg_config* phy_config;
    uint32_t phy_config_count;
    uint8_t ethernet_led_no_blinking;
};

struct mibstat_ethMib_t {
    uint32_t ethTxFrameCnt;
    uint32_t ethTxGoodFrameCnt;
    uint32_t ethRxFrameCnt;
    uint32_t ethRxCrcErrorCnt;
};

// The kernel's application hook calls it first: software reset of the MAC DMA.
void ethernet_reset();
// 2 for a null configuration or an isolate_mii above 1; else the configuration is taken, 0.
vltr_rc_t ethernet_init(const ethernet_config* config);
int ethernet_is_rmii();
int ethernet_is_phy_broadr_reach();
uint32_t ethernet_phy_address_get();
// 1 once the bring-up (run by the driver's initialisation) has brought the MAC up.
uint32_t ETH_BSP_is_ready();
void ETH_BSP_Config();
// 1 success, 0 failure, -1 auto-negotiation result unknown.
int ETH_Init(ETH_InitTypeDef* init, uint16_t phy_address);
// speed 1 = 100 Mb/s, duplex 1 = full: 0, or -1 for an unknown PHY or mode.
int ETH_read_auto_neg_info(uint16_t phy_address, uint32_t* speed, uint32_t* duplex);
// KSZ operation-mode code: 0, or -1 for a code that names no mode (outputs untouched).
int phy_ksz_operation_mode(uint16_t mode, uint32_t* speed, uint32_t* duplex);
// Kernel timer callback (every 100 ms until the link is negotiated); the PHY address.
void ETH_link_retry_func(ULONG phy_address);

vltr_rc_t mibstat_get_ethMib(mibstat_ethMib_t* out);
// The "eth dump" command handler (the command-line shell's signature): 0, or -1 for another
// command or an unknown unit. The MMC counters are reset after they are shown.
struct cli_def;
int ethernet_info_cli(cli_def* cli, const char* command, char* argv[], int argc);
vltr_rc_t mibstat_reset_ethMib();

// The network driver: one request from the IP stack.
void nx_driver_stm32f2xx(NX_IP_DRIVER* driver_req);
// The MAC's interrupt handler (VIC line 19).
irqreturn_t nx_driver_stm32f2xx_ethernet_isr(unsigned int irq, void* dev);

// Driver states.
enum : UINT {
    NX_DRIVER_STATE_NOT_INITIALIZED = 0,
    NX_DRIVER_STATE_INITIALIZE_FAILED = 1,
    NX_DRIVER_STATE_INITIALIZED = 3,
    NX_DRIVER_STATE_LINK_ENABLED = 4,
};

// DMA descriptor, enhanced 32-byte layout; both rings are chained through Buffer2NextDescAddr.
struct alignas(32) ETH_DMADESCTypeDef {
    volatile uint32_t Status;               // bit 31: owned by the DMA
    uint32_t ControlBufferSize;
    uint32_t Buffer1Addr;
    uint32_t Buffer2NextDescAddr;
    uint32_t ExtendedStatus;
    uint32_t Reserved1;
    uint32_t TimeStampLow;
    uint32_t TimeStampHigh;
};

constexpr unsigned NX_DRIVER_RX_DESCRIPTORS = 32;
constexpr unsigned NX_DRIVER_TX_DESCRIPTORS = 16;

struct NX_DRIVER_INFORMATION {
    ETH_DMADESCTypeDef nx_driver_information_dma_rx_descriptors[NX_DRIVER_RX_DESCRIPTORS];
    ETH_DMADESCTypeDef nx_driver_information_dma_tx_descriptors[NX_DRIVER_TX_DESCRIPTORS];
    UINT nx_driver_information_receive_current_index;
    UINT nx_driver_information_transmit_current_index;
    UINT nx_driver_information_transmit_release_index;
    UINT nx_driver_information_number_of_transmit_buffers_in_use;
    NX_PACKET* nx_driver_information_transmit_packets[NX_DRIVER_TX_DESCRIPTORS];
    NX_PACKET* nx_driver_information_receive_packets[NX_DRIVER_RX_DESCRIPTORS];
    ULONG nx_driver_information_rx_buffer_size;
    NX_IP* nx_driver_information_ip_ptr;
    UINT nx_driver_information_state;
    NX_PACKET_POOL* nx_driver_information_packet_pool_ptr;
    NX_INTERFACE* nx_driver_information_interface;
    volatile ULONG nx_driver_information_deferred_events;   // bit 0 receive, bit 2 transmit done
};
extern NX_DRIVER_INFORMATION nx_driver_information;
extern UINT nx_raw_packet_ip_route_enabled;
// Counters beside the record.
struct nx_driver_counters_t {
    ULONG transmit_interrupts;
    ULONG receive_interrupts;
    ULONG frames_queued;
    ULONG frames_refused;
    ULONG transmit_resumes;
    ULONG transmit_release_checks;
    ULONG transmit_releases;
    ULONG receive_drops;   // frames dropped for want of a replacement packet
    ULONG receive_length_errors;   // frames dropped as longer than 1,514 bytes (VLAN-tagged 1,518)
};
extern nx_driver_counters_t nx_driver_counters;
