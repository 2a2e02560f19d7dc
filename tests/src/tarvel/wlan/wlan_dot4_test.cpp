// IEEE 1609.4 channel switching on an injected clock: the clock, the MAC's transmission and TX
// handles, the RF channel and the MIB are fakes that record what the switching does and when.
// The alternating machine is stepped by the test: each pass runs when its timer would fire
// (rounded up to 500 us ticks, as the kernel timer does), optionally late or early.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tarvel/wlan/wlan_dot4_internal.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tests/support/console_capture.h"

namespace {

using st = dot4_alternate_state;

enum class Ev { Suspend, Resume, Tune, Flush, Handle };
struct Event {
    uint64_t at;
    Ev kind;
    uint32_t value;
};

struct Fake {
    uint64_t now = 0;
    bool clock_ok = true;
    mib_navSysTimeAccuracy_t accuracy = MIB_navSysTimeAccuracy_milliSec1;
    bool pending = false;
    uint64_t due = 0;
    unsigned long immediate_ticks = 0;
    bool suspended = false;
    vltr_rc_t preset_rc = VLTR_OK;
    int tune_failures = 0;  // the next tunes that fail
    int32_t presets[2] = {0, 0};
    std::vector<Event> events;
};
Fake fake;

const dot4_hw_ops kFakeOps = {
    [](uint32_t* us) {
        *us = uint32_t(fake.now % 1000000);
        return fake.clock_ok;
    },
    [](unsigned long ticks) { fake.now += ticks * 500; },
    [](dot4*, uint32_t delay_us) {
        fake.pending = true;
        fake.due = fake.now + (delay_us + 499) / 500 * 500;
    },
    [](dot4*) { fake.pending = false; },
    [](dot4*, unsigned long ticks) {
        fake.immediate_ticks = ticks;
        return true;
    },
    [](wlan_device*) {
        fake.suspended = true;
        fake.events.push_back({fake.now, Ev::Suspend, 0});
    },
    [](wlan_device*) {
        fake.suspended = false;
        fake.events.push_back({fake.now, Ev::Resume, 0});
    },
    [](wlan_device*, uint8_t handle) -> vltr_rc_t {
        fake.events.push_back({fake.now, Ev::Handle, handle});
        return VLTR_OK;
    },
    [](wlan_device*, uint8_t handle) { fake.events.push_back({fake.now, Ev::Flush, handle}); },
    [](int, uint32_t mhz) {
        if (fake.tune_failures > 0) return --fake.tune_failures, -1;
        fake.events.push_back({fake.now, Ev::Tune, mhz});
        return 0;
    },
    [](mib_service_t*, int32_t, int) -> vltr_rc_t { return VLTR_OK; },
    [](mib_service_t*, int32_t, int preset, int32_t mhz) -> vltr_rc_t {
        if (fake.preset_rc == VLTR_OK) fake.presets[preset] = mhz;
        return fake.preset_rc;
    },
    [](mib_service_t*, mib_navSysTimeAccuracy_t* value) -> vltr_rc_t {
        *value = fake.accuracy;
        return VLTR_OK;
    },
};

constexpr v2x_channel_id_t ch(uint8_t n) { return {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, n}; }
constexpr v2x_channel_id_t kNone{};

bool logged(const std::string& text) {
    const auto& lines = test_console::syslog_lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}
int resync_lines() {
    int n = 0;
    for (const std::string& l : test_console::syslog_lines())
        for (const char* t : {"GUARD state is not sync", "Start CS in", "Start RESUME in", "RF switch used up"})
            n += l.find(t) != std::string::npos;
    return n;
}

class Dot4 : public ::testing::Test {
protected:
    void SetUp() override {
        fake = Fake{};
        fake.now = 7'000'000'000ull + 123'457;  // an odd moment of some day
        dot4_hw_ops_set(&kFakeOps);
        ASSERT_EQ(dot4_init(wlan_device_get(1), nullptr), VLTR_OK);
        d = dot4_of(0);
        test_console::clear();
    }
    void TearDown() override { dot4_hw_ops_set(nullptr); }

