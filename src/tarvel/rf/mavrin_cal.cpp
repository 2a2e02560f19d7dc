// TX IQ and LO-leakage calibration, the IQ correction formats and the loop-back primitives.
#include "tarvel/rf/mavrin_cal.h"

#include <cmath>

#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/tssi.h"

namespace {

// Finds transmit corrections by looping the transmitter's own tone back to an ADC and searching
// for the setting with the smallest error. mavrin_iq_tx and mavrin_lo_leakage follow one order:
// free the test bus, save_state, setup_calibration, search, restore_state; the save has to come
// before the set-up, which overwrites the saved registers. In a search transmit_phasor emits one
// point, read_adc measures it, and an error function combines a circle of points. IQ results go to
// PHY registers, LO-leakage results to transceiver registers. The remaining accessors convert PHY
// correction words to and from physical units.
constexpr std::array<uint32_t, 2> kPhyBase = {0x41005000, 0x411CD000};
constexpr uint32_t kPhyTxAmp = 330, kPhyTxPhase = 331, kPhyRxAmp = 332, kPhyRxPhase = 333;
constexpr uint32_t kPhyTest = 211, kPhyToneCtl = 261, kPhyTone = 262, kPhyToneIdx = 263, kPhyTone265 = 265,
                   kPhyRfDbg = 267, kPhyRfIf = 269;
constexpr uint32_t kToneOn = 192;
constexpr uint8_t kAdcCtrl = 0x35, kAdcData = 0x34;
// These pairs are indexed by channel, A first.
constexpr std::array<uint8_t, 2> kTxPowerReg = {0x11, 0x19}, kTxGainReg = {0x10, 0x18}, kLoPage = {0x12, 0x15};
constexpr int kAdcPolls = 1000;
constexpr int kGreedyUp = 273, kGreedyDown = 16;
constexpr double kToneAmplitude = 340;

double rad(double deg) { return deg * M_PI / 180.0; }
// Ten-bit two's complement: 0x3FF gives -1 and 0x200 gives -512.
int signed10(uint32_t v) { return int(v & 0x3FF) >= 512 ? int(v & 0x3FF) - 1024 : int(v & 0x3FF); }
// Clamps before encoding, because 512 in ten bits would read back as -512. 600 becomes 511 and -1
// becomes 0x3FF.
uint32_t ten_bits(long x) {
    x = x > 511 ? 511 : x < -511 ? -511 : x;
    return uint32_t(x < 0 ? x + 1024 : x) & 0x3FF;
}
uint32_t phy_read(uint32_t base, uint32_t reg) {
    uint32_t v = 0;
    read_phy_reg(base, reg, &v);
    return v;
}
// Takes the caller's name so that the log shows the rejected call and not this helper; the caller
// returns the 2 as its own result.
int invalid(const char* func) {
    VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), func, "Invalid arguments");
    return 2;
}

wlan_rf_channel_t other(wlan_rf_channel_t ch) { return ch == WLAN_RF_CHANNEL_A ? WLAN_RF_CHANNEL_B : WLAN_RF_CHANNEL_A; }
// Transceiver 1 belongs to device 1 whatever the channel; on transceiver 0 the channel number is
// the device number.
int dev_of(const mavrin_rf_chip* chip, wlan_rf_channel_t ch) { return chip->id == 1 ? 1 : int(ch); }
uint8_t tx_page(const mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    return chip->band == RF_BAND_700MHZ ? kMavrinTxPage700 : kMavrinTxPage5g9[ch];
}

uint16_t rd(mavrin_rf_chip* chip, uint8_t page, uint8_t reg) {
    uint16_t v = 0;
    chip->ops->read(chip, page, reg, &v);
    return v;
}
void wr(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint16_t v) { chip->ops->write(chip, page, reg, v); }

