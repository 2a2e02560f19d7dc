// Table-driven CRC.

#include "crc/crc.h"

#include "tarvel/platform/bug.h"

namespace {

// Builds a 256-entry table at compile time, each entry holding eight shift-and-xor steps for one
// byte value, so that crc_compute needs one lookup per byte.
constexpr crc_lut_t make_reflected_table(uint32_t polynomial) {
    crc_lut_t t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? polynomial ^ (c >> 1) : c >> 1;
        t.lut[i] = c;
    }
    return t;
}

}  // namespace

constexpr crc_lut_t crc_lut_regular_0xedb88320 = make_reflected_table(0xEDB88320u);
// Stops the build if the generator yields a wrong entry.
static_assert(crc_lut_regular_0xedb88320.lut[1] == 0x77073096u);

void crc_compute(const crc_lut_t* lut, const void* buf, size_t size, uint32_t* crc_ptr) {
    BUG_ON(lut == NULL);
    BUG_ON(buf == NULL);
    BUG_ON(crc_ptr == NULL);
    uint32_t crc = *crc_ptr;
    const auto* p = static_cast<const uint8_t*>(buf);
    // A size of 0 leaves the running value unchanged.
    for (size_t i = 0; i < size; ++i) crc = lut->lut[(p[i] ^ crc) & 0xFFu] ^ (crc >> 8);
    *crc_ptr = crc;
}
