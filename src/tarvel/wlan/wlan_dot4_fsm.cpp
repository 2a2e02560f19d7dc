// The alternating machine of IEEE 1609.4 channel switching: one pass per trigger, timed against
// the system time (kept locked to GNSS time by navigation). Each sync interval holds slot 0
// (interval A) and then slot 1 (interval B); around each slot boundary the machine suspends
// transmission (guard start), switches the channel half the sync tolerance after the boundary
// and resumes transmission once tolerance and switch time have passed. Positions are taken
// within the sync interval, so unequal intervals keep their slots.
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_dot4_internal.h"
#include "tarvel/wlan/wlan_mac.h"

namespace {

using st = dot4_alternate_state;

constexpr uint32_t kFirstGuardLeadUs = 1100, kGuardLeadUs = 1500, kGuardWindowUs = 1700;
constexpr unsigned long kInitSettleTicks = 2000;

const char kFile[] = "wlan_dot4.cpp";

// Positions of the last switch, for the report of a slow one.
struct switch_trace {
    uint32_t guard_us, suspended_us;
};
switch_trace traces[2];

uint32_t interval_us(const dot4* d, unsigned slot) { return (slot == 0 ? d->A_interval_ms : d->B_interval_ms) * 1000u; }
uint32_t sync_us(const dot4* d) { return (unsigned(d->A_interval_ms) + d->B_interval_ms) * 1000u; }
uint32_t half_tolerance_us(const dot4* d) { return (d->sync_tolerance_ms / 2) * 1000u; }
uint32_t resume_us(const dot4* d) { return (unsigned(d->sync_tolerance_ms) + d->max_ch_switch_time_ms) * 1000u; }

// Microseconds into the sync interval; false (after its line) when the time cannot be read.
bool sync_pos(const dot4* d, uint32_t* p) {
    uint32_t us = 0;
    if (!dot4_hw().second_us(&us)) {
        VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "Failed to get system time - unable to sync");
        return false;
    }
    *p = us % sync_us(d);
    return true;
}

// Microseconds into the slot from its start; once past the slot's end, microseconds past that
// end (into the slot after it).
bool slot_pos(const dot4* d, unsigned slot, uint32_t* p) {
    uint32_t s = 0;
    if (!sync_pos(d, &s)) return false;
    const uint32_t start = slot == 0 ? 0 : interval_us(d, 0);
    const uint32_t q = (s + sync_us(d) - start) % sync_us(d);
    *p = q < interval_us(d, slot) ? q : q - interval_us(d, slot);
    return true;
}

void next(dot4* d, st state, int64_t delay_us) {
    d->next_state = state;
    dot4_hw().schedule(d, delay_us > 0 ? uint32_t(delay_us) : 0);
}

bool synced(dot4* d) {
    mib_navSysTimeAccuracy_t accuracy = MIB_navSysTimeAccuracy_notKnown;
    BUG_ON(dot4_hw().time_accuracy(d->mib_service, &accuracy) != VLTR_OK);
    if (accuracy == MIB_navSysTimeAccuracy_milliSec1 && d->sync_tolerance_ms > 1) return true;
    VLTR_LOG_AT(LOG_ERR, kFile, "is_system_synced_to_time_source", "NAV Sys Time Accuracy is bigger than 1msec");
    return false;
}

// Back to slot 0's channel with both handles' frames kept; sync again after interval A. Where in
// the slots the machine is, is not known here, so transmission stays suspended until the resume
// state after the next switch.
void resync(dot4* d) {
    dot4_fsm_change_channel(d, &d->slot_0_channel_id, 1, DOT4_SWITCH_KEEP_SUSPENDED);
    next(d, st::SYNC_TO_SWITCH_INTERVAL, interval_us(d, 0));
}

// Ends slot 1's channel, so that the device goes on with slot 0's alone.
void return_to_channel_A(dot4* d) {
    BUG_ON(!d->slot_0_channel_id.channel_num);
    const v2x_channel_id_t ending = d->slot_1_channel_id;
    if (dot4_channel_end_request(int(d->wlan_dev->dev_id), &ending) != VLTR_OK)
        VLTR_LOG_AT(LOG_ERR, kFile, "return_to_channel_A", "Failed to End channel when stop alternating");
}

