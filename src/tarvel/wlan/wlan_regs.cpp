// Register access to the MAC blocks.
#include "tarvel/wlan/wlan_regs.h"

#include "tarvel/base/io.h"

namespace {

// Sends offsets in the shared range, both ends included, through block 1 for either radio: offset
// 0x15000 with base 0x41180000 becomes 0x41015000.
uint32_t reg_addr(uint32_t base, uint32_t offset) {
    const bool common = offset >= WLAN_MAC_COMMON_FIRST && offset <= WLAN_MAC_COMMON_LAST;
    return (common ? WLAN_MAC_BLOCK_1 : base) + offset;
}

}  // namespace

uint32_t get_machw_regs(uint32_t base, uint32_t offset) { return tarvel_reg_read(reg_addr(base, offset)); }

void set_machw_regs(uint32_t base, uint32_t offset, uint32_t value) {
    tarvel_reg_write(reg_addr(base, offset), value);
}
