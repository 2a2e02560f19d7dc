// Table-driven CRC over byte buffers. The caller chooses the initial value and any final
// inversion (IEEE 802.3 CRC-32: start at 0xFFFFFFFF, invert the result); calls chain over
// consecutive pieces.
#pragma once

#include <cstddef>
#include <cstdint>

struct crc_lut_t {
    uint32_t lut[256];
};

// The reflected CRC-32 table of polynomial 0xEDB88320.
extern const crc_lut_t crc_lut_regular_0xedb88320;

void crc_compute(const crc_lut_t* lut, const void* buf, size_t size, uint32_t* crc);