void loss_of_sync(dot4* d) {
    const v2x_channel_id_t ending = d->slot_1_channel_id;
    return_to_channel_A(d);
    d->end_indication_channel_id = ending;
    const UINT trv = tx_event_flags_set(&d->end_channel_event, 0x2, TX_OR);
    if (trv != TX_SUCCESS) {
        VLTR_LOG_AT(LOG_ERR, kFile, "loss_of_sync_handle", "Failed to set 'channel end indication event' flag (trv = %d)",
                    int(trv));
        BUG();
    }
}

// A position inside (low, high], sleeping one tick first when it is early.
bool in_window(const dot4* d, unsigned slot, uint32_t due, uint32_t* p, uint32_t* waited) {
    *waited = 0;
    if (!slot_pos(d, slot, p)) return false;
    if (*p < due) {
        dot4_hw().sleep_ticks(1);
        *waited = 500;
        if (!slot_pos(d, slot, p)) return false;
    }
    return int64_t(*p) > int64_t(due) - 500 && *p <= due + 1000;
}

void state_init(dot4* d) {
    const int32_t if_index = int32_t(d->wlan_dev->dev_id) + 1;
    vltr_rc_t rc = dot4_hw().dcoc_set(d->mib_service, if_index, 0);
    if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "Failed to disable DCOC (rc = %d)", int(rc));
    const v2x_channel_id_t* slots[] = {&d->slot_0_channel_id, &d->slot_1_channel_id};
    for (int i = 0; i < 2; ++i) {
        rc = dot4_hw().preset_set(d->mib_service, if_index, i, int32_t(5000 + 5 * slots[i]->channel_num));
        if (rc != VLTR_OK) {
            // Switching stops on slot 0's channel; the thread waits for the next request.
            if (i == 0) VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "Failed to preset channel A frequency (rc = %d)", int(rc));
            else VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "Failed to preset channel B frequency (rc = %d)", int(rc));
            return_to_channel_A(d);
            return;
        }
    }
    // Programming the active preset retunes the radio: the preset that now holds the channel the
    // device is on becomes the active one, so the radio stays on that channel.
    const uint8_t on = d->active_channel_id.channel_num;
    if (on == slots[0]->channel_num || on == slots[1]->channel_num)
        dot4_hw().set_frequency(if_index - 1, 5000u + 5u * on);
    dot4_hw().sleep_ticks(kInitSettleTicks);
    next(d, st::SYNC_TO_SWITCH_INTERVAL, 0);
}

void state_sync(dot4* d) {
    uint32_t p = 0;
    if (!synced(d) || !sync_pos(d, &p)) return loss_of_sync(d);
    const uint32_t a = interval_us(d, 0);
    d->current_slot = p < a ? 0 : 1;
    const uint32_t r = (p < a ? a : sync_us(d)) - p;
    if (r <= 1000) return next(d, st::GUARD_START, int64_t(r) + sync_us(d) - kGuardLeadUs);
    if (r <= kGuardLeadUs) return next(d, st::GUARD_START, 0);
    next(d, st::GUARD_START, int64_t(r) - kFirstGuardLeadUs);
}

// The guard start, due 1.5 ms before the slot's end. One that comes early (before the last
// 1.7 ms) resyncs; one that comes late, past the boundary, still switches while it is within
// half the tolerance + 0.5 ms of it, else it logs and resyncs.
void state_guard(dot4* d) {
    const unsigned slot = d->current_slot;
    const uint32_t len = interval_us(d, slot), h = half_tolerance_us(d);
    uint32_t p = 0;
    if (!slot_pos(d, slot, &p)) return loss_of_sync(d);
    if (p >= len / 2 && p < len - kGuardWindowUs) return resync(d);
    if (!synced(d)) return loss_of_sync(d);
    switch_trace& trace = traces[d->wlan_dev->dev_id % 2];
    trace.guard_us = p;
    dot4_hw().tx_suspend(d->wlan_dev);
    if (!slot_pos(d, slot, &p)) return loss_of_sync(d);
    trace.suspended_us = p;
    if (p >= len / 2) {
        if (len - p < kGuardWindowUs) return next(d, st::SWITCH_CHANNEL, int64_t(len - p) + h);
        return resync(d);
    }
    if (p >= h + 500) {
        VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "GUARD state is not sync. Interval position %llu[usec]",
                    (unsigned long long)p);
        return resync(d);
    }
    next(d, st::SWITCH_CHANNEL, int64_t(h) - p);
}

