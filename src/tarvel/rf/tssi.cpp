// TSSI transmit-power control: the PA look-up tables, the records, the start, the periodic step
// and its thread.
#include "tarvel/rf/tssi.h"

#include <cstring>

#include "tarvel/base/io.h"
#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"

namespace {

constexpr int kDevices = 2;
// Indexed by device id, like kFifoReg: each interface has its own PHY block, while both share the
// auxiliary ADC at kAuxAdc and read it through separate FIFO registers.
constexpr std::array<uint32_t, kDevices> kPhyBase = {0x41005000, 0x411CD000};
constexpr uint32_t kAuxAdc = 0x41031800;
constexpr std::array<uint32_t, kDevices> kFifoReg = {0x10, 0x14};
// Set in a word that carries no sample. In the others, bits 2 to 9 index the look-up table and
// bits 10 to 17 hold the compensation code.
constexpr uint32_t kFifoEmpty = 1u << 31;
constexpr int kFifoWords = 32;
constexpr uint32_t kSharedReg = 0x410150C4;
// Table position of 0 dBm with no correction and no front-end offset. update_compensation_index
// adds it to the power in half-dB, and tssi_get_average_diff takes it off again.
constexpr int kCompensationBase = 27;

// PHY registers.
constexpr uint32_t kPhyDiversity = 396, kPhyBbAmp = 389, kPhyScaler6 = 410, kPhyScaler = 411, kPhyOneDb = 196,
                   kPhyShortLow = 398, kPhyShortHigh = 399;
// Falling amplitudes about half a dB apart: the repeated byte goes from 64 to 48, and 20
// log10(48/64) is -2.5 dB over five steps. An index is thus an attenuation in half-dB, which
// diversity_step relies on.
constexpr std::array<uint32_t, 6> kScalers = {0x40404040, 0x3C3C3C3C, 0x39393939, 0x36363636, 0x33333333, 0x30303030};
constexpr uint32_t kBapMin = 1792, kBapMax = 1920;

struct short_packet {
    uint32_t bw, low, high;
};
constexpr std::array<short_packet, 2> kShortPacket = {{{10, 0x6450321E, 0xFFFFFA96}, {20, 0xFFDA8852, 0xFFFFFFFF}}};

// The defaults vltr_tssi_configure copies.
constexpr int32_t kInterval = 5, kInitInterval = 35644, kInitCnt = 0, kTolerance = 1, kLowLimit = 0, kHighLimit = 96;

std::array<wlan_pant_lut, TSSI_LUT_COUNT> tssi_pant_lut{};
// Tables computed from an interface's slope and intercept, one per interface, so a computation
// never overwrites a table another interface uses.
std::array<wlan_pant_lut, kDevices> computed_lut{};
std::array<uint32_t, kDevices> tssi_pant_lut_index{};
std::array<tssi_ctrl, kDevices> local_tssi_ctrl{};

// One event group and one thread serve both interfaces; bit n asks for a step of device n.
TX_EVENT_FLAGS_GROUP tssi_events;
TX_THREAD tssi_thread;
std::array<uint8_t, 4096> tssi_stack;
bool tssi_thread_created = false;

bool bad_dev(int dev_id, const char* func) {
    if (dev_id >= 0 && dev_id < kDevices) return false;
    VLTR_LOG_AT(LOG_WARNING, vltr_basename(__FILE__), func, "Invalid device ID (%d)", dev_id);
    return true;
}

// An unknown interface answers 5, logged at level 4.
#define TSSI_RECORD(dev_id)                                   \
    if (bad_dev(dev_id, __func__)) return VLTR_ERR_NOT_FOUND; \
    tssi_ctrl& r = local_tssi_ctrl[size_t(dev_id)]

uint32_t phy_read(const tssi_ctrl& r, uint32_t reg) {
    uint32_t v = 0;
    read_phy_reg(r.phy_base, reg, &v);
    return v;
}

uint32_t fifo_read(const tssi_ctrl& r) { return tarvel_reg_read(r.aux_adc_p + r.fifo_read_reg); }

// The MAC's function is a weak symbol, so its address is null in a link that lacks it and the call
// is left out.
void update_mac(const tssi_ctrl& r) {
    if (wlan_update_tssi_params) wlan_update_tssi_params(r.dev_id, r.tx_power_compensation_index, r.cfg.front_end_offset);
}

// Inverse of tssi_tx_power_compensation_code by linear search. Codes whose low three bits are 0 or
// 1, and codes above 127, have no position and give -1.
int comp_position(uint32_t code) {
    for (uint32_t k = 0; k < TSSI_COMP_LUT_SIZE; ++k)
        if (uint32_t(tssi_tx_power_compensation_code(k)) == code) return int(k);
    return -1;
}

// Moves the index by d half-dB, then pulls it back so that the table position for the present
// power stays within 0 to 95. Power 160 (20 dBm) with index and offset 0 gives (160 + 2) / 4 + 27
// = 67; an index of 33 would give 100 and is cut by 5 to 28.
void update_compensation_index(tssi_ctrl& r, int d) {
    r.tx_power_compensation_index += d;
    const int position = (r.tx_power_dbm8 + 2) / 4 + r.tx_power_compensation_index + kCompensationBase - r.cfg.front_end_offset;
    if (position < 0) r.tx_power_compensation_index -= position;
    if (position > TSSI_COMP_LUT_SIZE - 1) r.tx_power_compensation_index += TSSI_COMP_LUT_SIZE - 1 - position;
    update_mac(r);
}

void flush_fifo(const tssi_ctrl& r) {
    for (int i = 0; i < kFifoWords; ++i)
        if (fifo_read(r) & kFifoEmpty) break;
}

// Re-arms the timer for the next step. It does nothing when the period is 0 or init_timer has not
// set the timer up.
void set_timer(tssi_ctrl& r) {
    const int period = r.init_cnt > 0 ? r.cfg.init_interval : r.cfg.interval;
    if (period == 0 || !r.timer_set_up) return;
    if (mod_timer(&r.timer_handle, (unsigned long)period * 1000) != 0)
        VLTR_LOG_AT(LOG_INFO, vltr_basename(__FILE__), "tssi_set_timer", "Error in mod_timer");
}

// A positive difference means the detector saw less power than the code asked for, so the index
// rises by that amount.
void normal_step(tssi_ctrl& r) {
    const int d = tssi_get_average_diff(&r);
    if (d != 0 && r.init_cnt > 0) --r.init_cnt;
    if ((d < 0 ? -d : d) >= r.cfg.max_tx_power_tolerance) {
        update_compensation_index(r, d);
        // Queued samples were sent under the old index. tssi_get_average_diff subtracts the
        // current one from their codes, so they would be misread by the amount just applied.
        flush_fifo(r);
        ++r.calib_iter;
    } else {
        r.calib_iter = 0;
    }
    // calib_iter counts corrections in a row, and a step within tolerance resets it. The fourth
    // sets status to -11, but later steps still correct the index; the error is logged only for a
    // difference beyond 2 half-dB.
    if (r.calib_iter >= 4) {
        r.status = -11;
        if (d < -2 || d > 2)
            VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "_tssi_calibration", "TSSI correction failed. Diff is (%ld) in dBm2 units",
                        long(d));
    } else {
        r.status = 0;
    }
}

