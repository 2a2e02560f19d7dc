// Transceiver frequency and bandwidth tuning.
#include "tarvel/rf/mavrin_tune.h"

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/timer/timer.h"

namespace {

// Tunes the synthesiser, WBPLL and bandwidth settings of each RF channel and replays the results
// on a channel change. The slow path, mavrin_freq_tune, programs a divider ratio, searches capbank
// and VCO bias against status bits and stores what it finds in the chip's table.
// mavrin_init_freq_tune goes through the known frequencies this way, and
// mavrin_init_bandwidth_tune stores the codes of both bandwidths. set_channel later works under
// the chip lock and writes stored values without a search where the table has the frequency. The
// init functions therefore have to run first, as the replay does not check that an entry was
// tuned.
constexpr std::array<uint32_t, MAVRIN_5G9_FREQS> k5g9Freqs = {5860, 5870, 5880, 5890, 5900, 5910, 5920};
constexpr uint32_t k700Freq = 760;

// Page 0 registers by RF channel.
constexpr std::array<uint8_t, 2> kTuneStatusReg = {0x13, 0x1B}, kLockDetectReg = {0x29, 0x2A},
                                 kLockStatusReg = {0x21, 0x22};
constexpr uint8_t kRefDivReg = 0x2B, kSynthCtlReg = 0x49, kBwTunerReg = 0x33;
// Bits of the channel's tune status register. Capbank and bias have a pair each, so a search can
// test its own pair and ignore the other.
constexpr uint16_t kCapbankAbove = 1u << 6, kCapbankBelow = 1u << 7, kBiasLow = 1u << 4, kBiasHigh = 1u << 5;
constexpr uint16_t kUnlocked = 0xC0;

// Synthesiser registers.
constexpr uint8_t kDivCtl = 0x40, kSynthCtl1 = 0x41, kVco = 0x42, kFracHigh = 0x43, kFracLow = 0x44, kInteger = 0x45,
                  kSynthCtl2 = 0x46, kSynthCtl3 = 0x48;
// The capbank and bias values are starting points for the searches, not results.
constexpr uint16_t kInitialCapbank = 37, kInitialBias = 27, kWbpllValue = 81;
// One round checks the starting value and seven more can halve up to 127 candidates. A bias that
// starts at 27 and must rise leaves 28..127, which is 100 values and takes at most seven probes.
constexpr int kSearchRounds = 8;
// The tuner's channel codes in 0x33 bits 4..15, two runs per channel.
constexpr std::array<std::array<uint16_t, 2>, 2> kBwTunerCodes = {{{0x743, 0x941}, {0x843, 0xA41}}};
constexpr int kBwTunerPolls = 16;
constexpr uint16_t kA0BbCode = 11;

constexpr mavrin_ch_freq_step kAllSteps = {1, 1, 1, 1};

bool band_700(mavrin_rf_chip* chip) { return chip->band == RF_BAND_700MHZ; }

// Read-modify-write with a function of the old value.
template <typename Change>
int modify(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, Change change) {
    uint16_t v = 0;
    int rc = chip->ops->read(chip, page, reg, &v);
    return rc != 0 ? rc : chip->ops->write(chip, page, reg, uint16_t(change(v)));
}

// The arguments are the lowest bit and the width: shift 9 and bits 7 cover bits 9..15, and the
// other bits of the register keep their values.
int field(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t shift, uint8_t bits, uint16_t value) {
    return chip->ops->write_field(chip, page, reg, shift, bits, value);
}

// The 700 MHz band has a single page whatever the channel; at 5.9 GHz each channel has its own.
uint8_t wbpll_page(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    return band_700(chip) ? kMavrinRxPage700 : kMavrinRxPage5g9[ch];
}

// The fraction has 22 bits, split into 6 high bits in kFracHigh and 16 low bits in kFracLow; the
// integer part goes to bits 8..14 of kInteger. A fraction of 0x155555 is written as 0x15 and
// 0x5555. The low half goes last on both revisions.
int apply_ratio(mavrin_rf_chip* chip, uint8_t synth, const freq_div_ratio& r, mavrin_revision_t rev) {
    int rc = 0;
    // On A0 the divider control depends on whether there is a fraction at all, so it has to be
    // rewritten with each new ratio.
    if (rev == MAVRIN_REV_A0 && (rc = chip->ops->write(chip, synth, kDivCtl, r.fraction != 0 ? 0xC0FE : 0xC0FC)) != 0)
        return rc;
    if ((rc = field(chip, synth, kInteger, 8, 7, uint16_t(r.integer))) != 0) return rc;
    if ((rc = field(chip, synth, kFracHigh, 0, 6, uint16_t(r.fraction >> 16 & 0x3F))) != 0) return rc;
    if (rev == MAVRIN_REV_B0 && (rc = chip->ops->set_bit(chip, synth, kFracHigh, 15)) != 0) return rc;
    return chip->ops->write(chip, synth, kFracLow, uint16_t(r.fraction & 0xFFFF));
}

int read_status(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint16_t* status) {
    return chip->ops->read(chip, 0, kTuneStatusReg[ch], status);
}

// Binary search of one synth 0x42 field against the status bits: `up` says the value must rise,
// `down` that it must fall. Ends with the settled value, or with ok false after its rounds.
struct search_field {
    uint8_t shift;
    uint16_t up, down;
    int high;
};
// In synth register 0x42 the capbank takes bits 0..6 and the bias bits 9..15, with the band value
// in bits 7..8 between them. The capbank search stays at or below 96, while the bias may use its
// full 7 bits.
constexpr search_field kCapbankSearch = {0, kCapbankBelow, kCapbankAbove, 96};
constexpr search_field kBiasSearch = {9, kBiasLow, kBiasHigh, 127};

int search(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint8_t synth, const search_field& f, uint32_t* result,
           bool* settled) {
    uint16_t status = 0;
    int rc = read_status(chip, ch, &status);
    if (rc != 0) return rc;
    uint16_t v = 0;
    // With neither bit set the value in the register already fits, so it is read back and reported
    // without a write.
    if (!(status & (f.up | f.down))) {
        if ((rc = chip->ops->read(chip, synth, kVco, &v)) != 0) return rc;
        *result = v >> f.shift & 0x7F;
        *settled = true;
        return 0;
    }
    if ((rc = chip->ops->read(chip, synth, kVco, &v)) != 0) return rc;
    int value = v >> f.shift & 0x7F, low = 0, high = f.high;
    for (int round = 0; round < kSearchRounds; ++round) {
        // Status is read before each step and judges the value written in the round before. From
        // capbank 37 with the rise bit set, low becomes 38 and the next value is (38 + 96) / 2 =
        // 67; if that is too high, high becomes 66 and the next is 52.
        if ((rc = read_status(chip, ch, &status)) != 0) return rc;
        // The fall bit is tested first, so it decides if both bits are set.
        if (status & f.down) high = value - 1;
        else if (status & f.up) low = value + 1;
        else {
            *result = uint32_t(value);
            *settled = true;
            return 0;
        }
        value = (low + high) / 2;
        if (value < 0) value = 0;
        if ((rc = field(chip, synth, kVco, f.shift, 7, uint16_t(value))) != 0) return rc;
    }
    *result = uint32_t(value);
    *settled = false;
    // Running out of rounds is not an error code: the caller learns it from settled, and the chip
    // is left with the last value written.
    return 0;
}

int capbank_search(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint8_t synth, freq_tuning_params* entry) {
    // Each search starts again from 37, also on the second call for the same frequency, so the
    // result does not depend on what the register held before.
    int rc = field(chip, synth, kVco, 0, 7, kInitialCapbank);
    if (rc != 0) return rc;
    bool settled = false;
    uint32_t value = 0;
    if ((rc = search(chip, ch, synth, kCapbankSearch, &value, &settled)) != 0) return rc;
    if (!settled) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "mavrin_set_capbank",
                    "capbank procedure failed, restore to initial value");
        // The entry gets this marker in place of a number, and the tune carries on with return
        // code 0.
        value = MAVRIN_CAPBANK_FAILED;
    }
    entry->capbank = value;
    return 0;
}

