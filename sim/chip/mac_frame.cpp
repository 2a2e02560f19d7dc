// Frame arithmetic shared by the MAC models, the air and the capture: rates, air time, FCS and
// the header length.
#include <array>

#include "sim_mac.h"

namespace sim::mac {

namespace {

struct RateRow {
    uint8_t code;
    uint8_t half_mbps_at_10;   // 500 kb/s units at 10 MHz (= Mb/s at 20 MHz)
    uint16_t ndbps;
    int8_t sensitivity_at_10;  // the minimum input power received at 10 MHz, dBm (IEEE 802.11 OFDM)
};
constexpr std::array<RateRow, 8> kRates = {{{0x0B, 6, 24, -85}, {0x0F, 9, 36, -84}, {0x0A, 12, 48, -82},
                                            {0x0E, 18, 72, -80}, {0x09, 24, 96, -77}, {0x0D, 36, 144, -73},
                                            {0x08, 48, 192, -69}, {0x0C, 54, 216, -68}}};
// Twice the width, twice the noise: 3 dB less sensitive at 20 MHz.
constexpr int kSensitivity20Db = 3;

const RateRow* row(uint8_t code) {
    for (const RateRow& r : kRates)
        if (r.code == code) return &r;
    return nullptr;
}

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrc = make_crc_table();

}  // namespace

unsigned rate_500kbps(uint8_t code, unsigned width_mhz) {
    const RateRow* r = row(code);
    return r ? r->half_mbps_at_10 * (width_mhz == 20 ? 2u : 1u) : 0;
}

unsigned rate_ndbps(uint8_t code) {
    const RateRow* r = row(code);
    return r ? r->ndbps : 0;
}

int sensitivity_dbm(uint8_t code, unsigned width_mhz) {
    const RateRow* r = row(code);
    const int at_10 = r ? r->sensitivity_at_10 : kRates[0].sensitivity_at_10;
    return at_10 + (width_mhz == 20 ? kSensitivity20Db : 0);
}

uint32_t air_time_ns(size_t length, uint8_t code, unsigned width_mhz) {
    const unsigned ndbps = rate_ndbps(code) ? rate_ndbps(code) : 24;   // an unknown code goes at the lowest
    const uint64_t bits = 16 + 8 * uint64_t(length) + 6;
    const uint64_t symbols = (bits + ndbps - 1) / ndbps;
    const uint64_t us = 40 + 8 * symbols;
    return uint32_t(us * 1000 / (width_mhz == 20 ? 2 : 1));
}

uint32_t fcs32(const uint8_t* data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = kCrc[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

size_t header_length(const uint8_t* mpdu, size_t size) {
    if (size < 2) return 24;
    size_t n = (mpdu[1] & 3) == 3 ? 30 : 24;
    if ((mpdu[0] & 0x0C) == 8 && (mpdu[0] & 0x80)) n += 2;
    return n;
}

}  // namespace sim::mac
