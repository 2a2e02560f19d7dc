// RX IQ calibration of one RF channel d, with the other channel o = 1 - d as the transmitter.
#include "tarvel/rf/mavrin_rx_iq.h"

#include <array>
#include <cmath>
#include <limits>

#include "mibconf/mib_service.h"
#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/dcoc.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/mavrin_cal.h"
#include "tarvel/rf/mavrin_ch.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/rf/tssi.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/wlan/wlan_init_device.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tx_api.h"
#include "v2x/v2x_hw_service.h"

namespace {

// Finds the RX IQ phase and amplitude correction by trying values in the PHY and scoring each one
// on received test frames. mavrin_rx_iq_calibrate drives the sequence: clean the transmitter, save
// the context, silence both channel modes, set up the loop-back, start the frames, search twice.
// Each search loops in minimize, which applies a point, measures it with mavrin_rx_iq_iteration
// and asks rx_iq_add_stats_point for the next. Once the context is saved, a failing step skips the
// later ones but not the undoing, whose order matters: frames stop first, then context, modes and
// TX IQ registers go back.
constexpr const char* kFile = vltr_basename(__FILE__);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kPhyTxAmp = 330, kPhyTxPhase = 331, kPhyRxAmp = 332, kPhyRxPhase = 333, kPhyRfCtl = 337;
constexpr std::array<uint8_t, 6> kDcocRegisters = {0x70, 0x74, 0x76, 0x78, 0x7C, 0x7E};
constexpr std::array<uint8_t, 2> kModeReg = {0x12, 0x1A}, kTxPowerReg = {0x11, 0x19}, kTxGainReg = {0x10, 0x18};
constexpr uint16_t kLoopbackTx = 0x091F, kLoopbackRx = 0x191F, kChannelIdle = 0x0105, kOppositeIdle = 0x011B;
constexpr uint32_t kTxSignalsOff = 0x80000000u;
constexpr uint32_t kSamples = 30, kSampleSeconds = 5, kMinSamples = 10;
constexpr long kSearchSeconds = 30;
constexpr int kDrainTicks = 200;
// Indexed by RX_IQ_DIR_LEFT and RX_IQ_DIR_RIGHT: a side's bit in the direction masks, and below it
// the sign of a step away from the start.
constexpr uint32_t kDirBit[2] = {1, 2};
constexpr float kDirSign[2] = {-1, 1};

struct search_range {
    float min, max, step, tolerance;
};
constexpr search_range kPhaseSearch{-10, 10, 0.5f, 0.2f}, kAmplitudeSearch{-2, 2, 0.1f, 0.2f};

// Answers 0 when the read leaves v unwritten, and the result code is dropped. Where a failure must
// stop the calibration, call chip->ops->read directly, as is done for the mode registers.
uint16_t rd(mavrin_rf_chip* chip, uint8_t page, uint8_t reg) {
    uint16_t v = 0;
    chip->ops->read(chip, page, reg, &v);
    return v;
}
void wr(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint16_t v) { chip->ops->write(chip, page, reg, v); }
uint32_t phy_rd(int dev, uint32_t reg) {
    uint32_t v = 0;
    read_phy_reg(phy_base_get(dev), reg, &v);
    return v;
}
void phy_wr(int dev, uint32_t reg, uint32_t v) { write_phy_reg(phy_base_get(dev), reg, v); }

wlan_rf_channel_t ch_of(int dev) { return wlan_rf_channel_t(dev); }

mib_service_t* mib_service_or_log(const char* func) {
    mib_service_t* service = nullptr;
    if (mib_default_service_get(&service) != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kFile, func, "Could not obtain local MIB service");
        return nullptr;
    }
    return service;
}

long seconds_now() {
    timeval tv{};
    fw::gettimeofday(&tv, nullptr);
    return long(tv.tv_sec);
}

// Both sides start open and the last direction is set to left, which sends the first step to the
// right, because rx_iq_add_stats_point prefers the side opposite to the last one. For the phase
// the points run 0, 0.5, -0.5, 1, -1 and so on while both sides stay open.
rx_iq_stats search_stats(const search_range& r) {
    rx_iq_stats s = rx_iq_stats_fresh();
    s.x_min = r.min;
    s.x_max = r.max;
    s.x_coordinate_jump = r.step;
    s.y_max_diff_allowed = r.tolerance;
    s.search_dir = kDirBit[RX_IQ_DIR_LEFT];
    s.search_dir_opt = kDirBit[RX_IQ_DIR_LEFT] | kDirBit[RX_IQ_DIR_RIGHT];
    return s;
}

