// The Ethernet port's board glue and its own ETH_Init.

#include "tarvel/net/ethernet.h"

#include <atomic>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"

namespace {

// Brings up the MAC, its DMA and the PHY from a configuration stored beforehand: ethernet_init
// copies it into `port`, and ETH_BSP_Config later builds the library's init record from it, passes
// that to ETH_Init and then publishes the ready flag. ETH_Init takes speed and duplex from the PHY
// when the link is up. Without a link it carries on with the record's values, and a kernel timer
// polls the PHY and corrects the MAC's speed and duplex bits once negotiation succeeds. The
// statistics calls go straight to the MAC's counters.
constexpr uint32_t kSysStrap = 0x4101513Cu;   // bit 4: RMII
constexpr uint32_t kRmiiBit = 1u << 4;
constexpr uint16_t kPhyId2 = 3, kPhyCtrl1 = 30, kPhyCtrl2 = 31;
constexpr uint16_t kBroadrReachId = 0xDC48;
constexpr uint32_t kResetPolls = 65537;
// Used in the timer callback, which should return quickly; ETH_Init polls up to PHY_READ_TO times
// instead.
constexpr uint32_t kRetryPolls = 1000;
constexpr ULONG kRetryFirstTicks = 1, kRetryPeriodTicks = 200;   // 100 ms
constexpr uint16_t kPhySr50MhzClock = 0x80, kPhySrLedNoBlink = 0x10;

// The port's configuration record: the caller's configuration and two words of its own.
struct {
    // A shallow copy: phy_config still points at the caller's table, which has to stay valid until
    // ETH_BSP_Config has walked it.
    ethernet_config config;
    uint32_t initialised;
    std::atomic<uint32_t> ready;
} port;

// ThreadX links this control block into its own lists, so it needs static storage and is created
// only once; the flag below remembers that.
TX_TIMER link_retry_timer;
bool link_retry_timer_created = false;

// The PHY's auto-negotiation result where its family keeps it: register and field shift.
struct phy_family {
    uint16_t id;   // register 3 masked with 0xFFF0
    uint16_t reg;
    unsigned shift;
};
// An ID of 0x1512 is masked to 0x1510 and picks register 31 with shift 2; a register value of 0x18
// then gives (0x18 >> 2) & 7 = 6, which kKszModes maps to 100 Mb/s full duplex.
constexpr phy_family kKszFamilies[] = {
    {0x1550, kPhyCtrl1, 0},
    {0x1560, kPhyCtrl1, 0},
    {0x1450, kPhyCtrl2, 8},
    {0x1510, kPhyCtrl2, 2},
};
constexpr uint16_t kBroadrReachFamily = 0xDC40;

struct ksz_mode {
    uint16_t code;
    uint32_t speed;    // 1 = 100 Mb/s
    uint32_t duplex;   // 1 = full
};
constexpr ksz_mode kKszModes[] = {{1, 0, 0}, {2, 1, 0}, {5, 0, 1}, {6, 1, 1}};

// Waits up to `polls` reads for `bit` of the PHY's status register.
bool phy_status_wait(uint16_t phy, uint16_t bit, uint32_t polls) {
    // A read on a bus that stays busy yields 0, so it counts as a poll with the bit clear and the
    // wait still ends in false.
    for (uint32_t n = 0; n < polls; ++n)
        if (ETH_ReadPHYRegister(phy, PHY_BSR) & bit) return true;
    return false;
}

}  // namespace

void ethernet_reset() {
    ETH_SoftwareReset();
}

vltr_rc_t ethernet_init(const ethernet_config* config) {
    if (!config || config->isolate_mii > ETHERNET_ISOLATE_MII_ON) return VLTR_ERR_INVALID_ARG;
    port.config = *config;
    port.initialised = 1;
    return VLTR_OK;
}

int ethernet_is_rmii() { return (chip_read32(kSysStrap) & kRmiiBit) ? 1 : 0; }