int vco_bias_search(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint8_t synth, freq_tuning_params* entry) {
    bool settled = false;
    uint32_t value = 0;
    // Starts from the bias already in the register, which mavrin_freq_tune sets to kInitialBias
    // beforehand. When it does not settle, the entry keeps the last value tried, without a marker
    // as for the capbank.
    const int rc = search(chip, ch, synth, kBiasSearch, &value, &settled);
    if (rc != 0) return rc;
    if (!settled)
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "mavrin_set_vco_bias",
                    "VCO bias procedure failed, restore to initial value");
    entry->vco_bias = value;
    return 0;
}

// Writes the whole register: the divisor in bits 0..12 with bits 13 and 15 set. A divisor of 1180
// (0x49C) gives 0xA49C.
int lock_detector_write(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t divisor) {
    return chip->ops->write(chip, 0, kLockDetectReg[ch], uint16_t((divisor & 0x1FFF) | 1u << 13 | 1u << 15));
}

}  // namespace

// Channel A has pages 11 and 12 and channel B 13 and 14; channel_if chooses within the pair.
uint8_t mavrin_get_page_synth(wlan_rf_channel_t ch, uint32_t channel_if) {
    return uint8_t((ch == WLAN_RF_CHANNEL_A ? 11 : 13) + (channel_if ? 1 : 0));
}

