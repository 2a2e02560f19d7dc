// Channel switching as the MAC's paths read it: the device's state, the transmit handle of a
// frame's channel and the channel a frame arrived on. The interrupt handler and the event thread
// read the state without the lock.
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/wlan/wlan_dot4_internal.h"
#include "tarvel/wlan/wlan_mac.h"

dot4* dot4_of(int dev_id) {
    wlan_device* device = dev_id >= 0 ? wlan_device_get(dev_id + 1) : nullptr;
    return device ? &device->dot4 : nullptr;
}

vltr_rc_t dot4_chan_id_get(int dev_id, uint64_t time_us, v2x_channel_id_t* channel_id) {
    BUG_ON(!channel_id);
    const dot4* d = dot4_of(dev_id);
    BUG_ON(!d);
    switch (d->state) {
        case DOT4_STATE_NOT_USED: *channel_id = v2x_channel_id_t{}; break;
        case DOT4_STATE_CONTINUOUS:
        case DOT4_STATE_IMMEDIATE: *channel_id = d->active_channel_id; break;
        case DOT4_STATE_ALTERNATE: {
            const uint64_t t = time_us % ((uint64_t(d->A_interval_ms) + d->B_interval_ms) * 1000);
            const uint64_t s = (uint64_t(d->sync_tolerance_ms / 2) + d->max_ch_switch_time_ms) * 1000;
            const bool slot_0 = s < t && t <= s + uint64_t(d->A_interval_ms) * 1000;
            *channel_id = slot_0 ? d->slot_0_channel_id : d->slot_1_channel_id;
            break;
        }
    }
    return VLTR_OK;
}

int dot4_is_active(int dev_id) {
    const dot4* d = dot4_of(dev_id);
    return d && d->state != DOT4_STATE_NOT_USED ? 1 : 0;
}

uint8_t dot4_current_slot_get(int dev_id) { return dot4_is_active(dev_id) ? dot4_of(dev_id)->current_slot : 0; }

vltr_rc_t dot4_calc_tx_q_id(int dev_id, const v2x_channel_id_t* channel_id, uint8_t* handle) {
    const dot4* d = dot4_of(dev_id);
    if (!d) {
        VLTR_LOG(LOG_WARNING, "%s wrong dev_id %d", __func__, dev_id);
        return VLTR_ERR_NOT_FOUND;
    }
    switch (d->state) {
        case DOT4_STATE_NOT_USED:
            VLTR_LOG(LOG_ERR, "Cannot start without request");
            return VLTR_ERR_INVALID_STATE;
        case DOT4_STATE_CONTINUOUS:
            // The active handle: 1 after a first request for slot 1 alone, else 0.
            if (channel_id->channel_num != d->active_channel_id.channel_num) return VLTR_ERR_INVALID_ARG;
            *handle = d->current_slot;
            return VLTR_OK;
        default:
            if (channel_id->channel_num == d->slot_0_channel_id.channel_num) *handle = 0;
            else if (channel_id->channel_num == d->slot_1_channel_id.channel_num) *handle = 1;
            else return VLTR_ERR_INVALID_ARG;
            return VLTR_OK;
    }
}