// Compares the whole ID word, while ETH_read_auto_neg_info masks off the low four bits: there
// 0xDC48 becomes the family 0xDC40.
int ethernet_is_phy_broadr_reach() { return ETH_ReadPHYRegister(0, kPhyId2) == kBroadrReachId ? 1 : 0; }

uint32_t ethernet_phy_address_get() { return port.config.phy_address; }

// The acquire load pairs with the release store in ETH_BSP_Config: a caller that sees 1 also sees
// the memory writes made before it.
uint32_t ETH_BSP_is_ready() { return port.ready.load(std::memory_order_acquire); }

int phy_ksz_operation_mode(uint16_t mode, uint32_t* speed, uint32_t* duplex) {
    for (const ksz_mode& m : kKszModes) {
        if (m.code != mode) continue;
        *speed = m.speed;
        *duplex = m.duplex;
        return 0;
    }
    return -1;
}

int ETH_read_auto_neg_info(uint16_t phy, uint32_t* speed, uint32_t* duplex) {
    uint16_t family = ETH_ReadPHYRegister(phy, kPhyId2) & 0xFFF0;
    // No mode register is read for this family; its result is fixed at 100 Mb/s full duplex.
    if (family == kBroadrReachFamily) {
        *speed = 1;
        *duplex = 1;
        return 0;
    }
    for (const phy_family& f : kKszFamilies) {
        if (f.id != family) continue;
        uint16_t mode = (ETH_ReadPHYRegister(phy, f.reg) >> f.shift) & 0x7;
        // A mode code that names no mode is a failure, not 10 Mb/s half duplex.
        return phy_ksz_operation_mode(mode, speed, duplex);
    }
    VLTR_LOG(LOG_INFO, "Unknown PHY ID 0x%x", family);
    return -1;
}

void ETH_link_retry_func(ULONG arg) {
    auto phy = uint16_t(arg);
    // Each early return leaves the timer active, so the next expiry starts again from the link
    // check.
    if (!phy_status_wait(phy, PHY_Linked_Status, kRetryPolls)) return;
    if (ETH_WritePHYRegister(phy, PHY_BCR, PHY_AutoNegotiation) != ETH_SUCCESS) return;
    if (!phy_status_wait(phy, PHY_AutoNego_Complete, kRetryPolls)) return;
    uint32_t speed = 0, duplex = 0;
    if (ETH_read_auto_neg_info(phy, &speed, &duplex) != 0) {
        VLTR_LOG(LOG_INFO, "failed to auto-negotiate");
        return;
    }
    // Both bits are cleared before the new ones are set, so values left by ETH_Init cannot linger
    // when the link comes up slower or at half duplex.
    eth_modify(ETH_MACCR, ETH_MACCR_DM | ETH_MACCR_FES, (duplex ? ETH_MACCR_DM : 0) | (speed ? ETH_MACCR_FES : 0));
    tx_timer_deactivate(&link_retry_timer);
}

