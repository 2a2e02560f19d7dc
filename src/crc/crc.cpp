#include "crc/crc.h"

#include "tarvel/platform/bug.h"

namespace {

constexpr crc_lut_t reflected_table(uint32_t poly) {
    crc_lut_t t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        t.lut[i] = c;
    }
    return t;
}

}  // namespace

constexpr crc_lut_t crc_lut_regular_0xedb88320_value = reflected_table(0xEDB88320u);
const crc_lut_t crc_lut_regular_0xedb88320 = crc_lut_regular_0xedb88320_value;
static_assert(crc_lut_regular_0xedb88320_value.lut[1] == 0x77073096u);

void crc_compute(const crc_lut_t* lut, const void* buf, size_t size, uint32_t* crc_ptr) {
    BUG_ON(lut == NULL);
    BUG_ON(buf == NULL);
    BUG_ON(crc_ptr == NULL);
    const auto* p = static_cast<const uint8_t*>(buf);
    uint32_t crc = *crc_ptr;
    for (size_t i = 0; i < size; ++i) crc = lut->lut[(p[i] ^ crc) & 0xFF] ^ (crc >> 8);
    *crc_ptr = crc;
}
