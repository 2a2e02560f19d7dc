// DC-offset correction: DAC access, the PHY's DC estimates, the bisection per gain and the
// periodic correction thread.
#include "tarvel/rf/dcoc.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/timer/timer.h"

namespace {

// Calibrates the transceiver's DC-correction DACs against the residual DC that the PHY measures,
// and afterwards trims the LOW pair from a thread. dcoc_init makes a device's record usable;
// vltr_dcoc_configuration then adds the chip, scales the thresholds, calibrates and starts the
// thread. A calibration writes trial codes, has read_gains measure them and narrows the code
// ranges by the sign of the result. Its best codes go into the record, from which
// dcoc_periodic_step continues by single steps. The enable flags are kept outside the records.
constexpr std::array<uint32_t, 2> kPhyBase = {0x41005000, 0x411CD000};
constexpr std::array<uint8_t, 2> kDacPage = {0x10, 0x13};

// PHY registers.
constexpr uint32_t kPhyAgc = 8, kPhyGain = 35, kPhyRfIf = 269, kPhyWfpCfg = 337, kPhyTrigger = 348, kPhyTable = 349,
                   kPhyTableCount = 350, kPhyWfpSums = 351, kPhyWfpCount = 352, kPhyDcocInit = 353, kPhyStatus = 354,
                   kPhyBbAmp = 389, kPhyAmpLut = 390;
constexpr uint32_t kCalibrationGain = 27, kMaxGain = 19;
constexpr uint32_t kAgcBit = 1u << 5;
constexpr uint32_t kWfpEstimatorBit = 0x100000, kWfpCalibrationBits = 0x3000000;
constexpr std::array<uint32_t, 3> kAmpLut = {0x0194A240, 0x03294280, 0x03FDFEFF};

enum : uint32_t { kLnaOnMixerOn = 3, kLnaOnMixerOff = 1, kLnaOffMixerOff = 2, kFlush = 4, kLnaAnyMixerAny = 11 };

// Entry 15 of the table serves HIGH and entry 34, the last one, serves MID. With a millisecond
// between polls, 1000 polls bound the wait for the ready state to about a second.
constexpr uint32_t kTableEntries = 35, kHighEntry = 15, kMidEntry = 34, kTableReady = 2, kTablePolls = 1000;
constexpr int kAverageReadings = 24;
constexpr int64_t kNearZero = 280000;
// A zero limit is the number of all-zero readings in a row that is still accepted: with 10, the
// eleventh ends the average. Sixteen rounds are more than the bisection can use, as halving 256
// codes leaves none after at most nine.
constexpr int kSlowZeroLimit = 10, kFastZeroLimit = 500, kMaxRounds = 16;
constexpr int kLongTermReadings = 50;   // readings in all before the long-term average gives up
constexpr uint8_t kA0HighReg0 = 0x71, kA0HighReg1 = 0x79, kVgaIndex = 27, kA0Vga = 59;

// One gain state with its DAC register on either preset. The bisection works on a copy of this
// table, because the A0 pass puts other registers in for HIGH.
struct dcoc_gian {
    dcoc_gain gain;
    uint8_t mavrin_reg_ch0;
    uint8_t mavrin_reg_ch1;
    uint32_t lna_mixer_value;
};
constexpr std::array<dcoc_gian, DCOC_GAINS> kGains = {{{DCOC_GAIN_HIGH, 0x70, 0x78, 0x1B01},
                                                       {DCOC_GAIN_MID, 0x74, 0x7C, 0x9B01},
                                                       {DCOC_GAIN_LOW, 0x76, 0x7E, 0x0001}}};
constexpr std::array<const char*, DCOC_GAINS> kGainNames = {"high", "mid", "low"};

// The records are static because the thread's control block and stack are inside them. A phy_base
// of 0 marks a record that dcoc_init has not filled.
std::array<dcoc_ctrl, TARVEL_WLAN_IF_COUNT> local_dcoc_ctrl{};
std::array<int, TARVEL_WLAN_IF_COUNT> dcoc_enabled = {1, 1};

bool valid_dev(int dev_id) { return dev_id >= 0 && dev_id < TARVEL_WLAN_IF_COUNT; }
// Null stands both for a bad device number and for a record not yet initialised, so a caller that
// reports 5 for the second case has to ask valid_dev as well.
dcoc_ctrl* record_of(int dev_id) {
    if (!valid_dev(dev_id)) return nullptr;
    dcoc_ctrl* r = &local_dcoc_ctrl[size_t(dev_id)];
    return r->phy_base ? r : nullptr;
}

// The channel indexes kDacPage. Without a GRFI block it falls back to the low bit of the device
// number.
wlan_rf_channel_t channel_of(const dcoc_ctrl* r) { return r->grfi ? r->grfi->channel : wlan_rf_channel_t(r->dev_id & 1); }

uint32_t phy_read(const dcoc_ctrl* r, uint32_t reg) {
    uint32_t v = 0;
    read_phy_reg(r->phy_base, reg, &v);
    return v;
}
void phy_write(const dcoc_ctrl* r, uint32_t reg, uint32_t v) { write_phy_reg(r->phy_base, reg, v); }

// The operations of the transceiver's DC-offset DACs.
void op_init(dcoc_ctrl* r) {
    r->sw_gain = 1;
    r->en_tx_rx_switch = 1;
}
// Keeps the old register value in max_gain before 27 goes in. A measurement that calls this has to
// end with op_restore_max_gain, or the PHY stays at the calibration gain.
void op_set_calibration_gain(dcoc_ctrl* r) {
    r->max_gain = phy_read(r, kPhyGain);
    phy_write(r, kPhyGain, kCalibrationGain);
}
void op_restore_max_gain(dcoc_ctrl* r) { phy_write(r, kPhyGain, kMaxGain); }

// I and Q exchange in both directions when the board crosses them, so a value read and written
// back lands where it came from.
uint16_t pack_dac(const dcoc_ctrl* r, dac_parameter d) {
    const uint8_t lo = uint8_t(r->iq_cross_enable ? d.imaginary : d.real);
    const uint8_t hi = uint8_t(r->iq_cross_enable ? d.real : d.imaginary);
    return uint16_t(lo | hi << 8);
}

// The lock object lives until the method returns, so it covers the whole chip access. ThreadX
// codes are positive and are negated, so that a failed lock comes out negative.
int op_write_dac(dcoc_ctrl* r, uint8_t reg, dac_parameter d) {
    MavrinChipLock lock(r->mavrin_chip);
    if (lock.rc() != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "dcoc_write_dac", "Failed to lock mutex");
        return -int(lock.rc());
    }
    return r->mavrin_chip->ops->write(r->mavrin_chip, kDacPage[channel_of(r)], reg, pack_dac(r, d));
}