int ETH_Init(ETH_InitTypeDef* init, uint16_t phy) {
    // MDIO clock range 2.
    eth_modify(ETH_MACMIIAR, 0x1Cu, 2u << 2);
    if (ETH_WritePHYRegister(phy, PHY_BCR, PHY_Reset) != ETH_SUCCESS) return 0;
    ETH_Delay(PHY_RESET_DELAY);
    // Stays 0 without auto-negotiation, so the control word written below then holds only the
    // configured speed and duplex.
    uint16_t base = 0;
    if (init->ETH_AutoNegotiation) {
        if (!phy_status_wait(phy, PHY_Linked_Status, PHY_READ_TO)) {
            VLTR_LOG(LOG_WARNING, "NO ETH LINK - PLS CHECK CABLE !!!");
            if (!link_retry_timer_created) {
                if (tx_timer_create(&link_retry_timer, "eth_link_retry_timer", ETH_link_retry_func, phy,
                                    kRetryFirstTicks, kRetryPeriodTicks, TX_AUTO_ACTIVATE) != TX_SUCCESS) {
                    VLTR_LOG(LOG_ERR, "timer create failed");
                    return 0;
                }
                link_retry_timer_created = true;
            } else {
                // The timer exists from an earlier bring-up, and the callback deactivates it after
                // a success, so it gets its ticks afresh and is started again.
                tx_timer_change(&link_retry_timer, kRetryFirstTicks, kRetryPeriodTicks);
                tx_timer_activate(&link_retry_timer);
            }
        } else {
            if (ETH_WritePHYRegister(phy, PHY_BCR, PHY_AutoNegotiation) != ETH_SUCCESS) return 0;
            if (!phy_status_wait(phy, PHY_AutoNego_Complete, PHY_READ_TO)) return 0;
            uint32_t speed = 0, duplex = 0;
            if (ETH_read_auto_neg_info(phy, &speed, &duplex) != 0) {
                VLTR_LOG(LOG_INFO, "failed to auto-negotiate");
                return -1;
            }
            // Written into the caller's record, so that the PHY control word and
            // ETH_RegistersConfig below both use the negotiated values.
            init->ETH_Mode = duplex ? ETH_Mode_FullDuplex : ETH_Mode_HalfDuplex;
            init->ETH_Speed = speed ? ETH_Speed_100M : ETH_Speed_10M;
        }
        // Read back so that bits already set in the PHY, such as auto-negotiation enable, survive
        // the write below.
        base = ETH_ReadPHYRegister(phy, PHY_BCR);
    }
    // The shifts move the MAC's bit positions to the PHY's: full duplex 0x800 >> 3 = 0x100 and 100
    // Mb/s 0x4000 >> 1 = 0x2000. With a base of 0x1000 the word becomes 0x3100.
    auto bcr = uint16_t(base | (init->ETH_Mode >> 3) | (init->ETH_Speed >> 1));
    if (ETH_WritePHYRegister(phy, PHY_BCR, bcr) != ETH_SUCCESS) return 0;
    ETH_Delay(PHY_CONFIG_DELAY);
    ETH_RegistersConfig(init);
    // Comes after ETH_RegistersConfig because the record has no field for the descriptor format;
    // the DMA must step through the rings in the 32-byte layout of ETH_DMADESCTypeDef.
    eth_modify(ETH_DMABMR, 0, 1u << 7);   // enhanced (32-byte) descriptors
    return 1;
}