// One search over x: apply(x) then a measurement, point by point, until the search is over.
// A point whose measurement timed out or brought fewer than `min_samples` EVM samples (at least
// one) is measured again; the whole search is bounded by 30 s (8). The best x goes to *best.
template <typename Apply>
int minimize(mavrin_rf_chip* chip, int d, const search_range& range, uint32_t min_samples, const char* func,
             Apply apply, float* best) {
    rx_iq_stats stats = search_stats(range);
    const long start = seconds_now();
    // The search starts at x = 0, so a range has to contain 0 or the range check in
    // rx_iq_add_stats_point stops the program. The infinite best_y lets the first finite score
    // become the best.
    float x = 0, best_y = std::numeric_limits<float>::infinity();
    rxoob_result result{};
    while (!std::isnan(x)) {
        // Checked before each measurement, so one under way is finished first. Both times are
        // whole seconds and the test is strict: started at second 100, the search goes on at 130
        // and gives up at 131.
        if (seconds_now() - start > kSearchSeconds) return VLTR_ERR_TIMEOUT;
        apply(x);
        const int rc = mavrin_rx_iq_iteration(chip, d, &result);
        if (rc != 0) {
            VLTR_LOG_AT(LOG_ERR, kFile, func, "RX IQ imbalance iteration failed");
            return rc;
        }
        // A timed-out collection leaves the statistics of an earlier one: no score for this point.
        if (result.status != RXOOB_STATUS_READY || result.evm.s0 < double(min_samples)) continue;
        // s1 / s0 is the mean over the samples and y is that mean in dB, lower being better: s0 =
        // 20 and s1 = 0.2 give -20. The check above keeps s0 from being zero as long as
        // min_samples is at least 1.
        const auto y = float(10 * std::log10(result.evm.s1 / result.evm.s0));
        float next = kNaN;
        rx_iq_add_stats_point(&stats, x, y, &next);
        // This is the best over both sides; the optima inside stats are kept per side and serve
        // the stopping rule.
        if (y < best_y) {
            best_y = y;
            *best = x;
        }
        x = next;
    }
    return 0;
}

// The TX IQ correction of the transmitting channel o measured through d's receiver, so that the
// test frames go out clean; everything but the RX IQ registers is put back by the caller.
void clean_transmitter(mavrin_rf_chip* chip, int d) {
    const int o = 1 - d;
    const uint32_t rf_ctl = phy_rd(d, kPhyRfCtl);
    // Clears bit 20 and sets bits 24 and 25 for the measurement; the whole register goes back from
    // rf_ctl at the end.
    phy_wr(d, kPhyRfCtl, (rf_ctl & ~0x100000u) | 0x3000000u);
    // The TX IQ search starts from fixed values. The old ones were read by mavrin_rx_iq_calibrate
    // before this call and are written back on its way out.
    phy_wr(o, kPhyTxAmp, 0x100);
    phy_wr(o, kPhyTxPhase, 0x01FF0000);
    wr(chip, kMavrinChannelPage[size_t(d)], 0x40, kLoopbackTx);
    calibration_system_state sd{}, so{};
    // Saved in the order d, o and restored in the order o, d, so for a register covered by both
    // states the value saved first is the one that remains.
    save_state(chip, ch_of(d), &sd);
    save_state(chip, ch_of(o), &so);
    cross_connection_setup_calibration(chip, ch_of(o));
    wr(chip, 0, kTxPowerReg[size_t(d)], 11);
    wr(chip, 0, kTxGainReg[size_t(d)], 6);
    tx_iq_phase_gain_correct(chip, ch_of(o), true);
    wr(chip, kMavrinChannelPage[size_t(d)], 0x40, kChannelIdle);
    restore_state(chip, ch_of(o), &so);
    restore_state(chip, ch_of(d), &sd);
    phy_wr(d, kPhyRfCtl, rf_ctl);
}

