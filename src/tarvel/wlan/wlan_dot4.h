// IEEE 1609.4 channel switching of one MAC device: continuous, immediate and alternating access,
// the requests of the V2X service, the transmit queue choice and the receive channel.
// Operations take the device index (dev_id 0 or 1); a missing device gives 5.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"
#include "tarvel/timer/timestd.h"
#include "v2x/v2x_api.h"

struct wlan_device;
struct mib_service_t;

// Scheduling of the alternating machine's thread.
struct dot4_config {
    vltr_thread_sched_t sched;
};

enum dot4_state_t : uint8_t {
    DOT4_STATE_NOT_USED = 0,
    DOT4_STATE_CONTINUOUS = 1,
    DOT4_STATE_IMMEDIATE = 2,
    DOT4_STATE_ALTERNATE = 3,
};

enum class dot4_alternate_state : uint8_t {
    INIT = 0,
    SYNC_TO_SWITCH_INTERVAL = 1,
    GUARD_START = 2,
    SWITCH_CHANNEL = 3,
    RESUME_TX_AND_RESYNC = 4,
};

enum dot4_slot_t : uint8_t { DOT4_SLOT_0 = 0, DOT4_SLOT_1 = 1 };

// How a channel change treats transmission and the two TX handles' queues. The alternating
// machine's own switch keeps both handles' frames and leaves transmission suspended until its
// resume state, so that no frame starts in the guard interval.
enum dot4_channel_switch_op_t : uint8_t {
    DOT4_FULL_SWITCH = 0,
    DOT4_FLUSH_ONLY = 1,
    DOT4_SUSPEND_AND_FLUSH = 2,
    DOT4_SWICTH_WITHOUT_FLUSH = 3,
    DOT4_SWITCH_KEEP_SUSPENDED = 4,
};

enum dot4_status_t : uint8_t {
    DOT4_IDLE = 0,
    DOT4_INVALID_INPUTS = 1,
    DOT4_ACTIVE = 2,
    DOT4_WAIT_FOR_SYNC = 3,
};

// Bits of the trigger event flags; bit 2 hands the immediate timer's expiry to the thread,
// which takes the mutex (timer context must not wait for it).
#define DOT4_FLAG_NEXT_STATE 0x1u
#define DOT4_FLAG_ALTERNATE_DISABLE 0x2u
#define DOT4_FLAG_IMMEDIATE_END 0x4u
#define DOT4_THREAD_STACK 2048u

// The channel-switching state of one device (inside its device record).
struct dot4 {
    wlan_device* wlan_dev;
    volatile dot4_state_t state;
    vltr_mutex_t dot4_mutex;
    v2x_channel_id_t active_channel_id;
    TX_TIMER immediate_timer;
    v2x_channel_id_t slot_0_channel_id;
    v2x_channel_id_t slot_1_channel_id;
    v2x_channel_id_t end_indication_channel_id;
    TX_EVENT_FLAGS_GROUP end_channel_event;
    uint8_t queue_not_to_flush;  // 0 keep TX handle 0, 1 keep handle 1, 2 flush both
    mib_service_t* mib_service;
    TX_TIMER timer;
    TX_EVENT_FLAGS_GROUP trigger_event;
    TX_THREAD thread;
    char thread_name[32];
    alignas(16) uint8_t stack[DOT4_THREAD_STACK];
    dot4_alternate_state next_state;
    int created;
    volatile uint8_t current_slot;
    uint8_t pending_slot;
    int fsm_inputs_validated;
    uint8_t A_interval_ms;
    uint8_t B_interval_ms;
    uint8_t sync_tolerance_ms;
    uint8_t max_ch_switch_time_ms;
};

vltr_rc_t dot4_init(wlan_device* device, const dot4_config* config);
vltr_rc_t dot4_channel_start_request(int dev_id, const v2x_channel_id_t* channel_id, v2x_time_slot_t time_slot,
                                     uint8_t immediate_access);
vltr_rc_t dot4_channel_end_request(int dev_id, const v2x_channel_id_t* channel_id);
vltr_rc_t dot4_channel_end_indication(int dev_id, v2x_channel_id_t* channel_id, uint8_t* reason,
                                      const vltr_wait_t* wait);
// The TX handle (0 or 1) for a frame on the channel; 2 when the channel is not in use.
vltr_rc_t dot4_calc_tx_q_id(int dev_id, const v2x_channel_id_t* channel_id, uint8_t* handle);
int dot4_is_active(int dev_id);
uint8_t dot4_current_slot_get(int dev_id);

// The channel in use at a receive time (TSF microseconds): {0, 0} when switching is idle, the
// active channel in continuous and immediate access, the slot's channel when alternating. 0.
vltr_rc_t dot4_chan_id_get(int dev_id, uint64_t time_us, v2x_channel_id_t* channel_id);

// Settings and state of the alternating machine (the WLAN MIB's channel-access variables).
vltr_rc_t dot4_enable(int dev_id);
vltr_rc_t dot4_disable(int dev_id);
vltr_rc_t dot4_status(int dev_id, dot4_status_t* status);
vltr_rc_t dot4_state(int dev_id, dot4_state_t* state);
vltr_rc_t dot4_frequency_set(int dev_id, int slot, uint32_t mhz);
vltr_rc_t dot4_frequency_get(int dev_id, int slot, uint32_t* mhz);
vltr_rc_t dot4_interval_set(int dev_id, int slot, uint8_t ms);
vltr_rc_t dot4_interval_get(int dev_id, int slot, uint8_t* ms);
vltr_rc_t dot4_sync_tolerance_set(int dev_id, uint8_t ms);
vltr_rc_t dot4_sync_tolerance_get(int dev_id, uint8_t* ms);