// Up to 760 the result is freq x 1.6, above that freq / 5: 760 gives 1216 and 5900 gives 1180.
// Both fit the 13 bits of the lock detector register.
uint32_t mavrin_unlock_detect_divisor(uint32_t freq) {
    return uint32_t(uint64_t(1000000u / (freq <= 760 ? 8u : 64u)) * freq / 78125u);
}

int mavrin_calc_div_ratio(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t freq, freq_div_ratio* ratio) {
    if (!ratio || mavrin_is_valid_ch(ch) != 0) return -22;
    // Frequencies below 1000 are multiplied by 8 first, so 760 becomes 6080 and goes through the
    // same formula as the 5.9 GHz band.
    const uint64_t f = freq < 1000 ? 8ull * freq : freq;
    // N = k x F / 40: F / 60 for k = 2/3, F / 50 for k = 0.8 (B0, channel B); exact in integers.
    const uint64_t d = mavrin_revision_or_die(chip) == MAVRIN_REV_B0 && ch == WLAN_RF_CHANNEL_B ? 50 : 60;
    ratio->integer = uint32_t(f / d);
    // The remainder is scaled to units of 1 / 2^22 and is below 2^22, since f % d is below d. For
    // 5900 and d = 60 the integer is 98, the remainder 20 and the fraction 1398101 (0x155555);
    // with d = 50 it is 118 and 0.
    ratio->fraction = uint32_t(((f % d) << 22) / d);
    return 0;
}

// Returns a pointer into the chip's own table, so writing through it stores the result. Null means
// the frequency is not kept there, and callers then tune it or calculate its values afresh.
freq_tuning_params* mavrin_ch_freq_param_get(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t freq) {
    if (band_700(chip)) {
        // There is one 700 MHz entry, held under channel A, and it is used whatever channel is
        // asked for.
        freq_tuning_params& e = chip->rf_ch_state[WLAN_RF_CHANNEL_A].freq_calib_params.band_700m[0];
        return e.freq == freq ? &e : nullptr;
    }
    if (chip->band != RF_BAND_5GHZ || mavrin_is_valid_ch(ch) != 0) return nullptr;
    for (freq_tuning_params& e : chip->rf_ch_state[ch].freq_calib_params.band_5g9)
        if (e.freq == freq) return &e;
    return nullptr;
}

// Bit 0 of register 0x41 is held clear while the new value is written and set again afterwards. If
// the write fails the bit stays clear.
int mavrin_wbpll_configure(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    const uint8_t page = wbpll_page(chip, ch);
    int rc = chip->ops->clear_bit(chip, page, 0x41, 0);
    if (rc == 0) rc = chip->ops->write(chip, page, band_700(chip) ? 0x43 : 0x44, kWbpllValue);
    if (rc == 0) rc = chip->ops->set_bit(chip, page, 0x41, 0);
    return rc;
}

// Gives bit 6 a pulse of at least 5 ms; the calibration is started and ended by that bit alone,
// and no result is read back.
int mavrin_wbpll_calibrate(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    const uint8_t page = wbpll_page(chip, ch);
    int rc = chip->ops->set_bit(chip, page, 0x41, 6);
    if (rc != 0) return rc;
    fw::usleep(5000);
    return chip->ops->clear_bit(chip, page, 0x41, 6);
}

