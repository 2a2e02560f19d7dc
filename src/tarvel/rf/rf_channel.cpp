// Channel setting of a device: the full set (PHY and MAC timing when the width changes, the
// transceiver tuning, the MAC's width) and the fast switch between the transceiver's two presets.
#include <array>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/tssi.h"
#include "tarvel/wlan/wlan_regs.h"

namespace {

// Sets a device's channel along two paths that share three tables indexed by dev_id: the active
// preset, the frequency held by each preset and the last range index. The full path writes the
// conversion factor, programs PHY and MAC timing when the width differs from the recorded one,
// tunes the transceiver and then records the result. The fast path looks the frequency up in the
// preset table; a hit needs a mode switch and a finalising step, while a miss switches to the
// requested preset and then takes the full path. The frequency and width setters build a channel
// description and hand it to these paths.
constexpr const char* kFile = "rf_api";

// Lower edges in descending order, which the first-match search in rf_range_index depends on.
constexpr std::array<uint32_t, 8> rf_min_freq_in_band = {5860, 5780, 5680, 5580, 5480, 5380, 5280, 5180};
// Indexed by the transceiver channel from grfi_channel, not by dev_id.
constexpr std::array<uint32_t, 2> kWidthReg = {0x410150D4, 0x410150D8};
constexpr uint32_t kWidth20Bit = 1u << 30;
constexpr uint32_t kConvLowReg = 215, kConvHighReg = 216;

std::array<uint8_t, TARVEL_WLAN_IF_COUNT> rf_active_mavrin_channel{};
// The second index is the preset. A zero entry means that no channel has been recorded for that
// preset since the reset.
std::array<std::array<uint16_t, 2>, TARVEL_WLAN_IF_COUNT> rf_freq_conf{};
std::array<uint32_t, TARVEL_WLAN_IF_COUNT> rf_range_band_index = {RF_RANGE_NONE, RF_RANGE_NONE};

// One PHY write: the whole register (width 32) or a field.
struct phy_write {
    // The order here is shift, width, value, whereas write_phy_reg_field takes the value before
    // the shift and width.
    uint32_t reg, shift, width, value;
};
constexpr uint32_t kWhole = 32;

constexpr std::array<phy_write, 20> kPhy20 = {{
    {31, 0, kWhole, 133}, {34, 0, 4, 9},  {48, 0, 4, 9},   {49, 4, 4, 8},  {59, 0, 4, 9},
    {60, 4, 4, 9},        {38, 0, 4, 4},  {62, 0, kWhole, 85}, {69, 4, 4, 6}, {70, 4, 4, 6},
    {65, 0, 4, 7},        {362, 27, 1, 0}, {394, 24, 4, 9}, {394, 28, 4, 11}, {73, 0, kWhole, 244},
    {74, 0, kWhole, 42},  {84, 0, kWhole, 173}, {85, 0, kWhole, 193}, {217, 0, kWhole, 15}, {218, 0, kWhole, 255},
}};

// 10 MHz; the entries after the first two follow the band-dependent pair of 365 and 394.
constexpr std::array<phy_write, 2> kPhy10Head = {{{406, 20, 8, 34}, {341, 0, kWhole, 2}}};
constexpr std::array<phy_write, 18> kPhy10Tail = {{
    {394, 28, 4, 8},      {65, 0, 4, 10},  {57, 0, 4, 15},  {31, 0, kWhole, 133}, {34, 0, 4, 4},
    {48, 0, 4, 6},        {362, 26, 1, 0}, {49, 4, 4, 6},   {59, 0, 4, 6},   {60, 4, 4, 6},
    {38, 0, 4, 5},        {62, 0, kWhole, 101}, {69, 4, 4, 6}, {362, 27, 1, 0}, {73, 0, kWhole, 242},
    {74, 0, kWhole, 37},  {217, 0, kWhole, 15}, {218, 0, kWhole, 255},
}};

// MAC writes by offset; `orr` ORs the value in.
struct mac_write {
    uint32_t offset, value;
    bool orr;
};
// Offset 0x300 appears twice, so the order counts: 18 is ORed into its current content first, and
// the last entry overwrites the whole register with 14.
constexpr std::array<mac_write, 8> kMac20 = {{{0x300, 18, true}, {0x304, 2058, false}, {0x308, 148, false},
                                              {0x628, 17, false}, {0x62C, 3237, false}, {0x630, 52, false},
                                              {0x634, 0, false}, {0x300, 14, false}}};
// Offset 0x300 is again written twice: the OR keeps the bits already set, and the later plain
// write leaves exactly 26.
constexpr std::array<mac_write, 7> kMac10 = {{{0x300, 26, true}, {0x628, 33, false}, {0x300, 26, false},
                                              {0x304, 8202, false}, {0x308, 164, false}, {0x62C, 6421, false},
                                              {0x630, 52, false}}};

template <size_t N>
void phy_program(uint32_t base, const std::array<phy_write, N>& table) {
    for (const phy_write& w : table) {
        if (w.width == kWhole) write_phy_reg(base, w.reg, w.value);
        else write_phy_reg_field(base, w.reg, w.value, w.shift, w.width);
    }
}

template <size_t N>
void mac_program(uint32_t base, const std::array<mac_write, N>& table) {
    for (const mac_write& w : table)
        set_machw_regs(base, w.offset, w.orr ? get_machw_regs(base, w.offset) | w.value : w.value);
}

void program_width(rf_ctrl* rf, uint32_t bw) {
    // Each width has its own PHY and MAC tables, with the PHY written before the MAC. A width
    // other than 10 or 20 is logged and passed to bug_handler.
    if (bw == 20) {
        phy_program(rf->phy_base, kPhy20);
        mac_program(rf->pa_base, kMac20);
        return;
    }
    if (bw != 10) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Invalid channel width %d", int(bw));
        bug_handler(__FILE__, __LINE__, "Invalid channel width");
    }
    phy_program(rf->phy_base, kPhy10Head);
    // The alternative values apply only when the band is 700 MHz and more than one transceiver is
    // present; a single 700 MHz transceiver takes the same pair as 5 GHz.
    const bool dual_700 = rf->mavrin_chip->band == RF_BAND_700MHZ && mavrin_chip_count_get() > 1;
    write_phy_reg_field(rf->phy_base, 365, dual_700 ? 247325 : 105536, 0, 20);
    // Covers bits 0 to 19 of register 394; the first entry of kPhy10Tail then sets bits 28 to 31
    // of the same register.
    write_phy_reg_field(rf->phy_base, 394, dual_700 ? 171107 : 126016, 0, 20);
    phy_program(rf->phy_base, kPhy10Tail);
    mac_program(rf->pa_base, kMac10);
}