int op_read_dac(dcoc_ctrl* r, uint8_t reg, dac_parameter* d) {
    BUG_ON(!d);
    MavrinChipLock lock(r->mavrin_chip);
    if (lock.rc() != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "dcoc_read_dac", "Failed to lock mutex");
        return -int(lock.rc());
    }
    uint16_t v = 0;
    const int rc = r->mavrin_chip->ops->read(r->mavrin_chip, kDacPage[channel_of(r)], reg, &v);
    if (rc != 0) return rc;
    // Each byte is a signed DAC code, so 0xFD has to become -3 here.
    const auto lo = int8_t(v & 0xFF), hi = int8_t(v >> 8);
    *d = r->iq_cross_enable ? dac_parameter{hi, lo} : dac_parameter{lo, hi};
    return 0;
}

// Gives the registers of both presets the same pair. An error on the first leaves the second
// untouched.
int write_both(dcoc_ctrl* r, uint8_t reg0, uint8_t reg1, dac_parameter d) {
    const int rc = op_write_dac(r, reg0, d);
    return rc != 0 ? rc : op_write_dac(r, reg1, d);
}

// Starts a fresh estimate: the flush value goes out first, with 300 microseconds on either side of
// it, then the value for the LNA and mixer state. The callers here pass 5, which writes 11; an
// unlisted code is logged and writes 0.
void trigger_estimation(dcoc_ctrl* r, uint32_t lna_mixer) {
    uint32_t value;
    switch (lna_mixer) {
        case 0: value = kLnaOffMixerOff; break;
        case 2: value = kLnaOnMixerOff; break;
        case 4: value = kLnaOnMixerOn; break;
        case 5: value = kLnaAnyMixerAny; break;
        default:
            VLTR_LOG_AT(LOG_WARNING, vltr_basename(__FILE__), "dcoc_trigger_estimation", "lna_mixer is invalid %x",
                        unsigned(lna_mixer));
            value = 0;
    }
    (void)phy_read(r, kPhyWfpCount);
    fw::usleep(300);
    phy_write(r, kPhyTrigger, kFlush);
    fw::usleep(300);
    phy_write(r, kPhyTrigger, value);
}

using dc_table = std::array<dc_hw_entry, kTableEntries>;