int mavrin_configure_unlock_detector(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t freq, uint32_t* divisor) {
    const uint32_t d = mavrin_unlock_detect_divisor(freq);
    if (divisor) *divisor = d;
    int rc = lock_detector_write(chip, ch, d);
    if (rc != 0) return rc;
    // B0 gets 55 ms between programming the detector and looking at its status, which makes this
    // the slow way to set the divisor.
    if (mavrin_revision_or_die(chip) == MAVRIN_REV_B0) fw::usleep(55000);
    uint16_t status = 0;
    // The register is read twice and the first value is dropped; the test below uses the second.
    if ((rc = chip->ops->read(chip, 0, kLockStatusReg[ch], &status)) != 0) return rc;
    if ((rc = chip->ops->read(chip, 0, kLockStatusReg[ch], &status)) != 0) return rc;
    // A failed lock check is logged but does not fail the tune; callers still get 0.
    if (status & kUnlocked)
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "mavrin_configure_unlock_detector", "Lock check failed. freq: %lu",
                    (unsigned long)freq);
    return 0;
}

// Programs the synthesiser's fixed settings, then the ratio, then searches. The chosen steps
// switch off just the searches, the WBPLL calibration and the final part; the settings, the ratio
// and the initial bias are written on each call. An error returns at once and leaves the registers
// as far as they were written.
int mavrin_freq_tune(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t channel_if, uint32_t freq,
                     const freq_div_ratio* ratio, const mavrin_ch_freq_step* steps) {
    if (!steps) steps = &kAllSteps;
    const mavrin_revision_t rev = mavrin_revision_or_die(chip);
    const uint8_t synth = mavrin_get_page_synth(ch, channel_if);
    int rc = chip->ops->set_bit(chip, 0, kSynthCtlReg, 8);
    if (rc != 0) return rc;
    freq_tuning_params scratch{};
    freq_tuning_params* entry = mavrin_ch_freq_param_get(chip, ch, freq);
    // A frequency outside the table is tuned into a local entry: the chip is set, but the values
    // found are gone after the return, so the next change to it searches again.
    if (!entry) {
        scratch.freq = freq;
        entry = &scratch;
    }
    if ((rc = chip->ops->write(chip, synth, kDivCtl, 0xC0FE)) != 0) return rc;
    // Together with the fields below, this sets bits 10 and 12, 5 in bits 4..6 and 6 in bits 0..2,
    // plus 2 in bits 7..8 on B0. If the remaining bits are clear, B0 ends up with 0x1556.
    if ((rc = modify(chip, synth, kSynthCtl2, [](uint16_t v) { return v | 0x1400; })) != 0) return rc;
    if (rev == MAVRIN_REV_B0 && (rc = field(chip, synth, kSynthCtl2, 7, 2, 2)) != 0) return rc;
    if ((rc = field(chip, synth, kSynthCtl2, 4, 3, 5)) != 0) return rc;
    if ((rc = field(chip, synth, kSynthCtl2, 0, 3, 6)) != 0) return rc;
    if (rev == MAVRIN_REV_A0 && (rc = chip->ops->write(chip, synth, kSynthCtl3, 32)) != 0) return rc;
    if ((rc = chip->ops->set_bit(chip, synth, kSynthCtl1, 0)) != 0) return rc;
    if ((rc = field(chip, synth, kVco, 7, 2, band_700(chip) ? 2 : 1)) != 0) return rc;
    if ((rc = field(chip, synth, kInteger, 0, 7, 96)) != 0) return rc;

    // Without a ratio the one stored in the entry is used, so a null ratio makes sense just for a
    // table frequency that was tuned before.
    if (ratio) entry->div_ratio = *ratio;
    if ((rc = apply_ratio(chip, synth, entry->div_ratio, rev)) != 0) return rc;
    // The bias is set before the first capbank search, so that search runs at a known bias even if
    // do_vco_cal is off.
    if ((rc = field(chip, synth, kVco, 9, 7, kInitialBias)) != 0) return rc;
    if (steps->do_capbank && (rc = capbank_search(chip, ch, synth, entry)) != 0) return rc;
    if (steps->do_vco_cal && (rc = vco_bias_search(chip, ch, synth, entry)) != 0) return rc;
    // The bias search may have moved the bias, so the capbank is searched again and the stored
    // value belongs to the final bias.
    if (steps->do_capbank && (rc = capbank_search(chip, ch, synth, entry)) != 0) return rc;
    if (steps->do_wbpll_cal) {
        if ((rc = mavrin_wbpll_configure(chip, ch)) != 0) return rc;
        if ((rc = mavrin_wbpll_calibrate(chip, ch)) != 0) return rc;
    }
    // The divisor is stored in the entry by the last call, for mavrin_ch_freq_set and
    // mavrin_fast_switch_finalize to write back later.
    if (steps->do_final) {
        entry->ref_div = MAVRIN_REF_DIV;
        if ((rc = chip->ops->write(chip, 0, kRefDivReg, MAVRIN_REF_DIV)) != 0) return rc;
        rc = mavrin_configure_unlock_detector(chip, ch, freq, &entry->unlock_detect_div_ratio);
    }
    return rc;
}