// Splits the correction into a coarse change of the GRFI base power, in 3 dB units, and a fine
// attenuation by the PHY scaler. The target is tx_power_dbm8 rather than the code in the FIFO
// word, so the compensation index plays no part.
void diversity_step(tssi_ctrl& r) {
    constexpr const char* kFunc = "tssi_tx_diversity_calibration";
    const int p = r.tx_power_dbm8 / 4;
    int64_t sum = 0;
    int count = 0;
    for (int i = 0; i < kFifoWords; ++i) {
        const uint32_t w = fifo_read(r);
        if (w & kFifoEmpty) continue;
        // These limits are in half-dB, the bounds on the next line in 1/8 dBm. The word has been
        // read by then, so the FIFO is drained even when the power is out of range.
        if (p < r.cfg.control_low_limit || p > r.cfg.control_high_limit) continue;
        if (r.tx_power_dbm8 < r.cfg.lower_bound_dbm8 || r.tx_power_dbm8 > r.cfg.upper_bound_dbm8) continue;
        sum += r.tx_power_dbm8 - r.pant_lut[w >> 2 & 0xFF];
        ++count;
    }
    // Also covers a count of 0, where nothing was added to the sum, and so protects the division
    // below.
    if (sum == 0) return;
    // From a sum in 1/8 dB to a step in half-dB: 11 over 4 samples gives 2 with remainder 3, which
    // rounds up to 3, and (3 + 2) / 4 makes delta 1.
    int64_t a = sum / count;
    if (sum % count * 2 > count) ++a;
    const int delta = (int16_t(a) + 2) / 4;
    const uint32_t scaler = phy_read(r, kPhyScaler);
    int k = -1;
    for (size_t i = 0; i < kScalers.size(); ++i)
        if (kScalers[i] == scaler) k = int(i);
    if (k < 0) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), kFunc, "UNKNOWN tx_scaler_6_dB2 value is not found in table, read=%lx",
                    (unsigned long)scaler);
        return;
    }
    // Entry k already takes k half-dB off, so c is the gain wanted relative to entry 0. It is
    // rounded up to a multiple of 6 and the scaler takes off the excess: delta 2 with k 1 gives c
    // 1, coarse 6 and fine 5, a net change of +6 - 4 = 2. A c of -8 gives coarse -6 and fine 2.
    const int c = delta - k;
    const int coarse = c <= 0 ? -((-c) / 6) * 6 : ((c + 5) / 6) * 6;
    const int fine = coarse - c;
    if (fine > 5 || fine < 0) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), kFunc, "UNKNOWN tx_scaler_6_dbm2 value");
        return;
    }
    uint32_t base = 0;
    grfi_get_bap(r.grfi, &base);
    // Six half-dB steps correspond to 16 units of base power, so the permitted range of 1792 to
    // 1920 spans eight coarse steps.
    int next = int(base) + coarse * 16 / 6;
    next = next < int(kBapMin) ? int(kBapMin) : next > int(kBapMax) ? int(kBapMax) : next;
    if (uint32_t(next) != base) grfi_tssi_enable(r.grfi, 1, uint32_t(next));
    grfi_set_tx_power_set(r.grfi);
    write_phy_reg(r.phy_base, kPhyScaler, kScalers[size_t(fine)]);
    write_phy_reg(r.phy_base, kPhyScaler6, kScalers[size_t(fine)]);
}

