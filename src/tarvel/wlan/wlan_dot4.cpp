// IEEE 1609.4 channel switching of the MAC devices: the per-device state and its kernel objects,
// the channel start, end and end-indication requests, the channel change every request and the
// alternating machine use, the checks of an alternating set-up and the settings.
#include <cstdio>
#include <sys/time.h>

#include "mibconf/mib_service.h"
#include "navigation/nav_mib.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/wlan/wlan_dot4_internal.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tarvel/wlan/wlan_regs.h"

namespace {

// Ten ticks of 500 µs: a request waits at most about 5 ms for the mutex before it is refused.
constexpr ULONG kMutexWaitTicks = 10;
constexpr ULONG kUsPerTick = 500;
// The first two bits belong to MAC_CONTROL, the third to MAC_STATUS: the request is written in one
// register and its effect is read in the other.
constexpr uint32_t kMacEnable = 1u << 0, kTxSuspendRequest = 1u << 12, kTxSuspended = 1u << 6;
// A number of register reads, not a time, so how long the wait lasts depends on the speed of the
// bus.
constexpr unsigned kSuspendPolls = 100000;
// Equal to neither handle number, so both inequality tests in dot4_fsm_change_channel pass and a
// change for slot 3 empties both queues.
constexpr uint8_t kFlushBoth = 2;

constexpr v2x_channel_id_t kNoChannel{};

// Channel numbers count 5 MHz steps above 5000 MHz: channel 172 gives 5000 + 5 * 172 = 5860. An
// unset channel gives 5000.
uint32_t mhz_of(const v2x_channel_id_t& c) { return 5000u + 5u * c.channel_num; }
// The channel number alone decides. Two unset ids also compare equal, so callers test is_set where
// that matters.
bool same(const v2x_channel_id_t& a, const v2x_channel_id_t& b) { return a.channel_num == b.channel_num; }
bool is_set(const v2x_channel_id_t& c) { return c.channel_num != 0; }
// Counted from 0; the MIB calls take an interface index counted from 1, hence the + 1 in
// dot4_fsm_change_channel.
int dev_id_of(const dot4* d) { return int(d->wlan_dev->dev_id); }

// A line whose text is chosen at run time, with its one argument.
void log_text(int level, const char* func, const char* format, int arg) {
    char text[128];
    // Longer text is cut at 127 characters. A format without a conversion leaves arg unused, which
    // printf permits.
    std::snprintf(text, sizeof text, format, arg);
    VLTR_LOG_AT(level, "wlan_dot4.cpp", func, "%s", text);
}

// The real operations.
bool real_second_us(uint32_t* us) {
    // The result is the position within the current second, 0 to 999999; whole seconds are
    // dropped. On failure *us is left as it was.
    timeval tv{};
    if (fw::gettimeofday(&tv, nullptr) != 0) return false;
    *us = uint32_t(tv.tv_usec);
    return true;
}
void real_sleep_ticks(unsigned long ticks) { tx_thread_sleep(ticks); }
void real_schedule(dot4* d, uint32_t delay_us) {
    // ThreadX refuses a timer of 0 ticks, so an immediate step bypasses the timer and posts the
    // same flag its expiry would post.
    if (delay_us == 0) {
        BUG_ON_TX(tx_event_flags_set(&d->trigger_event, DOT4_FLAG_NEXT_STATE, TX_OR));
        return;
    }
    // Rounded up to whole ticks: 1200 µs gives (1200 + 499) / 500 = 3 ticks, and 1 µs gives 1 tick
    // rather than an invalid 0.
    const ULONG ticks = (delay_us + kUsPerTick - 1) / kUsPerTick;
    // ThreadX wants a timer stopped before its value is changed. Stopping one that is already
    // inactive succeeds, so this also works after an expiry.
    if (tx_timer_deactivate(&d->timer) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to deactivate timer");
        BUG();
    }
    // The reschedule value 0 makes it a one-shot timer: each step of the machine has to schedule
    // the next. An expired one-shot timer also needs this new value before it can be activated
    // again.
    if (tx_timer_change(&d->timer, ticks, 0) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to chane timer value");
        BUG();
    }
    if (tx_timer_activate(&d->timer) != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to reactivate timer");
        BUG();
    }
}
void real_cancel(dot4* d) {
    // The timer is stopped before the flags are cleared; in the other order an expiry between the
    // two would post DOT4_FLAG_NEXT_STATE again.
    if (tx_timer_deactivate(&d->timer) != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_alternate_disable", "Failed to deactivate timer for ALTERNATE disabling");
        BUG();
    }
    // TX_AND with the complement clears the machine's two flags and keeps a pending
    // DOT4_FLAG_IMMEDIATE_END.
    const UINT trv =
        tx_event_flags_set(&d->trigger_event, ~ULONG(DOT4_FLAG_NEXT_STATE | DOT4_FLAG_ALTERNATE_DISABLE), TX_AND);
    if (trv != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_alternate_disable", "Failed to clear event flags (trv = %d)", int(trv));
        BUG();
    }
}
// Stops the immediate timer and, for a nonzero count, starts it again as a one-shot timer. A count
// of 0 is therefore the way to cancel it. Unlike the machine's timer, a failure here is returned
// to the caller and does not end in BUG.
bool real_immediate_arm(dot4* d, unsigned long ticks) {
    UINT trv = tx_timer_deactivate(&d->immediate_timer);
    if (trv != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_start_immediate", "Failed to deactivate immediate timer, trv = %d",
                    int(trv));
        return false;
    }
    if (ticks == 0) return true;
    if ((trv = tx_timer_change(&d->immediate_timer, ticks, 0)) != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_start_immediate", "Failed to change immediate timer value, trv = %d",
                    int(trv));
        return false;
    }
    if ((trv = tx_timer_activate(&d->immediate_timer)) != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_start_immediate", "Failed to reactivate immediate timer, trv = %d",
                    int(trv));
        return false;
    }
    return true;
}
// TX suspend: with the MAC enabled, request it and wait until the MAC reports it.
void set_machw_tx_suspend(wlan_device* device) {
    const uint32_t control = get_machw_regs(device->pa_base, MAC_CONTROL);
    if (!(control & kMacEnable)) return;
    set_machw_regs(device->pa_base, MAC_CONTROL, control | kTxSuspendRequest);
    // Returns at the first read that shows the suspended bit. When the polls run out the request
    // bit stays set and the caller goes on after the log line.
    for (unsigned i = 0; i < kSuspendPolls; ++i)
        if (get_machw_regs(device->pa_base, MAC_STATUS) & kTxSuspended) return;
    VLTR_LOG(LOG_ERR, "TX suspend not reported by the MAC");
}
// A read-modify-write that drops the request bit and keeps the other control bits. It does not
// look at the enable bit, so a request is also withdrawn while the MAC is disabled.
void set_machw_tx_resume(wlan_device* device) {
    set_machw_regs(device->pa_base, MAC_CONTROL, get_machw_regs(device->pa_base, MAC_CONTROL) & ~kTxSuspendRequest);
}
int real_set_frequency(int dev_id, uint32_t mhz) { return rf_set_channel_frequency(dev_id, 1, mhz, 1); }
vltr_rc_t real_preset_set(mib_service_t* service, int32_t if_index, int preset, int32_t mhz) {
    return preset == 0 ? mib_set_wlanPresetFrequency0(service, if_index, mhz)
                       : mib_set_wlanPresetFrequency1(service, if_index, mhz);
}

