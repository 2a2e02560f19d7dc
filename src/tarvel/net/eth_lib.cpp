// Register-level helpers of the Ethernet MAC.

#include "tarvel/net/eth_lib.h"

namespace {

// Drives the Ethernet MAC, its DMA engine and the PHY's management interface through reads and
// masked updates of registers. Bring-up starts with a software reset, which the caller polls until
// it clears; a record filled by ETH_StructInit and adjusted by the caller is then written by
// ETH_RegistersConfig. ETH_Start comes last, because the configuration overwrites the DMA
// operation register that holds the start bits. The hardware registers are the only state kept
// between calls.
constexpr uint32_t kMiiBusy = 1u << 0, kMiiWrite = 1u << 1;
constexpr uint32_t kMiiClockRangeMask = 0x1Cu;
constexpr uint32_t kBusModeReset = 1u << 0;
constexpr uint32_t kMacTransmit = 1u << 3, kMacReceive = 1u << 2;
constexpr uint32_t kDmaStartTx = 1u << 13, kDmaStartRx = 1u << 1, kDmaFlushTx = 1u << 20;
constexpr uint32_t kMmcReset = 1u << 0;

// Builds the command word for one PHY access, keeping the clock range already in the register. PHY
// 1, register 2 gives 0x800 | 0x80 | 1 = 0x881 plus the clock bits. The write bit is left out, so
// the result is a read unless the caller adds it.
uint32_t mii_address(uint16_t phy, uint16_t reg) {
    return (eth_read(ETH_MACMIIAR) & kMiiClockRangeMask) | ((uint32_t(phy) & 0x1F) << 11) |
           ((uint32_t(reg) & 0x1F) << 6) | kMiiBusy;
}

// Polls at most PHY_READ_TO times, so an unresponsive interface ends in false instead of a hang.
bool mii_wait() {
    for (uint32_t n = 0; n < PHY_READ_TO; ++n)
        if (!(eth_read(ETH_MACMIIAR) & kMiiBusy)) return true;
    return false;
}

// Clears the given bits and sets them again only when enabling, leaving the rest of the register
// as it was.
void enable_bits(uint32_t reg, uint32_t bits, bool enable) { eth_modify(reg, bits, enable ? bits : 0); }

}  // namespace

void ETH_DeInit() {
    // The MAC's reset line on the chip; here the registers return to their reset values with
    // the DMA software reset that follows.
}

// Only requests the reset. Wait until ETH_GetSoftwareResetStatus returns 0 before configuring, as
// the reset puts registers back to their reset values.
void ETH_SoftwareReset() { eth_modify(ETH_DMABMR, 0, kBusModeReset); }

uint32_t ETH_GetSoftwareResetStatus() { return (eth_read(ETH_DMABMR) & kBusModeReset) ? 1 : 0; }