// The energy a nibble value gives, for the searches.
struct lo_search {
    mavrin_rf_chip* chip;
    wlan_rf_channel_t ch;
    uint8_t reg;
    double base;
    int angles;
    // Leaves the tried value in the register, so a search has to write its winner again when it
    // ends.
    double energy(uint16_t value) const {
        wr(chip, kLoPage[ch], reg, value);
        return measure_lo_leakage(chip, ch, base, angles, kToneAmplitude);
    }
};

// ORs the nibble in, so that nibble of v must still be zero; the searches meet this by visiting
// each nibble once. n wraps modulo 16: -1 is stored as 15.
uint16_t with(uint16_t v, unsigned shift, int n) { return uint16_t(v | (unsigned(n) & 15u) << shift); }

// Walks from nibble 0 in the direction that lowers the energy and stops at the first value that
// does not. With energies 9, 7, 5, 6 for 0 to 3 it keeps 2. If 1 is no better than 0 it tries -1,
// -2 and so on, which are nibbles 15, 14. It can settle in a local minimum, which scan avoids.
uint16_t greedy(const lo_search& s, uint16_t v, unsigned shift) {
    const double m0 = s.energy(v);
    double prev = s.energy(with(v, shift, 1));
    int n = 1;
    if (prev < m0) {
        for (n = 2; n < kGreedyUp; ++n) {
            const double m = s.energy(with(v, shift, n));
            if (m >= prev) {
                --n;
                break;
            }
            prev = m;
        }
    } else {
        prev = m0;
        n = 0;
        for (int k = -1;; --k) {
            // Bounds the walk to one full turn of the nibble, in case noisy readings keep falling.
            if (k < -kGreedyDown) {
                VLTR_LOG_AT(LOG_WARNING, vltr_basename(__FILE__), "mavrin_lo_leakage",
                            "LO leakage search found no minimum below, keeping %d", n);
                break;
            }
            const double m = s.energy(with(v, shift, k));
            if (m >= prev) break;
            prev = m;
            n = k;
        }
    }
    const uint16_t out = with(v, shift, n);
    // The last trial was usually the one that failed to improve, so the register needs the kept
    // value again.
    wr(s.chip, kLoPage[s.ch], s.reg, out);
    return out;
}

// Tries all 16 values, at the cost of 16 full measurements. The strict comparison keeps the lowest
// nibble on a tie.
uint16_t scan(const lo_search& s, uint16_t v, unsigned shift) {
    double best = 1e20;
    int best_n = 0;
    for (int n = 0; n < 16; ++n) {
        const double m = s.energy(with(v, shift, n));
        if (m < best) {
            best = m;
            best_n = n;
        }
    }
    const uint16_t out = with(v, shift, best_n);
    wr(s.chip, kLoPage[s.ch], s.reg, out);
    return out;
}

// A failure here is logged and the calibration goes on; func puts the calling routine's name in
// the log.
void release_bus_logged(mavrin_rf_chip* chip, const char* func) {
    const int rc = mavrin_disconnect_signals_from_atest(chip);
    if (rc != 0)
        VLTR_LOG_AT(LOG_WARNING, vltr_basename(__FILE__), func, "MAVRIN disconnect signals filed (rc=%d)", rc);
}

}  // namespace

// 256 stands for a ratio of 1.0, in ten-bit two's complement clamped to 511 either way. 1.05 gives
// 269, and -1.0 gives 768.
int mavrin_tx_iq_amplitude_reg_set(uint32_t base, double ratio) {
    if (!base) return invalid(__func__);
    long x = std::lround(256 * ratio);
    if (x >= 512) x = 511;
    if (x <= -512) x = -511;
    write_phy_reg(base, kPhyTxAmp, x < 0 ? uint32_t(x + 1024) : uint32_t(x));
    return 0;
}

int mavrin_tx_iq_amplitude_reg_get(uint32_t base, double* ratio) {
    if (!base || !ratio) return invalid(__func__);
    *ratio = signed10(phy_read(base, kPhyTxAmp)) / 256.0;
    return 0;
}