// Initialised by position: the entries must stay in the order of the members of dot4_hw_ops.
constexpr dot4_hw_ops kRealOps = {real_second_us,     real_sleep_ticks,    real_schedule, real_cancel, real_immediate_arm,
                                  set_machw_tx_suspend, set_machw_tx_resume, qmu_tx_queue_switch,   qmu_tx_queue_flush,
                                  real_set_frequency, mib_set_wlanDcocEnabled, real_preset_set,   mib_get_navSysTimeAccuracy};
// The switching code reaches the hardware, the timers and the MIB setters through this pointer, so
// dot4_hw_ops_set can replace them all at once.
const dot4_hw_ops* ops = &kRealOps;

// The device's state for a request, or null after the log line: a missing device (5) or one whose
// initialisation has not finished (7).
dot4* ready_dot4(int dev_id, const char* func, vltr_rc_t* rc) {
    // *rc is written on failure alone; a caller that gets a device back keeps the value it put
    // there.
    dot4* d = dot4_of(dev_id);
    if (!d) {
        VLTR_LOG_AT(LOG_WARNING, "wlan_dot4.cpp", func, "%s wrong dev_id %d", func, dev_id);
        *rc = VLTR_ERR_NOT_FOUND;
        return nullptr;
    }
    // Before created is set the mutex and the event groups may not exist, so no request may get as
    // far as using them.
    if (!d->created) {
        VLTR_LOG_AT(LOG_WARNING, "wlan_dot4.cpp", func, "%s DOT4 not ready %d", func, dev_id);
        *rc = VLTR_ERR_NOT_READY;
        return nullptr;
    }
    return d;
}

// dot4_mutex for a request, taken for at most 10 ticks. A request that cannot take it changes
// nothing and gives 8.
class dot4_lock {
public:
    // The constructor cannot report failure by itself: the caller must test held() before it
    // touches the state.
    explicit dot4_lock(dot4* d, const char* func) : d_(d), func_(func) {
        const UINT trv = tx_mutex_get(&d->dot4_mutex.mutex, kMutexWaitTicks);
        held_ = trv == TX_SUCCESS;
        if (!held_) VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", func, "Cuoldn't get DOT4 mutex (trv = %d", int(trv));
    }
    ~dot4_lock() {
        // A mutex that was not obtained must not be put back; ThreadX would refuse it as not
        // owned.
        if (!held_) return;
        const UINT trv = tx_mutex_put(&d_->dot4_mutex.mutex);
        if (trv != TX_SUCCESS) VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", func_, "Cuoldn't put DOT4 mutex (trv = %d", int(trv));
    }
    // A copy would put the mutex a second time when it is destroyed.
    dot4_lock(const dot4_lock&) = delete;
    dot4_lock& operator=(const dot4_lock&) = delete;
    bool held() const { return held_; }

private:
    dot4* d_;
    const char* func_;
    bool held_;
};

// Used by the first initialisation and by a restart, so it touches neither the kernel objects nor
// the MIB service nor created.
void set_defaults(dot4* d) {
    d->state = DOT4_STATE_NOT_USED;
    d->next_state = dot4_alternate_state::INIT;
    d->current_slot = DOT4_SLOT_0;
    d->pending_slot = DOT4_SLOT_0;
    d->active_channel_id = d->slot_0_channel_id = d->slot_1_channel_id = d->end_indication_channel_id = kNoChannel;
    d->queue_not_to_flush = kFlushBoth;
    // Starts as valid so that dot4_status reports DOT4_IDLE, not DOT4_INVALID_INPUTS, before the
    // first check has run.
    d->fsm_inputs_validated = 1;
    // These values pass the interval checks of check_alternate: the guard of 2 + 2 = 4 ms is below
    // 50, and 50 + 50 = 100 divides 1000. The slots are still unset, so alternating remains
    // refused until both have a channel.
    d->A_interval_ms = 50;
    d->B_interval_ms = 50;
    d->sync_tolerance_ms = 2;
    d->max_ch_switch_time_ms = 2;
}

