// The PHY driver: register access, the PHY records, the initial programming and configuration,
// and the counters.
#include "tarvel/phy/phy.h"

#include <array>

#include "tarvel/base/io.h"
#include "tarvel/log/log.h"
#include "tarvel/phy/phy_tables.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tarvel/wlan/wlan_regs.h"
#include "tx_api.h"

namespace {

// Both arrays are indexed by device number, 0 or 1; device 0 pairs PHY block 0 with MAC block 1.
constexpr std::array<uint32_t, 2> kPhyBase = {PHY_BLOCK_0, PHY_BLOCK_1};
constexpr std::array<uint32_t, 2> kMacBase = {WLAN_MAC_BLOCK_1, WLAN_MAC_BLOCK_2};
constexpr uint32_t kMacProtectionRate = 0x288;
// These are register numbers, not byte offsets; the access functions multiply them by 4, so
// register 35 lies at base + 140.
constexpr uint32_t kAgcReg = 35, kCounterSelect = 275, kCounterData = 276, kBackoff = 341, kPapr = 385;
constexpr uint32_t kTableCtrl = 97, kTableLow = 95, kTableHigh = 96, kDsssLow = 161, kDsssHigh = 162;
constexpr uint32_t kPaprLut = 383;
constexpr uint32_t kLagcEnergyDetRd0 = 10;

// One record per device, shared by the whole driver. The initialized field tells whether
// phy_init_struct_ptr has filled it.
std::array<rf_phy_ctl_t, 2> phy_ctl{};

// One counter reading is three accesses; readers of any thread take this lock around them.
TX_MUTEX counter_lock;
bool counter_lock_made = false;

bool dev_valid(int dev) { return dev == 0 || dev == 1; }

// Fills the record on first use, so entry points work without phy_init. A record filled here makes
// a later phy_init skip its parameters, so phy_init must come first when a VGA override is wanted.
// The caller checks dev.
rf_phy_ctl_t& record_of(int dev) {
    rf_phy_ctl_t& r = phy_ctl[size_t(dev)];
    if (!r.initialized) phy_init_struct_ptr(&r, dev);
    return r;
}

// Width 4 gives 0xF. Width 32 is handled apart because shifting a 32-bit value by 32 is undefined
// in C++.
uint32_t field_mask(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

void write_pairs(uint32_t base, const phy_tables::reg_pair* pairs, size_t n) {
    for (size_t i = 0; i < n; ++i) write_phy_reg(base, pairs[i].reg, pairs[i].value);
}

void program_AGC_LUT(uint32_t base) {
    write_phy_reg(base, kTableCtrl, 34);
    write_phy_reg(base, kTableCtrl, 2);
    // Even entries go to the low register and odd ones to the high register, so the table needs an
    // even length.
    for (size_t i = 0; i < phy_tables::kAgcLut.size(); i += 2) {
        write_phy_reg(base, kTableLow, phy_tables::kAgcLut[i]);
        write_phy_reg(base, kTableHigh, phy_tables::kAgcLut[i + 1]);
    }
    write_phy_reg(base, 87, 0);
    // Each 16-bit coefficient is split into two byte writes: 0x0123 goes out as 0x23, then 0x01.
    for (uint16_t c : phy_tables::kDsssPreFilter) {
        write_phy_reg(base, kDsssLow, c & 0xFF);
        write_phy_reg(base, kDsssHigh, c >> 8);
    }
}

void set_sample_gains(const rf_phy_ctl_t& r) {
    int connected = 0;
    // The MIB call takes the device number plus one. If it fails, the gains in the radio are left
    // as they were.
    vltr_rc_t rc = wlan_mib_rf_front_end_connected_get(r.dev_id + 1, &connected);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Could not get RF front end connected, error %d", int(rc));
        return;
    }
    for (int g = 0; g < 3; ++g) rf_set_sample_gain(r.dev_id, g, r.ch_sample_gain[connected ? 1 : 0][g]);
}

void vltr_init_phy_regs(const rf_phy_ctl_t& r) {
    write_pairs(r.phy_base, phy_tables::kChipRegs.data(), phy_tables::kChipRegs.size());
    mavrin_revision_t rev = MAVRIN_REV_MAX;
    const unsigned vltr_rc = mavrin_revision_get(uint32_t(r.dev_id), &rev);
    BUG_ON(vltr_error(vltr_rc));
    // Runs after the chip table so that these values win over it. An override from phy_init takes
    // precedence over the B0 value; with neither, registers 40 and 41 keep what was written
    // before.
    if (r.vga_comp_override_enable) {
        write_phy_reg(r.phy_base, 41, r.vga_comp_override.high_to_mid);
        write_phy_reg(r.phy_base, 40, r.vga_comp_override.high_to_low);
    } else if (rev == MAVRIN_REV_B0) {
        write_phy_reg(r.phy_base, 41, 10);
    }
    write_pairs(r.phy_base, phy_tables::kChipExtRegs.data(), phy_tables::kChipExtRegs.size());
    set_sample_gains(r);
}

void init_phy_802_11a(const rf_phy_ctl_t& r, uint32_t phy_rate) {
    // Writes the record's table, including changes made through phy_set_reg_val. The fixed values
    // for 4 and 215 follow, so they replace any table entry for those registers.
    for (uint32_t n = 0; n < PHY_REG_TABLE_SIZE; ++n) write_phy_reg(r.phy_base, n, r.phy_reg_val_table[n]);
    write_phy_reg(r.phy_base, 4, 36);
    write_phy_reg(r.phy_base, 215, 132);
    program_AGC_LUT(r.phy_base);
    vltr_init_phy_regs(r);
    set_machw_regs(r.pa_base, kMacProtectionRate, phy_rate & 0xFFFF);
}

// Transmit filter coefficients.
constexpr std::array<phy_tables::reg_pair, 9> kTxFilter = {{{375, 0x03FA03FC}, {376, 0x3FB}, {377, 0x000C0007},
                                                           {378, 0x0002000A}, {379, 0x03EA03F5}, {380, 0x03F703E9},
                                                           {381, 0x003D0016}, {382, 0x00780062}, {227, 64}}};
constexpr std::array<phy_tables::reg_pair, 3> kAfterAdjacent = {{{407, 0x180600}, {408, 0x3C1809}, {409, 18}}};
constexpr std::array<phy_tables::reg_pair, 4> kRfStart = {{{337, 0x6432812C}, {338, 0x7A2051E8}, {339, 0}, {340, 0x100000}}};
// Register 338 is also in kRfStart; this list is written later, so 0x661051E8 is the value that
// stays. Registers 69 and 71 are also set by packet_over_packet_config: 69 gets the same value,
// but 71 gets 10 there and 20 here, so the last caller decides.
constexpr std::array<phy_tables::reg_pair, 9> kModem = {{{389, 0x909}, {69, 134}, {71, 20}, {91, 136}, {338, 0x661051E8},
                                                        {327, 0x18618618}, {328, 0x18618}, {374, 0x20000},
                                                        {394, 0x86A1EC40}}};

// Registers 85 and 84 by input-power correction (0, 6, 12, other) and width.
struct pin_row {
    uint32_t r85_10, r84_10, r85_20, r84_20;
};
// A correction of 6 dB picks the second row: 197 and 177 for registers 85 and 84 at 10 MHz, 200
// and 180 at 20 MHz.
constexpr std::array<pin_row, 4> kPinRows = {{{191, 171, 194, 174}, {197, 177, 200, 180}, {203, 183, 205, 186},
                                             {209, 189, 212, 192}}};

// Called both when a record is filled and before a counter is read, so the mutex exists whichever
// comes first. TX_INHERIT lends a waiting thread's higher priority to the holder.
void counter_lock_make() {
    if (counter_lock_made) return;
    BUG_ON(tx_mutex_create(&counter_lock, const_cast<CHAR*>("phy_counter"), TX_INHERIT) != TX_SUCCESS);
    counter_lock_made = true;
}

}  // namespace