// Triggers an estimate at the calibration gain, waits for the ready state and reads all 35
// entries. There is no error return: after a timeout the table is all zero, and entry_dc turns a
// count of 0 into a DC of 0.
void read_high_mid_table(dcoc_ctrl* r, dc_table* table) {
    op_set_calibration_gain(r);
    trigger_estimation(r, 5);
    fw::usleep(1000);
    (void)phy_read(r, kPhyTableCount);
    bool ready = false;
    for (uint32_t i = 0; i < kTablePolls && !ready; ++i) {
        // Bits 4 to 6 of the status register hold the table's state, so a status of 0x20 ends the
        // wait.
        ready = (phy_read(r, kPhyStatus) >> 4 & 7) == kTableReady;
        if (!ready) fw::usleep(1000);
    }
    *table = {};
    if (ready) {
        for (dc_hw_entry& e : *table) {
            // Both registers are read 35 times at the same address, so an entry is known only by
            // its place in the sequence. The loop must not skip a read.
            const uint32_t v = phy_read(r, kPhyTable);
            e.cnt = uint16_t(phy_read(r, kPhyTableCount) & 0x3F);
            e.real = int16_t(v & 0xFFFF);
            e.img = int16_t(v >> 16);
        }
    } else {
        VLTR_LOG_AT(LOG_INFO, vltr_basename(__FILE__), "dcoc_read_high_mid_table",
                    "dcoc_read_high_mid_table: failed reading HW table");
    }
    // The flush and the gain write also run after a timeout, so a failed read does not leave the
    // PHY at the calibration gain.
    phy_write(r, kPhyTrigger, kFlush);
    op_restore_max_gain(r);
}

dc_parameter entry_dc(const dc_hw_entry& e) {
    return {dcoc_convert(int16_t(e.real), e.cnt, true), dcoc_convert(int16_t(e.img), e.cnt, true)};
}

// Reads one estimate from the sum and count registers. With calibration set it does so at the
// calibration gain, and full adds a fresh trigger with the AGC bit cleared. Without calibration,
// full has no effect and no register is changed.
dc_parameter read_wfp(dcoc_ctrl* r, bool calibration, bool full) {
    uint32_t sums = 0, count = 0;
    if (calibration) {
        op_set_calibration_gain(r);
        const uint32_t agc = phy_read(r, kPhyAgc);
        if (full) {
            phy_write(r, kPhyAgc, agc & ~kAgcBit);
            trigger_estimation(r, 5);
            fw::usleep(1000);
        }
        sums = phy_read(r, kPhyWfpSums);
        count = phy_read(r, kPhyWfpCount) & 0x3F;
        if (full) phy_write(r, kPhyAgc, agc);
        op_restore_max_gain(r);
    } else {
        sums = phy_read(r, kPhyWfpSums);
        count = phy_read(r, kPhyWfpCount) & 0x3F;
    }
    // The low half of the sums is real and the high half imaginary, each signed, so 0xFFFE counts
    // as -2.
    return {dcoc_convert(int16_t(sums & 0xFFFF), count, calibration), dcoc_convert(int16_t(sums >> 16), count, calibration)};
}

// 24 readings with a non-zero part, averaged; -22 after too many all-zero readings in a row.
template <typename Read, typename Wait>
int average(Read read, Wait wait, int zero_limit, dc_parameter* avg) {
    dc_parameter sum{0, 0};
    int got = 0, zeros = 0;
    while (got < kAverageReadings) {
        const dc_parameter dc = read();
        // A count of at most 63 cannot round a non-zero sum to 0: even a sum of 1 over 63 samples
        // gives 9 outside calibration. An all-zero reading therefore means empty sums or no
        // samples.
        if (dc.real == 0 && dc.imaginary == 0) {
            if (++zeros > zero_limit) return -22;
            wait();
            continue;
        }
        // Only an unbroken run of zeros gives up, so one good reading starts the count again.
        zeros = 0;
        sum.real += dc.real;
        sum.imaginary += dc.imaginary;
        ++got;
    }
    *avg = {sum.real / kAverageReadings, sum.imaginary / kAverageReadings};
    return 0;
}

// In calibration mode each reading triggers its own estimate, which already contains the waiting;
// otherwise the registers are simply read again. On failure *avg keeps its old content.
int read_average_wfp(dcoc_ctrl* r, bool calibration, dc_parameter* avg) {
    return average([&] { return read_wfp(r, calibration, calibration); }, [] {}, kSlowZeroLimit, avg);
}

// Neither triggers nor touches the AGC bit, which read_gains, its caller, has already cleared.
// Each all-zero reading waits one tick, so giving up takes about 500 ticks.
int read_average_wfp_fast(dcoc_ctrl* r, dc_parameter* avg) {
    return average([&] { return read_wfp(r, true, false); }, [] { tx_thread_sleep(1); }, kFastZeroLimit, avg);
}