// Timer context only posts flags: the FSM timer the next state, the immediate timer the end of
// the immediate period, which the thread handles under the mutex.
void dot4_fsm_timer(ULONG dev_id) {
    if (dot4* d = dot4_of(int(dev_id))) tx_event_flags_set(&d->trigger_event, DOT4_FLAG_NEXT_STATE, TX_OR);
}
void dot4_immediate_timer(ULONG dev_id) {
    if (dot4* d = dot4_of(int(dev_id))) tx_event_flags_set(&d->trigger_event, DOT4_FLAG_IMMEDIATE_END, TX_OR);
}

// Body of the device's thread. It sleeps until a timer or a request posts a trigger flag, then
// handles what has gathered. One wake can bring several flags, and the order of the tests below
// decides which one prevails.
void dot4_fsm(ULONG dev_id) {
    dot4* d = dot4_of(int(dev_id));
    for (;;) {
        ULONG got = 0;
        // Wakes on any one of the three flags and clears them in the group, so an expiry is
        // handled once.
        const UINT trv = tx_event_flags_get(&d->trigger_event,
                                            DOT4_FLAG_NEXT_STATE | DOT4_FLAG_ALTERNATE_DISABLE | DOT4_FLAG_IMMEDIATE_END,
                                            TX_OR_CLEAR, &got, TX_WAIT_FOREVER);
        if (trv != TX_SUCCESS) {
            VLTR_LOG(LOG_ERR, "Failed to get event flags (trv = %d)", int(trv));
            BUG();
        }
        // Handled before a disable: ending the immediate period can start alternating and post a
        // next-state flag, which a disable from the same wake then clears again.
        if (got & DOT4_FLAG_IMMEDIATE_END) dot4_immediate_end(d);
        if (got & DOT4_FLAG_ALTERNATE_DISABLE) {
            dot4_alternate_disable(d);
            // got is a copy that the cancel cannot reach. Without this jump a next-state flag
            // taken in the same wake could still run a step after the disable.
            continue;
        }
        // A trigger left over from before a request ended alternating runs nothing.
        if ((got & DOT4_FLAG_NEXT_STATE) && d->state == DOT4_STATE_ALTERNATE) dot4_fsm_step(d);
    }
}

// The kernel objects already created, deleted again after a failed initialisation.
void delete_objects(dot4* d, int count) {
    struct step {
        UINT (*del)(dot4*);
        const char* text;
    };
    // In the order of creation in dot4_init, because count selects the first entries. The
    // end-indication event group has no entry: it is created last, so no later step can fail and
    // require its deletion.
    static constexpr step kSteps[] = {
        {[](dot4* x) { return tx_event_flags_delete(&x->trigger_event); }, "Failed to delete event flag (trv = %d)"},
        {[](dot4* x) {
             // ThreadX deletes a thread only when it is terminated or completed, and this one
             // loops for good.
             tx_thread_terminate(&x->thread);
             return tx_thread_delete(&x->thread);
         },
         "Failed to delete thread (trv = %d)"},
        {[](dot4* x) { return tx_timer_delete(&x->timer); }, "Failed to delete timer (trv = %d)"},
        {[](dot4* x) { return tx_timer_delete(&x->immediate_timer); }, "Failed to delete immediate timer (trv = %d)"},
        {[](dot4* x) { return tx_mutex_delete(&x->dot4_mutex.mutex); }, "Failed to delete DOT4 mutex (trv = %d)"},
    };
    // Backwards, so that the thread is gone before the event group it waits on. A failed deletion
    // is logged and the remaining objects are still tried.
    for (int i = count - 1; i >= 0; --i) {
        const UINT trv = kSteps[i].del(d);
        if (trv != TX_SUCCESS) log_text(LOG_ERR, "dot4_init", kSteps[i].text, int(trv));
    }
}

// Checks of an alternating set-up; passing marks the inputs valid (the caller wakes the machine).
vltr_rc_t check_alternate(dot4* d, const char* func) {
    // Cleared first, so that each failing path leaves it 0 and dot4_status reports
    // DOT4_INVALID_INPUTS until a later check passes.
    d->fsm_inputs_validated = 0;
    // The part of a slot lost to synchronisation and retuning. It must be smaller than each
    // interval; an equal value is refused too, as no time to transmit would remain.
    const unsigned guard = unsigned(d->sync_tolerance_ms) + d->max_ch_switch_time_ms;
    // A whole number of A + B cycles must fit in one second, so that the slot position can be
    // derived from the time within the second. 50 + 50 = 100 gives 10 cycles; 60 + 60 = 120 leaves
    // 40 and is refused.
    const unsigned sync = unsigned(d->A_interval_ms) + d->B_interval_ms;
    // The first fault found is the one reported. The test for 0 stands before the modulo, which
    // would otherwise divide by zero.
    const char* fault = guard >= d->A_interval_ms              ? "(CsSyncTolerance + RF_switch_time) > IntervalA"
                        : guard >= d->B_interval_ms            ? "(CsSyncTolerance + RF_switch_time) > IntervalB"
                        : sync == 0 || 1000 % sync != 0        ? "(CsIntervalA + CsIntervalB) not an integer divider of 1000"
                        : !is_set(d->slot_0_channel_id)        ? "Slot 0 is not set"
                        : !is_set(d->slot_1_channel_id)        ? "Slot 1 is not set"
                                                               : nullptr;
    if (fault) {
        VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", func, "%s", fault);
        return VLTR_ERR_INVALID_STATE;
    }
    d->fsm_inputs_validated = 1;
    return VLTR_OK;
}