void read_phy_reg(uint32_t base, uint32_t n, uint32_t* out) { *out = tarvel_reg_read(base + 4 * n); }

void write_phy_reg(uint32_t base, uint32_t n, uint32_t value) { tarvel_reg_write(base + 4 * n, value); }

// Reads, changes and writes back, keeping the bits outside the field. With 0xFF in the register,
// value 5, shift 4 and width 4 give 0x5F. Value bits beyond the width are dropped, and a shift of
// 32 or more writes nothing.
void write_phy_reg_field(uint32_t base, uint32_t n, uint32_t value, uint32_t shift, uint32_t width) {
    if (shift >= 32) return;
    const uint32_t mask = field_mask(width) << shift;
    uint32_t v;
    read_phy_reg(base, n, &v);
    write_phy_reg(base, n, (v & ~mask) | ((value << shift) & mask));
}

// The reverse of write_phy_reg_field: 0x5F with shift 4 and width 4 gives 5. A shift of 32 or more
// gives 0 without touching the register.
void read_phy_reg_field(uint32_t base, uint32_t n, uint32_t* out, uint32_t shift, uint32_t width) {
    if (shift >= 32) {
        *out = 0;
        return;
    }
    uint32_t v;
    read_phy_reg(base, n, &v);
    *out = (v >> shift) & field_mask(width);
}