// Puts the sine in bits 0 to 9 and the cosine in bits 16 to 25, both scaled by 512. For 2 degrees
// the sine is 18 and the cosine 512, clamped to 511: 0x01FF0012.
int mavrin_tx_iq_phase_reg_set(uint32_t base, double degrees) {
    if (!base) return invalid(__func__);
    // The same word the general path gives: sine 0, cosine 512 clamped to 511.
    if (degrees == 0) {
        write_phy_reg(base, kPhyTxPhase, 0x01FF0000);
        return 0;
    }
    const uint32_t s = ten_bits(std::lround(512 * std::sin(rad(degrees))));
    const uint32_t c = ten_bits(std::lround(512 * std::cos(rad(degrees))));
    write_phy_reg(base, kPhyTxPhase, c << 16 | s);
    return 0;
}

// Uses the sine alone, so the result lies between -90 and 90 degrees; a stored 18 reads back as
// about 2.01.
int mavrin_tx_iq_phase_reg_get(uint32_t base, double* degrees) {
    if (!base || !degrees) return invalid(__func__);
    *degrees = std::asin(signed10(phy_read(base, kPhyTxPhase)) / 512.0) * 180.0 / M_PI;
    return 0;
}

// 10 tenths is 1 dB, a factor of 1.122, stored as 287. The phase word carries the amplitude in
// force when it was written and is put back unchanged here, so a caller setting both sets the
// amplitude first.
int mavrin_rx_iq_amplitude_reg_set(uint32_t base, int tenths_db) {
    if (!base) return invalid(__func__);
    const uint32_t phase = phy_read(base, kPhyRxPhase);
    const double g = std::pow(10.0, 0.1 * tenths_db / 20.0);
    write_phy_reg(base, kPhyRxAmp, ten_bits(std::lround(256 * g)));
    write_phy_reg(base, kPhyRxPhase, phase);
    return 0;
}

// Inverse of the setter, rounded to a tenth of a dB: 287 / 256 is 0.993 dB, which gives 10.
int mavrin_rx_iq_amplitude_reg_get(uint32_t base, int* tenths_db) {
    if (!base || !tenths_db) return invalid(__func__);
    *tenths_db = int(std::lround(20 * std::log10(signed10(phy_read(base, kPhyRxAmp)) / 256.0) / 0.1));
    return 0;
}

// The high half holds k = 8192 / |cos|, the low half -sin * k scaled by the amplitude read back
// from its register. For 20 tenths at 0 dB, k is 8197 (0x2005) and the low half -286 (0xFEE2).
int mavrin_rx_iq_phase_reg_set(uint32_t base, int tenths_deg) {
    if (!base) return invalid(__func__);
    const double phi = rad(0.1 * tenths_deg);
    const double k = 8192 / std::fabs(std::cos(phi));
    int amp = 0;
    mavrin_rx_iq_amplitude_reg_get(base, &amp);
    const double a = std::pow(10.0, 0.005 * amp);
    const auto low = uint16_t(int16_t(std::lround(-std::sin(phi) * a * k)));
    write_phy_reg(base, kPhyRxPhase, uint32_t(std::lround(k)) << 16 | low);
    return 0;
}

// The size of the angle comes from k alone, so the amplitude in the low half does not disturb it:
// 8192 / 8197 is the cosine of 2.0 degrees, giving 20. A zero k reads as angle 0, and the ratio is
// capped at 1 to stay in the domain of acos.
int mavrin_rx_iq_phase_reg_get(uint32_t base, int* tenths_deg) {
    if (!base || !tenths_deg) return invalid(__func__);
    const uint32_t v = phy_read(base, kPhyRxPhase);
    const uint32_t k = v >> 16 & 0x7FFF;
    const double ratio = k ? 8192.0 / k : 1.0;
    int t = int(std::lround(std::acos(ratio > 1 ? 1 : ratio) * 180.0 / M_PI * 10));
    // The setter negates the sine, so a positive angle has a negative low half; bit 14 is then set
    // by sign extension, as in 0xFEE2.
    if (!(v & 1u << 14)) t = -t;
    *tenths_deg = t;
    return 0;
}

