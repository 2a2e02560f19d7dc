// CRC-16/KERMIT (polynomial 0x1021 taken least significant bit first, initial value 0, no final
// XOR) by a table of remainders and a bit-reversal table.
#include <array>

#include "security/hsm/host/tarvel/hsm_link.h"

namespace {

std::array<uint16_t, 256> remainders;
std::array<uint8_t, 256> reversed;

uint16_t reverse16(uint16_t v) { return uint16_t(reversed[v & 0xFF] << 8 | reversed[v >> 8]); }

}  // namespace

void hsm_crc_init() {
    for (unsigned b = 0; b < 256; ++b) {
        uint16_t r = uint16_t(b << 8);
        for (int i = 0; i < 8; ++i) r = uint16_t(r & 0x8000 ? (r << 1) ^ 0x1021 : r << 1);
        remainders[b] = r;
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1u << i)) v |= uint8_t(0x80 >> i);
        reversed[b] = v;
    }
}

uint16_t hsm_crc_compute(const uint8_t* buf, int buf_len) {
    uint16_t crc = 0;
    for (int i = 0; i < buf_len; ++i) crc = uint16_t(remainders[reversed[buf[i]] ^ (crc >> 8)] ^ (crc << 8));
    return reverse16(crc);
}
