// Inside channel switching: what it drives (the clock, the MAC's transmission and TX handles,
// the RF channel and the MIB), bound to the real operations and replaceable as a whole, and one
// pass of the alternating machine, which its thread runs on each trigger.
#pragma once

#include <cstdint>

#include "tarvel/wlan/wlan_dot4.h"

struct dot4_hw_ops {
    // Microseconds of the current second of the system time; false when it cannot be read.
    bool (*second_us)(uint32_t* us);
    void (*sleep_ticks)(unsigned long ticks);
    // The alternating machine's next pass: at once (delay 0) or after the delay.
    void (*schedule)(dot4* d, uint32_t delay_us);
    // No further pass: the timer stopped and the pending triggers cleared.
    void (*cancel)(dot4* d);
    // The immediate-access timer: armed for the ticks, or stopped for 0; false on a failure.
    bool (*immediate_arm)(dot4* d, unsigned long ticks);
    void (*tx_suspend)(wlan_device* device);
    void (*tx_resume)(wlan_device* device);
    vltr_rc_t (*queue_switch)(wlan_device* device, uint8_t handle);
    void (*queue_flush)(wlan_device* device, uint8_t handle);
    int (*set_frequency)(int dev_id, uint32_t mhz);
    vltr_rc_t (*dcoc_set)(mib_service_t* service, int32_t if_index, int enabled);
    vltr_rc_t (*preset_set)(mib_service_t* service, int32_t if_index, int preset, int32_t mhz);
    vltr_rc_t (*time_accuracy)(mib_service_t* service, mib_navSysTimeAccuracy_t* value);
};

// Replaces the operations (null: the real ones again).
void dot4_hw_ops_set(const dot4_hw_ops* ops);
const dot4_hw_ops& dot4_hw();

// The device's switching state, or null.
dot4* dot4_of(int dev_id);
// One pass of the alternating machine for its next state.
void dot4_fsm_step(dot4* d);
// The immediate-access period's end (the thread runs it on DOT4_FLAG_IMMEDIATE_END).
void dot4_immediate_end(dot4* d);
// The change of channel every request and the machine use.
vltr_rc_t dot4_fsm_change_channel(dot4* d, const v2x_channel_id_t* channel, uint8_t slot, dot4_channel_switch_op_t op);
vltr_rc_t dot4_start_alternate(dot4* d, const v2x_channel_id_t* channel, uint8_t slot);
void dot4_alternate_disable(dot4* d);