    vltr_rc_t start(uint8_t channel, v2x_time_slot_t slot, uint8_t access) {
        const v2x_channel_id_t c = ch(channel);
        return dot4_channel_start_request(0, &c, slot, access);
    }
    vltr_rc_t end(uint8_t channel) {
        const v2x_channel_id_t c = ch(channel);
        return dot4_channel_end_request(0, &c);
    }
    // Continuous on 178, then slot 1 on 172: alternating with slot 0 on 178.
    void alternate() {
        ASSERT_EQ(start(178, V2X_TIME_SLOT_EITHER, 255), VLTR_OK);
        ASSERT_EQ(start(172, V2X_TIME_SLOT_1, 0), VLTR_OK);
        ASSERT_EQ(d->state, DOT4_STATE_ALTERNATE);
        ASSERT_TRUE(fake.pending);
    }
    // Runs the machine's passes due until `end_us`; `skew` moves a pass's start (µs, + late).
    void run_until(uint64_t end_us, const std::function<int64_t(st, int)>& skew = nullptr) {
        int pass = 0;
        while (fake.pending && fake.due <= end_us) {
            fake.pending = false;
            fake.now = std::max(fake.now, fake.due);
            if (skew) fake.now = uint64_t(int64_t(fake.now) + skew(d->next_state, pass));
            ++pass;
            dot4_fsm_step(d);
        }
        fake.now = std::max(fake.now, end_us);
    }
    // Every span with transmission on, from `from` on, lies inside a slot's send window: from
    // tolerance + switch time - 0.5 ms after the slot's start to its end (plus `grace`).
    void expect_sends_inside_slots(uint64_t from, uint32_t a_ms, uint32_t b_ms, uint32_t grace = 0, int spans_min = 10) {
        const uint64_t sync = (a_ms + b_ms) * 1000ull;
        uint64_t on_since = 0;
        bool on = false;
        int spans = 0;
        for (const Event& e : fake.events) {
            if (e.kind == Ev::Resume && !on) {
                on = true;
                on_since = e.at;
            }
            if (e.kind != Ev::Suspend || !on) continue;
            on = false;
            if (on_since < from) continue;
            ++spans;
            const uint64_t p = on_since % sync, q = e.at - on_since + p;
            const bool slot_0 = p < a_ms * 1000;
            const uint64_t start = slot_0 ? 0 : a_ms * 1000, stop = slot_0 ? a_ms * 1000 : sync;
            EXPECT_GE(p, start + 3500) << "resumed at " << p << " of the sync interval";
            EXPECT_LE(q, stop + grace) << "still sending at " << q % sync << " after resuming at " << p;
        }
        EXPECT_GE(spans, spans_min);
    }
    std::vector<uint32_t> tunes_since(uint64_t from) const {
        std::vector<uint32_t> t;
        for (const Event& e : fake.events)
            if (e.kind == Ev::Tune && e.at >= from) t.push_back(e.value);
        return t;
    }
    // A slot-1 start on 172 after switching stopped: the device alternates again.
    void expect_alternating_again() {
        ASSERT_EQ(start(172, V2X_TIME_SLOT_1, 0), VLTR_OK);
        const uint64_t again = fake.now;
        run_until(again + 3'000'000);
        EXPECT_EQ(d->state, DOT4_STATE_ALTERNATE);
        const auto tunes = tunes_since(again);
        EXPECT_NE(std::find(tunes.begin(), tunes.end(), 5860u), tunes.end()) << "switching again";
        expect_sends_inside_slots(again + 1'500'000, 50, 50);
    }
    int flushes_since(uint64_t from) const {
        return int(std::count_if(fake.events.begin(), fake.events.end(),
                                 [&](const Event& e) { return e.kind == Ev::Flush && e.at >= from; }));
    }