// The MIB counts channels from 1, hence d + 1. The flag also picks which of the two callers is
// named in the log, so a call from a third function would need its own name passed in.
int dcoc_enable(int d, int on, const char* text) {
    mib_service_t* service = mib_service_or_log(on ? "mavrin_rx_iq_restore_context" : "mavrin_rx_iq_setup_calibration");
    if (!service) return VLTR_ERR_NOT_FOUND;
    const vltr_rc_t rc = mib_set_wlanDcocEnabled(service, d + 1, on);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kFile, on ? "mavrin_rx_iq_restore_context" : "mavrin_rx_iq_setup_calibration", "%s, error %d",
                    text, int(rc));
        return int(rc);
    }
    return 0;
}

}  // namespace

rx_iq_stats rx_iq_stats_fresh() {
    rx_iq_stats s{};
    // NaN marks a side without a point; rx_iq_add_stats_point relies on it to recognise the first
    // one. The NaN range and tolerance make its checks fail if a caller forgets to fill them in.
    s.x_coordinate[0] = s.x_coordinate[1] = s.y_coordinate[0] = s.y_coordinate[1] = kNaN;
    s.x_min = s.x_max = s.y_max_diff_allowed = kNaN;
    s.optimal_x[0] = s.optimal_x[1] = s.optimal_y[0] = s.optimal_y[1] = kNaN;
    s.x_coordinate_jump = 0.5f;
    return s;
}

// Walks outwards from the first point, alternating between the sides. A side stays open while its
// scores remain within y_max_diff_allowed of the best seen on that side, so a small bump does not
// end it. The search is over when both sides are closed or when the next step would leave the
// range.
void rx_iq_add_stats_point(rx_iq_stats* s, float x, float y, float* x_next) {
    BUG_ON(!s || !x_next);
    BUG_ON(std::isnan(s->x_min) || std::isnan(s->x_max) || std::isnan(s->y_max_diff_allowed));
    BUG_ON(x < s->x_min || x > s->x_max);
    const float step = s->x_coordinate_jump;
    // The first point seeds both sides, so it is neither left nor right of them below and counts
    // as the best of each until a lower score arrives.
    for (int side : {RX_IQ_DIR_LEFT, RX_IQ_DIR_RIGHT}) {
        if (!std::isnan(s->x_coordinate[side])) continue;
        s->x_coordinate[side] = s->optimal_x[side] = x;
        s->y_coordinate[side] = s->optimal_y[side] = y;
    }
    const bool left = x < s->x_coordinate[RX_IQ_DIR_LEFT], right = x > s->x_coordinate[RX_IQ_DIR_RIGHT];
    float next = kNaN;
    if (left || right) {
        const int side = left ? RX_IQ_DIR_LEFT : RX_IQ_DIR_RIGHT, other = 1 - side;
        // With a tolerance of 0.2 and a side's best at -25.0, a score of -24.9 keeps the side open
        // and -24.7 closes it. The comparison is with the best and not the previous point, so a
        // slow steady rise closes the side too.
        if (y - s->optimal_y[side] > s->y_max_diff_allowed) {
            s->search_dir_opt &= ~kDirBit[side];
            if (s->search_dir_opt & kDirBit[other]) {
                // The rejected point is not recorded; the walk resumes from the outermost point of
                // the other side. If that side is closed as well, next stays NaN.
                next = s->x_coordinate[other] + kDirSign[other] * step;
                s->search_dir = kDirBit[other];
            }
            *x_next = next < s->x_min || next > s->x_max ? kNaN : next;
            return;
        }
        s->x_coordinate[side] = x;
        s->y_coordinate[side] = y;
        if (y < s->optimal_y[side]) {
            s->optimal_x[side] = x;
            s->optimal_y[side] = y;
        }
    }
    if (s->search_dir_opt) {
        // With both sides open the direction flips on each call; with one closed the search stays
        // on the open one. After the points 0 and 0.5 the last direction is right and left is
        // open, so next is 0 - 0.5 = -0.5.
        const int current = s->search_dir == kDirBit[RX_IQ_DIR_RIGHT] ? RX_IQ_DIR_RIGHT : RX_IQ_DIR_LEFT;
        const int opposite = 1 - current;
        const int go = (s->search_dir_opt & kDirBit[opposite]) ? opposite : current;
        s->search_dir = kDirBit[go];
        next = s->x_coordinate[go] + kDirSign[go] * step;
    }
    *x_next = next < s->x_min || next > s->x_max ? kNaN : next;
}

