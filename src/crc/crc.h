// Table-driven CRC over byte buffers. The caller chooses the initial value and any final
// inversion: CRC-32 as in IEEE 802.3 starts from 0xFFFFFFFF and inverts the result.
#pragma once

#include <cstddef>
#include <cstdint>

struct crc_lut_t {
    uint32_t lut[256];
};

// The reflected CRC-32 table of polynomial 0xEDB88320.
extern const crc_lut_t crc_lut_regular_0xedb88320;

// Runs *crc over the bytes of buf and stores it back; calls chain over consecutive pieces.
void crc_compute(const crc_lut_t* lut, const void* buf, size_t size, uint32_t* crc);