// Bands other than 700 MHz and 5 GHz return 0 with nothing tuned. The loop stops at the first
// failure, and after success the chip is left on the last frequency of the list.
int mavrin_init_freq_tune(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    if (chip->band != RF_BAND_5GHZ && !band_700(chip)) return 0;
    const uint32_t* freqs = band_700(chip) ? &k700Freq : k5g9Freqs.data();
    const size_t count = band_700(chip) ? 1 : k5g9Freqs.size();
    for (size_t i = 0; i < count; ++i) {
        freq_div_ratio ratio{};
        int rc = mavrin_calc_div_ratio(chip, ch, freqs[i], &ratio);
        if (rc != 0) return rc;
        if ((rc = mavrin_freq_tune(chip, ch, 0, freqs[i], &ratio, nullptr)) != 0) {
            if (!band_700(chip)) VLTR_LOG(LOG_ERR, "failed for ch%x freq=%lx", unsigned(ch), (unsigned long)freqs[i]);
            return rc;
        }
    }
    return 0;
}

// Lets the caller run the tune in parts with its own ratio and choice of steps. The bias goes back
// to 27 on each call, so a bias found in an earlier call is not kept in the register.
int mavrin_iterative_freq_tune(mavrin_rf_chip* chip, const mavrin_ch_iter_freq_tune* request) {
    return mavrin_freq_tune(chip, request->freq_params.ch, 0, request->freq_params.freq, &request->freq_params.ratio,
                            &request->freq_step);
}

// The ratio argument is ignored: it comes from the table entry, or is calculated when there is
// none.
int mavrin_ch_freq_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t channel_if, uint32_t freq,
                       const freq_div_ratio*, bool range_changed) {
    if (channel_if > 1) return -22;
    const freq_tuning_params* e = mavrin_ch_freq_param_get(chip, ch, freq);
    if (!e) {
        freq_div_ratio ratio{};
        const int rc = mavrin_calc_div_ratio(chip, ch, freq, &ratio);
        return rc != 0 ? rc : mavrin_freq_tune(chip, ch, channel_if, freq, &ratio, nullptr);
    }
    // The table holds one set of values per channel and frequency, found on the first synthesiser
    // page and written here to the page for channel_if.
    const uint8_t synth = mavrin_get_page_synth(ch, channel_if);
    int rc = apply_ratio(chip, synth, e->div_ratio, mavrin_revision_or_die(chip));
    if (rc == 0) rc = field(chip, synth, kVco, 0, 7, uint16_t(e->capbank));
    if (rc == 0) rc = field(chip, synth, kVco, 9, 7, uint16_t(e->vco_bias));
    // The WBPLL is set up again just when the caller reports a change of range, which saves the 5
    // ms pulse on the other changes.
    if (rc == 0 && range_changed) {
        rc = mavrin_wbpll_configure(chip, ch);
        if (rc == 0) rc = mavrin_wbpll_calibrate(chip, ch);
    }
    if (rc == 0) rc = chip->ops->write(chip, 0, kRefDivReg, MAVRIN_REF_DIV);
    // Replaces the 13 divisor bits and keeps the rest, so the detector's mode bits must have been
    // written by an earlier tune.
    if (rc == 0) rc = field(chip, 0, kLockDetectReg[ch], 0, 13, uint16_t(e->unlock_detect_div_ratio));
    return rc;
}

uint16_t mavrin_lna_bias(uint32_t freq) {
    struct step {
        uint32_t up_to;
        uint16_t bias;
    };
    // Upper limits in rising order, the first one that fits wins: 5640 gives 5, 5641 gives 4.
    // Frequencies above the last limit get 3 as well.
    static constexpr std::array<step, 5> kSteps = {{{5390, 7}, {5500, 6}, {5640, 5}, {5800, 4}, {5920, 3}}};
    for (const step& s : kSteps)
        if (freq <= s.up_to) return s.bias;
    return 3;
}