// Stops both timers before the change, so that neither the end of an immediate period nor a step
// of the machine disturbs the new channel. The active channel and the state are written after a
// successful change; on failure they keep their old values although the timers are already
// stopped.
vltr_rc_t start_continuous(dot4* d, const v2x_channel_id_t* channel, uint8_t slot) {
    if (!ops->immediate_arm(d, 0)) {
        VLTR_LOG(LOG_ERR, "Failed to deactivate immediate timer trv = %d", 1);
        return VLTR_ERR_UNSPECIFIED;
    }
    dot4_alternate_disable(d);
    const vltr_rc_t rc = dot4_fsm_change_channel(d, channel, slot, DOT4_FULL_SWITCH);
    if (rc == VLTR_OK) {
        d->active_channel_id = *channel;
        d->state = DOT4_STATE_CONTINUOUS;
    }
    return rc;
}

// Immediate access on the channel for n sync intervals (n 0: until the next tick).
vltr_rc_t start_immediate(dot4* d, const v2x_channel_id_t* channel, uint8_t slot, uint8_t n) {
    dot4_alternate_disable(d);
    vltr_rc_t rc;
    // Already in immediate access on one of the slots' channels: the radio and the active channel
    // stay as they are, the requested slot's queue is emptied and the period is armed afresh
    // below. From any other situation the device makes a full switch.
    if (d->state == DOT4_STATE_IMMEDIATE &&
        (same(d->active_channel_id, d->slot_0_channel_id) || same(d->active_channel_id, d->slot_1_channel_id))) {
        rc = dot4_fsm_change_channel(d, channel, slot, DOT4_FLUSH_ONLY);
    } else {
        rc = dot4_fsm_change_channel(d, channel, slot, DOT4_FULL_SWITCH);
        if (rc == VLTR_OK) {
            d->active_channel_id = *channel;
            d->state = DOT4_STATE_IMMEDIATE;
        }
    }
    if (rc != VLTR_OK) return rc;
    // Microseconds in spite of the name; the next line divides them into ticks. With n = 2 and 50
    // + 50 ms this is 200499, giving 400 ticks or 200 ms.
    const unsigned long ticks = (unsigned long)(n) * (d->A_interval_ms + d->B_interval_ms) * 1000 + 499;
    // With n = 0 the quotient is 499 / 500 = 0, which would merely stop the timer, so 1 tick is
    // used and the period still ends through the normal path.
    return ops->immediate_arm(d, ticks / kUsPerTick ? ticks / kUsPerTick : 1) ? VLTR_OK : VLTR_ERR_UNSPECIFIED;
}

// Looks for a reason to refuse a start and changes nothing. Access 255 means continuous and goes
// with the either-slot choice alone; smaller values go with a specific slot. From the idle state a
// count of sync intervals, 1 to 254, is refused. A channel may not occupy both slots.
vltr_rc_t validate_start(const dot4* d, const v2x_channel_id_t* channel, v2x_time_slot_t slot, uint8_t access) {
    const char* fault = nullptr;
    int arg = 0;
    if (d->state == DOT4_STATE_NOT_USED && access != 0 && access != 255) {
        fault = "Bad access argument: %d";
        arg = access;
    } else if (d->state > DOT4_STATE_ALTERNATE) {
        fault = "Unknown dot4 state %d";
        arg = d->state;
    } else if ((slot == V2X_TIME_SLOT_0 || slot == V2X_TIME_SLOT_1) && access == 255) {
        fault = "Bad argument: continuous for specific slot";
    } else if (slot == V2X_TIME_SLOT_EITHER && access != 255) {
        fault = "Bad argument: immediate for either slot";
    } else if ((slot == V2X_TIME_SLOT_0 && is_set(d->slot_1_channel_id) && same(*channel, d->slot_1_channel_id)) ||
               (slot == V2X_TIME_SLOT_1 && is_set(d->slot_0_channel_id) && same(*channel, d->slot_0_channel_id))) {
        fault = "Bad argument: channel exits on peer slot";
    }
    if (!fault) return VLTR_OK;
    log_text(LOG_ERR, "dot4_validate_start_req", fault, arg);
    return VLTR_ERR_INVALID_ARG;
}

