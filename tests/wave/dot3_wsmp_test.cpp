// WSMP build and parse, as one table of golden frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wave/dot3_wsmp.h"

namespace {

using bytes = std::vector<uint8_t>;

// One set of send parameters and the header bytes expected for it. The encoded PSID subtracts the
// first value of its size before adding the prefix bits: 0x407F gives 0x407F - 0x80 = 0x3FFF, then
// 0xBF 0xFF. Lengths from 128 up only gain the top bit, so 1475 (0x05C3) becomes 0x85 0xC3. Power
// is stored with 128 added, so 18 becomes 0x92.
struct build_case {
    const char* name;
    uint32_t psid;
    uint16_t length;
    uint8_t rate;
    int8_t power;
    bool extensions;
    bytes header;   // empty: refused
};

// The header in front of `length` zero octets.
const build_case build_cases[] = {
    {"psid 0x7F in one octet", 0x7F, 1, 12, 0, false, {0x03, 0x00, 0x7F, 0x01}},
    {"psid 0x80 in two", 0x80, 1, 12, 0, false, {0x03, 0x00, 0x80, 0x00, 0x01}},
    {"psid 0x407F in two", 0x407F, 1, 12, 0, false, {0x03, 0x00, 0xBF, 0xFF, 0x01}},
    {"psid 0x4080 in three", 0x4080, 1, 12, 0, false, {0x03, 0x00, 0xC0, 0x00, 0x00, 0x01}},
    {"psid 0x1020407F in four", 0x1020407F, 1, 12, 0, false, {0x03, 0x00, 0xEF, 0xFF, 0xFF, 0xFF, 0x01}},
    {"psid 0x10204080 refused", 0x10204080, 1, 12, 0, false, {}},
    {"127 octets: one-octet length", 0x7B, 127, 12, 0, false, {0x03, 0x00, 0x7B, 0x7F}},
    {"128 octets: two-octet length", 0x7B, 128, 12, 0, false, {0x03, 0x00, 0x7B, 0x80, 0x80}},
    {"rate 7 refused without extensions", 0x7B, 1, 7, 0, false, {}},
    {"rate 7 refused with extensions", 0x7B, 1, 7, 18, true, {}},
    {"channel, rate, power elements", 0x7B, 100, 12, 18, true,
     {0x0B, 0x03, 0x0F, 0x01, 0xB2, 0x10, 0x01, 0x0C, 0x04, 0x01, 0x92, 0x00, 0x7B, 0x64}},
    {"-10 dBm written as 118", 0x7B, 1, 12, -10, true,
     {0x0B, 0x03, 0x0F, 0x01, 0xB2, 0x10, 0x01, 0x0C, 0x04, 0x01, 0x76, 0x00, 0x7B, 0x01}},
    {"a payload that fills the frame is refused", 0x7B, 1477, 12, 0, false, {}},
    {"the largest payload that fits", 0x7B, 1475, 12, 0, false, {0x03, 0x00, 0x7B, 0x85, 0xC3}},
};

// Runs each row through the encoder and compares return code, total length and header bytes. A
// refused row must return -1 and its output is not looked at. A failed ASSERT leaves the whole
// test, so later rows then go unrun; SCOPED_TRACE names the row.
TEST(Wsmp, BuildWritesTheGoldenHeaders) {
    for (const build_case& c : build_cases) {
        SCOPED_TRACE(c.name);
        static out_wsm wsm;
        // The object is static and outlives the iteration, so without this reset a row would
        // inherit fields from the previous one.
        wsm = out_wsm{};
        wsm.psid = c.psid;
        wsm.length = c.length;
        wsm.data_rate = c.rate;
        wsm.txpwr_level = c.power;
        // 178 is the 0xB2 in the channel element; rows without extensions set it too, yet their
        // headers must not contain it.
        wsm.channel_number = 178;
        wsm.extensions.channel = wsm.extensions.rate = wsm.extensions.power = c.extensions;
        uint8_t buffer[kWsmDataSize];
        // Goes in as the room in the buffer and comes back as header plus payload, so it has to be
        // set again for each row.
        uint16_t length = kWsmDataSize;
        const int rc = _wsm_encap_hdr(buffer, &length, &wsm);
        if (c.header.empty()) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(length, c.header.size() + c.length);
        EXPECT_EQ(bytes(buffer, buffer + c.header.size()), c.header);
    }
}

// One received frame and the fields it should yield. Rows with kept false leave out the rest,
// which is then zero and not compared.
struct parse_case {
    const char* name;
    bytes frame;
    bool kept;
    uint32_t psid;
    uint8_t channel;
    uint8_t rate;
    int8_t power;
    uint16_t length;
};

const parse_case parse_cases[] = {
    {"plain", {0x03, 0x00, 0x7B, 0x02, 0xAA, 0xBB}, true, 0x7B, 0, 0, 0, 2},
    {"elements", {0x0B, 0x03, 0x0F, 0x01, 0xB2, 0x10, 0x01, 0x0C, 0x04, 0x01, 0x76, 0x00, 0x7B, 0x01, 0xAA}, true, 0x7B,
     178, 12, -10, 1},
    {"channel element of length 2 takes its first octet",
     {0x0B, 0x01, 0x0F, 0x02, 0xAC, 0x99, 0x00, 0x7B, 0x01, 0xAA}, true, 0x7B, 172, 0, 0, 1},
    {"unknown element skipped", {0x0B, 0x01, 0x55, 0x02, 0x01, 0x02, 0x00, 0x7B, 0x01, 0xAA}, true, 0x7B, 0, 0, 0, 1},
    {"four-octet psid", {0x03, 0x00, 0xEF, 0xFF, 0xFF, 0xFF, 0x01, 0xAA}, true, 0x1020407F, 0, 0, 0, 1},
    {"two-octet length", [] {
         // Five header octets plus 128 of payload; 0x80 0x80 decodes to 128, matching what
         // follows.
         bytes f = {0x03, 0x00, 0x7B, 0x80, 0x80};
         f.resize(f.size() + 128, 0x11);
         return f;
     }(), true, 0x7B, 0, 0, 0, 128},
    {"length one more than the data", {0x03, 0x00, 0x7B, 0x03, 0xAA, 0xBB}, false},
    {"length one less than the data", {0x03, 0x00, 0x7B, 0x01, 0xAA, 0xBB}, false},
    {"option bit with count 0", {0x0B, 0x00, 0x00, 0x7B, 0x01, 0xAA}, false},
    {"TPID not 0", {0x03, 0x01, 0x7B, 0x01, 0xAA}, false},
    {"undecodable psid", {0x03, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAA}, false},
    {"psid cut short", {0x03, 0x00, 0xC0, 0x00}, false},
    {"version 2", {0x02, 0x00, 0x7B, 0x01, 0xAA}, false},
    {"subtype 1", {0x13, 0x00, 0x7B, 0x01, 0xAA}, false},
    {"element longer than the frame", {0x0B, 0x01, 0x0F, 0x05, 0xAC}, false},
    {"ends before its TPID", {0x0B, 0x01, 0x0F, 0x01, 0xAC}, false},
    {"empty", {}, false},
};

TEST(Wsmp, ParseKeepsGoodFramesAndDropsMalformedOnes) {
    for (const parse_case& c : parse_cases) {
        SCOPED_TRACE(c.name);
        static wave_frame frame;
        static in_wsm wsm;
        frame = wave_frame{};
        wsm = in_wsm{};
        // An empty vector may hand out a null data pointer, which memcpy must not receive even for
        // zero octets.
        if (!c.frame.empty()) std::memcpy(frame.data, c.frame.data(), c.frame.size());
        // Octets past the frame are zero and readable, so this length alone tells the parser where
        // a truncated row such as "psid cut short" ends.
        frame.length = static_cast<uint16_t>(c.frame.size());
        ASSERT_EQ(wsmp_parse(&frame, &wsm), c.kept);
        if (!c.kept) continue;
        EXPECT_EQ(wsm.version, 3);
        EXPECT_EQ(wsm.psid, c.psid);
        EXPECT_EQ(wsm.channel_number, c.channel);
        // Channel 0 in a row stands for no channel element, so the flag must be clear there.
        EXPECT_EQ(wsm.extensions.channel, c.channel != 0);
        EXPECT_EQ(wsm.data_rate, c.rate);
        EXPECT_EQ(wsm.txpwr_level, c.power);
        EXPECT_EQ(wsm.length, c.length);
        // The payload is the frame's tail: "plain" has 6 octets and length 2, so the comparison
        // starts at offset 4.
        EXPECT_EQ(0, std::memcmp(wsm.data, c.frame.data() + c.frame.size() - c.length, c.length));
    }
}

}  // namespace