void mavrin_apply_phase_amplitude(int d, double phase_deg, double amplitude_db) {
    const double a = std::pow(10.0, amplitude_db / 10.0);
    const double phi = phase_deg * M_PI / 180.0;
    // Dividing by the cosine keeps k x cos(phi) at 8192 whatever the angle. Zero phase and 0 dB
    // give k = 8192 and s = 0, so the registers get 256 and 0x20000000.
    const auto k = float(8192.0 / std::fabs(std::cos(phi)));
    // At 10 degrees and 0 dB, k is 8318.4 and s is -1444. The phase register then gets 8318 x
    // 65536 - 1444 = 0x207DFA5C, whose upper half reads 8317 because of the borrow.
    const long s = std::lround(-std::sin(phi) * a * double(k));
    phy_wr(d, kPhyRxAmp, uint32_t(std::lround(256 * a)));
    // An arithmetic sum: a negative s borrows from round(k) in the upper half.
    phy_wr(d, kPhyRxPhase, uint32_t(int32_t(std::lround(double(k)) * 65536 + s % 32768)));
}

// Runs one collection and waits for its end. It also returns 0 when the collection ended in a
// state other than ready, so the caller has to look at result->status, as minimize does before
// scoring a point.
int mavrin_rx_iq_iteration(mavrin_rf_chip* chip, int d, rxoob_result* result) {
    BUG_ON(!chip || !result);
    mib_service_t* service = nullptr;
    BUG_ON(mib_default_service_get(&service) != VLTR_OK);
    vltr_rc_t rc = rxoob_start(d, kSamples, kSampleSeconds);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "RXOOB failed for channel %d\n", d);
        return int(rc);
    }
    // Leaves when a poll fails or the status is no longer ACTIVE; there is no time limit of its
    // own here. The one-tick sleep gives other threads the processor between polls.
    for (;;) {
        rc = rxoob_poll(d, result);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "RXOOB poll failed for channel %d\n", d);
            return int(rc);
        }
        const rxoob_status status = result->status;
        tx_thread_sleep(1);
        if (status == RXOOB_STATUS_ACTIVE) continue;
        if (status != RXOOB_STATUS_READY) VLTR_LOG(LOG_ERR, "Unexpected RXOOB status %d for channel %d\n", int(status), d);
        return 0;
    }
}

// Has to run before mavrin_rx_iq_setup_calibration, which overwrites o's TX power enable, TX
// signals and register 0x41.
int mavrin_rx_iq_save_context(mavrin_rf_chip* chip, int d, sys_rx_iq_regs_state* st) {
    BUG_ON(!st);
    const int o = 1 - d;
    BUG_ON(tssi_tx_power_enable_get(o, &st->old_tx_power_enabled) != VLTR_OK);
    st->old_tx_signals = int(grfi_tx_signals_get(ch_of(o)));
    st->old_tx_prof_channel = rd(chip, kMavrinChannelPage[size_t(d)], 0x41);
    st->old_tx_prof_opposite_channel = rd(chip, kMavrinChannelPage[size_t(o)], 0x41);
    for (size_t i = 0; i < kDcocRegisters.size(); ++i)
        st->old_dcoc_regs[i] = rd(chip, kMavrinChannelPage[size_t(d)], kDcocRegisters[i]);
    return 0;
}

// The other channel's power control and TX signals go off before the loop-back is switched on. A
// failure leaves the changes made so far in place; mavrin_rx_iq_calibrate runs the restore in that
// case too.
int mavrin_rx_iq_setup_calibration(mavrin_rf_chip* chip, int d) {
    const int o = 1 - d;
    if (!mib_service_or_log(__func__)) return VLTR_ERR_NOT_FOUND;
    BUG_ON(tssi_tx_power_enable_set(o, 0) != VLTR_OK);
    grfi_tx_signals_set(ch_of(o), kTxSignalsOff);
    if (int rc = dcoc_enable(d, 0, "Could not disable DCOC"); rc != 0) return rc;
    wr(chip, kMavrinChannelPage[size_t(o)], 0x41, kChannelIdle);
    wr(chip, kMavrinChannelPage[size_t(d)], 0x40, kLoopbackRx);
    wr(chip, 0, kTxPowerReg[size_t(d)], 12);
    const uint8_t tx = kMavrinTxPage5g9[size_t(d)], rx = kMavrinRxPage5g9[size_t(d)];
    // These three changes are undone in mavrin_rx_iq_restore_context by fixed masks, not from
    // saved values: bits set here are cleared there and the reverse. A bit added here needs its
    // counterpart there.
    wr(chip, tx, 0x42, uint16_t(rd(chip, tx, 0x42) | 0xF0));
    wr(chip, tx, 0x41, uint16_t(rd(chip, tx, 0x41) & ~3u));
    wr(chip, rx, 0x40, uint16_t(rd(chip, rx, 0x40) & ~1u));
    return 0;
}