vltr_rc_t process_start(dot4* d, const v2x_channel_id_t* channel, v2x_time_slot_t slot, uint8_t access) {
    if (slot == V2X_TIME_SLOT_EITHER) {
        // Continuous access belongs to no slot. Clearing both lets a later request for one slot
        // start from none_before.
        d->slot_0_channel_id = d->slot_1_channel_id = kNoChannel;
        return start_continuous(d, channel, 3);
    }
    // validate_start lets an unknown slot value through, so it is stopped here before it can
    // select a slot record.
    if (slot != V2X_TIME_SLOT_0 && slot != V2X_TIME_SLOT_1) {
        VLTR_LOG(LOG_ERR, "Could not find next state");
        VLTR_LOG(LOG_ERR, "Unknown next state %d", int(slot));
        return VLTR_ERR_INVALID_STATE;
    }
    // References into the device state: writing mine or peer changes the slot records that the
    // alternating machine works with.
    v2x_channel_id_t& mine = slot == V2X_TIME_SLOT_0 ? d->slot_0_channel_id : d->slot_1_channel_id;
    v2x_channel_id_t& peer = slot == V2X_TIME_SLOT_0 ? d->slot_1_channel_id : d->slot_0_channel_id;
    // Taken before mine is written; afterwards it could no longer tell the first slot request from
    // a later one.
    const bool none_before = !is_set(d->slot_0_channel_id) && !is_set(d->slot_1_channel_id);
    mine = *channel;
    // The first slot request during continuous access moves the channel in use to the other slot.
    // Continuous on 178 and a start of 172 on slot 0 give slot 0 = 172 and slot 1 = 178. From the
    // idle state the active channel is unset, so the peer stays unset.
    if (none_before && !same(d->active_channel_id, *channel)) peer = d->active_channel_id;
    // With one channel there is nothing to switch between, so it is used continuously, whatever
    // the access value says.
    if (!is_set(peer)) return start_continuous(d, channel, uint8_t(slot));
    const bool on_a_slot =
        same(d->active_channel_id, d->slot_0_channel_id) || same(d->active_channel_id, d->slot_1_channel_id);
    // Access 0 asks for alternating. During immediate access on a slot's channel it goes through
    // start_immediate instead: n = 0 ends the period at the next tick, and dot4_immediate_end then
    // starts the alternation.
    if (access == 0 && !(d->state == DOT4_STATE_IMMEDIATE && on_a_slot))
        return dot4_start_alternate(d, channel, uint8_t(slot));
    return start_immediate(d, channel, uint8_t(slot), access);
}

}  // namespace

// Keeps the pointer and copies nothing, so the table must live as long as it is in use. Null
// brings back the real operations.
void dot4_hw_ops_set(const dot4_hw_ops* o) { ops = o ? o : &kRealOps; }
const dot4_hw_ops& dot4_hw() { return *ops; }

vltr_rc_t dot4_init(wlan_device* device, const dot4_config* config) {
    dot4* d = &device->dot4;
    d->wlan_dev = device;
    if (d->created) {
        // A second initialisation (a restarted device) starts over from the defaults.
        dot4_alternate_disable(d);
        // An immediate timer left running would otherwise expire into the state that is about to
        // be reset.
        ops->immediate_arm(d, 0);
        set_defaults(d);
        return VLTR_OK;
    }
    set_defaults(d);
    if (mib_default_service_get(&d->mib_service) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to get mib service");
        return VLTR_ERR_INVALID_STATE;
    }
    const ULONG dev_id = device->dev_id;
    std::snprintf(d->thread_name, sizeof d->thread_name, "%s #%d", "Dot4: Channel switching", int(dev_id));
    // Microseconds rounded up to ticks. Without a configuration the slice is 0, which in ThreadX
    // means no time slicing.
    const ULONG slice = config ? (config->sched.time_slice + kUsPerTick - 1) / kUsPerTick : 0;
    const UINT prio = config ? config->sched.priority : 5;
    // Objects created so far. Each step below counts the previous success before it tries its own
    // creation, so on a failure this is the number to delete.
    int made = 0;
    // Created before the thread, which starts at once and waits on this group first.
    UINT trv = tx_event_flags_create(&d->trigger_event, const_cast<char*>("channel switching ALTERNATE trigger event"));
    const char* fault = "Failed to create event group (trv = %d)";
    // The text is set in the same statement as the creation. After a failure the remaining steps
    // are skipped and leave both trv and fault alone, so the log line names the step that failed.
    if (trv == TX_SUCCESS && ++made)
        trv = tx_thread_create(&d->thread, d->thread_name, dot4_fsm, dev_id, d->stack, sizeof d->stack, prio, prio,
                               slice, TX_AUTO_START),
        fault = "Failed to create thread (trv = %d)";
    // ThreadX does not accept 0 initial ticks, so 1 is a placeholder: the timer is created
    // inactive and real_schedule loads the true delay.
    if (trv == TX_SUCCESS && ++made)
        trv = tx_timer_create(&d->timer, const_cast<char*>("channel switching timer"), dot4_fsm_timer, dev_id, 1, 0,
                              TX_NO_ACTIVATE),
        fault = "Failed to create timer (trv = %d)";
    if (trv == TX_SUCCESS && ++made)
        trv = tx_timer_create(&d->immediate_timer, const_cast<char*>("DOT4 Immediate timer"), dot4_immediate_timer,
                              dev_id, 1, 0, TX_NO_ACTIVATE),
        fault = "Failed to create timer (trv = %d)";
    // Priority inheritance raises a low-priority holder while a more urgent thread waits for the
    // mutex, which shortens waits that are limited to 10 ticks.
    if (trv == TX_SUCCESS && ++made)
        trv = tx_mutex_create(&d->dot4_mutex.mutex, const_cast<char*>("DOT4 mutex"), TX_INHERIT),
        fault = "Failed to create DOT4 mutex (trv =%d)";
    if (trv == TX_SUCCESS && ++made)
        trv = tx_event_flags_create(&d->end_channel_event, const_cast<char*>("channel end indication trigger event")),
        fault = "Failed to create event group (trv = %d)";
    if (trv != TX_SUCCESS) {
        log_text(LOG_ERR, __func__, fault, int(trv));
        delete_objects(d, made);
        return VLTR_ERR_INVALID_STATE;
    }
    d->dot4_mutex.created = 1;
    // Set last: from here on ready_dot4 lets requests use the mutex and the event groups.
    d->created = 1;
    return VLTR_OK;
}