// Bit 1 of PHY register 396 picks the diversity path and is read on each step, so a change applies
// from the next one. Re-arming after the work makes the period run from the end of a step.
void step(tssi_ctrl& r) {
    if (phy_read(r, kPhyDiversity) & 2) diversity_step(r);
    else normal_step(r);
    set_timer(r);
}

// Timer callback: it only sets the device's bit and leaves register access and logging to
// thread_entry.
void trigger(unsigned long dev) {
    BUG_ON(dev >= unsigned(kDevices));
    tx_event_flags_set(&tssi_events, ULONG(1u << dev), TX_OR);
}

void thread_entry(ULONG) {
    for (;;) {
        ULONG got = 0;
        // Clearing on receipt merges repeated triggers of a device into one step. A flag set while
        // a step runs stays pending for the next pass.
        BUG_ON(tx_event_flags_get(&tssi_events, 3, TX_OR_CLEAR, &got, TX_WAIT_FOREVER) != TX_SUCCESS);
        for (int d = 0; d < kDevices; ++d)
            if (got >> d & 1) step(local_tssi_ctrl[size_t(d)]);
    }
}

void init_timer(tssi_ctrl& r) {
    const int period = r.init_cnt > 0 ? r.cfg.init_interval : r.cfg.interval;
    if (period == 0) return;
    r.timer_handle.function = trigger;
    r.timer_handle.data = unsigned(r.dev_id);
    r.timer_handle.expires = (unsigned long)period * 1000;
    if (setup_timer(&r.timer_handle, trigger) != TX_SUCCESS) return;
    // Set only after setup_timer succeeded, because set_timer, tssi_cfg_interval and tssi_init_db
    // use this flag to decide whether there is a timer to touch.
    r.timer_set_up = true;
    add_timer(&r.timer_handle);
}