vltr_rc_t phy_read_reg(int dev, uint32_t n, uint32_t* out) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    read_phy_reg(kPhyBase[size_t(dev)], n, out);
    return VLTR_OK;
}

vltr_rc_t phy_write_reg(int dev, uint32_t n, uint32_t value) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    write_phy_reg(kPhyBase[size_t(dev)], n, value);
    return VLTR_OK;
}

// The record may still be unfilled; callers can tell by its initialized field.
rf_phy_ctl_t* phy_get_ctrl_by_dev(int dev) { return dev_valid(dev) ? &phy_ctl[size_t(dev)] : nullptr; }

// One int carries either the initialized flag or, for a bad device, the error code.
int phy_status_get(int dev) { return dev_valid(dev) ? phy_ctl[size_t(dev)].initialized : int(VLTR_ERR_NOT_FOUND); }

// Changes the record alone; the chip gets the value at the next initialize_phy. Filling the record
// loads the defaults over it, so call this after phy_init.
vltr_rc_t phy_set_reg_val(int dev, uint32_t n, uint8_t value) {
    if (!dev_valid(dev) || n >= PHY_REG_TABLE_SIZE) return VLTR_ERR_NOT_FOUND;
    phy_ctl[size_t(dev)].phy_reg_val_table[n] = value;
    return VLTR_OK;
}

vltr_rc_t phy_get_reg_val(int dev, uint32_t n, uint8_t* out) {
    if (!dev_valid(dev) || n >= PHY_REG_TABLE_SIZE) return VLTR_ERR_NOT_FOUND;
    *out = phy_ctl[size_t(dev)].phy_reg_val_table[n];
    return VLTR_OK;
}

vltr_rc_t set_agc_val(int dev, uint8_t value) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    rf_phy_ctl_t& r = phy_ctl[size_t(dev)];
    // The record serves as a cache, and an unchanged value costs no register write. A direct
    // phy_write_reg to this register does not update that cache.
    if (r.phy_reg_val_table[kAgcReg] != value) {
        r.phy_reg_val_table[kAgcReg] = value;
        write_phy_reg(kPhyBase[size_t(dev)], kAgcReg, value);
    }
    return VLTR_OK;
}

uint8_t get_curr_agc_val(const rf_phy_ctl_t* record) { return record->phy_reg_val_table[kAgcReg]; }

void read_phy_version(int dev, uint32_t* a, uint32_t* b) {
    read_phy_reg(kPhyBase[size_t(dev & 1)], 1, a);
    read_phy_reg(kPhyBase[size_t(dev & 1)], 2, b);
}

// Leaves the VGA override and sample gains alone, which lets phy_init store the override
// beforehand. The initialized flag is set last, once the bases, defaults and lock are in place.
void phy_init_struct_ptr(rf_phy_ctl_t* r, int dev) {
    BUG_ON(!dev_valid(dev));
    r->pa_base = kMacBase[size_t(dev)];
    r->phy_base = kPhyBase[size_t(dev)];
    r->dev_id = dev;
    r->grfi = grfi_device_get(grfi_id_t(dev));
    for (size_t n = 0; n < PHY_REG_TABLE_SIZE; ++n) r->phy_reg_val_table[n] = phy_tables::kDefaultRegs[n];
    counter_lock_make();
    r->initialized = 1;
}