uint32_t phy_base_get(int dev_id) {
    BUG_ON(dev_id < 0 || dev_id > 1);
    return kPhyBase[size_t(dev_id)];
}

// Two banks of 16 registers, one entry per gain: preset 1 with gain 7 gives 0x57. A gain above 15
// wraps.
uint8_t lo_leakage_reg(uint32_t preset, uint32_t gain) { return uint8_t((preset ? 0x50 : 0x40) + (gain & 15)); }
uint8_t lo_leakage_page(wlan_rf_channel_t ch) { return kLoPage[ch]; }

// 0 also stands for a null chip or a failed read, so it cannot be told from a register that holds
// 0.
uint16_t mavrin_read_active(mavrin_rf_chip* chip) {
    uint16_t value = 0;
    if (!chip || chip->ops->read(chip, 0, 0x1A, &value) != 0) return 0;
    return value;
}

// Clears the listed fields, except that bits 4 to 7 of page 0 register 0x47 are set to 15. Stops
// at the first failed write and returns its code, leaving the later fields as they were.
int mavrin_disconnect_signals_from_atest(mavrin_rf_chip* chip) {
    const mavrin_reg_access_ops& o = *chip->ops;
    struct field_op {
        uint8_t page, reg, shift, bits;
        uint16_t value;
    };
    static constexpr std::array<field_op, 5> kPage0 = {{{0, 0x42, 0, 2, 0}, {0, 0x43, 12, 1, 0}, {0, 0x46, 8, 5, 0},
                                                       {0, 0x47, 4, 4, 15}, {0, 0x49, 12, 1, 0}}};
    static constexpr std::array<field_op, 13> kRest = {{
        {1, 0x41, 8, 7, 0}, {1, 0x43, 15, 1, 0}, {1, 0x44, 11, 5, 0}, {3, 0x42, 10, 4, 0}, {3, 0x42, 15, 1, 0},
        {2, 0x41, 8, 7, 0}, {2, 0x43, 15, 1, 0}, {2, 0x44, 11, 5, 0}, {4, 0x42, 10, 4, 0}, {4, 0x42, 15, 1, 0},
        {5, 0x41, 8, 7, 0}, {5, 0x43, 11, 5, 0}, {6, 0x42, 10, 4, 0},
    }};
    static constexpr std::array<field_op, 6> kTail = {{{7, 0x45, 0, 10, 0}, {8, 0x45, 0, 10, 0}, {9, 0x42, 0, 4, 0},
                                                      {10, 0x42, 0, 4, 0}, {11, 0x47, 0, 12, 0}, {13, 0x47, 0, 12, 0}}};
    for (const auto* table : {kPage0.data(), kRest.data(), kTail.data()}) {
        // The tables differ in length and the loop sees bare pointers, so the length is picked by
        // comparing addresses. A new table needs a case here too.
        const size_t n = table == kPage0.data() ? kPage0.size() : table == kRest.data() ? kRest.size() : kTail.size();
        for (size_t i = 0; i < n; ++i) {
            const field_op& f = table[i];
            const int rc = o.write_field(chip, f.page, f.reg, f.shift, f.bits, f.value);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

// Changes nothing in the hardware. TX power control and TX signals are looked up by channel, PHY
// registers by device, which differ for channel A of transceiver 1.
void save_state(mavrin_rf_chip* chip, wlan_rf_channel_t ch, calibration_system_state* st) {
    const int dev = dev_of(chip, ch);
    BUG_ON(tssi_tx_power_enable_get(int(ch), &st->old_tx_power_enabled) != VLTR_OK);
    st->old_tx_signals = int(grfi_tx_signals_get(ch));
    st->old_rf_aux_ctrl4 = rd(chip, 0, 0x44);
    st->old_rf_aux_ctrl7 = rd(chip, 0, 0x47);
    st->old_rf_aux_ctrl6 = rd(chip, 0, 0x46);
    st->old_rf_tx_5g9_ctrl2 = rd(chip, tx_page(chip, ch), 0x42);
    st->old_rf_rx_bb_ctrl1 = rd(chip, kMavrinRxBbPage[ch], 0x41);
    st->old_rf_rx_bb_ctrl5 = rd(chip, kMavrinRxBbPage[ch], 0x45);
    st->old_rf_aux_adc_ctrl = rd(chip, 0, kAdcCtrl);
    st->old_phy_rfif_cfg2 = phy_read(kPhyBase[size_t(dev)], kPhyRfIf);
    st->old_phy_atstmodctrl1 = phy_read(kPhyBase[size_t(dev)], kPhyTest);
    st->old_phy_rfif_dbg = phy_read(kPhyBase[size_t(dev)], kPhyRfDbg);
}

// Puts the PHY back first, which ends the test tone's settings while the loop-back still stands,
// then the transceiver, and hands back TX signals and power control last.
void restore_state(mavrin_rf_chip* chip, wlan_rf_channel_t ch, const calibration_system_state* st) {
    const uint32_t base = kPhyBase[size_t(dev_of(chip, ch))];
    write_phy_reg(base, kPhyRfDbg, st->old_phy_rfif_dbg);
    write_phy_reg(base, kPhyTest, st->old_phy_atstmodctrl1);
    write_phy_reg(base, kPhyRfIf, st->old_phy_rfif_cfg2);
    // Bit 0 starts a conversion in read_adc, so it is masked out to avoid starting one here.
    wr(chip, 0, kAdcCtrl, uint16_t(st->old_rf_aux_adc_ctrl & ~1u));
    wr(chip, kMavrinRxBbPage[ch], 0x45, st->old_rf_rx_bb_ctrl5);
    wr(chip, kMavrinRxBbPage[ch], 0x41, st->old_rf_rx_bb_ctrl1);
    wr(chip, tx_page(chip, ch), 0x42, st->old_rf_tx_5g9_ctrl2);
    wr(chip, 0, 0x46, st->old_rf_aux_ctrl6);
    wr(chip, 0, 0x47, st->old_rf_aux_ctrl7);
    wr(chip, 0, 0x44, st->old_rf_aux_ctrl4);
    grfi_tx_signals_set(ch, uint32_t(st->old_tx_signals));
    BUG_ON(tssi_tx_power_enable_set(int(ch), st->old_tx_power_enabled) != VLTR_OK);
}

namespace {
// The loop-back set-up: TX power control and TX signals of ch, the TX page, baseband page and PHY
// of `path` (ch itself, or the other channel for a loop-back from one channel to the other).
void setup_loopback(mavrin_rf_chip* chip, wlan_rf_channel_t ch, wlan_rf_channel_t path) {
    // Power control goes off first, so that it cannot adjust the power while a search compares
    // readings.
    BUG_ON(tssi_tx_power_enable_set(int(ch), 0) != VLTR_OK);
    grfi_tx_signals_set(ch, 0x80000000u);
    wr(chip, 0, 0x47, 0xC0);
    chip->ops->set_bit(chip, 0, 0x46, 7);
    chip->ops->set_bit(chip, tx_page(chip, path), 0x42, 13);
    wr(chip, kMavrinRxBbPage[path], 0x41, 0x1414);
    // Adds bits to what the register holds, unlike the plain write to 0x41 above.
    wr(chip, kMavrinRxBbPage[path], 0x45, uint16_t(rd(chip, kMavrinRxBbPage[path], 0x45) | 0x1404));
    wr(chip, 0, 0x44, 0x8141);
    // Second write to this register: bits 2 and 3 are added once the rest of the route is set.
    wr(chip, 0, 0x47, 0xCC);
    // Bit 0 is clear in this value, so no conversion starts until read_adc sets it.
    wr(chip, 0, kAdcCtrl, 0x02B6);
    write_phy_reg(kPhyBase[size_t(dev_of(chip, path))], kPhyRfIf, 0x0D01);
}
}  // namespace

void setup_calibration(mavrin_rf_chip* chip, wlan_rf_channel_t ch) { setup_loopback(chip, ch, ch); }
void cross_connection_setup_calibration(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    setup_loopback(chip, ch, other(ch));
}

// Starts a conversion through bit 0 of the control register, then polls until bit 0 of the data
// register clears. What is measured depends on the route set up beforehand. The poll is bounded;
// on a timeout it logs an error and still returns a reading.
double read_adc(mavrin_rf_chip* chip, wlan_rf_channel_t) {
    chip->ops->set_bit(chip, 0, kAdcCtrl, 0);
    uint16_t v = 1;
    int polls = 0;
    for (; polls < kAdcPolls; ++polls) {
        if (chip->ops->read(chip, 0, kAdcData, &v) == 0 && !(v & 1)) break;
    }
    if (polls == kAdcPolls)
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), "read_adc", "ADC conversion did not finish, using 0x%x", unsigned(v));
    chip->ops->read(chip, 0, kAdcData, &v);
    // The sample is a signed 12-bit number in bits 4 to 15: 0x4000 gives 1024 and a result of
    // about 75, 0x8000 gives -2048 and about -150.
    int x = v >> 4 & 0xFFF;
    if (x >= 2048) x -= 4096;
    return 300.0 * x / 4095.0;
}

// Takes the baseline that later readings are measured against, with bit 2 of TX page register 0x41
// cleared for the time of the reading.
double measure_pl(mavrin_rf_chip* chip, wlan_rf_channel_t ch) {
    const uint32_t base = kPhyBase[size_t(dev_of(chip, ch))];
    chip->ops->clear_bit(chip, tx_page(chip, ch), 0x41, 2);
    write_phy_reg(base, kPhyTest, kToneOn);
    const double v = read_adc(chip, ch);
    write_phy_reg(base, kPhyTest, 0);
    // save_state does not hold this register, so the bit has to be set again here.
    chip->ops->set_bit(chip, tx_page(chip, ch), 0x41, 2);
    return v;
}

// Emits one constant point at the given angle. s and c apply a trial phase correction to Q, and g
// a trial gain to I, so a search can test corrections without touching the correction registers.
// The tone is still on at return.
void transmit_phasor(int dev, double a, double angle_deg, double s, double c, double g) {
    const uint32_t base = kPhyBase[size_t(dev)];
    const double th = rad(angle_deg);
    // 512 is the zero level. Amplitude 340 at angle 0 with no correction gives I = 290 + 512 = 802
    // and Q = 512.
    const long i = std::lround(511 * g * a * std::cos(th) / 600 + 512);
    const long q = std::lround((-s * a * std::cos(th) + c * a * std::sin(th)) * 511 / 600 + 512);
    // The tone is stopped while its two entries are rewritten; both get the same sample, so the
    // output stays at one point.
    write_phy_reg(base, kPhyTest, 0);
    for (uint32_t n = 0; n < 2; ++n) {
        write_phy_reg(base, kPhyTone, (uint32_t(q) & 0x3FF) << 10 | (uint32_t(i) & 0x3FF));
        write_phy_reg(base, kPhyToneIdx, 0x8000 + n);
    }
    write_phy_reg(base, kPhyToneCtl, 0x8001);
    write_phy_reg(base, kPhyTone265, 0);
    write_phy_reg(base, kPhyRfDbg, 1);
    write_phy_reg(base, kPhyTest, kToneOn);
}

namespace {
template <typename Each>
void over_angles(int count, Each each) {
    // Angles sit at the middle of equal sectors: a count of 4 gives 45, 135, 225 and 315. The last
    // is half a step below 360 and the next half a step above, so rounding cannot change the
    // number of calls.
    for (double th = 360.0 / (2 * count); th < 360.0; th += 360.0 / count) each(th);
}
}  // namespace

// Sums the squared deviations from the mean over a circle. Without IQ imbalance the readings are
// equal at every angle and the sum is 0. count must not exceed the 64 slots of r; the callers here
// use 16 and 32. amplitude is the trial gain on I, not the tone's level.
double measure_iq_error(mavrin_rf_chip* chip, wlan_rf_channel_t ch, int count, bool cross, double base, double s,
                        double c, double amplitude) {
    std::array<double, 64> r{};
    int n = 0;
    double sum = 0;
    over_angles(count, [&](double th) {
        transmit_phasor(chip->id == 1 ? 1 : int(ch), kToneAmplitude, th, s, c, amplitude);
        r[size_t(n)] = read_adc(chip, cross ? other(ch) : ch) - base;
        sum += r[size_t(n++)];
    });
    const double mean = sum / n;
    double e = 0;
    for (int i = 0; i < n; ++i) e += (r[size_t(i)] - mean) * (r[size_t(i)] - mean);
    return e;
}

// Leakage shifts the circle's centre, so the reading rises and falls once per turn; correlating
// with sine and cosine picks out that part. A constant cancels over evenly spaced angles. Readings
// of 5 + cos(th) at four angles give sc = 2, ss = 0 and a result of 4.
double measure_lo_leakage(mavrin_rf_chip* chip, wlan_rf_channel_t ch, double base, int count, double amplitude) {
    double ss = 0, sc = 0;
    over_angles(count, [&](double th) {
        transmit_phasor(dev_of(chip, ch), amplitude, th, 0, 1, 1);
        const double r = read_adc(chip, ch) - base;
        ss += r * std::sin(rad(th));
        sc += r * std::cos(rad(th));
    });
    return ss * ss + sc * sc;
}

// Searches the phase first, -7 to 7 degrees in half-degree steps at gain 1.0, then the gain from
// 0.93 to 1.09 with that phase applied. That is 29 + 17 circles, or 736 readings at 16 points
// each. On a tie the lower setting stays.
void tx_iq_phase_gain_correct(mavrin_rf_chip* chip, wlan_rf_channel_t ch, bool cross) {
    BUG_ON(ch > WLAN_RF_CHANNEL_B);
    const double base = measure_pl(chip, cross ? other(ch) : ch);
    const int count = cross ? 32 : 16;
    double best = std::pow(2.0, 100), phi = 0;
    for (int i = -14; i <= 14; ++i) {
        const double p = i * 0.5;
        const double e = measure_iq_error(chip, ch, count, cross, base, std::sin(rad(p)), std::cos(rad(p)), 1.0);
        if (e < best) {
            best = e;
            phi = p;
        }
    }
    // The correction belongs to the transmitting device, so ch is used even when the other channel
    // does the measuring.
    const uint32_t phy = kPhyBase[size_t(dev_of(chip, ch))];
    mavrin_tx_iq_phase_reg_set(phy, phi);
    best = std::pow(2.0, 100);
    double amp = 1.0;
    for (int i = 93; i <= 109; ++i) {
        const double a = i / 100.0;
        const double e = measure_iq_error(chip, ch, count, cross, base, std::sin(rad(phi)), std::cos(rad(phi)), a);
        if (e < best) {
            best = e;
            amp = a;
        }
    }
    mavrin_tx_iq_amplitude_reg_set(phy, amp);
}

void mavrin_iq_tx(mavrin_rf_chip* chip, wlan_rf_channel_t ch, int, uint16_t tx_gain_ctrl) {
    release_bus_logged(chip, __func__);
    calibration_system_state st{};
    save_state(chip, ch, &st);
    setup_calibration(chip, ch);
    // Written after the set-up, which has turned power control off, so the fixed power holds
    // through the search.
    wr(chip, 0, kTxPowerReg[ch], 12);
    wr(chip, 0, kTxGainReg[ch], tx_gain_ctrl);
    tx_iq_phase_gain_correct(chip, ch, false);
    restore_state(chip, ch, &st);
}

// Tunes one register per gain, from gain_max down to gain_min, in the bank of the preset in use.
// The returned code covers just the final copy to the other bank.
int mavrin_lo_leakage(mavrin_rf_chip* chip, wlan_rf_channel_t ch, int gain_min, int gain_max) {
    release_bus_logged(chip, __func__);
    calibration_system_state st{};
    save_state(chip, ch, &st);
    setup_calibration(chip, ch);
    const uint32_t preset = rf_active_mavrin_channel_get(ch);
    for (int g = gain_max; g >= gain_min; --g) {
        wr(chip, 0, kTxPowerReg[ch], uint16_t(g));
        // The conversion drops the fraction: gain 15 gives 0, and gain 12 gives 4.5, stored as 4.
        wr(chip, 0, kTxGainReg[ch], uint16_t(1.5 * (15 - g)));
        // The baseline is taken again because power and gain have just changed.
        const double base = measure_pl(chip, ch);
        const lo_search fine{chip, ch, lo_leakage_reg(preset, uint32_t(g)), base, 4};
        const lo_search full{chip, ch, lo_leakage_reg(preset, uint32_t(g)), base, 16};
        uint16_t v = 0;
        // The upper nibble of both bytes is settled before the lower ones. At gains of 5 and below
        // each trial uses 16 angles instead of 4, and the lower nibbles are scanned in full so
        // that a local minimum cannot end the search early.
        if (g > 5) {
            for (unsigned shift : {12u, 4u, 8u, 0u}) v = greedy(fine, v, shift);
        } else {
            v = greedy(full, v, 12);
            v = greedy(full, v, 4);
            v = scan(full, v, 8);
            v = scan(full, v, 0);
        }
    }
    const uint16_t low = rd(chip, kLoPage[ch], lo_leakage_reg(preset, uint32_t(gain_min)));
    // Gains below the searched range take the value found for gain_min: with gain_min 3, entries
    // 0, 1 and 2 copy entry 3.
    for (int i = 0; i < gain_min; ++i) wr(chip, kLoPage[ch], lo_leakage_reg(preset, uint32_t(i)), low);
    restore_state(chip, ch, &st);
    int rc = 0;
    // Copies all 16 entries to the other preset's bank, so both presets carry the same values; the
    // first failed transfer ends the copy.
    for (uint32_t g = 0; g < 16 && rc == 0; ++g) {
        uint16_t v = 0;
        rc = chip->ops->read(chip, kLoPage[ch], lo_leakage_reg(preset, g), &v);
        if (rc == 0) rc = chip->ops->write(chip, kLoPage[ch], lo_leakage_reg(preset ? 0 : 1, g), v);
    }
    return rc;
}

// Writes both banks so that the value holds whichever preset is active.
int lo_leakage_reg_set(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t gain, uint16_t value) {
    if (!chip) {
        VLTR_LOG(LOG_ERR, "Invalid chip");
        return 2;
    }
    chip->ops->write(chip, kLoPage[ch], lo_leakage_reg(0, gain), value);
    chip->ops->write(chip, kLoPage[ch], lo_leakage_reg(1, gain), value);
    return 0;
}

int lo_leakage_reg_get(mavrin_rf_chip* chip, wlan_rf_channel_t ch, uint32_t gain, uint16_t* value) {
    if (!chip) {
        VLTR_LOG(LOG_ERR, "Invalid chip");
        return 2;
    }
    if (!value) {
        VLTR_LOG(LOG_ERR, "Invalid LO leakage gain value");
        return 2;
    }
    // Bank 0 is enough, because lo_leakage_reg_set and the end of mavrin_lo_leakage give both
    // banks the same values.
    chip->ops->read(chip, kLoPage[ch], lo_leakage_reg(0, gain), value);
    return 0;
}