void ETH_StructInit(ETH_InitTypeDef* init) {
    *init = ETH_InitTypeDef{};
    // ETH_RegistersConfig writes no register from this field, so negotiating with the PHY is left
    // to the caller.
    init->ETH_AutoNegotiation = ETH_AutoNegotiation_Enable;
    init->ETH_Watchdog = 0;            // watchdog on
    init->ETH_Jabber = 0;              // jabber on
    init->ETH_InterFrameGap = 0;       // 96 bit times
    init->ETH_CarrierSense = 0;        // carrier sense on
    init->ETH_Speed = ETH_Speed_100M;
    init->ETH_ReceiveOwn = 0;
    init->ETH_LoopbackMode = 0;
    init->ETH_Mode = ETH_Mode_FullDuplex;
    init->ETH_ChecksumOffload = 0;
    init->ETH_RetryTransmission = 0;
    init->ETH_AutomaticPadCRCStrip = 0;
    init->ETH_BackOffLimit = 0;
    init->ETH_DeferralCheck = 0;
    init->ETH_ReceiveAll = 0;
    init->ETH_SourceAddrFilter = 0;
    init->ETH_PassControlFrames = 0x40;   // block all control frames
    init->ETH_BroadcastFramesReception = 0;
    init->ETH_DestinationAddrFilter = 0;
    init->ETH_PromiscuousMode = 0;
    init->ETH_MulticastFramesFilter = 0x4;   // perfect filter
    init->ETH_UnicastFramesFilter = 0;
    init->ETH_PauseTime = 0;
    init->ETH_ZeroQuantaPause = 0x80;
    init->ETH_PauseLowThreshold = 0;
    init->ETH_ReceiveFlowControl = 0;
    init->ETH_TransmitFlowControl = 0;
    init->ETH_DropTCPIPChecksumErrorFrame = 0;
    // Like most fields here, this is already at its register position and is simply ORed in; only
    // the pause time and the descriptor skip length are shifted later.
    init->ETH_ReceiveStoreForward = 0x02000000;
    init->ETH_FlushReceivedFrame = 0;
    init->ETH_TransmitStoreForward = 0x00200000;
    init->ETH_ForwardErrorFrames = 0;
    init->ETH_ForwardUndersizedGoodFrames = 0;
    init->ETH_SecondFrameOperate = 0;
    init->ETH_AddressAlignedBeats = 0x02000000;
    init->ETH_FixedBurst = 0x00010000;
    init->ETH_RxDMABurstLength = 0x00400000;
    init->ETH_TxDMABurstLength = 0x00002000;
    init->ETH_DescriptorSkipLength = 0;
    init->ETH_DMAArbitration = 0;
}

// A timeout returns 0, which a caller cannot tell from a register that holds 0.
uint16_t ETH_ReadPHYRegister(uint16_t phy, uint16_t reg) {
    eth_write(ETH_MACMIIAR, mii_address(phy, reg));
    if (!mii_wait()) return 0;
    return uint16_t(eth_read(ETH_MACMIIDR));
}

uint32_t ETH_WritePHYRegister(uint16_t phy, uint16_t reg, uint16_t value) {
    // The data must be in place first, because writing the address register with the busy bit
    // starts the transfer.
    eth_write(ETH_MACMIIDR, value);
    eth_write(ETH_MACMIIAR, mii_address(phy, reg) | kMiiWrite);
    return mii_wait() ? ETH_SUCCESS : ETH_ERROR;
}

void ETH_Delay(uint32_t count) {
    // A busy wait in loop turns, as the library's; long waits are cut to keep start-up brisk
    // on the host, where no PHY needs the time.
    volatile uint32_t n = count > 0xFFFF ? 0xFFFF : count;
    while (n) n = n - 1;
}

void ETH_DMAITConfig(uint32_t it, bool enable) { enable_bits(ETH_DMAIER, it, enable); }
// An MMC mask bit set masks the interrupt: "enable" here means unmasked.
void ETH_MMCIT_RX_Config(uint32_t it, bool enable) { enable_bits(ETH_MMCRIMR, it, !enable); }
// Inverted like the receive version: enabling clears the mask bits.
void ETH_MMCIT_TX_Config(uint32_t it, bool enable) { enable_bits(ETH_MMCTIMR, it, !enable); }
void ETH_MMCIT_IP_Config(uint32_t it, bool enable) { enable_bits(ETH_MMCRIPCIMR, it, !enable); }

// Bytes are packed with the first one lowest: 02:11:22:33:44:55 gives 0x5544 in the high register
// and 0x33221102 in the low one. The offset selects an address pair; the dump table places the
// second pair 8 bytes after the first.
void ETH_MACAddressConfig(uint32_t offset, const uint8_t* a) {
    eth_write(ETH_MACA0HR + offset, (uint32_t(a[5]) << 8) | a[4]);
    eth_write(ETH_MACA0LR + offset, (uint32_t(a[3]) << 24) | (uint32_t(a[2]) << 16) | (uint32_t(a[1]) << 8) | a[0]);
}

void ETH_MACTransmissionCmd(bool enable) { enable_bits(ETH_MACCR, kMacTransmit, enable); }
void ETH_MACReceptionCmd(bool enable) { enable_bits(ETH_MACCR, kMacReceive, enable); }
void ETH_DMATransmissionCmd(bool enable) { enable_bits(ETH_DMAOMR, kDmaStartTx, enable); }
void ETH_DMAReceptionCmd(bool enable) { enable_bits(ETH_DMAOMR, kDmaStartRx, enable); }

