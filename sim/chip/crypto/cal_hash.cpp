// The CAL hash layer over the hash engine's registers (see hash_model.cpp for the layout).

#include "cal_hash.h"

#include <cstddef>

#include "chip_bus.h"

namespace {

constexpr uint32_t kBase = 0x41017000;
constexpr uint32_t kCtrl = kBase + 0x00, kMode = kBase + 0x04, kLength = kBase + 0x08, kData = kBase + 0x0C,
                   kStatus = kBase + 0x10, kDigest = kBase + 0x20;
constexpr uint32_t kStatusReady = 1u << 0, kStatusError = 1u << 1;
constexpr unsigned kPollLimit = 1000000;

// The type is read back from the mode register, so this layer keeps no state of its own and
// CALHashIni must have run before a digest is read.
uint32_t digest_words() {
    return chip_read32(kMode) == CAL_HASH_TYPE_SHA224 ? 7 : 8;
}

}  // namespace

SATR CALHashReset() {
    chip_write32(kCtrl, 1);
    return SATR_SUCCESS;
}

SATR CALHashIni(uint32_t type, uint32_t total_length) {
    // A zero length is refused, so an empty message never reaches the engine.
    if ((type != CAL_HASH_TYPE_SHA224 && type != CAL_HASH_TYPE_SHA256) || total_length == 0) return SATR_BAD_PARAM;
    chip_write32(kMode, type);
    chip_write32(kLength, total_length);
    return chip_read32(kStatus) & kStatusError ? SATR_FAIL : SATR_SUCCESS;
}

SATR CALHashWrite(const void* data, uint32_t length) {
    if (!data && length) return SATR_BAD_PARAM;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t i = 0;
    // Words are packed first byte highest, whatever the host's byte order: 61 62 63 64 goes out as
    // 0x61626364. A length of 7 makes one word write, then three byte writes.
    for (; i + 4 <= length; i += 4)
        chip_write32(kData, uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3]);
    for (; i < length; ++i) chip_write8(kData, p[i]);
    return chip_read32(kStatus) & kStatusError ? SATR_FAIL : SATR_SUCCESS;
}

SATR CALHashRead(void* digest) {
    if (!digest) return SATR_BAD_PARAM;
    uint32_t status = 0;
    // Polling ends on ready or error, and gives up after kPollLimit + 1 fruitless reads.
    for (unsigned n = 0; !((status = chip_read32(kStatus)) & (kStatusReady | kStatusError)); ++n)
        if (n == kPollLimit) return SATR_FAIL;
    // Error wins when both bits are set, leaving the caller's buffer untouched.
    if (status & kStatusError) return SATR_FAIL;
    auto* out = static_cast<uint8_t*>(digest);
    for (uint32_t w = 0, words = digest_words(); w < words; ++w) {
        const uint32_t v = chip_read32(kDigest + 4 * w);
        // Each word is unpacked highest byte first, filling 28 bytes for SHA-224 and 32 otherwise.
        for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<uint8_t>(v >> (24 - 8 * b));
    }
    return SATR_SUCCESS;
}