// The long-term WFP average outside calibration mode: a reading counts only when both parts are
// non-zero, else a second passes before the next; after 50 readings in all it ends with what it
// has, averaged over the readings that counted (none gives 0).
void average_wfp_dc_out(dcoc_ctrl* r, dc_parameter* avg) {
    dc_parameter sum{0, 0};
    int got = 0;
    for (int reading = 0; reading < kLongTermReadings && got < kAverageReadings; ++reading) {
        const dc_parameter dc = read_wfp(r, false, false);
        if (dc.real == 0 || dc.imaginary == 0) {
            fw::usleep(1000000);
            continue;
        }
        sum.real += dc.real;
        sum.imaginary += dc.imaginary;
        ++got;
    }
    *avg = got ? dc_parameter{sum.real / got, sum.imaginary / got} : dc_parameter{0, 0};
}

bool near_zero(int64_t v) { return v > -kNearZero && v < kNearZero; }

// HIGH and MID from the hardware table, LOW from the WFP estimate.
void read_gains(dcoc_ctrl* r, std::array<dc_parameter, DCOC_GAINS>* dc) {
    const uint32_t agc = phy_read(r, kPhyAgc);
    phy_write(r, kPhyAgc, agc & ~kAgcBit);
    dc_table table{};
    read_high_mid_table(r, &table);
    (*dc)[DCOC_GAIN_HIGH] = entry_dc(table[kHighEntry]);
    (*dc)[DCOC_GAIN_MID] = entry_dc(table[kMidEntry]);
    const dc_parameter& h = (*dc)[DCOC_GAIN_HIGH];
    const dc_parameter& m = (*dc)[DCOC_GAIN_MID];
    // The bisection goes by the sign alone, which a single reading this close to zero does not
    // settle, so 24 further tables are averaged. One small part out of the four is enough. A
    // timed-out table reads as zeros and ends up here as well.
    if (near_zero(h.real) || near_zero(h.imaginary) || near_zero(m.real) || near_zero(m.imaginary)) {
        std::array<dc_parameter, 2> sum{};
        for (int i = 0; i < kAverageReadings; ++i) {
            read_high_mid_table(r, &table);
            for (size_t g = 0; g < 2; ++g) {
                const dc_parameter e = entry_dc(table[g == 0 ? kHighEntry : kMidEntry]);
                sum[g].real += e.real;
                sum[g].imaginary += e.imaginary;
            }
        }
        for (size_t g = 0; g < 2; ++g) (*dc)[g] = {sum[g].real / kAverageReadings, sum[g].imaginary / kAverageReadings};
    }
    const int rc = read_average_wfp_fast(r, &(*dc)[DCOC_GAIN_LOW]);
    if (rc != 0)
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "dcoc_read_gains", "_dcoc_read_average_wfp failed, error %d", rc);
    phy_write(r, kPhyAgc, agc);
}

// The codes not yet ruled out, both ends included, and the best result so far. The bounds are int
// because they can pass the DAC range: a negative imaginary DC at code 127 makes the minimum 128.
// A range is empty once its minimum exceeds its maximum.
struct search_state {
    dac_parameter optimal_dac;
    dc_parameter optimal_dc;
    int min_real, max_real, min_imaginary, max_imaginary;
};

// Clamps before narrowing, since 128 as an int8_t would wrap to -128, the other end of the DAC.
int8_t saturate(int v) { return int8_t(v < -128 ? -128 : v > 127 ? 127 : v); }