// The order is suspend, flush, switch the MAC's queue, retune, resume, so that no frame leaves
// while queue and frequency belong to different channels. Slot 1 means TX handle 0, slot 2 handle
// 1, and 3 both handles with handle 0 made active. The operation decides which of these steps run.
vltr_rc_t dot4_fsm_change_channel(dot4* d, const v2x_channel_id_t* channel, uint8_t slot, dot4_channel_switch_op_t op) {
    wlan_device* device = d->wlan_dev;
    if (op != DOT4_FLUSH_ONLY) ops->tx_suspend(device);
    const bool keep = op == DOT4_SWICTH_WITHOUT_FLUSH || op == DOT4_SWITCH_KEEP_SUSPENDED;
    uint8_t handle = 0;
    if (slot == 3) {
        if (!keep) {
            // end_request names the handle to spare here: with queue_not_to_flush at 1, handle 0
            // is emptied and handle 1 keeps its frames.
            if (d->queue_not_to_flush != 0) ops->queue_flush(device, 0);
            if (d->queue_not_to_flush != 1) ops->queue_flush(device, 1);
        }
    } else {
        handle = uint8_t(slot - 1);
        if (!keep) ops->queue_flush(device, handle);
    }
    // Neither operation retunes. DOT4_SUSPEND_AND_FLUSH returns with transmission still suspended,
    // so a later resume has to lift it.
    if (op == DOT4_FLUSH_ONLY || op == DOT4_SUSPEND_AND_FLUSH) return VLTR_OK;
    vltr_rc_t rc = ops->queue_switch(device, handle);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "switch_to_current_channel",
                    "Failed to switch queue in MAC for channel switching (rv = %d)", int(rc));
        rc = VLTR_ERR_UNSPECIFIED;
    } else if ((rc = ops->dcoc_set(d->mib_service, dev_id_of(d) + 1, 0)) == VLTR_OK) {
        rc = vltr_rc_t(ops->set_frequency(dev_id_of(d), mhz_of(*channel)));
        // Recorded after the retune succeeded, so a failed change keeps the previous slot number.
        if (rc == VLTR_OK) d->current_slot = handle;
    }
    // Also reached after a failure: the device would otherwise stay silent after a change that did
    // not work. The exception is the operation whose caller resumes transmission itself.
    if (op != DOT4_SWITCH_KEEP_SUSPENDED) ops->tx_resume(device);
    return rc;
}

// Starts the machine, or, when it already runs, adapts it to a changed slot channel. The caller
// has stored the slot channels beforehand, since check_alternate reads them from the device and
// not from the arguments.
vltr_rc_t dot4_start_alternate(dot4* d, const v2x_channel_id_t* channel, uint8_t slot) {
    if (!ops->immediate_arm(d, 0)) return VLTR_ERR_UNSPECIFIED;
    if (d->state != DOT4_STATE_ALTERNATE) {
        // Frames waiting on this handle were queued before the slot got its channel and must not
        // go out on the new one.
        ops->queue_flush(d->wlan_dev, uint8_t(slot - 1));
        const vltr_rc_t rc = check_alternate(d, "dot4_alternate_enable");
        if (rc != VLTR_OK) return rc;
        // Until the machine's first switch the device does not know where in the slots it is:
        // transmission waits for the machine's first resume, so that no frame leaves outside its
        // channel's interval.
        ops->tx_suspend(d->wlan_dev);
        // The state first: the machine's thread runs only while alternating.
        d->state = DOT4_STATE_ALTERNATE;
        // A delay of 0 posts the flag directly, so the thread takes the first step from INIT,
        // where the preceding dot4_alternate_disable left it.
        ops->schedule(d, 0);
        return VLTR_OK;
    }
    // The machine goes on running and nothing is retuned here: both operations return before the
    // queue switch. If the new channel is the one on the air, transmission is suspended as well.
    return dot4_fsm_change_channel(d, channel, slot,
                                   same(*channel, d->active_channel_id) ? DOT4_SUSPEND_AND_FLUSH : DOT4_FLUSH_ONLY);
}

// Stops the machine's timer and rewinds it to INIT, so that the next start synchronises anew. The
// access state, the channels and the radio are not touched; a caller that leaves alternating sets
// the state itself.
void dot4_alternate_disable(dot4* d) {
    ops->cancel(d);
    d->next_state = dot4_alternate_state::INIT;
}

void dot4_immediate_end(dot4* d) {
    dot4_lock lock(d, "dot4_immediate_timer");
    if (!lock.held()) return;
    // An expiry can be handled after a request has already left immediate access; the state test
    // makes it do nothing then. The argument 1 stands for slot 0, that is TX handle 0.
    if (d->state == DOT4_STATE_IMMEDIATE) dot4_start_alternate(d, &d->slot_0_channel_id, 1);
}

