// IEEE 1609.4 channel switching of one MAC device: continuous, immediate and alternating access,
// the requests of the V2X service, the transmit queue choice and the receive channel.
// Operations take the device index (dev_id 0 or 1); a missing device gives 5.
#pragma once

#include <cstdint>

#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"
#include "v2x/v2x_api.h"

struct wlan_device;

// Scheduling of the alternating machine's thread.
struct dot4_config {
    vltr_thread_sched_t sched;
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