// Bisects the codes of each gain in the mask, where bit n stands for gain n, with real and
// imaginary searched side by side on the same measurements. All selected gains are set before
// read_gains measures, and the best codes go to the registers of both presets. A failed DAC write
// ends the pass at once.
int dcoc_mavrin_calibrate(dcoc_ctrl* r, uint32_t mask) {
    std::array<dcoc_gian, DCOC_GAINS> gains = kGains;
    std::array<search_state, DCOC_GAINS> s{};
    for (search_state& g : s)
        g = {{0, 0}, {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()}, -128, 127, -128, 127};
    const uint8_t saved_vga = mavrin_vga_val(int(r->grfi->id), kVgaIndex);
    const bool a0_high = mask & (1u << DCOC_GAIN_HIGH_A0);
    // The A0 pass is a HIGH pass on registers 0x71 and 0x79 with 59 in entry 27 of the VGA table.
    // Its mask is changed to the HIGH bit, so the code below treats it as HIGH.
    if (a0_high) {
        mavrin_set_specific_vga_index(r->grfi, kVgaIndex, kA0Vga);
        gains[DCOC_GAIN_HIGH].mavrin_reg_ch0 = kA0HighReg0;
        gains[DCOC_GAIN_HIGH].mavrin_reg_ch1 = kA0HighReg1;
        mask = 1u << DCOC_GAIN_HIGH;
    }
    const auto in_mask = [mask](size_t g) { return (mask >> g & 1) != 0; };
    std::array<dac_parameter, DCOC_GAINS> dac{};
    bool done = false;
    for (int round = 0; round < kMaxRounds && !done; ++round) {
        for (size_t g = 0; g < DCOC_GAINS; ++g) {
            if (!in_mask(g)) continue;
            // The first code is 0, since (-128 + 127) / 2 rounds toward zero. A negative DC makes
            // the next one (1 + 127) / 2 = 64, a positive one (-128 - 1) / 2 = -64.
            dac[g] = {int8_t((s[g].min_real + s[g].max_real) / 2), int8_t((s[g].min_imaginary + s[g].max_imaginary) / 2)};
            const int rc = write_both(r, gains[g].mavrin_reg_ch0, gains[g].mavrin_reg_ch1, dac[g]);
            if (rc != 0) return rc;
        }
        std::array<dc_parameter, DCOC_GAINS> dc{};
        read_gains(r, &dc);
        for (size_t g = 0; g < DCOC_GAINS; ++g) {
            if (!in_mask(g)) continue;
            search_state& st = s[g];
            bool gain_done = false;
            // The best code is kept apart from the bounds, because the last code tried need not be
            // the one closest to zero DC. The starting value is the largest possible, so the first
            // measurement always replaces it.
            if (std::llabs(dc[g].real) < std::llabs(st.optimal_dc.real)) {
                st.optimal_dc.real = dc[g].real;
                st.optimal_dac.real = dac[g].real;
            }
            // A higher code raises the DC, so a negative reading rules out this code and those
            // below it. A DC of exactly 0 takes the other branch.
            if (dc[g].real < 0) {
                if (dac[g].real == 127) gain_done = true;
                else st.min_real = dac[g].real + 1;
            } else {
                if (dac[g].real == -128) gain_done = true;
                else st.max_real = dac[g].real - 1;
            }
            if (!gain_done) {
                if (std::llabs(dc[g].imaginary) < std::llabs(st.optimal_dc.imaginary)) {
                    st.optimal_dc.imaginary = dc[g].imaginary;
                    st.optimal_dac.imaginary = dac[g].imaginary;
                }
                if (dc[g].imaginary < 0) st.min_imaginary = dac[g].imaginary + 1;
                else st.max_imaginary = dac[g].imaginary - 1;
                gain_done = st.min_real > st.max_real;
            }
            // The first gain to finish ends the rounds for all of them, and each then takes the
            // best codes seen so far.
            done = done || gain_done;
        }
    }
    for (size_t g = 0; g < DCOC_GAINS; ++g) {
        if (!in_mask(g)) continue;
        const int rc = write_both(r, gains[g].mavrin_reg_ch0, gains[g].mavrin_reg_ch1, s[g].optimal_dac);
        if (rc != 0) return rc;
        // The thread continues from the new values, on both presets.
        if (!a0_high) {
            for (size_t preset = 0; preset < 2; ++preset) {
                r->dacs[preset][g] = s[g].optimal_dac;
                r->dacs_valid[preset][g] = true;
            }
        }
    }
    // The saved byte came from the table bit-reversed and the setter reverses what it is given, so
    // it is turned back first: an entry for 29 reads as 0xB8, becomes 29 here and is stored as
    // 0xB8 again.
    if (mask & (1u << DCOC_GAIN_HIGH)) mavrin_set_specific_vga_index(r->grfi, kVgaIndex, swap_8bits(saved_vga));
    return 0;
}

int calibrate_masked(dcoc_ctrl* r, uint32_t mask) {
    int rc = dcoc_mavrin_calibrate(r, mask);
    // Only a full calibration on an A0 chip gets the second pass, and only after the first
    // succeeded.
    if (rc >= 0 && mask == 7 && mavrin_revision_or_die(r->mavrin_chip) == MAVRIN_REV_A0)
        rc = dcoc_mavrin_calibrate(r, 1u << DCOC_GAIN_HIGH_A0);
    if (rc < 0) VLTR_LOG_AT(LOG_INFO, vltr_basename(__FILE__), "_dcoc_calibrate", "DC cancellation failed, error %d", rc);
    return rc;
}