void ETH_BSP_Config() {
    static const char* const fn = "ETH_MACDMA_Config";
    if (!port.initialised) {
        fw::printf("Ethernet module is not initialized!\n");
        return;
    }
    const ethernet_config& c = port.config;
    ETH_DeInit();
    ETH_SoftwareReset();
    bool reset_done = true;
    if (c.isolate_mii == ETHERNET_ISOLATE_MII_ON) {
        // Only this setting waits for the reset to finish. On a timeout the configuration still
        // runs to its end, but the ready flag is not set.
        reset_done = false;
        for (uint32_t n = 0; n < kResetPolls && !reset_done; ++n) reset_done = ETH_GetSoftwareResetStatus() == 0;
        if (!reset_done) fw::printf("Ethernet software reset is unresponsive\n");
    }

    ETH_InitTypeDef init;
    ETH_StructInit(&init);
    init.ETH_AutoNegotiation = c.auto_negotiation_enable ? ETH_AutoNegotiation_Enable : ETH_AutoNegotiation_Disable;
    init.ETH_ReceiveFlowControl = c.auto_negotiation_enable ? 4 : 0;
    init.ETH_TransmitFlowControl = c.auto_negotiation_enable ? 2 : 0;
    // Just a starting value under auto-negotiation: ETH_Init replaces it when the link is up.
    init.ETH_Speed = c.speed;
    init.ETH_ReceiveAll = 0x80000000u;
    init.ETH_PromiscuousMode = 1;
    init.ETH_ChecksumOffload = 0x400;
    init.ETH_LoopbackMode = 0;
    init.ETH_RetryTransmission = 0;
    init.ETH_AutomaticPadCRCStrip = 0;
    init.ETH_BroadcastFramesReception = 0;
    init.ETH_MulticastFramesFilter = 0;
    init.ETH_UnicastFramesFilter = 0;
    init.ETH_DropTCPIPChecksumErrorFrame = 0;
    init.ETH_ForwardErrorFrames = 0;
    init.ETH_ForwardUndersizedGoodFrames = 0;
    init.ETH_ReceiveStoreForward = 0x2000000;
    init.ETH_TransmitStoreForward = 0x200000;
    init.ETH_SecondFrameOperate = 4;
    init.ETH_AddressAlignedBeats = 0x2000000;
    init.ETH_FixedBurst = 0x10000;
    init.ETH_RxDMABurstLength = 0x400000;
    init.ETH_TxDMABurstLength = 0x2000;
    init.ETH_DMAArbitration = 0x4000;

    // A count of 0 skips the table, so its pointer may then be null. A failed write ends the
    // bring-up before ETH_Init.
    for (uint32_t i = 0; i < c.phy_config_count; ++i) {
        const eth_phy_reg_config& r = c.phy_config[i];
        if (ETH_WritePHYRegister(r.phy_address, r.phy_reg, r.value) != ETH_SUCCESS) {
            fw::syslog(LOG_ERR, "(%s) %s: Failed to configure PHY: addr[%x], reg[%x], val[%x]",
                       vltr_basename(__FILE__), fn, r.phy_address, r.phy_reg, r.value);
            return;
        }
        fw::syslog(LOG_INFO, "(%s) %s: PHY 0x%X, Reg 0x%X, Val 0x%X", vltr_basename(__FILE__), fn, r.phy_address,
                   r.phy_reg, r.value);
    }

    auto phy = uint16_t(c.phy_address);
    int rv = ETH_Init(&init, phy);
    if (rv != 1) {
        fw::syslog(LOG_ERR, "(%s) %s: Failed ETH_Init rv = %d", vltr_basename(__FILE__), fn, rv);
        return;
    }
    // The receive and transmit interrupts are normal-class ones and reach the CPU only with the
    // summary bit enabled too.
    ETH_DMAITConfig(ETH_DMA_IT_NIS | ETH_DMA_IT_R | ETH_DMA_IT_T, true);
    ETH_MMCIT_RX_Config(ETH_MMC_IT_ALL, false);
    ETH_MMCIT_TX_Config(ETH_MMC_IT_ALL, false);
    ETH_MMCIT_IP_Config(ETH_MMC_IT_ALL, false);

    uint16_t sr = ETH_ReadPHYRegister(phy, kPhyCtrl2);
    if (c.ref_clock == 50 && ETH_WritePHYRegister(phy, kPhyCtrl2, uint16_t(sr | kPhySr50MhzClock)) != ETH_SUCCESS)
        return;
    if (reset_done) port.ready.store(1, std::memory_order_release);

    // Read again because `sr` predates the clock bit; writing the old value back would clear that
    // bit. A failure from here on is only logged, as the port is already marked ready.
    sr = ETH_ReadPHYRegister(phy, kPhyCtrl2);
    sr = c.ethernet_led_no_blinking ? uint16_t(sr | kPhySrLedNoBlink) : uint16_t(sr & ~kPhySrLedNoBlink);
    if (ETH_WritePHYRegister(phy, kPhyCtrl2, sr) != ETH_SUCCESS)
        fw::syslog(LOG_ERR, "(%s) %s: Failed to write to PHY_SR", vltr_basename(__FILE__), fn);
}

vltr_rc_t mibstat_get_ethMib(mibstat_ethMib_t* out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "NULL parameter");
        return VLTR_ERR_INVALID_ARG;
    }
    // The counters are read one after another, so with traffic running the four values are not a
    // snapshot of a single moment.
    out->ethTxFrameCnt = eth_read(0x118);
    out->ethTxGoodFrameCnt = eth_read(0x168);
    out->ethRxFrameCnt = eth_read(0x180);
    out->ethRxCrcErrorCnt = eth_read(0x194);
    return VLTR_OK;
}

vltr_rc_t mibstat_reset_ethMib() {
    ETH_MMCCountersReset();
    return VLTR_OK;
}
