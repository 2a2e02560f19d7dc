// The SD card's checksums in SPI mode (sim/ only): CRC7 of a command's first five bytes and
// CRC16 (CCITT, initial 0) of a data block. The card model and the kit's card driver share them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::sd {

inline uint8_t crc7(const uint8_t* data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = (data[i] >> bit & 1) ^ (crc >> 6 & 1);
            crc = uint8_t((crc << 1) & 0x7F);
            if (in) crc ^= 0x09;
        }
    return crc;
}

inline uint16_t crc16(const uint8_t* data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

}  // namespace sim::sd