void state_switch(dot4* d) {
    const unsigned slot = d->current_slot;
    const uint32_t h = half_tolerance_us(d);
    uint32_t p = 0, waited = 0;
    if (!in_window(d, slot, h, &p, &waited)) {
        VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm",
                    "Start CS in .%llu[us], should be between .%.6d[us]-.%.6d[us]:, waited: .%llu[us]",
                    (unsigned long long)p, int(h) - 500, int(h) + 1000, (unsigned long long)waited);
        return resync(d);
    }
    const uint32_t call_p = p;
    vltr_rc_t rc = VLTR_ERR_UNSPECIFIED;
    unsigned to = 0;
    if (slot == 0 || slot == 1) {
        to = 1 - slot;
        rc = dot4_fsm_change_channel(d, to == 0 ? &d->slot_0_channel_id : &d->slot_1_channel_id, uint8_t(to + 1),
                                     DOT4_SWITCH_KEEP_SUSPENDED);
    } else {
        VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "ALTERNATE in unknown channel, disable channel switching");
    }
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "FAILED to switch channel, (rc=%d)", int(rc));
        return return_to_channel_A(d);
    }
    d->current_slot = uint8_t(to);
    d->active_channel_id = to == 0 ? d->slot_0_channel_id : d->slot_1_channel_id;
    if (!slot_pos(d, to, &p)) return loss_of_sync(d);
    const uint32_t w = resume_us(d), len = interval_us(d, to);
    if (p > len - w - 1000) {
        VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "RF switch used up %llu of interval, lost sync.", (unsigned long long)p);
        return resync(d);
    }
    if (p >= w) {
        VLTR_LOG_AT(LOG_WARNING, kFile, "dot4_fsm", "RF switch took %lu[usec]", (unsigned long)(p - call_p));
        VLTR_LOG_AT(LOG_WARNING, kFile, "dot4_fsm",
                    "Guard: .%.6lu[us], TX suspended: .%.6lu[us], Call Switch: .%.6lu[us], end switch: .%.6lu[us]",
                    (unsigned long)traces[d->wlan_dev->dev_id % 2].guard_us,
                    (unsigned long)traces[d->wlan_dev->dev_id % 2].suspended_us, (unsigned long)call_p, (unsigned long)p);
    }
    next(d, st::RESUME_TX_AND_RESYNC, int64_t(w) - p);
}

void state_resume(dot4* d) {
    const unsigned slot = d->current_slot;
    const uint32_t w = resume_us(d), len = interval_us(d, slot);
    uint32_t p = 0, waited = 0;
    if (!in_window(d, slot, w, &p, &waited)) {
        VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "Start RESUME in .%llu[us], should be between .%.6d[us]-.%.6d[us]",
                    (unsigned long long)p, int(w) - 500, int(w) + 1000);
        return resync(d);
    }
    dot4_hw().tx_resume(d->wlan_dev);
    if (!slot_pos(d, slot, &p)) return loss_of_sync(d);
    next(d, st::GUARD_START, int64_t(len) - kGuardLeadUs - p);
}

}  // namespace

void dot4_fsm_step(dot4* d) {
    switch (d->next_state) {
        case st::INIT: return state_init(d);
        case st::SYNC_TO_SWITCH_INTERVAL: return state_sync(d);
        case st::GUARD_START: return state_guard(d);
        case st::SWITCH_CHANNEL: return state_switch(d);
        case st::RESUME_TX_AND_RESYNC: return state_resume(d);
    }
    VLTR_LOG_AT(LOG_ERR, kFile, "dot4_fsm", "Unknown ALTERNATE state: %d", int(d->next_state));
    BUG();
}
