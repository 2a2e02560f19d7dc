// Field access to the MAC's descriptors.
#include "tarvel/wlan/wlan_dscr.h"

#include "chip_cp15.h"

namespace {

bool width_exists(uint32_t width) {
    return width == 4 || width == 8 || width == 12 || width == 16 || width == 32;
}

// The field's bits in place, and how far its lowest bit lies from bit 0.
uint32_t shift_of(uint32_t offset, uint32_t width) { return 32 - offset - width; }
// Width 32 has its own case because shifting a 32-bit one by 32 is undefined in C++.
uint32_t mask_of(uint32_t width) { return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

}  // namespace

void set_dscr(uint32_t offset, uint32_t width, uint32_t* word, uint32_t value) {
    // A field running past bit 0 would wrap the unsigned shift, so it is refused too. For offset
    // 20 and width 12 the shift is 0 and the mask 0xFFF.
    if (!width_exists(width) || offset + width > 32) return;
    const uint32_t shift = shift_of(offset, width);
    const uint32_t mask = mask_of(width) << shift;
    cpu_dsb();
    *word = (*word & ~mask) | ((value << shift) & mask);
}

uint32_t get_dscr(uint32_t offset, uint32_t width, const uint32_t* word) {
    if (!width_exists(width) || offset + width > 32) return 0;
    return (*word >> shift_of(offset, width)) & mask_of(width);
}

// Equals the offset within the first line plus the length, rounded up to 32: address 0x1010 and
// length 20 give 16 + 20 = 36, so 64 bytes.
uint32_t cache_line_size_align(uint32_t address, uint32_t length) {
    return (length + address + 31 - (address & ~31u)) & ~31u;
}

void dscr_field_set(uint32_t* dscr, dscr_field f, uint32_t value) { set_dscr(f.offset, f.width, dscr + f.word, value); }

uint32_t dscr_field_get(const uint32_t* dscr, dscr_field f) { return get_dscr(f.offset, f.width, dscr + f.word); }