// A stored bias of 27 gives 7 + (13122 + 5000) / 10000 = 8 for p and 16 for q. Other revisions,
// and frequencies without an entry, get the fixed pair.
void mavrin_pna_bias(const freq_tuning_params* stored, bool b0, uint16_t* p, uint16_t* q) {
    if (b0 && stored) {
        // round(7 + 0.0018 x bias^2), in integers
        *p = uint16_t(7 + (18u * stored->vco_bias * stored->vco_bias + 5000u) / 10000u);
        *q = uint16_t(2 * *p);
    } else {
        *p = 15;
        *q = 31;
    }
}

// Index 0 is 10 MHz and 1 is 20 MHz; the same choice has to go to both the receive and the
// transmit page.
int mavrin_bandwidth_calib_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t bw_index) {
    if (bw_index > 1) return -22;
    int rc = field(chip, kMavrinRxBbPage[ch], 0x42, 15, 1, uint16_t(bw_index));
    return rc != 0 ? rc : field(chip, kMavrinTxBbPage[ch], 0x42, 8, 1, uint16_t(bw_index));
}

int mavrin_ch_bandwitdh_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t bw_index) {
    // Also the range check for bw_index, so it has to come before the index is used on
    // bw_tune_result.
    int rc = mavrin_bandwidth_calib_set(chip, ch, bw_index);
    if (rc != 0) return rc;
    const mavrin_ch_state& s = chip->rf_ch_state[ch];
    const bw_ctrl_regs& codes = s.bw_tune_result[bw_index];
    rc = chip->ops->write(chip, kMavrinRxBbPage[ch], 0x43, s.is_rx_lpf_tuning_reset ? 0 : codes.rx_bb);
    return rc != 0 ? rc : chip->ops->write(chip, kMavrinTxBbPage[ch], 0x41, codes.tx_bb);
}

namespace {

// Starts the tuner with bit 2 and waits for bit 3. There is no sleep between the 16 polls, so the
// time allowed is what the reads themselves take.
int bw_start_tune(mavrin_rf_chip* chip) {
    int rc = chip->ops->set_bit(chip, 0, kBwTunerReg, 2);
    if (rc != 0) return rc;
    for (int i = 0; i < kBwTunerPolls; ++i) {
        uint16_t v = 0;
        if ((rc = chip->ops->read(chip, 0, kBwTunerReg, &v)) != 0) return rc;
        if (v & 1u << 3) return 0;
    }
    VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "mavrin_bw_start_tune", "failed to finish bandwidth tune");
    return -11;
}

}  // namespace

int mavrin_bw_tune(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t bw_index) {
    const mavrin_revision_t rev = mavrin_revision_or_die(chip);
    if (mavrin_is_valid_config(chip, ch) != 0) {
        VLTR_LOG(LOG_ERR, "%s: Mavrin invalid configuration", __func__);
        return -22;
    }
    // Checks bw_index too: a value above 1 sets rc, the steps below are skipped and the results
    // array is not touched.
    int rc = mavrin_bandwidth_calib_set(chip, ch, bw_index);
    if (rc == 0) rc = field(chip, 0, 0x2F, 2, 5, 19);
    if (rc == 0) rc = field(chip, 0, kBwTunerReg, 0, 2, 0);
    if (rc == 0) rc = chip->ops->set_bit(chip, 0, 0x3E, 6);
    if (rc == 0) rc = modify(chip, 0, 0x43, [](uint16_t v) { return (v & ~0x7Fu) | 0xA11Cu; });
    // Both runs must succeed. Each writes its code to bits 4..15, which keeps the control bits
    // below, and then starts the tuner.
    for (uint16_t code : kBwTunerCodes[ch]) {
        if (rc == 0) rc = field(chip, 0, kBwTunerReg, 4, 12, code);
        if (rc == 0) rc = bw_start_tune(chip);
    }
    if (rc != 0) return rc;
    bw_ctrl_regs& out = chip->rf_ch_state[ch].bw_tune_result[bw_index];
    // A0 goes through the same tuner runs but stores a fixed code for both directions; other
    // revisions read back what the tuner left in the two registers.
    if (rev == MAVRIN_REV_A0) {
        out = {kA0BbCode, kA0BbCode};
        return 0;
    }
    if ((rc = chip->ops->read(chip, kMavrinRxBbPage[ch], 0x43, &out.rx_bb)) != 0) return rc;
    return chip->ops->read(chip, kMavrinTxBbPage[ch], 0x41, &out.tx_bb);
}