// An attached GRFI decides the channel, and the record's own field serves only without one. Mode
// switch, tuning and width register all go through here, so they address the same channel.
wlan_rf_channel_t grfi_channel(const rf_ctrl* rf) { return rf->grfi ? rf->grfi->channel : rf->ch; }

}  // namespace

uint32_t rf_range_index(uint32_t cf) {
    // The first edge reached wins: 5800 misses 5860 but reaches 5780, giving 1, and 5180 gives 7.
    // Anything below 5180 shares index 0 with the top range.
    for (size_t i = 0; i < rf_min_freq_in_band.size(); ++i)
        if (cf >= rf_min_freq_in_band[i]) return uint32_t(i);
    return 0;
}

void rf_channel_state_reset() {
    rf_active_mavrin_channel = {};
    rf_freq_conf = {};
    // RF_RANGE_NONE equals no real index (0 to 7), so the next channel set reports a range change
    // whatever its frequency.
    rf_range_band_index = {RF_RANGE_NONE, RF_RANGE_NONE};
}

uint32_t rf_range_band_index_get(int dev_id) { return rf_range_band_index[size_t(dev_id)]; }

// The argument selects a device's entry in the table, and the result is that device's active
// preset, 0 or 1.
uint8_t rf_active_mavrin_channel_get(uint32_t rf_channel) {
    BUG_ON(rf_channel >= WLAN_RF_MAX_CHANNELS);
    return rf_active_mavrin_channel[rf_channel];
}