rf_phy_ctl_t* phy_init(int dev, const phy_rf_params_t* params) {
    rf_phy_ctl_t& r = phy_ctl[size_t(dev & 1)];
    // Parameters are read on the first call only; later calls return the existing record
    // unchanged.
    if (!r.initialized) {
        r.vga_comp_override_enable = params->vga_comp_override_enable;
        if (r.vga_comp_override_enable) r.vga_comp_override = params->vga_comp_override;
        phy_init_struct_ptr(&r, dev);
    }
    return &r;
}

// Only stores the gains. They reach the radio through set_sample_gains during initialize_phy, so
// set them before that call.
vltr_rc_t phy_ch_sample_gain_set(int dev, const wlan_sample_gain_params* gains) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    for (int row = 0; row < 2; ++row)
        for (int g = 0; g < 3; ++g) phy_ctl[size_t(dev)].ch_sample_gain[row][g] = gains->gain[row][g];
    return VLTR_OK;
}

vltr_rc_t initialize_phy(int dev, uint32_t phy_rate) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    const rf_phy_ctl_t& r = record_of(dev);
    const wlan_rf_channel_t channel = r.grfi->channel;
    // The transmit signal setting is saved here and put back at the end. There is no return in
    // between, so a path added there must restore it too, or the channel stays at GRFI_SEQ_END.
    const uint32_t tx_signals = grfi_tx_signals_get(channel);
    grfi_tx_signals_set(channel, GRFI_SEQ_END);   // nothing radiates while the PHY is programmed
    init_phy_802_11a(r, phy_rate);
    write_pairs(r.phy_base, phy_tables::k5gRegs.data(), phy_tables::k5gRegs.size());
    initialize_pmc_mxfe(r.grfi);
    write_pairs(r.phy_base, kTxFilter.data(), kTxFilter.size());
    _initialize_adjacent(r.phy_base);
    write_pairs(r.phy_base, kAfterAdjacent.data(), kAfterAdjacent.size());
    grfi_tx_signals_set(channel, tx_signals);
    return VLTR_OK;
}

vltr_rc_t initialize_phy_after_mac_enable(int dev) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    const uint32_t base = record_of(dev).phy_base;
    // The table is loaded first, and PAPR is then left switched off.
    papr_lut_config(base);
    papr_control(base, false);
    packet_over_packet_config(base);
    return VLTR_OK;
}

vltr_rc_t vltr_phy_configuration(int dev, channel_width_t width) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    const uint32_t base = record_of(dev).phy_base;
    write_pairs(base, kRfStart.data(), kRfStart.size());
    papr_control(base, false);
    pin_correction(base, PHY_RF_START_PIN_CORRECTION_DB, width);
    _adjacent_enable(base, 0);
    write_pairs(base, kModem.data(), kModem.size());
    return VLTR_OK;
}

vltr_rc_t phy_init_lagc_tsf(int dev, const uint8_t* tsf, uint32_t length) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    init_lagc_tsf(record_of(dev).phy_base, tsf, length);
    return VLTR_OK;
}

vltr_rc_t adjacent_enable(int dev, int on) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    _adjacent_enable(record_of(dev).phy_base, on);
    return VLTR_OK;
}

vltr_rc_t initialize_adjacent(int dev) {
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    _initialize_adjacent(record_of(dev).phy_base);
    return VLTR_OK;
}

// Register 341 gets the correction in steps of 6 dB, so 12 gives 2. Corrections other than 0, 6
// and 12 use the last row, and widths other than 10 and 20 MHz trip BUG_ON.
void pin_correction(uint32_t base, uint32_t correction_db, channel_width_t width) {
    write_phy_reg(base, kBackoff, correction_db / 6);
    BUG_ON(width != CHANNEL_WIDTH_10MHZ && width != CHANNEL_WIDTH_20MHZ);
    const size_t row = correction_db == 0 ? 0 : correction_db == 6 ? 1 : correction_db == 12 ? 2 : 3;
    const pin_row& p = kPinRows[row];
    write_phy_reg(base, 85, width == CHANNEL_WIDTH_10MHZ ? p.r85_10 : p.r85_20);
    write_phy_reg(base, 84, width == CHANNEL_WIDTH_10MHZ ? p.r84_10 : p.r84_20);
}

// The two words differ only in bit 31, the on switch.
void papr_control(uint32_t base, bool on) { write_phy_reg(base, kPapr, on ? 0x8307111Cu : 0x0307111Cu); }

