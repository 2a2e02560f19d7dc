// Register-level helpers of the Ethernet MAC (a Synopsys GMAC, register-compatible with the
// STM32F2x7 MAC): the init record with its defaults, software reset, PHY access over the
// management bus, interrupt masks, start/stop of MAC and DMA, the MAC address and the MMC
// counters. ETH_Init itself is the port's own (ethernet.h).
#pragma once

#include <cstdint>

#include "chip_bus.h"

constexpr uint32_t ETH_BASE = 0x411D0000u;

// Register offsets.
enum eth_reg : uint32_t {
    ETH_MACCR = 0x0000,
    ETH_MACFFR = 0x0004,
    ETH_MACHTHR = 0x0008,
    ETH_MACHTLR = 0x000C,
    ETH_MACMIIAR = 0x0010,
    ETH_MACMIIDR = 0x0014,
    ETH_MACFCR = 0x0018,
    ETH_MACVLANTR = 0x001C,
    ETH_MACSR = 0x0038,
    ETH_MACA0HR = 0x0040,
    ETH_MACA0LR = 0x0044,
    ETH_MMCCR = 0x0100,
    ETH_MMCRIMR = 0x010C,
    ETH_MMCTIMR = 0x0110,
    ETH_MMCRIPCIMR = 0x0200,
    ETH_DMABMR = 0x1000,
    ETH_DMATPDR = 0x1004,
    ETH_DMARPDR = 0x1008,
    ETH_DMARDLAR = 0x100C,
    ETH_DMATDLAR = 0x1010,
    ETH_DMASR = 0x1014,
    ETH_DMAOMR = 0x1018,
    ETH_DMAIER = 0x101C,
};

// Results of the library's calls.
#define ETH_ERROR 0u
#define ETH_SUCCESS 1u

#define ETH_Speed_10M 0x00000000u
#define ETH_Speed_100M 0x00004000u
#define ETH_Mode_HalfDuplex 0x00000000u
#define ETH_Mode_FullDuplex 0x00000800u
#define ETH_AutoNegotiation_Enable 0x00000001u
#define ETH_AutoNegotiation_Disable 0x00000000u

// MAC configuration bits the port sets after negotiation.
#define ETH_MACCR_DM 0x00000800u   // full duplex
#define ETH_MACCR_FES 0x00004000u  // 100 Mb/s

// DMA interrupts: normal summary, receive, transmit.
#define ETH_DMA_IT_NIS 0x00010000u
#define ETH_DMA_IT_R 0x00000040u
#define ETH_DMA_IT_T 0x00000001u

// Standard PHY registers and bits.
#define PHY_BCR 0u
#define PHY_BSR 1u
#define PHY_Reset 0x8000u
#define PHY_AutoNegotiation 0x1000u
#define PHY_Linked_Status 0x0004u
#define PHY_AutoNego_Complete 0x0020u
#define PHY_READ_TO 0x0004FFFFu
#define PHY_WRITE_TO 0x0004FFFFu
#define PHY_RESET_DELAY 0x000FFFFFu
#define PHY_CONFIG_DELAY 0x00FFFFFFu

struct ETH_InitTypeDef {
    // MAC
    uint32_t ETH_AutoNegotiation;
    uint32_t ETH_Watchdog;
    uint32_t ETH_Jabber;
    uint32_t ETH_InterFrameGap;
    uint32_t ETH_CarrierSense;
    uint32_t ETH_Speed;
    uint32_t ETH_ReceiveOwn;
    uint32_t ETH_LoopbackMode;
    uint32_t ETH_Mode;
    uint32_t ETH_ChecksumOffload;
    uint32_t ETH_RetryTransmission;
    uint32_t ETH_AutomaticPadCRCStrip;
    uint32_t ETH_BackOffLimit;
    uint32_t ETH_DeferralCheck;
    uint32_t ETH_ReceiveAll;
    uint32_t ETH_SourceAddrFilter;
    uint32_t ETH_PassControlFrames;
    uint32_t ETH_BroadcastFramesReception;
    uint32_t ETH_DestinationAddrFilter;
    uint32_t ETH_PromiscuousMode;
    uint32_t ETH_MulticastFramesFilter;
    uint32_t ETH_UnicastFramesFilter;
    uint32_t ETH_HashTableHigh;
    uint32_t ETH_HashTableLow;
    uint32_t ETH_PauseTime;
    uint32_t ETH_ZeroQuantaPause;
    uint32_t ETH_PauseLowThreshold;
    uint32_t ETH_UnicastPauseFrameDetect;
    uint32_t ETH_ReceiveFlowControl;
    uint32_t ETH_TransmitFlowControl;
    uint32_t ETH_VLANTagComparison;
    uint32_t ETH_VLANTagIdentifier;
    // DMA
    uint32_t ETH_DropTCPIPChecksumErrorFrame;
    uint32_t ETH_ReceiveStoreForward;
    uint32_t ETH_FlushReceivedFrame;
    uint32_t ETH_TransmitStoreForward;
    uint32_t ETH_TransmitThresholdControl;
    uint32_t ETH_ForwardErrorFrames;
    uint32_t ETH_ForwardUndersizedGoodFrames;
    uint32_t ETH_ReceiveThresholdControl;
    uint32_t ETH_SecondFrameOperate;
    uint32_t ETH_AddressAlignedBeats;
    uint32_t ETH_FixedBurst;
    uint32_t ETH_RxDMABurstLength;
    uint32_t ETH_TxDMABurstLength;
    uint32_t ETH_DescriptorSkipLength;
    uint32_t ETH_DMAArbitration;
};

void ETH_DeInit();
void ETH_SoftwareReset();
// 1 while the DMA software reset is still running.
uint32_t ETH_GetSoftwareResetStatus();
void ETH_StructInit(ETH_InitTypeDef* init);
// The 16-bit value, or 0 when the management bus stays busy.
uint16_t ETH_ReadPHYRegister(uint16_t phy_address, uint16_t phy_reg);
// ETH_SUCCESS or ETH_ERROR.
uint32_t ETH_WritePHYRegister(uint16_t phy_address, uint16_t phy_reg, uint16_t value);
void ETH_Delay(uint32_t count);
void ETH_DMAITConfig(uint32_t it, bool enable);
void ETH_MMCIT_RX_Config(uint32_t it, bool enable);
void ETH_MMCIT_TX_Config(uint32_t it, bool enable);
void ETH_MMCIT_IP_Config(uint32_t it, bool enable);
void ETH_MACAddressConfig(uint32_t mac_addr_offset, const uint8_t* addr);
void ETH_Start();
void ETH_MACTransmissionCmd(bool enable);
void ETH_FlushTransmitFIFO();
void ETH_MACReceptionCmd(bool enable);
void ETH_DMATransmissionCmd(bool enable);
void ETH_DMAReceptionCmd(bool enable);
void ETH_MMCCountersReset();
// Programs the MAC and DMA registers from the record (the second half of the library's init).
void ETH_RegistersConfig(const ETH_InitTypeDef* init);

#define ETH_MAC_Address0 0x00000000u
#define ETH_MMC_IT_ALL 0x00FFFFFFu

static inline uint32_t eth_read(uint32_t reg) { return chip_read32(ETH_BASE + reg); }
static inline void eth_write(uint32_t reg, uint32_t value) { chip_write32(ETH_BASE + reg, value); }
static inline void eth_modify(uint32_t reg, uint32_t clear, uint32_t set) { chip_modify32(ETH_BASE + reg, clear, set); }