// Comes last in vltr_tssi_configure: the timer it arms leads to steps that read the configuration,
// the look-up table and the register bases.
void tssi_init(tssi_ctrl& r) {
    const uint32_t bit = r.dev_id == 0 ? 1u << 30 : 1u << 31;
    // The register holds a bit for each interface, so only this interface's bit is cleared and the
    // rest is written back as read.
    tarvel_reg_write(kSharedReg, tarvel_reg_read(kSharedReg) & ~bit);
    r.aux_adc_p = kAuxAdc;
    grfi_tx_power_enable_set(r.grfi, r.cfg.interval != 0);
    r.fifo_read_reg = kFifoReg[size_t(r.dev_id)];
    r.tx_power_compensation_index = 0;
    r.calib_iter = 0;
    write_phy_reg(r.phy_base, kPhyBbAmp, phy_read(r, kPhyBbAmp) | 0x800);
    write_phy_reg(r.phy_base, kPhyScaler6, 0x33300000);
    write_phy_reg(r.phy_base, kPhyScaler, 0x403C3936);
    if (r.cfg.one_db_scaler == 1) write_phy_reg(r.phy_base, kPhyOneDb, 181);
    const uint32_t adc = r.aux_adc_p;
    tarvel_reg_write(adc + 4, tarvel_reg_read(adc + 4) | 0xFFFFFFF8);
    tarvel_reg_write(adc + 8, tarvel_reg_read(adc + 8) | 0xFF0402D4);
    for (uint32_t cmd : {0x0800032Eu, 0x08000146u, 0x08000030u}) tarvel_reg_write(adc + 0x20, cmd);
    // Bit 0 is added here, after the setup words; the earlier write to this register kept the low
    // three bits as read.
    tarvel_reg_write(adc + 4, tarvel_reg_read(adc + 4) | 0xFFFFFFF9);
    tssi_short_packet_threshold_adjust(wlan_rf_channel_t(r.dev_id), 10);
    // The first interface configured creates these for both. The event group must exist before the
    // thread, which starts at once and waits on it, and before init_timer arms a trigger that sets
    // its flags.
    if (!tssi_thread_created) {
        BUG_ON(tx_event_flags_create(&tssi_events, const_cast<CHAR*>("TSSI calibration event flags")) != TX_SUCCESS);
        BUG_ON(tx_thread_create(&tssi_thread, const_cast<CHAR*>("RF: TSSI calibration"), thread_entry, 0, tssi_stack.data(),
                                tssi_stack.size(), 40, 40, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS);
        tssi_thread_created = true;
    }
    init_timer(r);
}

}  // namespace

// Computes (intercept + 4 i slope) / 1000 in 64 bits, rounded to nearest with an exact half going
// toward zero. The 4 makes up for the two low bits that the FIFO lookups shift off. Slope 150,
// intercept 1000 and i 3 give 2800, so quotient 2 and remainder 800 become 3.
int16_t tssi_calc_pant_conversion(int32_t slope, int32_t intercept, int32_t i) {
    const int64_t v = int64_t(intercept) + 4 * int64_t(i) * slope;
    const int64_t q = v / 1000, rem = v % 1000;
    return int16_t(rem > 500 ? q + 1 : rem < -500 ? q - 1 : q);
}

int16_t tssi_tx_power_compensation_code(uint32_t k) { return int16_t(8 * (k / 6) + 2 + k % 6); }

tssi_ctrl* tssi_device_get(int dev_id) {
    return dev_id >= 0 && dev_id < kDevices ? &local_tssi_ctrl[size_t(dev_id)] : nullptr;
}

// Has to run before the other operations on an interface, since they rely on the PHY base, GRFI
// device and slopes stored here. pant_lut then points at the computed table, which
// vltr_tssi_configure fills or replaces with a loaded one.
tssi_ctrl* tssi_init_db(int dev_id, const tssi_init_params* p) {
    if (bad_dev(dev_id, __func__) || !p) return nullptr;
    tssi_ctrl& r = local_tssi_ctrl[size_t(dev_id)];
    // The reset below wipes the timer handle, so an existing timer has to be deleted first.
    if (r.timer_set_up) del_timer(&r.timer_handle);
    r = tssi_ctrl{};
    r.phy_base = kPhyBase[size_t(dev_id)];
    r.grfi = grfi_device_get(grfi_id_t(dev_id));
    r.linear_values[TSSI_COMPENSATOR_MODE_NOT_PRESENT] = {p->tssi_pslope, p->tssi_pintercept};
    r.linear_values[TSSI_COMPENSATOR_MODE_PRESENT] = {p->tssi_pslope_compensator, p->tssi_pintercept_compensator};
    r.dev_id = dev_id;
    tssi_pant_lut_index[size_t(dev_id)] = p->pant_lut_index;
    r.pant_lut = computed_lut[size_t(dev_id)].values;
    // Power window outside which samples are ignored, in 1/8 dBm: 80 is 10 dBm, 208 is 26 dBm and
    // 184 is 23 dBm.
    r.cfg.lower_bound_dbm8 = 80;
    r.cfg.upper_bound_dbm8 = p->rf_fem_type == RF_FEM_TYPE_SKYWORKS ? 208 : 184;
    return &r;
}