// Puts the calibration settings in place and undoes them whatever the result, which is why rc is
// examined only at the end. The chip and front-end type must already be in the record, so
// vltr_dcoc_configuration comes first.
int init_calibration(dcoc_ctrl* r, uint32_t mask) {
    BUG_ON(r->rf_fem_type != RF_FEM_TYPE_NONE && r->rf_fem_type != RF_FEM_TYPE_SKYWORKS);
    const bool switch_pins = r->en_tx_rx_switch && r->rf_fem_type == RF_FEM_TYPE_NONE;
    adjacent_enable(r->dev_id, 0);
    if (switch_pins) grfi_set_switch_tx(r->grfi);
    const uint32_t saved = phy_read(r, kPhyWfpCfg);
    phy_write(r, kPhyWfpCfg, (saved & ~kWfpEstimatorBit) | kWfpCalibrationBits);
    const int rc = calibrate_masked(r, mask);
    phy_write(r, kPhyWfpCfg, saved);
    if (switch_pins) {
        grfi_set_switch_rx(r->grfi);
        for (uint32_t v : {6913u, 54017u, 1u}) phy_write(r, kPhyRfIf, v);
    }
    adjacent_enable(r->dev_id, 1);
    return rc < 0 ? rc : 0;
}

void dcoc_thread_entry(ULONG arg) {
    dcoc_ctrl* r = record_of(int(arg));
    if (!r) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "dcoc_calibration_thread", "dcoc thread device not found");
        return;
    }
    for (;;) {
        // The 32-bit product holds intervals up to 4294 seconds. The sleep comes first, as the
        // configuration has just run a calibration.
        fw::usleep(r->cfg.dcoc_wfp_interval * 1000000u);
        int enabled = 1;
        const int rc = dcoc_get_enabled(r->dev_id, &enabled);
        if (rc != 0) {
            VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "dcoc_calibration_thread",
                        "Could not get DCOC enabled status, error %d", rc);
            enabled = 1;
        }
        if (!enabled) {
            // While disabled, the flag is looked at again after this second plus a full interval,
            // so switching back on is not immediate.
            fw::usleep(1000000);
            continue;
        }
        dcoc_periodic_step(r);
    }
}

}  // namespace

const dcoc_ioctl dcoc_ctrl_test = {0, {30, 60, 60, 60, 50}, {}, 0};

int64_t dcoc_convert(int16_t sum, uint32_t count, bool calibration) {
    if (count == 0) return 0;
    // The product needs 64 bits. A sum of 100 over 32 samples gives 600,000,000 / 163,840 = 3662
    // in calibration mode and 1831 outside it.
    const int64_t dc = int64_t(sum) * 6000000 / (5120 * int64_t(count));
    return calibration ? dc : dc / 2;
}

uint8_t dcoc_gain_reg(dcoc_gain gain, uint32_t preset) {
    // The modulo keeps the index inside the table and maps DCOC_GAIN_HIGH_A0 (3) to HIGH. A preset
    // other than 0 picks the second register.
    const dcoc_gian& g = kGains[size_t(gain) % DCOC_GAINS];
    return preset ? g.mavrin_reg_ch1 : g.mavrin_reg_ch0;
}

dcoc_ctrl* dcoc_device_get(int dev_id) { return record_of(dev_id); }

int dcoc_init(int dev_id) {
    BUG_ON(!valid_dev(dev_id));
    dcoc_ctrl& r = local_dcoc_ctrl[size_t(dev_id)];
    const bool created = r.thread_created;
    // A record with a thread is not cleared, because the thread's control block and stack in it
    // are in use.
    if (!created) r = dcoc_ctrl{};
    r.thread_created = created;
    r.dacs_valid = {};
    r.phy_base = kPhyBase[size_t(dev_id)];
    r.dev_id = dev_id;
    r.grfi = grfi_device_get(grfi_id_t(dev_id));
    if (!r.grfi) {
        VLTR_LOG(LOG_ERR, "dcoc grfi interface not found");
        BUG();
    }
    op_init(&r);
    for (size_t i = 0; i < kAmpLut.size(); ++i) phy_write(&r, kPhyAmpLut + uint32_t(i), kAmpLut[i]);
    for (size_t i = 0; i < kAmpLut.size(); ++i) {
        const uint32_t v = phy_read(&r, kPhyAmpLut + uint32_t(i));
        // Each word carries three 3-bit fields, at bits 6, 15 and 24; 0x03294280 gives 2, 2 and 3.
        for (size_t f = 0; f < 3; ++f) r.digial_amplifier_lut[i * 3 + f] = uint8_t(v >> (6 + 9 * f) & 7);
    }
    phy_write(&r, kPhyDcocInit, phy_read(&r, kPhyDcocInit) | 1u << 16);
    return 0;
}