// Tunes 10 MHz first and 20 MHz second, so the chip is left set to 20 MHz until a channel is set.
int mavrin_init_bandwidth_tune(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    int rc = mavrin_bw_tune(chip, ch, 0);
    if (rc != 0) {
        VLTR_LOG(LOG_ERR, "BW tune failed for ch%x band=10Mhz", unsigned(ch));
        return rc;
    }
    if ((rc = mavrin_bw_tune(chip, ch, 1)) != 0) VLTR_LOG(LOG_ERR, "BW tune failed for ch%x band=20Mhz", unsigned(ch));
    return rc;
}

// The chip lock is held from here to the return, so the frequency, bandwidth and gain settings of
// one change are not mixed with those of another caller using the same lock. A failing step
// returns at once and leaves the earlier ones in force.
int set_channel(mavrin_rf_chip* chip, wlan_rf_channel_t ch, const vltr_channel_extended_t* channel, bool range_changed) {
    MavrinChipLock lock(chip);
    if (lock.rc() != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to lock mutex");
        return -int(lock.rc());
    }
    const uint32_t cf = channel->channel.cf;
    if (cf == 0) {
        VLTR_LOG(LOG_WARNING, "Illegal freq %d", int(cf));
        return -22;
    }
    int rc = mavrin_ch_freq_set(chip, ch, channel->channel.channel_if, cf, nullptr, range_changed);
    if (rc != 0) {
        VLTR_LOG(LOG_WARNING, "mavrin_ch_freq_set failure");
        return rc;
    }
    // A bandwidth other than 10 is treated as 20 MHz.
    if ((rc = mavrin_ch_bandwitdh_set(chip, ch, channel->bw != 10 ? 1 : 0)) != 0) {
        VLTR_LOG(LOG_ERR, "mavrin_ch_bandwitdh_set failure");
        return rc;
    }
    if (chip->band == RF_BAND_5GHZ) {
        uint16_t p = 0, q = 0;
        // Looked up after the frequency is set, so the stored VCO bias is current. A frequency
        // tuned outside the table has no entry and gets the fixed pair.
        mavrin_pna_bias(mavrin_ch_freq_param_get(chip, ch, cf), mavrin_revision_or_die(chip) == MAVRIN_REV_B0, &p, &q);
        const uint8_t page = kMavrinRxPage5g9[ch];
        rc = field(chip, page, 0x42, 1, 3, mavrin_lna_bias(cf));
        if (rc == 0) rc = field(chip, page, 0x43, 0, 6, q);
        if (rc == 0) rc = field(chip, page, 0x43, 8, 5, p);
        if (rc != 0) {
            VLTR_LOG(LOG_ERR, "mavrin_lna_pna_config failure");
            return rc;
        }
    }
    if ((rc = mavrin_tx_lut_config(chip, ch, cf)) != 0) VLTR_LOG(LOG_ERR, "mavrin_tx_lut_config failure");
    return rc;
}

// Completes a switch with what is left to do: the WBPLL on a change of range, and then the
// divisor. Failures are logged with their own code but returned as 4.
int mavrin_fast_switch_finalize(uint32_t, wlan_rf_channel_t ch, mavrin_rf_chip* chip, uint32_t freq, bool range_changed) {
    int rc = 0;
    if (range_changed) {
        if ((rc = mavrin_wbpll_configure(chip, ch)) != 0) {
            VLTR_LOG(LOG_ERR, "Could not configure WBPLL error %d", rc);
            return 4;
        }
        if ((rc = mavrin_wbpll_calibrate(chip, ch)) != 0) {
            VLTR_LOG(LOG_ERR, "Could not calibrate WBPLL, error %d", rc);
            return 4;
        }
    }
    // The lock detector's other bits are always mode 1 and enabled: one write in place of a read
    // and a write keeps the flip within its time on the bus.
    const freq_tuning_params* e = mavrin_ch_freq_param_get(chip, ch, freq);
    // With an entry this is a single write without waiting or checking the lock; without one the
    // divisor is calculated and, on B0, the 55 ms wait applies.
    rc = e ? lock_detector_write(chip, ch, e->unlock_detect_div_ratio)
           : mavrin_configure_unlock_detector(chip, ch, freq, nullptr);
    if (rc != 0) {
        VLTR_LOG(LOG_ERR, "Could not set div ratio, error %d", rc);
        return 4;
    }
    return 0;
}