int mavrin_rx_iq_restore_context(mavrin_rf_chip* chip, int d, const sys_rx_iq_regs_state* st) {
    BUG_ON(!st);
    const int o = 1 - d;
    if (!mib_service_or_log(__func__)) return VLTR_ERR_NOT_FOUND;
    BUG_ON(tssi_tx_power_enable_set(o, st->old_tx_power_enabled) != VLTR_OK);
    grfi_tx_signals_set(ch_of(o), uint32_t(st->old_tx_signals));
    wr(chip, kMavrinChannelPage[size_t(d)], 0x41, st->old_tx_prof_channel);
    wr(chip, kMavrinChannelPage[size_t(o)], 0x41, st->old_tx_prof_opposite_channel);
    for (size_t i = 0; i < kDcocRegisters.size(); ++i)
        wr(chip, kMavrinChannelPage[size_t(d)], kDcocRegisters[i], st->old_dcoc_regs[i]);
    wr(chip, kMavrinChannelPage[size_t(o)], 0x41, kOppositeIdle);
    wr(chip, kMavrinChannelPage[size_t(d)], 0x40, kChannelIdle);
    const uint8_t tx = kMavrinTxPage5g9[size_t(d)], rx = kMavrinRxPage5g9[size_t(d)];
    wr(chip, tx, 0x42, uint16_t(rd(chip, tx, 0x42) & 0xFF0F));
    wr(chip, tx, 0x41, uint16_t(rd(chip, tx, 0x41) | 3));
    wr(chip, rx, 0x40, uint16_t(rd(chip, rx, 0x40) | 1));
    // DCOC goes back on last, after its saved registers have been written.
    return dcoc_enable(d, 1, "Could not enable DCOC");
}