int vltr_dcoc_configuration(int dev_id, mavrin_rf_chip* chip, const dcoc_ioctl* config, rf_fem_type_t fem) {
    dcoc_ctrl* r = record_of(dev_id);
    if (!r) return valid_dev(dev_id) ? 5 : -22;
    r->cfg = config->cfg;
    // The scaling works on the record's fresh copy, so a repeated call starts again from the
    // caller's values. A threshold of 60 becomes 60000, in the unit that dcoc_convert returns.
    r->cfg.dcoc_dc_out_threshold_lna_on_mixer_on *= 1000;
    r->cfg.dcoc_dc_out_threshold_lna_on_mixer_off *= 1000;
    r->cfg.dcoc_dc_out_threshold_lna_off_mixer_off *= 1000;
    r->mavrin_chip = chip;
    r->rf_fem_type = fem;
    // A failed calibration is only logged; the thread still starts and trims LOW.
    if (init_calibration(r, 7) != 0) VLTR_LOG(LOG_WARNING, "dcoc init calibration failed");
    if (r->thread_created) return 0;   // a second start keeps the running thread
    std::snprintf(r->dcoc_thread_name, sizeof r->dcoc_thread_name, "RF: DCOC #%d", dev_id);
    const UINT rc = tx_thread_create(&r->dcoc_thread, r->dcoc_thread_name, dcoc_thread_entry, ULONG(dev_id),
                                     r->dcoc_stack.data(), DCOC_STACK_SIZE, 60, 60, TX_NO_TIME_SLICE, TX_AUTO_START);
    if (rc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to create dcoc_thread, rc=%lu", (unsigned long)rc);
        return -int(rc);
    }
    r->thread_created = true;
    return 0;
}

int vltr_dcoc_suspend(int dev_id) {
    dcoc_ctrl* r = record_of(dev_id);
    if (!r) return valid_dev(dev_id) ? 5 : -22;
    if (!r->thread_created) return 0;
    const UINT rc = tx_thread_suspend(&r->dcoc_thread);
    if (rc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Cannot suspend DCOC thread, error %d", int(rc));
        return 1;
    }
    return 0;
}

// The flag is outside the record, so it can be set before dcoc_init and survives it. The thread
// reads it once per interval, and a step already running is not interrupted.
int dcoc_set_enabled(int dev_id, int enabled) {
    if (!valid_dev(dev_id)) return -22;
    dcoc_enabled[size_t(dev_id)] = enabled;
    return 0;
}

int dcoc_get_enabled(int dev_id, int* enabled) {
    if (!valid_dev(dev_id) || !enabled) return -22;
    *enabled = dcoc_enabled[size_t(dev_id)];
    return 0;
}

// The DAC registers keep their content and only its reading changes: 0xFD05 is real 5 and
// imaginary -3 without the crossing, and real -3 and imaginary 5 with it.
int dcoc_set_iq_cross(int dev_id, int enable) {
    if (!valid_dev(dev_id)) return -22;
    dcoc_ctrl* r = record_of(dev_id);
    if (!r) return 5;
    r->iq_cross_enable = enable;
    r->dacs_valid = {};   // the copy is read again with the new order
    return 0;
}

int dcoc_calibrate(int dev_id) {
    dcoc_ctrl* r = record_of(dev_id);
    return r ? init_calibration(r, 7) : -22;
}

// Works on the MID bit: registers 0x74 and 0x7C are searched again, while HIGH and LOW keep their
// codes.
int dcoc_calibrate_low(int dev_id, int) {
    dcoc_ctrl* r = record_of(dev_id);
    if (!r) return -22;
    const int rc = init_calibration(r, 1u << DCOC_GAIN_MID);
    if (rc < 0) VLTR_LOG(LOG_INFO, "DCOC low gain calibration failed (%d)", rc);
    return rc;
}

int dcoc_get_status(int dev_id) {
    dcoc_ctrl* r = record_of(dev_id);
    if (!r || !r->mavrin_chip) return -22;
    for (uint8_t reg : {0x70, 0x71, 0x74, 0x76}) {
        uint16_t v = 0;
        r->mavrin_chip->ops->read(r->mavrin_chip, kDacPage[size_t(dev_id)], reg, &v);
        // As signed codes the band is 102 to 127 and -128 to -103, so a byte near either end of
        // the DAC range means failure. For example 0x99, or -103, fails, while 0x9A, or -102,
        // passes.
        for (uint8_t b : {uint8_t(v & 0xFF), uint8_t(v >> 8)})
            if (b >= 102 && b <= 153) return MIB_wlanDcocStatus_failure;
    }
    return MIB_wlanDcocStatus_success;
}

int dcoc_get_wfp_interval(int dev_id, uint32_t* seconds) {
    dcoc_ctrl* r = record_of(dev_id);
    if (!r || !seconds) return -22;
    *seconds = r->cfg.dcoc_wfp_interval;
    return 0;
}