namespace {

// A request on a ready device under dot4_mutex.
template <class Body>
vltr_rc_t locked_request(int dev_id, const char* func, const v2x_channel_id_t* channel_id, Body body) {
    vltr_rc_t rc = VLTR_OK;
    dot4* d = ready_dot4(dev_id, func, &rc);
    if (!d) return rc;
    // Checked after the device, so a null channel on a missing or unready device still gives the
    // ordinary error code.
    BUG_ON(!channel_id);
    // Held until the body has returned, so the check of a request and the change it leads to form
    // one step with respect to other requests.
    dot4_lock lock(d, func);
    return lock.held() ? body(d) : VLTR_ERR_TIMEOUT;
}

vltr_rc_t start_request(dot4* d, const v2x_channel_id_t* channel_id, v2x_time_slot_t time_slot, uint8_t immediate_access) {
    vltr_rc_t rc = VLTR_OK;
    // Nothing has been changed at this point: a refused start leaves the current access running.
    if ((rc = validate_start(d, channel_id, time_slot, immediate_access)) != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_channel_start_request",
                    "DOT4 start request arguments, are not valid (rc = %d)\n", int(rc));
        return VLTR_ERR_INVALID_ARG;
    }
    rc = process_start(d, channel_id, time_slot, immediate_access);
    if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_channel_start_request",
                                   "Failed to process 'start' request (rc = %d)\n", int(rc));
    return rc;
}

// Ends access on one channel. In continuous access the device becomes idle; in immediate or
// alternating access the other slot's channel carries on continuously. A channel that is not in
// use leaves the switch by break and gets the invalid-argument code.
vltr_rc_t end_request(dot4* d, const v2x_channel_id_t* channel_id) {
    vltr_rc_t rc = VLTR_OK;
    switch (d->state) {
        case DOT4_STATE_NOT_USED: return VLTR_ERR_INVALID_STATE;
        case DOT4_STATE_CONTINUOUS:
            if (!same(*channel_id, d->active_channel_id)) break;
            // The radio is not retuned; the device merely counts as idle from here.
            d->state = DOT4_STATE_NOT_USED;
            d->active_channel_id = d->slot_0_channel_id = d->slot_1_channel_id = kNoChannel;
            // Idle switching sends on TX handle 0: make it the active one again.
            if (d->current_slot != 0 && ops->queue_switch(d->wlan_dev, 0) == VLTR_OK) d->current_slot = 0;
            return VLTR_OK;
        default: {
            // A copy, because both slot records are cleared before the channel is handed to
            // start_continuous.
            v2x_channel_id_t remaining{};
            if (same(*channel_id, d->slot_0_channel_id)) {
                remaining = d->slot_1_channel_id;
                // Slot 0 ends, so handle 1 with the remaining channel's frames is the one to keep;
                // the other branch mirrors this.
                d->queue_not_to_flush = 1;
            } else if (same(*channel_id, d->slot_1_channel_id)) {
                remaining = d->slot_0_channel_id;
                d->queue_not_to_flush = 0;
            } else {
                break;
            }
            d->slot_0_channel_id = d->slot_1_channel_id = kNoChannel;
            rc = start_continuous(d, &remaining, 3);
            // Back to flushing both after success and failure alike, or the next change for slot 3
            // would spare a queue with frames for an old channel.
            d->queue_not_to_flush = kFlushBoth;
            if (rc != VLTR_OK) {
                VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_process_end_req",
                            "Failed to process DOT4 end request command (rc = %d)", int(rc));
                VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_channel_end_request",
                            "Failed to decide on next DOT4 state (rc = %d)\n", int(rc));
            }
            return rc;
        }
    }
    VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", "dot4_channel_end_request",
                "DOT4 start request arguments, are not valid (rc = %d)\n", int(VLTR_ERR_INVALID_ARG));
    return VLTR_ERR_INVALID_ARG;
}

}  // namespace

vltr_rc_t dot4_channel_start_request(int dev_id, const v2x_channel_id_t* channel_id, v2x_time_slot_t time_slot,
                                     uint8_t immediate_access) {
    return locked_request(dev_id, __func__, channel_id,
                          [&](dot4* d) { return start_request(d, channel_id, time_slot, immediate_access); });
}

vltr_rc_t dot4_channel_end_request(int dev_id, const v2x_channel_id_t* channel_id) {
    return locked_request(dev_id, __func__, channel_id, [&](dot4* d) { return end_request(d, channel_id); });
}

vltr_rc_t dot4_channel_end_indication(int dev_id, v2x_channel_id_t* channel_id, uint8_t* reason,
                                      const vltr_wait_t* wait) {
    vltr_rc_t rc = VLTR_OK;
    dot4* d = ready_dot4(dev_id, __func__, &rc);
    if (!d) return rc;
    ULONG got = 0;
    // Waits without dot4_mutex, as a caller blocked here would otherwise hold up the start and end
    // requests. The flags are cleared as they are read, so an indication is delivered once.
    const UINT trv = tx_event_flags_get(&d->end_channel_event, 0x3, TX_OR_CLEAR, &got, vltr_wait_to_tx_wait(wait));
    if (trv == TX_NO_EVENTS) return VLTR_ERR_NOT_READY;
    BUG_ON_TX(trv);
    // Bit 0 stands for an unspecified reason and bit 1 for loss of sync. Both together name no
    // single reason: the call reports not ready and leaves the outputs alone.
    if ((got & 0x3) == 0x3) return VLTR_ERR_NOT_READY;
    *reason = (got & 0x2) ? V2X_DOT4_CHANNEL_END_REASON_LOSS_OF_SYNC : V2X_DOT4_CHANNEL_END_REASON_UNSPECIFIED;
    *channel_id = d->end_indication_channel_id;
    return VLTR_OK;
}