vltr_rc_t vltr_tssi_set_lut_tables(const wlan_pant_lut* tables, size_t count) {
    BUG_ON(!tables);
    if (count == 0) return VLTR_OK;
    // Cleared first, so tables beyond count hold zeros instead of earlier values. Interfaces using
    // a loaded table point straight into this array and see the change at once.
    tssi_pant_lut = {};
    if (count > TSSI_LUT_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid pAnt LUT count (%zu)", count);
        return vltr_rc_t(2);
    }
    for (size_t i = 0; i < count; ++i) tssi_pant_lut[i] = tables[i];
    return VLTR_OK;
}

// Writes through r.pant_lut, so that pointer must be on the computed table or a loaded one is
// overwritten. tssi_pant_lut_apply sets it beforehand, and tssi_set_compensator_mode checks for
// index 0.
vltr_rc_t tssi_pant_lut_init(int dev_id) {
    TSSI_RECORD(dev_id);
    const tssi_linear_values& lv = r.linear_values[r.compensator_mode];
    r.cfg.pslope_1000_coff = lv.pslope;
    r.cfg.pintercept_1000_coff = lv.pintercept;
    for (int i = 0; i < TSSI_LUT_SIZE; ++i) r.pant_lut[i] = tssi_calc_pant_conversion(lv.pslope, lv.pintercept, i);
    return VLTR_OK;
}

vltr_rc_t tssi_pant_lut_apply(int dev_id, uint32_t index) {
    TSSI_RECORD(dev_id);
    // TSSI_LUT_COUNT itself is valid, because 0 means the computed table and loaded table n sits
    // at n - 1.
    if (index > TSSI_LUT_COUNT) {
        VLTR_LOG(LOG_ERR, "Invalid LUT index (%li)", long(index));
        return vltr_rc_t(2);
    }
    // The index recorded is the table used: 1..4 a loaded table, 0 the interface's computed one.
    tssi_pant_lut_index[size_t(dev_id)] = index;
    if (index > 0) {
        r.pant_lut = tssi_pant_lut[index - 1].values;
        return VLTR_OK;
    }
    r.pant_lut = computed_lut[size_t(dev_id)].values;
    return tssi_pant_lut_init(dev_id);
}

vltr_rc_t vltr_tssi_configure(int dev_id) {
    TSSI_RECORD(dev_id);
    r.cfg.init_interval = kInitInterval;
    r.cfg.init_cnt = kInitCnt;
    r.init_cnt = kInitCnt;
    r.cfg.interval = kInterval;
    r.cfg.max_tx_power_tolerance = kTolerance;
    r.cfg.control_low_limit = kLowLimit;
    r.cfg.control_high_limit = kHighLimit;
    std::array<uint8_t, 168> table{};
    // Bytes 0 to 31 are 0, the values 1 to 14 follow for eight bytes each, and 15 fills the rest
    // from byte 144. Byte 143 gives 111 / 8 + 1 = 14.
    for (size_t n = 0; n < table.size(); ++n) table[n] = uint8_t(n < 32 ? 0 : n < 144 ? (n - 32) / 8 + 1 : 15);
    if (r.grfi) grfi_tssi_set_tx_power(r.grfi, table.data());
    const vltr_rc_t rc = tssi_pant_lut_apply(dev_id, tssi_pant_lut_index[size_t(dev_id)]);
    // Leaving before tssi_init means that a bad table index starts no timer.
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Could not configure pAnt LUT");
        return rc;
    }
    tssi_init(r);
    return VLTR_OK;
}