int dcoc_set_wfp_interval(int dev_id, uint32_t seconds) {
    dcoc_ctrl* r = record_of(dev_id);
    if (!r) return -22;
    // A sleep under way keeps its old length; the thread picks up the new interval at its next
    // round.
    r->cfg.dcoc_wfp_interval = seconds;
    return 0;
}

int dcoc_read_average_wfp(int dev_id, int calibration, dc_parameter* dc) {
    dcoc_ctrl* r = record_of(dev_id);
    return r && dc ? read_average_wfp(r, calibration != 0, dc) : -22;
}

int dcoc_high_mid_table_to_user(int dev_id, uint32_t gain2read, dc_hw_entry* entry) {
    if (!valid_dev(dev_id)) return -22;
    dcoc_ctrl* r = record_of(dev_id);
    if (!r) return 5;
    // The calibration gain number 27 asks for the HIGH entry, 15, so entry 27 itself cannot be
    // requested.
    if (gain2read == kCalibrationGain) gain2read = kHighEntry;
    if (gain2read >= kTableEntries || !entry) return -22;
    dc_table table{};
    read_high_mid_table(r, &table);
    const dc_hw_entry& e = table[gain2read];
    *entry = {dcoc_convert(int16_t(e.img), e.cnt, true), dcoc_convert(int16_t(e.real), e.cnt, true), e.cnt};
    return 0;
}

int dcoc_wfp_to_user(int dev_id, dc_hw_entry* entry, int) {
    if (!valid_dev(dev_id)) return -22;
    dcoc_ctrl* r = record_of(dev_id);
    if (!r) return 5;
    if (!entry) return -22;
    dc_parameter avg{};
    // This can hold the caller for about 50 seconds, when every reading has a zero part.
    average_wfp_dc_out(r, &avg);
    // The low 32 bits of each part, as the signed value they hold: a negative DC stays negative.
    *entry = {int32_t(uint32_t(avg.imaginary)), int32_t(uint32_t(avg.real)), 0};
    return 0;
}

uint32_t dcoc_get_bb_digial_amplifier(dcoc_ctrl* r, int fixed) {
    if (fixed) return r->digial_amplifier_lut[0];
    if (!(phy_read(r, kPhyAgc) & kAgcBit)) return 1;
    const uint32_t index = phy_read(r, kPhyBbAmp) >> 1 & 0xF;
    if (index > 9) {
        VLTR_LOG(LOG_WARNING, "wrong BB amplifier value 0x%lx", (unsigned long)index);
        return 1;
    }
    return r->digial_amplifier_lut[index];
}

// Measures first and touches the DAC copy only if that worked, so the codes stay as they are when
// there are no readings. The measurement runs outside calibration mode and changes no PHY
// register.
void dcoc_periodic_step(dcoc_ctrl* r) {
    const wlan_rf_channel_t ch = channel_of(r);
    const uint32_t preset = rf_active_mavrin_channel_get(ch);
    const uint8_t reg = dcoc_gain_reg(DCOC_GAIN_LOW, preset);
    dc_parameter dc{};
    if (read_average_wfp(r, false, &dc) != 0) {
        VLTR_LOG_AT(LOG_INFO, vltr_basename(__FILE__), "dcoc_mavrin_periodic_calibrate",
                    "Chan %c: skipping dcoc read for %s packet power", char('A' + ch), kGainNames[DCOC_GAIN_LOW]);
        return;
    }
    dac_parameter& d = r->dacs[preset][DCOC_GAIN_LOW];
    if (!r->dacs_valid[preset][DCOC_GAIN_LOW]) {
        // The read sits inside the check, so BUG_ON has to evaluate its argument in every build.
        // It is needed only until the copy is valid.
        BUG_ON(op_read_dac(r, reg, &d) != 0);
        r->dacs_valid[preset][DCOC_GAIN_LOW] = true;
    }
    const int64_t threshold = r->cfg.dcoc_dc_out_threshold_lna_on_mixer_on;
    const dac_parameter before = d;
    // One step toward zero DC, saturating at the DAC's range.
    if (std::llabs(dc.real) > threshold) d.real = saturate(d.real + (dc.real < 0 ? 1 : -1));
    if (std::llabs(dc.imaginary) > threshold) d.imaginary = saturate(d.imaginary + (dc.imaginary < 0 ? 1 : -1));
    // d refers to the copy in the record, which is thus already updated. A code held at 127 by the
    // saturation counts as unchanged.
    if (d.real != before.real || d.imaginary != before.imaginary) op_write_dac(r, reg, d);
}
