// Reading the radios' TSF counters.
#include "tarvel/wlan/wlan_tsf.h"

namespace {

constexpr uint8_t kNotSet = 255;
// Shared by all readers of the time. Until an interface is chosen the getter reports 255 as it
// stands, while wlan_get_tsf_value reads interface 1.
uint8_t tsf_interface_used = kNotSet;

}  // namespace

vltr_rc_t wlan_tsf_interface_used_set(int if_index) {
    if (if_index > 2) return VLTR_ERR_INVALID_ARG;
    tsf_interface_used = uint8_t(if_index);
    return VLTR_OK;
}

uint8_t wlan_tsf_interface_used_get() { return tsf_interface_used; }

vltr_rc_t wlan_get_tsf_direct(int dev_id, uint64_t* tsf) {
    if (dev_id != 0 && dev_id != 1) return VLTR_ERR_INVALID_ARG;
    const uint32_t base = dev_id == 0 ? WLAN_MAC_BLOCK_1 : WLAN_MAC_BLOCK_2;
    const uint32_t high = get_machw_regs(base, WLAN_TSF_HIGH);
    const uint32_t low = get_machw_regs(base, WLAN_TSF_LOW);
    *tsf = (uint64_t(high) << 32) | low;
    return VLTR_OK;
}

vltr_rc_t wlan_get_tsf_value(uint64_t* tsf) {
    if (!tsf) return VLTR_ERR_INVALID_ARG;
    // Interfaces count from 1 and devices from 0: interface 2 reads device 1, and the unset value
    // reads device 0. Interface 0 would become device -1, which wlan_get_tsf_direct refuses.
    const int if_index = tsf_interface_used == kNotSet ? 1 : tsf_interface_used;
    return wlan_get_tsf_direct(if_index - 1, tsf);
}