// Settings.
namespace {
// Declares d in the calling function and returns from it when the device is missing. It does not
// test created, and settings made before dot4_init are replaced by set_defaults.
#define DOT4_OR_RETURN(d, dev_id)                                                        \
    dot4* d = dot4_of(dev_id);                                                           \
    if (!d) {                                                                            \
        VLTR_LOG_AT(LOG_WARNING, "wlan_dot4.cpp", __func__, "%s wrong dev_id %d", __func__, dev_id); \
        return VLTR_ERR_NOT_FOUND;                                                       \
    }
// The settings count slots as 0 and 1, unlike the slot argument of dot4_fsm_change_channel, which
// starts at 1.
bool slot_ok(int slot, const char* func) {
    if (slot == 0 || slot == 1) return true;
    VLTR_LOG_AT(LOG_ERR, "wlan_dot4.cpp", func, "Unsupported slot %d", slot);
    return false;
}
}  // namespace

vltr_rc_t dot4_enable(int dev_id) {
    DOT4_OR_RETURN(d, dev_id);
    if (!d->created) {
        VLTR_LOG(LOG_ERR, "ALTERNATE was not initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    // Does not change the access state: the thread acts on the posted flag when the device is
    // already in alternating access and ignores it otherwise.
    const vltr_rc_t rc = check_alternate(d, "dot4_enable");
    if (rc == VLTR_OK) ops->schedule(d, 0);
    return rc;
}

vltr_rc_t dot4_disable(int dev_id) {
    DOT4_OR_RETURN(d, dev_id);
    // An idle or uninitialised device has nothing to stop, which counts as success.
    if (d->state == DOT4_STATE_NOT_USED || !d->created) return VLTR_OK;
    // Handed to the thread, so the call may return before the machine has stopped. The access
    // state stays as it is.
    const UINT trv = tx_event_flags_set(&d->trigger_event, DOT4_FLAG_ALTERNATE_DISABLE, TX_OR);
    if (trv == TX_SUCCESS) return VLTR_OK;
    VLTR_LOG(LOG_ERR, "Failed to disable ALTERNATE (trv = %d)", int(trv));
    return VLTR_ERR_INVALID_STATE;
}

vltr_rc_t dot4_status(int dev_id, dot4_status_t* status) {
    // Invalid inputs outrank the machine's position. The rest follows next_state and not the
    // access state, so continuous access, which rewinds the machine to INIT, reads as DOT4_IDLE.
    DOT4_OR_RETURN(d, dev_id);
    *status = !d->fsm_inputs_validated                                  ? DOT4_INVALID_INPUTS
              : d->next_state == dot4_alternate_state::INIT             ? DOT4_IDLE
              : d->next_state == dot4_alternate_state::SYNC_TO_SWITCH_INTERVAL ? DOT4_WAIT_FOR_SYNC
                                                                        : DOT4_ACTIVE;
    return VLTR_OK;
}

vltr_rc_t dot4_state(int dev_id, dot4_state_t* state) {
    DOT4_OR_RETURN(d, dev_id);
    *state = d->state;
    return VLTR_OK;
}

vltr_rc_t dot4_frequency_set(int dev_id, int slot, uint32_t mhz) {
    DOT4_OR_RETURN(d, dev_id);
    if (!slot_ok(slot, __func__)) return VLTR_ERR_INVALID_ARG;
    v2x_channel_id_t& c = slot == 0 ? d->slot_0_channel_id : d->slot_1_channel_id;
    // The inverse of mhz_of, with the remainder dropped: 5860 and 5862 both give 172. 5000 gives
    // 0, which leaves the slot unset. The record alone changes; the radio is not retuned here.
    c.channel_num = v2x_channel_num_t((mhz - 5000) / 5);
    return VLTR_OK;
}

vltr_rc_t dot4_frequency_get(int dev_id, int slot, uint32_t* mhz) {
    DOT4_OR_RETURN(d, dev_id);
    if (!slot_ok(slot, __func__)) return VLTR_ERR_INVALID_ARG;
    *mhz = mhz_of(slot == 0 ? d->slot_0_channel_id : d->slot_1_channel_id);
    return VLTR_OK;
}

// Stored unchecked, because changing both slots takes two calls: going from 50/50 to 40/60 passes
// through 40 + 50 = 90, which does not divide 1000. check_alternate judges the pair at dot4_enable
// or when alternating starts.
vltr_rc_t dot4_interval_set(int dev_id, int slot, uint8_t ms) {
    DOT4_OR_RETURN(d, dev_id);
    if (!slot_ok(slot, __func__)) return VLTR_ERR_INVALID_ARG;
    (slot == 0 ? d->A_interval_ms : d->B_interval_ms) = ms;
    return VLTR_OK;
}

vltr_rc_t dot4_interval_get(int dev_id, int slot, uint8_t* ms) {
    DOT4_OR_RETURN(d, dev_id);
    if (!slot_ok(slot, __func__)) return VLTR_ERR_INVALID_ARG;
    *ms = slot == 0 ? d->A_interval_ms : d->B_interval_ms;
    return VLTR_OK;
}

vltr_rc_t dot4_sync_tolerance_set(int dev_id, uint8_t ms) {
    DOT4_OR_RETURN(d, dev_id);
    // Part of the guard in check_alternate: with a switch time of 2 ms and intervals of 50 ms, 47
    // is the largest value accepted, since 48 + 2 reaches the interval.
    d->sync_tolerance_ms = ms;
    return VLTR_OK;
}

vltr_rc_t dot4_sync_tolerance_get(int dev_id, uint8_t* ms) {
    DOT4_OR_RETURN(d, dev_id);
    *ms = d->sync_tolerance_ms;
    return VLTR_OK;
}
