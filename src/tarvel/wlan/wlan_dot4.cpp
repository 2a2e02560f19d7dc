// Channel switching: until the alternating machine is linked, devices stay on their preset
// channel and every request is refused.
#include "tarvel/wlan/wlan_dot4.h"

vltr_rc_t dot4_init(wlan_device*, const dot4_config*) { return VLTR_OK; }
vltr_rc_t dot4_channel_start_request(int, const v2x_channel_id_t*, v2x_time_slot_t, uint8_t) {
    return VLTR_ERR_NOT_READY;
}
vltr_rc_t dot4_channel_end_request(int, const v2x_channel_id_t*) { return VLTR_ERR_NOT_READY; }
vltr_rc_t dot4_channel_end_indication(int, v2x_channel_id_t*, uint8_t*, const vltr_wait_t*) {
    return VLTR_ERR_NOT_READY;
}
vltr_rc_t dot4_calc_tx_q_id(int, const v2x_channel_id_t*, uint8_t*) { return VLTR_ERR_INVALID_STATE; }
int dot4_is_active(int) { return 0; }
uint8_t dot4_current_slot_get(int) { return 0; }