vltr_rc_t tssi_set_compensator_mode(int dev_id, int mode) {
    TSSI_RECORD(dev_id);
    r.compensator_mode = mode ? TSSI_COMPENSATOR_MODE_PRESENT : TSSI_COMPENSATOR_MODE_NOT_PRESENT;
    // Only the computed table depends on the mode; a loaded one stays as it is. The index restarts
    // from 0 in both cases.
    if (tssi_pant_lut_index[size_t(dev_id)] == 0) tssi_pant_lut_init(dev_id);
    r.tx_power_compensation_index = 0;
    return VLTR_OK;
}

vltr_rc_t tssi_pant_lut_active_index_get(int dev_id, int* index) {
    // An unknown interface gives 2 here, as a null pointer does, not the 5 of TSSI_RECORD.
    if (bad_dev(dev_id, __func__)) return vltr_rc_t(2);
    if (!index) {
        VLTR_LOG(LOG_ERR, "LUT index parameter is NULL");
        return vltr_rc_t(2);
    }
    *index = int(tssi_pant_lut_index[size_t(dev_id)]);
    return VLTR_OK;
}

namespace {
// Tables count from 0 here, so table 0 is the one tssi_pant_lut_apply selects with index 1.
vltr_rc_t check_element(uint32_t table, uint32_t position, const char* func) {
    if (table >= TSSI_LUT_COUNT) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), func, "invalid lut index %lu ", (unsigned long)table);
        return vltr_rc_t(2);
    }
    if (position >= TSSI_LUT_SIZE) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), func, "invalid position index %lu ", (unsigned long)position);
        return vltr_rc_t(2);
    }
    return VLTR_OK;
}
}  // namespace

vltr_rc_t tssi_pant_lut_element_get(uint32_t table, uint32_t position, int16_t* value) {
    if (!value) {
        VLTR_LOG(LOG_ERR, "Null value pointer");
        return vltr_rc_t(2);
    }
    const vltr_rc_t rc = check_element(table, position, __func__);
    if (rc == VLTR_OK) *value = tssi_pant_lut[table].values[position];
    return rc;
}

vltr_rc_t tssi_pant_lut_element_set(uint32_t table, uint32_t position, int16_t value) {
    const vltr_rc_t rc = check_element(table, position, __func__);
    if (rc == VLTR_OK) tssi_pant_lut[table].values[position] = value;
    return rc;
}

uint32_t tssi_get_lut_table_size() { return TSSI_LUT_SIZE; }

vltr_rc_t tssi_get_lut_table_size(uint32_t* size) {
    if (!size) return VLTR_ERR_INVALID_ARG;
    *size = tssi_get_lut_table_size();
    return VLTR_OK;
}

// Reads the table in use, computed or loaded, whereas tssi_pant_lut_element_get reaches loaded
// tables only.
vltr_rc_t tssi_get_lut_val(int dev_id, uint32_t position, int* value) {
    TSSI_RECORD(dev_id);
    if (position >= TSSI_LUT_SIZE) return vltr_rc_t(10);
    *value = r.pant_lut[position];
    return VLTR_OK;
}

vltr_rc_t tssi_get_info(int dev_id, tssi_cfg_info* info) {
    TSSI_RECORD(dev_id);
    if (!info) return vltr_rc_t(1);
    *info = r.cfg;
    return VLTR_OK;
}

vltr_rc_t tssi_get_interval(int dev_id, int* seconds) {
    TSSI_RECORD(dev_id);
    *seconds = r.cfg.interval;
    return VLTR_OK;
}

vltr_rc_t tssi_cfg_interval(int dev_id, int seconds) {
    TSSI_RECORD(dev_id);
    // init_timer sets the timer up anew, so the old one goes first. With seconds and init_cnt both
    // 0 none is created and periodic steps stop.
    if (r.cfg.interval != 0 && r.timer_set_up) {
        del_timer(&r.timer_handle);
        r.timer_set_up = false;
    }
    r.cfg.interval = seconds;
    init_timer(r);
    return VLTR_OK;
}

vltr_rc_t tssi_get_front_end_offset(int dev_id, int* offset) {
    TSSI_RECORD(dev_id);
    *offset = r.cfg.front_end_offset;
    return VLTR_OK;
}

