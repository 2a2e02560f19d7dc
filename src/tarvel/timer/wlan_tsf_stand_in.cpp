// Stand-ins for the WLAN driver's MAC register access and TSF reading until the radio driver is
// linked in; it brings its own definitions of these functions and this file goes.

#include "tarvel/timer/wlan_tsf.h"

#include "tarvel/base/io.h"

namespace {

constexpr uint32_t kSharedFirst = 0x15000;
constexpr uint32_t kSharedLast = 0x151C8;

uint8_t tsf_interface_used = 255;

uint32_t reg_addr(uint32_t base, uint32_t offset) {
    return (offset >= kSharedFirst && offset <= kSharedLast) ? WLAN_MAC_BLOCK_1 + offset : base + offset;
}

}  // namespace

uint32_t get_machw_regs(uint32_t base, uint32_t offset) { return tarvel_reg_read(reg_addr(base, offset)); }

void set_machw_regs(uint32_t base, uint32_t offset, uint32_t value) {
    tarvel_reg_write(reg_addr(base, offset), value);
}

vltr_rc_t wlan_tsf_interface_used_set(int if_index) {
    if (if_index > 2) return VLTR_ERR_INVALID_ARG;
    tsf_interface_used = uint8_t(if_index);
    return VLTR_OK;
}

uint8_t wlan_tsf_interface_used_get() { return tsf_interface_used; }

vltr_rc_t wlan_get_tsf_direct(int dev_id, uint64_t* tsf) {
    if (dev_id != 0 && dev_id != 1) return VLTR_ERR_INVALID_ARG;
    uint32_t base = dev_id == 0 ? WLAN_MAC_BLOCK_1 : WLAN_MAC_BLOCK_2;
    uint32_t high = get_machw_regs(base, WLAN_TSF_HIGH);
    uint32_t low = get_machw_regs(base, WLAN_TSF_LOW);
    *tsf = (uint64_t(high) << 32) | low;
    return VLTR_OK;
}

vltr_rc_t wlan_get_tsf_value(uint64_t* tsf) {
    if (!tsf) return VLTR_ERR_INVALID_ARG;
    int if_index = tsf_interface_used == 255 ? 1 : tsf_interface_used;
    return wlan_get_tsf_direct(if_index - 1, tsf);
}