// Until the context is saved, an exit writes the TX IQ registers back and returns at once; after
// that, failures travel in result so that the common undo runs. A failure to stop the frames or to
// restore a mode replaces an earlier code, while a failed context restore is just logged.
int mavrin_rx_iq_calibrate(int d) {
    BUG_ON(d < 0 || d > 1);
    const int o = 1 - d;
    std::array<uint32_t, 4> tx_iq{phy_rd(d, kPhyTxAmp), phy_rd(d, kPhyTxPhase), phy_rd(o, kPhyTxAmp),
                                  phy_rd(o, kPhyTxPhase)};
    const auto tx_iq_back = [&] {
        phy_wr(d, kPhyTxAmp, tx_iq[0]);
        phy_wr(d, kPhyTxPhase, tx_iq[1]);
        phy_wr(o, kPhyTxAmp, tx_iq[2]);
        phy_wr(o, kPhyTxPhase, tx_iq[3]);
    };
    mavrin_rf_chip* chip = nullptr;
    if (rf_chip_channel_get(d, &chip, nullptr) != 0 || !chip || chip->band != RF_BAND_5GHZ) {
        tx_iq_back();
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // The revision first: on A0 the transmitter's TX IQ search would only be written back.
    if (mavrin_revision_or_die(chip) != MAVRIN_REV_B0) {
        VLTR_LOG(LOG_ERR, "RX IQ calibration is supported for MAVRIN B0 only");
        tx_iq_back();
        return VLTR_ERR_NOT_SUPPORTED;
    }
    clean_transmitter(chip, d);
    // Static storage is shared between calls, so the two channels have to be calibrated one after
    // the other.
    static sys_rx_iq_regs_state sys_state{};
    if (int rc = mavrin_rx_iq_save_context(chip, d, &sys_state); rc != 0) {
        VLTR_LOG(LOG_ERR, "Could not save RX IQ context");
        tx_iq_back();
        return rc;
    }
    std::array<uint16_t, 2> mode{};
    int result = 0;
    for (size_t c = 0; c < 2 && result == 0; ++c) {
        if (int rc = chip->ops->read(chip, 0, kModeReg[c], &mode[c]); rc != 0) {
            VLTR_LOG(LOG_ERR, "%s", c ? "Could not read channel B mode" : "Could not read channel A mode");
            result = rc;
        }
    }
    // Without both saved modes there is nothing to put back.
    bool restore_modes = result == 0;
    bool transmitting = false;
    if (result == 0) {
        grfi_set_init_command(0, 0);
        grfi_set_init_command(1, 0);
    }
    for (size_t c = 0; c < 2 && result == 0; ++c) {
        if (int rc = chip->ops->write(chip, 0, kModeReg[c], 0); rc != 0) {
            VLTR_LOG(LOG_ERR, "%s", c ? "Could not modify channel B mode" : "Could not modify channel A mode");
            result = rc;
        }
    }
    if (result == 0) {
        if (int rc = mavrin_rx_iq_setup_calibration(chip, d); rc != 0) {
            VLTR_LOG(LOG_ERR, "Could not setup RX IQ calibration");
            result = rc;
        }
    }
    // Runs with the loop-back in place and before the first test frame is sent.
    if (result == 0 && dcoc_calibrate(d) < 0) {
        VLTR_LOG(LOG_ERR, "DCOC calibration failed for channel %c\n", 'A' + d);
        result = VLTR_ERR_INVALID_STATE;
    }
    if (result == 0) {
        // Interfaces count from 1, so 2 - d equals o + 1: calibrating channel 0 sends on interface
        // 2, which is channel 1.
        if (vltr_rc_t rc = async_transmit_start(v2x_if_index_t(2 - d)); rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Frames send failed for channel %d\n", d);
            result = int(rc);
        }
        transmitting = true;   // a failed start stays marked running until stopped
    }
    float phase = kPhaseSearch.min, amplitude = 0;
    if (result == 0) {
        // Phase is searched first at 0 dB, then amplitude at the phase found. A phase point needs
        // 10 samples, an amplitude point just one.
        result = minimize(chip, d, kPhaseSearch, kMinSamples, "rx_iq_minimize_phase",
                          [d](float x) { mavrin_apply_phase_amplitude(d, x, 0); }, &phase);
        if (result != 0) VLTR_LOG(LOG_ERR, "Phase minimize process failed");
    }
    if (result == 0) {
        result = minimize(chip, d, kAmplitudeSearch, 1, "rx_iq_minimize_amplitude",
                          [d, phase](float x) { mavrin_apply_phase_amplitude(d, phase, x); }, &amplitude);
        if (result != 0) VLTR_LOG(LOG_ERR, "Amplitude minimize process failed");
    }
    // The last point measured need not be the best one, so the best pair is written again and
    // stays in the registers as the result.
    if (result == 0) mavrin_apply_phase_amplitude(d, phase, amplitude);
    // The test frames stop, and the last one leaves the queue, while the other device's TX
    // signals are still off: none of them is ever radiated.
    if (transmitting) {
        if (vltr_rc_t rc = async_transmit_stop(); rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Could not stop frames transmission");
            result = int(rc);
            // Frames may still be going out, so both channel modes are left at 0.
            restore_modes = false;
        }
        // The tick limit keeps a queue that does not drain from blocking the restore for good.
        for (int ticks = 0; wlan_init_device_tx_pending(o) > 0 && ticks < kDrainTicks; ++ticks) tx_thread_sleep(1);
    }
    if (int rc = mavrin_rx_iq_restore_context(chip, d, &sys_state); rc != 0)
        VLTR_LOG(LOG_ERR, "MAVRIN RX restore failed, error %d", rc);
    if (restore_modes) {
        for (size_t c = 0; c < 2; ++c) {
            grfi_set_init_command(grfi_id_t(c), mode[c] ? 1 : 0);
            // A failure on channel A does not keep channel B from being restored; the last failing
            // code is returned.
            if (int rc = chip->ops->write(chip, 0, kModeReg[c], mode[c]); rc != 0) {
                if (c == 0) VLTR_LOG(LOG_ERR, "Could not restore channel A mode");
                else VLTR_LOG(LOG_ERR, "Could not restore channel B mode");
                result = rc;
            }
        }
    }
    tx_iq_back();
    return result;
}
