/*
 * Decides whether a memory buffer holds an intact image. The checks run from cheap to costly, and
 * each relies on the one before: size, magic, header CRC, then the length and data CRC fields that
 * the header CRC has just vouched for. Nothing is kept between calls.
 */
#include "tarvel/firmware/fw_uimage.h"

#include <cstdint>
#include <cstring>

#include "crc/crc.h"
#include "tarvel/log/log.h"

namespace {

constexpr uint32_t kMagic = 0x27051956;
constexpr size_t kHeaderSize = 64;

// Offsets of the header fields this check reads.
constexpr size_t kMagicOffset = 0, kHeaderCrcOffset = 4, kDataSizeOffset = 12, kDataCrcOffset = 24;

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t crc32(const void* buf, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    // With size 0 the seed is only inverted, so the CRC of no data is 0.
    if (size) crc_compute(&crc_lut_regular_0xedb88320, buf, size, &crc);
    return ~crc;
}

}  // namespace

int fw_uimage_valid(const void* uimg, size_t uimg_size) {
    if (!uimg || uimg_size == 0) {
        VLTR_LOG(LOG_ERR, "Invalid uimg %p or  uimg_size %lu", uimg, (unsigned long)uimg_size);
        return 0;
    }
    if (uimg_size < kHeaderSize) return 0;
    const auto* image = static_cast<const uint8_t*>(uimg);

    uint32_t magic = be32(image + kMagicOffset);
    if (magic != kMagic) {
        VLTR_LOG(LOG_ERR, "magic num %lx not as expected %x", (unsigned long)magic, kMagic);
        return 0;
    }

    uint8_t header[kHeaderSize];
    std::memcpy(header, image, kHeaderSize);
    // The header CRC is defined with its own field as zero, so it is computed on a copy and the
    // caller's buffer stays unchanged.
    std::memset(header + kHeaderCrcOffset, 0, 4);
    uint32_t header_crc = crc32(header, kHeaderSize);
    uint32_t stored_header_crc = be32(image + kHeaderCrcOffset);
    if (header_crc != stored_header_crc) {
        VLTR_LOG(LOG_ERR, "uImage header crc %lx != expected %lx", (unsigned long)header_crc,
                 (unsigned long)stored_header_crc);
        return 0;
    }

    uint32_t data_size = be32(image + kDataSizeOffset);
    // The size test above keeps this subtraction from wrapping. A 100-byte buffer allows at most
    // 36 data bytes; bytes after the data are ignored.
    if (data_size > uimg_size - kHeaderSize) return 0;

    uint32_t data_crc = crc32(image + kHeaderSize, data_size);
    uint32_t stored_data_crc = be32(image + kDataCrcOffset);
    if (data_crc != stored_data_crc) {
        VLTR_LOG(LOG_ERR, "uImage data crc %lx != expected %lx", (unsigned long)data_crc,
                 (unsigned long)stored_data_crc);
        return 0;
    }
    return 1;
}