void ETH_FlushTransmitFIFO() {
    eth_modify(ETH_DMAOMR, 0, kDmaFlushTx);
    eth_modify(ETH_DMAOMR, kDmaFlushTx, 0);   // the flush completes at once
}

// The transmit FIFO is flushed before the transmit DMA starts, since a later flush could discard
// frames already fetched. Each MAC direction is enabled before its DMA side.
void ETH_Start() {
    ETH_MACTransmissionCmd(true);
    ETH_FlushTransmitFIFO();
    ETH_MACReceptionCmd(true);
    ETH_DMATransmissionCmd(true);
    ETH_DMAReceptionCmd(true);
}

void ETH_MMCCountersReset() { eth_modify(ETH_MMCCR, 0, kMmcReset); }

void ETH_RegistersConfig(const ETH_InitTypeDef* i) {
    // MAC configuration: keep the fields the record does not own.
    constexpr uint32_t kMacCrOwned = ~(kMacTransmit | kMacReceive);
    uint32_t maccr = i->ETH_Watchdog | i->ETH_Jabber | i->ETH_InterFrameGap | i->ETH_CarrierSense | i->ETH_Speed |
                     i->ETH_ReceiveOwn | i->ETH_LoopbackMode | i->ETH_Mode | i->ETH_ChecksumOffload |
                     i->ETH_RetryTransmission | i->ETH_AutomaticPadCRCStrip | i->ETH_BackOffLimit | i->ETH_DeferralCheck;
    // The mask covers all bits except the two MAC enables, so those keep their current state and
    // the record cannot change them.
    eth_modify(ETH_MACCR, kMacCrOwned, maccr & kMacCrOwned);
    // ETH_Delay cuts this count to 0xFFFF turns.
    ETH_Delay(0x4FFFF);
    eth_write(ETH_MACFFR, i->ETH_ReceiveAll | i->ETH_SourceAddrFilter | i->ETH_PassControlFrames |
                              i->ETH_BroadcastFramesReception | i->ETH_DestinationAddrFilter | i->ETH_PromiscuousMode |
                              i->ETH_MulticastFramesFilter | i->ETH_UnicastFramesFilter);
    eth_write(ETH_MACHTHR, i->ETH_HashTableHigh);
    eth_write(ETH_MACHTLR, i->ETH_HashTableLow);
    // The pause time fills the upper half of the register: 0x100 becomes 0x01000000.
    eth_write(ETH_MACFCR, (i->ETH_PauseTime << 16) | i->ETH_ZeroQuantaPause | i->ETH_PauseLowThreshold |
                              i->ETH_UnicastPauseFrameDetect | i->ETH_ReceiveFlowControl | i->ETH_TransmitFlowControl);
    eth_write(ETH_MACVLANTR, i->ETH_VLANTagComparison | i->ETH_VLANTagIdentifier);
    // Written whole, not merged, so with the default record both DMA start bits end up clear and
    // ETH_Start has to follow.
    eth_write(ETH_DMAOMR, i->ETH_DropTCPIPChecksumErrorFrame | i->ETH_ReceiveStoreForward | i->ETH_FlushReceivedFrame |
                              i->ETH_TransmitStoreForward | i->ETH_TransmitThresholdControl |
                              i->ETH_ForwardErrorFrames | i->ETH_ForwardUndersizedGoodFrames |
                              i->ETH_ReceiveThresholdControl | i->ETH_SecondFrameOperate);
    // Bus mode with separate receive and transmit burst lengths (bit 23).
    eth_write(ETH_DMABMR, i->ETH_AddressAlignedBeats | i->ETH_FixedBurst | i->ETH_RxDMABurstLength |
                              i->ETH_TxDMABurstLength | (i->ETH_DescriptorSkipLength << 2) | i->ETH_DMAArbitration |
                              (1u << 23));
}
