// The driver's descriptor fields against the MAC model's own reading of the hardware format:
// a TX descriptor written field by field reads back in the model as written, an RX descriptor
// the model fills reads back through the driver's fields; and the field rule's edges.

#include <gtest/gtest.h>

#include <array>

#include "sim_mac_descriptor.h"
#include "tarvel/wlan/wlan_dscr.h"

namespace {

// Each case writes its value with set_dscr, compares the whole word, then reads the field back.
// Offsets count from the most significant bit: offset 20 with width 12 means a shift of 32 - 20 -
// 12 = 0, and 0x1234 is cut to 0x234 instead of spilling into the bits above.
TEST(WlanDscr, FieldRuleReplacesOnlyItsBits) {
    struct {
        uint32_t offset, width, before, value, after, read;
    } const cases[] = {
        {20, 12, 0xFFFFF000, 0x1234, 0xFFFFF234, 0x234},   // the low 12 bits only
        {0, 8, 0x00FFFFFF, 0x3F, 0x3FFFFFFF, 0x3F},
        {0, 32, 0x12345678, 0xCAFEF00D, 0xCAFEF00D, 0xCAFEF00D},
        {16, 4, 0xFFFFFFFF, 0, 0xFFFF0FFF, 0},
        {8, 16, 0, 0xABCD, 0x00ABCD00, 0xABCD},
        {4, 6, 0x11111111, 0x3F, 0x11111111, 0},          // no such width: nothing written, 0 read
        {0, 24, 0x11111111, 0x3F, 0x11111111, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "/" << c.width);
        uint32_t w = c.before;
        set_dscr(c.offset, c.width, &w, c.value);
        EXPECT_EQ(w, c.after);
        EXPECT_EQ(get_dscr(c.offset, c.width, &w), c.read);
    }
    // The status sits in the upper three bits of the top byte: 0x3F >> 5 = 1, the five lower bits
    // dropping out.
    uint32_t w0 = 0x3F000000;
    EXPECT_EQ(get_dscr(0, 8, &w0) >> 5, WLAN_TX_STATUS_PENDING);
}

// The result counts the 32-byte lines touched, not the length rounded up. Two bytes at 0x1001F lie
// on both sides of the boundary at 0x10020 and give 64, while 24 bytes from 0x10004 stay within
// one line and give 32. An empty range gives 0.
TEST(WlanDscr, CacheLinesCoveringARange) {
    struct {
        uint32_t address, length, bytes;
    } const cases[] = {{0x1001F, 2, 64}, {0x10000, 32, 32}, {0x10000, 33, 64}, {0x10004, 24, 32}, {0x10020, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(cache_line_size_align(c.address, c.length), c.bytes) << std::hex << c.address;
}

// Writing through the driver's fields and reading through the model's tx_read makes a position on
// which the two disagree show up as a wrong value. The status byte carries the QoS flag below the
// status: 1 << 5 | 1 << 4 = 0x30.
TEST(WlanDscr, TxDescriptorReadsInTheModelAsWritten) {
    std::array<uint32_t, WLAN_TX_DSCR_AREA_BYTES / 4> d{};
    const struct {
        dscr_field f;
        uint32_t v;
    } fields[] = {
        {TX_STATUS_BYTE, WLAN_TX_STATUS_PENDING << 5 | 1u << 4}, {TX_TID, 6}, {TX_ACK_POLICY, 1},
        {TX_DATA_RATE, 0xB}, {TX_FRAME_LENGTH, 0x5A3}, {TX_CIPHER_TYPE, 3}, {TX_KEY_TYPE, 1},
        {TX_KEY_INDEX, 0x42}, {TX_EXPIRY, 0x8123}, {TX_NEXT, 0x41144C3C}, {TX_FRAG_STATUS, 0xFFFFFFFC},
        {TX_FRAG_OFFSET, 0x40}, {TX_FRAG_LENGTH, 0x5A3}, {TX_BUFFER, 0x60001000}, {TX_HEADER_OFFSET, 0x18},
        {TX_HEADER_LENGTH, 26}, {TX_POWER_CODE, 14}, {TX_HW_QUEUE, 3}, {TX_POWER_DBM8, 0xA8},
        {TX_QUEUED_TSF_HIGH, 0x11}, {TX_QUEUED_TSF_LOW, 0x22}, {TX_DONE_TSF_HIGH, 0x33}, {TX_DONE_TSF_LOW, 0x44},
    };
    for (const auto& f : fields) dscr_field_set(d.data(), f.f, f.v);
    const sim::mac::TxDescriptor m = sim::mac::tx_read(d.data());
    EXPECT_EQ(m.status, WLAN_TX_STATUS_PENDING);
    EXPECT_TRUE(m.qos);
    EXPECT_EQ(m.tid, 6u);
    EXPECT_EQ(m.ack_policy, 1u);
    EXPECT_EQ(m.rate, 0xBu);
    EXPECT_EQ(m.length, 0x5A3u);
    EXPECT_EQ(m.cipher, 3u);
    EXPECT_EQ(m.key_type, 1u);
    EXPECT_EQ(m.key_index, 0x42u);
    EXPECT_EQ(m.expiry, 0x8123u);
    EXPECT_EQ(m.next, 0x41144C3Cu);
    EXPECT_EQ(m.frag_status, 0xFFFFFFFCu);
    EXPECT_EQ(m.frag_offset, 0x40u);
    EXPECT_EQ(m.frag_length, 0x5A3u);
    EXPECT_EQ(m.buffer, 0x60001000u);
    EXPECT_EQ(m.header_offset, 0x18u);
    EXPECT_EQ(m.header_length, 26u);
    EXPECT_EQ(m.power_code, 14u);
    EXPECT_EQ(m.queue, 3u);
    EXPECT_EQ(m.power_dbm8, 0xA8u);
    // The model joins the two 32-bit halves, high word first: 0x11 << 32 | 0x22.
    EXPECT_EQ(m.queued_tsf, 0x1100000022ull);
    EXPECT_EQ(m.done_tsf, 0x3300000044ull);

    // Now the other direction: the model changes the status and the driver's field must see it.
    sim::mac::tx_complete(d.data(), WLAN_TX_STATUS_SENT);
    EXPECT_EQ(dscr_field_get(d.data(), TX_STATUS_BYTE) >> 5, WLAN_TX_STATUS_SENT);
    EXPECT_EQ(dscr_field_get(d.data(), TX_TID), 6u) << "the completion keeps the rest of word 0";
}

TEST(WlanDscr, RxDescriptorTheModelFillsReadsThroughTheDriversFields) {
    std::array<uint32_t, WLAN_RX_DSCR_BYTES / 4> d;
    // Starting from all ones, a field that rx_write left out would read as all ones and not as a
    // plausible zero.
    d.fill(0xFFFFFFFF);
    sim::mac::rx_write(d.data(), {.status = WLAN_RX_STATUS_OK, .rate = 0xD, .length = 0x3E8, .cipher = 3, .rssi = -87,
                                  .tsf = 0x0000000123456789ull});
    EXPECT_EQ(dscr_field_get(d.data(), RX_STATUS), WLAN_RX_STATUS_OK);
    EXPECT_EQ(dscr_field_get(d.data(), RX_DATA_RATE), 0xDu);
    EXPECT_EQ(dscr_field_get(d.data(), RX_FRAME_LENGTH), 0x3E8u);
    EXPECT_EQ(dscr_field_get(d.data(), RX_CIPHER_TYPE), 3u);
    // The field holds the raw byte 0xA9 (169); the cast restores the sign, 169 - 256 = -87.
    EXPECT_EQ(int8_t(dscr_field_get(d.data(), RX_RSSI)), -87);
    EXPECT_EQ(dscr_field_get(d.data(), RX_TSF_HIGH), 1u);
    EXPECT_EQ(dscr_field_get(d.data(), RX_TSF_LOW), 0x23456789u);
}

}  // namespace
