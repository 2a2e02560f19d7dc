// Transceiver channel start, the TX gain tables, the preset mode register and the DC-offset copy.
#include "tarvel/rf/mavrin_ch.h"

#include <algorithm>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin_tune.h"

namespace {

// One register write within a page. The page is kept out of the entry because write_list takes it
// once for the whole list.
struct reg_value {
    uint8_t reg;
    uint16_t value;
};

// Mode look-up table on the channel page from 0x40.
constexpr std::array<uint16_t, 8> kModeLut5g9 = {0x0105, 0x011B, 0x011B, 0x010F, 0x8105, 0x811B, 0x811B, 0x810F};
// Only 0x40 and 0x41 are written in this band, so 0x42 to 0x47 keep whatever they held before.
constexpr std::array<uint16_t, 2> kModeLut700 = {0x0121, 0x01C3};
constexpr uint8_t kModeLutReg = 0x40;

// RX gain tables for 0x50..0x53, by band case.
constexpr std::array<uint16_t, 4> kRxGain700 = {0x0000, 0x0000, 0x0909, 0x0B0B};
// Used instead of kRxGain700 when more than one chip is counted.
constexpr std::array<uint16_t, 4> kRxGain700Dual = {0x0000, 0x0000, 0x0000, 0x0900};
constexpr std::array<uint16_t, 4> kRxGain5g9A0 = {0x0102, 0x0000, 0x3A3A, 0x3D3D};
constexpr std::array<uint16_t, 4> kRxGain5g9B0 = {0x1900, 0x0000, 0x1900, 0x3B00};
constexpr uint8_t kRxGainReg = 0x50, kGainReg = 0x60;
constexpr std::array<uint16_t, 16> kGainTable = {0x0002, 0x0420, 0x2224, 0x4042, 0x4460, 0x6264, 0x8082, 0x8486,
                                                 0x888A, 0x8C8E, 0x9092, 0x9292, 0x9292, 0x9292, 0x9292, 0x9292};

// Both arrays are indexed by RF channel, A first, and their registers are on page 0.
constexpr std::array<uint8_t, 2> kModeReg = {0x12, 0x1A}, kFreqCounterReg = {0x36, 0x38};
constexpr uint8_t kDcocPageA = 0x10, kDcocPageB = 0x13, kDcocFirst = 0x70, kDcocCount = 8;
constexpr uint8_t kGlobalEnableReg = 0x2F;
constexpr uint8_t kNoBit = 21;   // beyond the 16-bit register: the set-bit changes nothing

// One value shared by every chip and both channels. It reaches the hardware only when
// baseband_config runs, so a new setting takes effect at the next channel start.
uint16_t rx_bb_regulator = 1;

// Writes values to consecutive registers from first; the first failure ends it.
template <size_t N>
int write_run(mavrin_rf_chip* chip, uint8_t page, uint8_t first, const std::array<uint16_t, N>& values,
              size_t count = N) {
    for (size_t i = 0; i < count; ++i) {
        const int rc = chip->ops->write(chip, page, uint8_t(first + i), values[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

// Writes go out in list order and the registers need not be consecutive. On a failure the entries
// already written stay in place.
int write_list(mavrin_rf_chip* chip, uint8_t page, std::initializer_list<reg_value> list) {
    for (const reg_value& w : list) {
        const int rc = chip->ops->write(chip, page, w.reg, w.value);
        if (rc != 0) return rc;
    }
    return 0;
}

// The two tables differ in length, so a pointer and a count stand in for the array: 700 MHz fills
// 0x40..0x41, any other band 0x40..0x47.
int mode_lut_config(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    const uint8_t page = kMavrinChannelPage[ch];
    const uint16_t* values = chip->band == RF_BAND_700MHZ ? kModeLut700.data() : kModeLut5g9.data();
    const size_t count = chip->band == RF_BAND_700MHZ ? kModeLut700.size() : kModeLut5g9.size();
    for (size_t i = 0; i < count; ++i) {
        const int rc = chip->ops->write(chip, page, uint8_t(kModeLutReg + i), values[i]);
        if (rc != 0) {
            VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "mavrin_mode_lut_config",
                        "Failed write page 0x%x, reg 0x%lx, lut 0x%lx", page, (unsigned long)(kModeLutReg + i),
                        (unsigned long)values[i]);
            return rc;
        }
    }
    return 0;
}

// Channel A also sets bit 15 on the 700 MHz RX page, whatever the band. The steps after this one
// write some of the same registers whole, so their order in probe_locked decides the final
// contents.
int global_enable(mavrin_rf_chip* chip, wlan_rf_channel_t ch, mavrin_revision_t rev) {
    uint16_t v = 0;
    int rc = chip->ops->read(chip, 0, kGlobalEnableReg, &v);
    // The OR keeps the other bits of this page 0 register: 0x0010 would become 0x0013.
    if (rc == 0) rc = chip->ops->write(chip, 0, kGlobalEnableReg, uint16_t(v | 3));
    if (rc != 0) return rc;
    if (ch == WLAN_RF_CHANNEL_A) {
        if ((rc = chip->ops->set_bit(chip, kMavrinRxPage700, 0x41, 15)) != 0) return rc;
        // With kNoBit the access is still made and its code still checked, so a failing one ends
        // the channel start here.
        if (rev == MAVRIN_REV_A0 && (rc = chip->ops->set_bit(chip, kMavrinRxPage5g9[ch], 0x41, kNoBit)) != 0) return rc;
        return chip->ops->set_bit(chip, kMavrinRxBbPage[ch], 0x40, 15);
    }
    if (rev == MAVRIN_REV_A0 && (rc = chip->ops->set_bit(chip, kMavrinRxPage5g9[ch], 0x41, kNoBit)) != 0) return rc;
    return chip->ops->set_bit(chip, kMavrinRxBbPage[ch], 0x40, kNoBit);
}

// The chip count matters only at 700 MHz and the revision only in the other bands. Any revision
// but A0 gets the B0 table.
const std::array<uint16_t, 4>& rx_gain_table(mavrin_rf_chip* chip, mavrin_revision_t rev) {
    if (chip->band == RF_BAND_700MHZ) return mavrin_chip_count_get() > 1 ? kRxGain700Dual : kRxGain700;
    return rev == MAVRIN_REV_A0 ? kRxGain5g9A0 : kRxGain5g9B0;
}

int load_rx_gain(mavrin_rf_chip* chip, wlan_rf_channel_t ch, mavrin_revision_t rev) {
    const uint8_t page = kMavrinChannelPage[ch];
    // A copy, not a reference, because the override below writes into it and the shared tables are
    // constant.
    std::array<uint16_t, 4> table = rx_gain_table(chip, rev);
    // The copy is bounded by the override's own length, so its values must not outnumber the four
    // table entries. An override replaces the band's choice for this chip on both channels.
    if (chip->rx_gain_override) std::copy(std::begin(chip->rx_gain_override->values), std::end(chip->rx_gain_override->values), table.begin());
    const int rc = write_run(chip, page, kRxGainReg, table);
    return rc != 0 ? rc : write_run(chip, page, kGainReg, kGainTable);
}

int baseband_config(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    const uint8_t rx = kMavrinRxBbPage[ch], tx = kMavrinTxBbPage[ch];
    // These four are not checked.
    chip->ops->write(chip, rx, 0x40, 0x0083);
    chip->ops->write(chip, rx, 0x41, 0x003F);
    chip->ops->write_field(chip, rx, 0x42, 0, 2, rx_bb_regulator);
    chip->ops->write(chip, rx, 0x44, 0x3551);
    // From here on failures count: each later step runs only while rc is 0, and the first bad code
    // is returned.
    int rc = chip->ops->write(chip, tx, 0x40, 0x008C);
    if (rc == 0) rc = chip->ops->set_bit(chip, tx, 0x42, 4);
    if (rc == 0) rc = chip->ops->set_bit(chip, tx, 0x42, 12);
    return rc;
}

// At 700 MHz both channels share one RX page, so starting either rewrites the same registers. The
// other bands have a page per channel.
int rx_enable(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    if (chip->band == RF_BAND_700MHZ)
        return write_list(chip, kMavrinRxPage700, {{0x40, 0x080F}, {0x41, 0xF0AE}, {0x42, 0x1678}});
    const mavrin_revision_t rev = mavrin_revision_or_die(chip);
    BUG_ON(rev != MAVRIN_REV_A0 && rev != MAVRIN_REV_B0);
    const bool a0 = rev == MAVRIN_REV_A0;
    // The revisions differ in 0x41 only by bit 15 (0x80A6 against 0x00A6), while 0x42 differs
    // throughout.
    return write_list(chip, kMavrinRxPage5g9[ch],
                      {{0x40, 0x080F}, {0x41, uint16_t(a0 ? 0x80A6 : 0x00A6)}, {0x42, uint16_t(a0 ? 0x2002 : 0xEA86)}, {0x43, 0x0F1F}});
}

int tx_enable(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    const bool b700 = chip->band == RF_BAND_700MHZ;
    const uint8_t page = b700 ? kMavrinTxPage700 : kMavrinTxPage5g9[ch];
    const int rc = write_list(chip, page, {{0x40, uint16_t(b700 ? 0x021F : 0x027F)}, {0x41, uint16_t(b700 ? 0x0303 : 0x0007)}});
    return rc != 0 ? rc : chip->ops->write_field(chip, page, 0x42, 0, 4, 6);
}

// Preset 0's synthesiser set-up into preset 1's page.
int copy_synth(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    // Four registers, 0x45 included. This must follow mavrin_init_freq_tune, since it copies what
    // preset 0's page holds at that moment.
    for (uint8_t reg = 0x42; reg <= 0x45; ++reg) {
        uint16_t v = 0;
        int rc = chip->ops->read(chip, mavrin_get_page_synth(ch, 0), reg, &v);
        if (rc == 0) rc = chip->ops->write(chip, mavrin_get_page_synth(ch, 1), reg, v);
        if (rc != 0) return rc;
    }
    return 0;
}

// The caller must hold the chip lock. Each step returns at its first failure and nothing is rolled
// back, so a failed start leaves the channel partly programmed.
int probe_locked(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    const mavrin_revision_t rev = mavrin_revision_or_die(chip);
    BUG_ON(chip->band >= RF_MAX_BAND);
    int rc = mode_lut_config(chip, ch);
    if (rc != 0) {
        VLTR_LOG(LOG_ERR, "failed to set mode lut table rc=%d", rc);
        return rc;
    }
    if ((rc = global_enable(chip, ch, rev)) != 0) {
        VLTR_LOG(LOG_ERR, "failed to init global enable rc=%d", rc);
        return rc;
    }
    if ((rc = load_rx_gain(chip, ch, rev)) != 0) {
        VLTR_LOG(LOG_ERR, "failed to load rx gain tables rc=%d", rc);
        return rc;
    }
    if ((rc = baseband_config(chip, ch)) != 0) {
        VLTR_LOG(LOG_ERR, "failed to bb config rc=%d", rc);
        return rc;
    }
    if ((rc = rx_enable(chip, ch)) != 0) {
        VLTR_LOG(LOG_ERR, "failed to enable rx rc=%d", rc);
        return rc;
    }
    if ((rc = tx_enable(chip, ch)) != 0) {
        VLTR_LOG(LOG_ERR, "failed to enable tx rc=%d", rc);
        return rc;
    }
    if ((rc = chip->ops->write(chip, 0, kFreqCounterReg[ch], 0x0A00)) != 0) {
        VLTR_LOG(LOG_ERR, "failed to configure freq counter rc=%d", rc);
        return rc;
    }
    // Preset 0 is selected before the synthesiser is tuned, and its registers are copied to preset
    // 1 only afterwards.
    if ((rc = mavrin_phy_mode_set(chip, ch, 0)) != 0) {
        VLTR_LOG(LOG_ERR, "failed to configure phy mode rc=%d", rc);
        return rc;
    }
    // Only a negative result is a failure here, unlike the steps around it, which reject any
    // nonzero code.
    if ((rc = mavrin_init_freq_tune(chip, ch)) < 0) return rc;
    if ((rc = copy_synth(chip, ch)) != 0) {
        VLTR_LOG(LOG_ERR, "failed to copy configs rc=%d", rc);
        return rc;
    }
    return mavrin_init_bandwidth_tune(chip, ch);
}

}  // namespace

mavrin_revision_t mavrin_revision_or_die(mavrin_rf_chip* chip) {
    mavrin_revision_t rev = MAVRIN_REV_MAX;
    // The lookup itself happens inside BUG_ON's argument, so the macro must evaluate it in every
    // build; otherwise MAVRIN_REV_MAX would be returned.
    BUG_ON(mavrin_revision_get(chip->id, &rev) != 0);
    return rev;
}

// Returns an error code, not a truth value: 0 means valid. The argument is unsigned, so a negative
// channel turns into a large number and is rejected too.
int mavrin_is_valid_ch(uint32_t ch) { return ch <= WLAN_RF_CHANNEL_B ? 0 : -22; }
int mavrin_is_valid_config(mavrin_rf_chip*, uint32_t ch) { return mavrin_is_valid_ch(ch); }

void mavrin_bb_regulator_set(uint16_t value) { rx_bb_regulator = value; }
uint16_t mavrin_bb_regulator_get() { return rx_bb_regulator; }

// The channel is checked before anything else because it indexes two-entry page arrays. The lock
// then covers the whole program and is released on every return path.
int mavrin_probe_ch(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    if (mavrin_is_valid_ch(ch) != 0) {
        VLTR_LOG(LOG_ERR, "Mavrin invalid configuration");
        return -22;
    }
    MavrinChipLock lock(chip);
    if (lock.rc() != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to lock mutex");
        // ThreadX status codes are positive, so the sign is flipped to fit the negative-code
        // convention: status 0x1C comes back as -28.
        return -int(lock.rc());
    }
    return probe_locked(chip, ch);
}

// band and ops are only checked here. The program itself works from chip->band and chip->ops, so
// both must be set in the instance beforehand.
int mavrin_ch_start(mavrin_rf_chip* chip, wlan_rf_channel_t ch, rf_band band, const mavrin_reg_access_ops* ops) {
    if (!ops || band >= RF_BAND_UNDEF) return -22;
    const int rc = mavrin_probe_ch(chip, ch);
    if (rc != 0) VLTR_LOG(LOG_ERR, "Failed to probe mavrin ch rc=%d", rc);
    return rc;
}

const mavrin_tx_lut* mavrin_tx_lut_select(mavrin_rf_chip* chip, uint32_t freq) {
    if (chip->band == RF_BAND_700MHZ) return &tx_700m_lut_config;
    if (mavrin_revision_or_die(chip) == MAVRIN_REV_A0) return &tx_5_g_lut_config_a0;
    // The first table whose max_freq reaches the frequency wins, so the array must be in ascending
    // max_freq order. With limits of 5180 and 5200, 5190 would take the second. min_freq is not
    // consulted, so a frequency below the range gets the first table.
    for (const mavrin_tx_lut& t : tx_5_g_lut_config_b0)
        if (freq <= t.max_freq) return &t;
    VLTR_LOG_AT(LOG_WARNING, vltr_basename(__FILE__), "mavrin_tx_lut_config", "No TX LUT table matches frequency %lu",
                (unsigned long)freq);
    // Above the last limit the last table is used, so the result is never null and callers can
    // dereference it.
    return &tx_5_g_lut_config_b0.back();
}

// A table is remembered only once written whole, so a failed load is tried again next time.
int mavrin_tx_lut_config(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t freq) {
    const mavrin_tx_lut* lut = mavrin_tx_lut_select(chip, freq);
    mavrin_ch_state& state = chip->rf_ch_state[ch];
    // Tables are compared by address, which works because they are static objects. Code that
    // resets the transceiver's registers must also clear this pointer, or the reload is skipped.
    if (state.last_configured_lut == lut) return 0;
    int rc = 0;
    for (size_t i = 0; i < lut->lut.size() && rc == 0; ++i)
        rc = chip->ops->write(chip, kMavrinTxLutPage[ch], uint8_t(0x40 + i), lut->lut[i]);
    if (rc == 0) state.last_configured_lut = lut;
    return rc;
}

int mavrin_phy_mode_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint8_t preset) {
    return chip->ops->write(chip, 0, kModeReg[ch], preset == 1 ? 4 : 0);
}

// Gives the raw register value, not the preset number: preset 1 reads back as 4.
int mavrin_phy_mode_get(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint16_t* mode) {
    return chip->ops->read(chip, 0, kModeReg[ch], mode);
}

// The channel argument is ignored: each call copies both channels' pages. Source and destination
// do not overlap, as the offset equals the count; 0x73 goes to 0x7B, for example.
int mavrin_copy_dcoc_regs(mavrin_rf_chip* chip, wlan_rf_channel_t) {
    for (uint8_t page : {kDcocPageA, kDcocPageB}) {
        for (uint8_t i = 0; i < kDcocCount; ++i) {
            uint16_t v = 0;
            int rc = chip->ops->read(chip, page, uint8_t(kDcocFirst + i), &v);
            if (rc == 0) rc = chip->ops->write(chip, page, uint8_t(kDcocFirst + kDcocCount + i), v);
            if (rc != 0) return rc;
        }
    }
    return 0;
}