vltr_rc_t tssi_cfg_front_end_offset(int dev_id, int offset) {
    TSSI_RECORD(dev_id);
    r.cfg.front_end_offset = offset;
    // Passes the new offset on at once, since the MAC would otherwise hear of it only at the next
    // correction.
    update_mac(r);
    return VLTR_OK;
}

vltr_rc_t tssi_get_pslope_1000_coff(int dev_id, int* v) {
    TSSI_RECORD(dev_id);
    *v = r.cfg.pslope_1000_coff;
    return VLTR_OK;
}
vltr_rc_t tssi_set_pslope_1000_coff(int dev_id, int v) {
    TSSI_RECORD(dev_id);
    r.cfg.pslope_1000_coff = v;
    return VLTR_OK;
}
vltr_rc_t tssi_get_pintercept_1000_coff(int dev_id, int* v) {
    TSSI_RECORD(dev_id);
    *v = r.cfg.pintercept_1000_coff;
    return VLTR_OK;
}
vltr_rc_t tssi_set_pintercept_1000_coff(int dev_id, int v) {
    TSSI_RECORD(dev_id);
    r.cfg.pintercept_1000_coff = v;
    return VLTR_OK;
}

// The normal step uses this power for its sample window and the index clamp; the diversity step
// takes it as the target.
vltr_rc_t tssi_update_tx_power_dbm8(int dev_id, int16_t power) {
    TSSI_RECORD(dev_id);
    r.tx_power_dbm8 = power;
    return VLTR_OK;
}

// Runs a step in the caller's thread. It consumes the same FIFO samples as a periodic step and
// pushes the timer's next expiry back.
vltr_rc_t tssi_calibration(int dev_id) {
    TSSI_RECORD(dev_id);
    step(r);
    return VLTR_OK;
}

vltr_rc_t tssi_tx_power_enable_set(int dev_id, int enable) {
    TSSI_RECORD(dev_id);
    grfi_tx_power_enable_set(r.grfi, enable != 0);
    return VLTR_OK;
}

vltr_rc_t tssi_tx_power_enable_get(int dev_id, int* enable) {
    TSSI_RECORD(dev_id);
    grfi_tx_power_enable_get(r.grfi, enable);
    return VLTR_OK;
}

int tssi_short_packet_threshold_adjust(wlan_rf_channel_t ch, uint32_t bw) {
    if (bad_dev(int(ch), __func__)) return VLTR_ERR_NOT_FOUND;
    for (const short_packet& s : kShortPacket) {
        if (s.bw != bw) continue;
        write_phy_reg(kPhyBase[size_t(ch)], kPhyShortLow, s.low);
        write_phy_reg(kPhyBase[size_t(ch)], kPhyShortHigh, s.high);
        return 0;
    }
    return 2;
}

// Averages requested minus measured power. The code's table position, less base and index and plus
// offset, is the requested power in half-dB: code 91 is position 67, hence 40 with index and
// offset 0. A table value of 150 measures (150 + 2) / 4 = 38, so the sample adds 2.
int tssi_get_average_diff(tssi_ctrl* rp) {
    tssi_ctrl& r = *rp;
    int64_t sum = 0;
    int n = 0;
    for (; n < kFifoWords; ++n) {
        const uint32_t w = fifo_read(r);
        if (w & kFifoEmpty) break;
        const int k = comp_position(w >> 10 & 0xFF);
        BUG_ON(k < 0);
        const int e = int8_t(k - kCompensationBase + r.cfg.front_end_offset - r.tx_power_compensation_index);
        // A sample outside the window adds nothing to the sum but still counts in n.
        if (e >= r.cfg.control_low_limit && e < r.cfg.control_high_limit && r.tx_power_dbm8 >= r.cfg.lower_bound_dbm8 &&
            r.tx_power_dbm8 <= r.cfg.upper_bound_dbm8)
            sum += e - (r.pant_lut[w >> 2 & 0xFF] + 2) / 4;
    }
    if (n == kFifoWords) return int((sum + 16) / 32);
    // Fewer than two samples count as no difference, which also keeps the divisor n - 1 above
    // zero.
    if (n <= 1) return 0;
    return int((sum + (n - 1) / 2) / (n - 1));
}