void papr_lut_config(uint32_t base) {
    // Each write carries its own index in the low byte, from 0x40 up, with the value above it:
    // value 0x12 at i = 3 is 0x1243. More than 192 entries would carry the index into the value
    // bits.
    for (uint32_t i = 0; i < phy_tables::kPaprValues.size(); ++i)
        write_phy_reg(base, kPaprLut, uint32_t(phy_tables::kPaprValues[i]) << 8 | (0x40 + i));
}

void packet_over_packet_config(uint32_t base) {
    write_phy_reg(base, 69, 134);
    write_phy_reg(base, 70, 82);
    write_phy_reg(base, 71, 10);
    write_phy_reg(base, 314, 0x3FFF32);
    write_phy_reg(base, 316, 0);
}

uint32_t phy_read_static_counter(uint32_t base, uint32_t n) {
    counter_lock_make();
    BUG_ON(tx_mutex_get(&counter_lock, TX_WAIT_FOREVER) != TX_SUCCESS);
    // Counter 5 is selected with 0x52. The mask keeps four bits of n, so 16 would select counter 0
    // again. The lock must cover the select, the read and the clearing, or another thread could
    // switch the counter before the read.
    write_phy_reg(base, kCounterSelect, ((n << 4) & 0xFF) | 2);
    uint32_t v;
    read_phy_reg(base, kCounterData, &v);
    write_phy_reg(base, kCounterSelect, 0);
    tx_mutex_put(&counter_lock);
    return v;
}

vltr_rc_t phy_update_stats(rf_phy_ctl_t* r) {
    for (uint32_t n = 0; n < PHY_CNTS; ++n) {
        r->total_phy_cnts[n] = phy_read_static_counter(r->phy_base, n);
        // Unsigned subtraction stays right when a 32-bit counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 0x20. The first update counts from the zeroed prev value.
        r->cur_phy_cnts[n] = r->total_phy_cnts[n] - r->prev_phy_cnts[n];
        r->prev_phy_cnts[n] = r->total_phy_cnts[n];
    }
    for (uint32_t m = 0; m < LAGC_CNTS; ++m) {
        // Each counter takes two neighbouring registers, low part first; m = 1 reads 12 and 13.
        // Parts 0x34 and 0x12 join to 0x1234.
        const uint32_t low = read_lagc_reg(r->phy_base, kLagcEnergyDetRd0 + 2 * m);
        const uint32_t high = read_lagc_reg(r->phy_base, kLagcEnergyDetRd0 + 2 * m + 1);
        r->total_lagc_cnts[m] = high << 8 | low;
        r->cur_lagc_cnts[m] = r->total_lagc_cnts[m] - r->prev_lagc_cnts[m];
        r->prev_lagc_cnts[m] = r->total_lagc_cnts[m];
    }
    return VLTR_OK;
}

vltr_rc_t phy_get_statistic_counter(int dev, uint32_t n, uint32_t* out) {
    if (!out) return VLTR_ERR_INVALID_ARG;
    if (!dev_valid(dev)) return VLTR_ERR_NOT_FOUND;
    const rf_phy_ctl_t& r = phy_ctl[size_t(dev)];
    // An unfilled record has no base address to read from, so the call returns VLTR_OK and leaves
    // *out as the caller set it.
    if (!r.initialized) return VLTR_OK;
    *out = phy_read_static_counter(r.phy_base, n);
    return VLTR_OK;
}

vltr_rc_t phy_get_statistics(uint32_t** out0, uint32_t** out1, uint32_t** lagc0, uint32_t** lagc1) {
    // Each call starts a new counting interval for both devices, so two independent callers would
    // split the counts between them. The pointers handed out lead into the live records, and the
    // next update overwrites what they show. If a record is unfilled, the outputs are not set.
    for (rf_phy_ctl_t& r : phy_ctl) {
        if (!r.initialized) return VLTR_ERR_NOT_FOUND;
        vltr_rc_t rc = phy_update_stats(&r);
        if (rc != VLTR_OK) VLTR_LOG(LOG_INFO, "%s - update stats failed %d", "phy", int(rc));
    }
    *out0 = phy_ctl[0].cur_phy_cnts;
    *out1 = phy_ctl[1].cur_phy_cnts;
    *lagc0 = phy_ctl[0].cur_lagc_cnts;
    *lagc1 = phy_ctl[1].cur_lagc_cnts;
    return VLTR_OK;
}