int rf_set_channel(int dev_id, const vltr_channel_extended_t* ch) {
    const uint32_t index = rf_range_index(ch->channel.cf);
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf) return 5;
    // Compared before tuning, while the table still holds the range of the last successful set.
    const bool range_changed = index != rf_range_band_index[size_t(dev_id)];
    // The factor is split over two registers, low byte first: 549 (0x225) is written as 37 and 2.
    write_phy_reg(rf->phy_base, kConvLowReg, ch->channel.conv & 0xFF);
    write_phy_reg(rf->phy_base, kConvHighReg, ch->channel.conv >> 8);
    // The recorded width starts at 0, so the first set programs the tables; later sets at the same
    // width skip this block.
    if (int(ch->bw) != rf->vltr_channel_width) {
        rf->vltr_channel_width = int(ch->bw);
        const uint32_t reg = kWidthReg[size_t(grfi_channel(rf))];
        // Read before the tables are written; the value goes back afterwards with only bit 30
        // altered, set for 20 MHz and cleared for 10.
        const uint32_t width = get_machw_regs(reg, 0);
        program_width(rf, ch->bw);
        set_machw_regs(reg, 0, ch->bw == 20 ? width | kWidth20Bit : width & ~kWidth20Bit);
        // The GRFI width hook is an empty slot for this transceiver.
        BUG_ON(tssi_short_packet_threshold_adjust(grfi_channel(rf), ch->bw) != 0);
    }
    int rc = set_channel(rf->mavrin_chip, grfi_channel(rf), ch, range_changed);
    // Leaving here keeps the old preset frequency and range index, so the fast path cannot match a
    // frequency whose tuning failed.
    if (rc != 0) return rc;
    rf->ch_cfg = ch->channel;
    // The weak symbol is null until it is linked, hence the test. A failure here is logged and
    // returned, but the tables below are still updated because the transceiver has already been
    // tuned.
    if (wlan_sync_bandwidth && (rc = wlan_sync_bandwidth(dev_id, ch->bw)) != 0)
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "wlan_sync_bandwidth failed: %d", rc);
    rf_freq_conf[size_t(dev_id)][ch->channel.channel_if & 1] = uint16_t(ch->channel.cf);
    rf_range_band_index[size_t(dev_id)] = index;
    return rc;
}

int rf_fast_switch(int dev_id, uint8_t preset, mavrin_rf_chip* chip) {
    rf_ctrl* rf = rf_device_get(dev_id);
    // The transceiver changes preset first, and the GRFI is told only once that has succeeded.
    // Callers see 1 for any failure; the underlying code appears only in the log.
    const int rc = mavrin_phy_mode_set(chip, grfi_channel(rf), preset);
    if (rc != 0) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Could not set PHY mode, error %d", rc);
        return 1;
    }
    if (rf->grfi) grfi_set_init_command(rf->grfi->id, preset);
    return 0;
}

int rf_set_channel_with_fast_switching(int dev_id, const vltr_channel_extended_t* ch) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf) return 5;
    const uint32_t index = rf_range_index(ch->channel.cf);
    const std::array<uint16_t, 2>& presets = rf_freq_conf[size_t(dev_id)];
    int preset = -1;
    // The match is by frequency alone and overrides the requested channel_if. With presets {5180,
    // 5860}, a request for 5860 selects preset 1 even if it names 0. If both hold the same
    // frequency, preset 0 wins.
    if (ch->channel.cf == presets[0]) preset = 0;
    else if (ch->channel.cf == presets[1]) preset = 1;
    if (preset >= 0) {
        int rc = rf_fast_switch(dev_id, uint8_t(preset), rf->mavrin_chip);
        if (rc != 0) {
            VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Could not perform fast switching");
            return rc;
        }
        // Moving from 5180 (index 7) to 5860 (index 0) passes true here; a move within one range
        // passes false.
        rc = mavrin_fast_switch_finalize(uint32_t(dev_id), grfi_channel(rf), rf->mavrin_chip, ch->channel.cf,
                                         index != rf_range_band_index[size_t(dev_id)]);
        if (rc != 0) {
            VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Could not finalise mode change, error %d", rc);
            return rc;
        }
        // Both tables change only after the switch and the finalising step have succeeded.
        rf_active_mavrin_channel[size_t(dev_id)] = uint8_t(preset);
        rf_range_band_index[size_t(dev_id)] = index;
        return 0;
    }
    // Neither preset holds this frequency, so the requested preset is made active before the full
    // set tunes it.
    int rc = rf_fast_switch(dev_id, uint8_t(ch->channel.channel_if), rf->mavrin_chip);
    if (rc != 0) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Could not perform fast switching");
        return rc;
    }
    if ((rc = rf_set_channel(dev_id, ch)) != 0) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Failed to set RF channel");
        return rc;
    }
    rf_active_mavrin_channel[size_t(dev_id)] = uint8_t(ch->channel.channel_if);
    return 0;
}