    dot4* d = nullptr;
};

// Both slots' windows hold for equal and unequal intervals: transmission is suspended from the
// guard start to the resume after the switch, the switch keeps both handles' frames, the two
// channels alternate and no resync line appears.
TEST_F(Dot4, AlternatesWithEveryFrameInsideItsSlot) {
    struct Case {
        uint8_t a, b;
    } cases[] = {{50, 50}, {60, 40}, {25, 25}, {20, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "intervals " << int(c.a) << "/" << int(c.b));
        SetUp();
        dot4_interval_set(0, 0, c.a);
        dot4_interval_set(0, 1, c.b);
        alternate();
        const uint64_t t0 = fake.now;
        run_until(t0 + 1'500'000);
        EXPECT_EQ(fake.presets[0], 5890);
        EXPECT_EQ(fake.presets[1], 5860);
        const uint64_t steady = fake.now;
        run_until(steady + 3'000'000);
        expect_sends_inside_slots(steady, c.a, c.b);
        const auto tunes = tunes_since(steady);
        ASSERT_GT(tunes.size(), 20u);
        for (size_t i = 1; i < tunes.size(); ++i) EXPECT_NE(tunes[i], tunes[i - 1]) << "switch " << i;
        EXPECT_EQ(flushes_since(steady), 0) << "queued frames wait for their slot";
        EXPECT_EQ(resync_lines(), 0);
        uint8_t slot = dot4_current_slot_get(0);
        EXPECT_EQ(d->active_channel_id.channel_num, slot == 0 ? 178 : 172);
        TearDown();
    }
}

// A pass that runs too early or too late resyncs (with its line where there is one), back on
// slot 0's channel; a guard start up to 1.5 ms late is no resync. Alternation then recovers.
TEST_F(Dot4, LateAndEarlyPassesResyncAndRecover) {
    struct Case {
        const char* name;
        st state;
        int64_t skew_us;
        const char* line;  // null: no resync
        bool resyncs;
    } cases[] = {
        {"guard 1 ms late", st::GUARD_START, 1000, nullptr, false},
        {"guard 2.5 ms late, 1 ms past the slot's end", st::GUARD_START, 2500, nullptr, false},
        {"guard 3.5 ms late", st::GUARD_START, 3500, "GUARD state is not sync", true},
        {"guard 2 ms early", st::GUARD_START, -2000, nullptr, true},
        {"switch 0.8 ms early sleeps a tick", st::SWITCH_CHANNEL, -800, nullptr, false},
        {"switch 1.5 ms late", st::SWITCH_CHANNEL, 1500, "Start CS in", true},
        {"resume 1.5 ms late", st::RESUME_TX_AND_RESYNC, 1500, "Start RESUME in", true},
        {"resume 2 ms early", st::RESUME_TX_AND_RESYNC, -2000, "Start RESUME in", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        alternate();
        run_until(fake.now + 1'500'000);
        test_console::clear();
        const uint64_t fault_from = fake.now + 200'000;
        bool done = false, resynced = false;
        int fault_pass = -1;
        run_until(fake.now + 400'000, [&](st s, int pass) {
            // A resync shows as a sync pass right after the faulty one.
            if (pass == fault_pass + 1) resynced = s == st::SYNC_TO_SWITCH_INTERVAL;
            if (done || s != c.state || fake.now < fault_from) return int64_t(0);
            done = true;
            fault_pass = pass;
            return c.skew_us;
        });
        ASSERT_TRUE(done);
        if (c.line) EXPECT_TRUE(logged(c.line));
        else EXPECT_EQ(resync_lines(), 0);
        EXPECT_EQ(resynced, c.resyncs);
        // Nothing is sent outside the slots, whatever came late or early.
        const uint32_t late = c.state == st::GUARD_START && c.skew_us > 0 ? uint32_t(c.skew_us) : 0;
        expect_sends_inside_slots(fault_from - 200'000, 50, 50, late, 3);
        const uint64_t after = fake.now;
        run_until(after + 2'000'000);
        expect_sends_inside_slots(after, 50, 50);
        EXPECT_EQ(d->state, DOT4_STATE_ALTERNATE);
    }
}

// A guard start that comes late lets the current slot's frames go on past its end (here by up
// to 1.4 ms), with no resync line.
TEST_F(Dot4, ALateGuardStretchesTheSlotWithoutResync) {
    alternate();
    run_until(fake.now + 1'500'000);
    const uint64_t from = fake.now;
    st previous = st::INIT;
    int syncs = 0;
    run_until(from + 2'000'000, [&](st s, int) {
        syncs += s == st::SYNC_TO_SWITCH_INTERVAL;
        const bool late = s == st::GUARD_START && previous == st::RESUME_TX_AND_RESYNC;
        previous = s;
        return late ? int64_t(2400) : int64_t(0);
    });
    expect_sends_inside_slots(from, 50, 50, 1500);
    EXPECT_EQ(resync_lines(), 0);
    EXPECT_EQ(syncs, 0) << "no resync";
}

// Navigation's accuracy above 1 ms (or a clock that cannot be read) ends slot 1's channel: the
// device goes on continuously on slot 0's, the end indication reports loss of sync with 172,
// and a later slot-1 start alternates again.
TEST_F(Dot4, LossOfSyncEndsSlotOnesChannel) {
    struct Case {
        const char* name;
        mib_navSysTimeAccuracy_t accuracy;
        bool clock_ok;
        const char* line;
    } cases[] = {
        {"accuracy second1", MIB_navSysTimeAccuracy_second1, true, "NAV Sys Time Accuracy is bigger than 1msec"},
        {"accuracy notKnown", MIB_navSysTimeAccuracy_notKnown, true, "NAV Sys Time Accuracy is bigger than 1msec"},
        {"no system time", MIB_navSysTimeAccuracy_milliSec1, false, "Failed to get system time - unable to sync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        v2x_channel_id_t got{};
        uint8_t reason = 9;
        EXPECT_EQ(dot4_channel_end_indication(0, &got, &reason, nullptr), VLTR_ERR_NOT_READY) << "nothing ended yet";
        alternate();
        run_until(fake.now + 1'500'000);
        fake.accuracy = c.accuracy;
        fake.clock_ok = c.clock_ok;
        run_until(fake.now + 200'000);
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(d->state, DOT4_STATE_CONTINUOUS);
        EXPECT_EQ(d->active_channel_id.channel_num, 178);
        EXPECT_EQ(tunes_since(0).back(), 5890u);
        EXPECT_FALSE(fake.pending);
        ASSERT_EQ(dot4_channel_end_indication(0, &got, &reason, nullptr), VLTR_OK);
        EXPECT_EQ(reason, V2X_DOT4_CHANNEL_END_REASON_LOSS_OF_SYNC);
        EXPECT_EQ(got.channel_num, 172);
        EXPECT_EQ(dot4_channel_end_indication(0, &got, &reason, nullptr), VLTR_ERR_NOT_READY) << "consumed";

        fake.accuracy = MIB_navSysTimeAccuracy_milliSec1;
        fake.clock_ok = true;
        expect_alternating_again();
    }
}

// A failing step no longer ends the thread: switching stops on slot 0's channel and the next
// request starts it again.
TEST_F(Dot4, AFailedStepLeavesSwitchingRestartable) {
    struct Case {
        const char* name;
        vltr_rc_t preset_rc;
        int tune_failures;
        const char* line;
    } cases[] = {
        {"preset refused", VLTR_ERR_NOT_SUPPORTED, 0, "Failed to preset channel A frequency (rc = 3)"},
        {"RF switch fails", VLTR_OK, 1, "FAILED to switch channel, (rc=-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        alternate();
        fake.preset_rc = c.preset_rc;
        run_until(fake.now + 1'500'000);
        fake.tune_failures = c.tune_failures;
        run_until(fake.now + 500'000);
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(d->state, DOT4_STATE_CONTINUOUS);
        EXPECT_EQ(d->next_state, st::INIT);
        fake.preset_rc = VLTR_OK;
        expect_alternating_again();
    }
}

// The checks of an alternating set-up, on a slot-1 start while continuous on 178.
TEST_F(Dot4, AlternatingSetUpChecks) {
    struct Case {
        uint8_t a, b, tolerance, switch_ms;
        vltr_rc_t rc;
        const char* line;
    } cases[] = {
        {50, 50, 2, 2, VLTR_OK, nullptr},
        {60, 40, 2, 2, VLTR_OK, nullptr},
        {60, 50, 2, 2, VLTR_ERR_INVALID_STATE, "(CsIntervalA + CsIntervalB) not an integer divider of 1000"},
        {50, 50, 30, 20, VLTR_ERR_INVALID_STATE, "(CsSyncTolerance + RF_switch_time) > IntervalA"},
        {50, 4, 2, 2, VLTR_ERR_INVALID_STATE, "(CsSyncTolerance + RF_switch_time) > IntervalB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.a) << "/" << int(c.b) << "/" << int(c.tolerance) << "/" << int(c.switch_ms));
        SetUp();
        dot4_interval_set(0, 0, c.a);
        dot4_interval_set(0, 1, c.b);
        dot4_sync_tolerance_set(0, c.tolerance);
        d->max_ch_switch_time_ms = c.switch_ms;
        ASSERT_EQ(start(178, V2X_TIME_SLOT_EITHER, 255), VLTR_OK);
        EXPECT_EQ(start(172, V2X_TIME_SLOT_1, 0), c.rc);
        dot4_status_t status{};
        dot4_status(0, &status);
        if (c.line) {
            EXPECT_TRUE(logged(std::string("(wlan_dot4.cpp) dot4_alternate_enable: ") + c.line));
            EXPECT_EQ(status, DOT4_INVALID_INPUTS);
            EXPECT_EQ(d->state, DOT4_STATE_CONTINUOUS);
        } else {
            EXPECT_EQ(d->state, DOT4_STATE_ALTERNATE);
            EXPECT_EQ(d->slot_0_channel_id.channel_num, 178) << "slot 0 takes the continuous channel";
        }
    }
}

// Requests: validation, continuous access, the end of a channel, and their results.
TEST_F(Dot4, RequestsAndTheirResults) {
    const v2x_channel_id_t c178 = ch(178);
    EXPECT_EQ(dot4_channel_start_request(2, &c178, V2X_TIME_SLOT_EITHER, 255), VLTR_ERR_NOT_FOUND);
    EXPECT_EQ(end(178), VLTR_ERR_INVALID_STATE) << "nothing to end";
    EXPECT_EQ(start(178, V2X_TIME_SLOT_EITHER, 3), VLTR_ERR_INVALID_ARG) << "idle: only 0 or 255";
    EXPECT_EQ(start(178, V2X_TIME_SLOT_0, 255), VLTR_ERR_INVALID_ARG) << "continuous for a slot";
    EXPECT_EQ(start(178, V2X_TIME_SLOT_EITHER, 0), VLTR_ERR_INVALID_ARG) << "either slot needs 255";
    EXPECT_TRUE(logged("Bad argument: immediate for either slot"));
    EXPECT_EQ(d->state, DOT4_STATE_NOT_USED);

    ASSERT_EQ(start(178, V2X_TIME_SLOT_EITHER, 255), VLTR_OK);
    EXPECT_EQ(d->state, DOT4_STATE_CONTINUOUS);
    EXPECT_EQ(tunes_since(0), std::vector<uint32_t>{5890});
    EXPECT_FALSE(fake.suspended) << "a full switch resumes";
    uint8_t handle = 9;
    const v2x_channel_id_t c172 = ch(172), other_class{V2X_OP_CLASS_EUROPE_ITS_5GHZ_SPACING_10MHZ, 178};
    EXPECT_EQ(dot4_calc_tx_q_id(0, &other_class, &handle), VLTR_OK) << "only the number is compared";
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(dot4_calc_tx_q_id(0, &c172, &handle), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(end(172), VLTR_ERR_INVALID_ARG);

    ASSERT_EQ(start(172, V2X_TIME_SLOT_1, 0), VLTR_OK);
    EXPECT_EQ(start(178, V2X_TIME_SLOT_1, 0), VLTR_ERR_INVALID_ARG) << "channel of the peer slot";
    EXPECT_TRUE(logged("Bad argument: channel exits on peer slot"));
    EXPECT_EQ(dot4_calc_tx_q_id(0, &c178, &handle), VLTR_OK);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(dot4_calc_tx_q_id(0, &c172, &handle), VLTR_OK);
    EXPECT_EQ(handle, 1);

    // Ending slot 0's channel goes on with slot 1's, keeping TX handle 1's frames.
    fake.events.clear();
    ASSERT_EQ(end(178), VLTR_OK);
    EXPECT_EQ(d->state, DOT4_STATE_CONTINUOUS);
    EXPECT_EQ(d->active_channel_id.channel_num, 172);
    EXPECT_EQ(flushes_since(0), 1);
    EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                            [](const Event& e) { return e.kind == Ev::Flush && e.value == 1; }),
              0);
    EXPECT_EQ(d->queue_not_to_flush, 2);
    ASSERT_EQ(end(172), VLTR_OK);
    EXPECT_EQ(d->state, DOT4_STATE_NOT_USED);
    EXPECT_EQ(dot4_is_active(0), 0);
    EXPECT_EQ(dot4_calc_tx_q_id(0, &c172, &handle), VLTR_ERR_INVALID_STATE);

    // A first request for slot 1 alone is continuous on TX handle 1: frames go to that handle,
    // and once the channel ends, idle sends (queue 0) find handle 0 active again.
    fake.events.clear();
    ASSERT_EQ(start(172, V2X_TIME_SLOT_1, 0), VLTR_OK);
    EXPECT_EQ(d->state, DOT4_STATE_CONTINUOUS);
    EXPECT_NE(dot4_is_active(0), 0);   // the service contract's reader: running on interface 0
    EXPECT_EQ(dot4_is_active(2), 0);   // and no such interface
    ASSERT_EQ(dot4_calc_tx_q_id(0, &c172, &handle), VLTR_OK);
    EXPECT_EQ(handle, 1);
    ASSERT_EQ(end(172), VLTR_OK);
    ASSERT_FALSE(fake.events.empty());
    EXPECT_EQ(fake.events.back().kind, Ev::Handle);
    EXPECT_EQ(fake.events.back().value, 0u);
}

// A slot-1 start with immediate access 3 moves there at once; after 3 sync intervals alternating
// starts between slot 0's channel and the new one.
TEST_F(Dot4, ImmediateAccessThenAlternating) {
    alternate();
    run_until(fake.now + 1'500'000);
    ASSERT_EQ(start(184, V2X_TIME_SLOT_1, 3), VLTR_OK);
    EXPECT_EQ(d->state, DOT4_STATE_IMMEDIATE);
    EXPECT_EQ(tunes_since(0).back(), 5920u);
    EXPECT_EQ(d->active_channel_id.channel_num, 184);
    EXPECT_EQ(fake.immediate_ticks, 600ul) << "3 x 100 ms";
    EXPECT_FALSE(fake.pending) << "the machine waits";
    v2x_channel_id_t rx{};
    dot4_chan_id_get(0, 12'345, &rx);
    EXPECT_EQ(rx.channel_num, 184);
    uint8_t handle = 9;
    const v2x_channel_id_t c184 = ch(184);
    EXPECT_EQ(dot4_calc_tx_q_id(0, &c184, &handle), VLTR_OK);
    EXPECT_EQ(handle, 1);

    fake.now += 300'000;
    dot4_immediate_end(d);
    EXPECT_EQ(d->state, DOT4_STATE_ALTERNATE);
    const uint64_t from = fake.now;
    run_until(from + 3'000'000);
    EXPECT_EQ(fake.presets[1], 5920);
    const auto tunes = tunes_since(from + 1'500'000);
    EXPECT_NE(std::find(tunes.begin(), tunes.end(), 5920u), tunes.end());
    EXPECT_NE(std::find(tunes.begin(), tunes.end(), 5890u), tunes.end());
    expect_sends_inside_slots(from + 1'500'000, 50, 50);
}

// The receive channel: idle {0, 0}, the active channel when continuous, and by the position in
// the sync interval when alternating: slot 0's channel above 3 ms up to 53 ms.
TEST_F(Dot4, ReceiveChannelByTime) {
    v2x_channel_id_t got{V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 99};
    dot4_chan_id_get(0, 5'000, &got);
    EXPECT_EQ(got.channel_num, 0);
    EXPECT_EQ(got.op_class, 0);
    ASSERT_EQ(start(178, V2X_TIME_SLOT_EITHER, 255), VLTR_OK);
    dot4_chan_id_get(0, 99'999, &got);
    EXPECT_EQ(got.channel_num, 178);
    ASSERT_EQ(start(172, V2X_TIME_SLOT_1, 0), VLTR_OK);
    struct Case {
        uint64_t t;
        uint8_t channel;
    } cases[] = {{3'000, 172},  {3'001, 178},  {53'000, 178}, {53'001, 172},
                 {99'999, 172}, {0, 172},      {1'000'020'000, 178}, {1'000'070'000, 172}};
    for (const Case& c : cases) {
        dot4_chan_id_get(0, c.t, &got);
        EXPECT_EQ(got.channel_num, c.channel) << c.t;
        EXPECT_EQ(got.op_class, V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ);
    }
}

}  // namespace
