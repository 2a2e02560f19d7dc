// The DCC monitor. The timer reads and clears the busy counter each period; the ratio is clamped
// to 100, since a counter read late can hold more than one period's time.
#include "tarvel/wlan/wlan_dcc.h"

#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"
#include "v2x/v2x_sample.h"

namespace {

// Measures how busy each channel is, with one ThreadX timer per interface. Each expiry adds the
// PHY's busy count to a running sum, turns it into a percentage of the interval and publishes that
// as a V2X sample. dcc_init fills both records and starts the timers; dcc_monitor needs that done,
// as it stops a timer, changes threshold and interval, and starts it again.
constexpr uint32_t kBackoff = 341, kThreshold = 414, kBusy = 415;
constexpr uint32_t kTickUs = 500;

struct dcc_ctrl {
    TX_TIMER timer;
    uint32_t interval_usec;
    uint32_t phy_base;
    int cbr;
    int channel_busy_statistics;
    uint32_t period_ticks;
};

dcc_ctrl ctrls[2];
int is_initialized = 0;

// Interfaces 1 and 2 map to slots 0 and 1; other numbers give null.
dcc_ctrl* ctrl_of(int if_index) { return if_index >= 1 && if_index <= 2 ? &ctrls[if_index - 1] : nullptr; }

// The register counts eighths of a dB from -256 and includes 6 dB per backoff step: -85 with
// backoff 2 gives (-85 + 12 + 256) * 8 = 1464.
void threshold_write(const dcc_ctrl& c, int threshold_dbm, uint32_t backoff) {
    write_phy_reg(c.phy_base, kThreshold, uint32_t((threshold_dbm + 6 * int(backoff) + 256) * 8));
}

void dcc_monitor_entry(ULONG index) {
    BUG_ON_TEXT(__FILE__, index > 1, "!dcc_ctrl");
    dcc_ctrl& c = ctrls[index];
    uint32_t busy = 0;
    if (c.phy_base) read_phy_reg(c.phy_base, kBusy, &busy);
    c.channel_busy_statistics += int(busy);
    int cbr = 0;
    if (c.phy_base) {
        // The divisor counts the interval in units of 8 us: 100000 us gives 12500, so a count of
        // 6250 is 50 percent.
        cbr = int(double(float(busy) / float(c.interval_usec >> 3)) * 100.0);
        if (cbr > 100) cbr = 100;
    }
    c.cbr = cbr;
    // A failed publish is only logged; the stored ratio stays readable through dcc_cbr_get.
    const vltr_rc_t rc = v2x_cbr_publish(v2x_if_index_t(index + 1), cbr);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to write cbr to V2X sample array (rc = %d)", int(rc));
}

}  // namespace

vltr_rc_t dcc_init(int) {
    if (is_initialized) return VLTR_OK;
    for (int i = 0; i < 2; ++i) {
        dcc_ctrl& c = ctrls[i];
        c.phy_base = i == 0 ? PHY_BLOCK_0 : PHY_BLOCK_1;
        // The monitor starts before the RF start writes the receive backoff (register 341): the
        // default threshold is computed with the backoff the RF start leaves, so that it reads
        // -85 dBm once the radio runs.
        threshold_write(c, -85, PHY_RF_START_BACKOFF);
        c.channel_busy_statistics = 0;
        c.interval_usec = 100000;
        c.period_ticks = c.interval_usec / kTickUs;
        // The record is filled first because the timer is active from creation: it expires after
        // one tick, then every 200 (100000 / 500).
        const UINT trc = tx_timer_create(&c.timer, const_cast<CHAR*>("DCC monitor"), dcc_monitor_entry, ULONG(i), 1,
                                         c.period_ticks, TX_AUTO_ACTIVATE);
        BUG_ON(trc != TX_SUCCESS);
    }
    is_initialized = 1;
    return VLTR_OK;
}

void dcc_monitor(int if_index, unsigned interval_ms, int threshold_dbm) {
    dcc_ctrl* c = ctrl_of(if_index);
    BUG_ON_TEXT(__FILE__, !c, "!dcc_ctrl");
    // ThreadX wants a timer inactive before tx_timer_change.
    UINT trc = tx_timer_deactivate(&c->timer);
    BUG_ON(trc != TX_SUCCESS);
    uint32_t backoff = 0;
    // Uses the backoff now in the PHY, unlike dcc_init, which assumes a fixed one.
    read_phy_reg(c->phy_base, kBackoff, &backoff);
    threshold_write(*c, threshold_dbm, backoff);
    uint32_t discard = 0;
    read_phy_reg(c->phy_base, kBusy, &discard);   // the next period counts from zero
    c->channel_busy_statistics = 0;
    c->interval_usec = interval_ms * 1000;
    // Rounds up to whole ticks; 1 ms gives (1000 + 499) / 500 = 2.
    c->period_ticks = (interval_ms * 1000 + kTickUs - 1) / kTickUs;
    trc = tx_timer_change(&c->timer, 1, c->period_ticks);
    BUG_ON(trc != TX_SUCCESS);
    trc = tx_timer_activate(&c->timer);
    BUG_ON(trc != TX_SUCCESS);
}

vltr_rc_t dcc_cbr_get(int if_index, int* cbr) {
    const dcc_ctrl* c = ctrl_of(if_index);
    if (!c || !cbr) return VLTR_ERR_INVALID_ARG;
    *cbr = c->cbr;
    return VLTR_OK;
}

vltr_rc_t dcc_monitor_get_interval(int if_index, unsigned* interval_msec) {
    const dcc_ctrl* c = ctrl_of(if_index);
    if (!c) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(__FILE__, !interval_msec, "!interval_msec");
    *interval_msec = c->interval_usec / 1000;
    return VLTR_OK;
}

vltr_rc_t dcc_monitor_get_threshold(int if_index, int* threshold) {
    const dcc_ctrl* c = ctrl_of(if_index);
    if (!c) return VLTR_ERR_INVALID_ARG;
    BUG_ON_TEXT(__FILE__, !threshold, "!threshold");
    uint32_t reg = 0, backoff = 0;
    read_phy_reg(c->phy_base, kThreshold, &reg);
    // Undoes threshold_write, 2048 being 256 * 8: 1464 with backoff 2 gives -73 - 12 = -85. The
    // backoff is read afresh, so a change since the write shifts the result by 6 per step.
    read_phy_reg(c->phy_base, kBackoff, &backoff);
    *threshold = (int(reg) - 2048) / 8 - 6 * int(backoff);
    return VLTR_OK;
}

// The sum of raw busy counts since dcc_init or the last dcc_monitor call, not a percentage.
vltr_rc_t dcc_cb_stats_get(int if_index, int* stats) {
    const dcc_ctrl* c = ctrl_of(if_index);
    if (!c || !stats) return VLTR_ERR_INVALID_ARG;
    *stats = c->channel_busy_statistics;
    return VLTR_OK;
}

uint32_t dcc_monitor_period_ticks(int if_index) {
    const dcc_ctrl* c = ctrl_of(if_index);
    // An unknown interface yields 0, not an error code.
    return c ? c->period_ticks : 0;
}