int rf_default_channels_set(int dev_id, const vltr_channel_extended_t* ch) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf) return 5;
    int result = 0;
    // Preset 1 first, so that preset 0 is the active one at the end.
    for (uint32_t preset : {1u, 0u}) {
        // A copy, because the caller's channel is const and only the preset number differs between
        // passes. After two successful passes both presets hold the same frequency.
        vltr_channel_extended_t entry = *ch;
        entry.channel.channel_if = preset;
        int rc = rf_fast_switch(dev_id, uint8_t(preset), rf->mavrin_chip);
        if (rc == 0) rc = rf_set_channel(dev_id, &entry);
        if (rc == 0) {
            rf_active_mavrin_channel[size_t(dev_id)] = uint8_t(preset);
            continue;
        }
        VLTR_LOG_AT(LOG_ERR, kFile, "rf_start", "rf_set_channel failed");
        // Kept across passes, so a later success on preset 0 does not hide a failure on preset 1.
        result = rc;
    }
    return result;
}

int rf_set_channel_frequency(int dev_id, uint32_t channel_if, uint32_t cf, int fast) {
    uint32_t bw = 0;
    // The width comes from the MAC, since the caller supplies only a frequency. Without the linked
    // function the result is 5.
    const int rc = wlan_get_bandwidth ? wlan_get_bandwidth(dev_id, &bw) : 5;
    if (rc != 0) {
        VLTR_LOG_AT(LOG_ERR, kFile, __func__, "wlan_get_bandwidth failed: %d", rc);
        return rc;
    }
    const vltr_channel_extended_t ch{{cf, calc_phy_conversion(bw, cf), 0, channel_if, 0}, bw};
    // The non-fast path does not update the active preset, even if channel_if names the other one.
    return fast ? rf_set_channel_with_fast_switching(dev_id, &ch) : rf_set_channel(dev_id, &ch);
}

int rf_set_channel_bandwidth(int dev_id, uint32_t cf, uint32_t bw) {
    rf_ctrl* rf = rf_device_find(dev_id);
    if (!rf) return 5;
    // Reuses the active preset's number, so the new tuning replaces that preset's recorded
    // frequency and leaves the other alone.
    const vltr_channel_extended_t ch{{cf, calc_phy_conversion(bw, cf), 0, rf_active_mavrin_channel[size_t(dev_id)], 0}, bw};
    const int rc = rf_set_channel(dev_id, &ch);
    if (rc != 0) VLTR_LOG_AT(LOG_ERR, kFile, __func__, "Failed rf_set_channel (%d)", rc);
    return rc;
}

int rf_get_current_cf(int dev_id, uint32_t* cf) {
    // Returns 2 for a bad device or a null pointer. Before any successful channel set the reported
    // frequency is 0.
    if (dev_id < 0 || dev_id > 1 || !cf) return 2;
    *cf = rf_freq_conf[size_t(dev_id)][rf_active_mavrin_channel[size_t(dev_id)]];
    return 0;
}

int rf_get_current_preset_cf(int dev_id, uint32_t channel_if, uint32_t* cf) {
    if (dev_id < 0 || dev_id > 1 || channel_if > 1) return 2;
    *cf = rf_freq_conf[size_t(dev_id)][channel_if];
    return 0;
}
