// The elevation codec as a table and over its whole range; the router advertisement's bytes
// against its layout (header, prefix option, source link-layer option, checksum) and the
// router lifetime's bounds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "elev_codec.h"
#include "radvd_command.h"

namespace {

TEST(ElevationCodec, TableBothWaysRoundTripAndUnknown) {
    struct Row {
        int32_t elevation;
        uint16_t code;
    };
    for (Row r : {Row{0, 0x0000}, Row{61439, 0xEFFF}, Row{-1, 0xFFFF}, Row{-4095, 0xF001}, Row{-4096, 0xF000},
                  Row{1, 0x0001}}) {
        EXPECT_EQ(elev_encode(r.elevation), r.code) << r.elevation;
        EXPECT_EQ(elev_decode(r.code), r.elevation) << r.code;
    }
    // Out of range: the unknown code.
    for (int32_t e : {61440, 61441, -4097, INT32_MIN, INT32_MAX}) EXPECT_EQ(elev_encode(e), 0xF000) << e;
    for (int32_t e = -4095; e <= 61439; ++e) ASSERT_EQ(elev_decode(elev_encode(e)), e);
    // The unknown code decodes as unknown, never as the elevation 61,440.
    EXPECT_EQ(elev_decode(0xF000), -4096);
    EXPECT_EQ(elev_encode(elev_decode(0xF000)), 0xF000);
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }

// The one's-complement sum of pseudo-header and message, which a receiver checks: 0xFFFF.
uint16_t verify(const ULONG* src, const ULONG* dst, const uint8_t* msg, size_t length) {
    uint32_t sum = 0;
    auto words = [&sum](const ULONG* a) {
        for (int i = 0; i < 4; ++i) sum += uint32_t(a[i] >> 16) + uint32_t(a[i] & 0xFFFF);
    };
    words(src);
    words(dst);
    sum += uint32_t(length >> 16) + uint32_t(length & 0xFFFF) + 58;
    for (size_t i = 0; i < length; i += 2) sum += be16(msg + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

TEST(RouterAdvertisement, BytesFollowTheLayout) {
    RadvdRecord r{};
    r.interval = 10;
    r.prefix[0] = 0x20010DB8;
    r.prefix_length = 64;
    r.valid_lifetime = 86400;
    r.preferred_lifetime = 14400;
    r.with_mac = true;
    const std::array<uint8_t, 6> mac{0x02, 0, 0, 0, 0x0A, 0x01};
    std::copy(mac.begin(), mac.end(), r.mac);
    const ULONG src[4] = {0xFE800000, 0, 0x000000FF, 0xFE000A01};
    const ULONG dst[4] = {0xFF020000, 0, 0, 1};
    std::array<uint8_t, kRadvdBufferSize> out{};
    ASSERT_EQ(radvd_build(r, src, dst, out.data()), 56u);
    EXPECT_EQ(out[0], 134);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[4], 64);               // hop limit
    EXPECT_EQ(out[5], 0);                // no managed or other flag, medium preference
    EXPECT_EQ(be16(&out[6]), 90);        // router lifetime 9 x 10
    EXPECT_EQ(be32(&out[8]), 0u);        // reachable time
    EXPECT_EQ(be32(&out[12]), 0u);       // retransmit timer
    const uint8_t* prefix = &out[16];
    EXPECT_EQ(prefix[0], 3);
    EXPECT_EQ(prefix[1], 4);
    EXPECT_EQ(prefix[2], 64);
    EXPECT_EQ(prefix[3], 0xC0);          // on-link, autonomous
    EXPECT_EQ(be32(prefix + 4), 86400u);
    EXPECT_EQ(be32(prefix + 8), 14400u);
    EXPECT_EQ(be32(prefix + 12), 0u);
    EXPECT_EQ(be32(prefix + 16), 0x20010DB8u);
    for (int i = 20; i < 32; ++i) EXPECT_EQ(prefix[i], 0) << i;
    const uint8_t* lla = &out[48];
    EXPECT_EQ(lla[0], 1);
    EXPECT_EQ(lla[1], 1);
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), lla + 2));
    EXPECT_EQ(verify(src, dst, out.data(), 56), 0xFFFF);
    // The checksum covers the source it is built for: another source does not verify.
    const ULONG other[4] = {0, 0, 0, 0};
    EXPECT_NE(verify(other, dst, out.data(), 56), 0xFFFF);

    // No preferred lifetime: no prefix option; no MAC: no link-layer option.
    r.preferred_lifetime = 0;
    r.with_mac = false;
    ASSERT_EQ(radvd_build(r, src, dst, out.data()), 16u);
    EXPECT_EQ(verify(src, dst, out.data(), 16), 0xFFFF);
}

TEST(RouterAdvertisement, RouterLifetimeBounds) {
    struct Row {
        uint32_t interval;
        uint16_t lifetime;
    };
    // Nine times the interval, at least 1, stopping at 65,535 instead of wrapping (7,282 x 9
    // would wrap to 2).
    for (Row r : {Row{0, 1}, Row{1, 9}, Row{10, 90}, Row{7281, 65529}, Row{7282, 65535}, Row{8000, 65535},
                  Row{0xFFFFFFFFu, 65535}})
        EXPECT_EQ(radvd_router_lifetime(r.interval), r.lifetime) << r.interval;
}

}  // namespace
