// The SNMP agent's codec: encodings of the value types (long-form lengths, negative integers,
// Counter64, IpAddress, the exceptions), requests that must not decode, and a fixed-seed run of
// mutated valid requests that must never be read out of bounds.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "snmp_ber.h"

namespace {

using namespace sim::ip::snmp;
using Bytes = std::vector<uint8_t>;

// The encoder returns the number of bytes it wrote, which becomes the end of the copied range. An
// int32_t needs at most four, so the buffer has one to spare.
Bytes int_bytes(int32_t v) {
    uint8_t out[5];
    return Bytes(out, out + encode_int32(v, out));
}

Bytes unsigned_bytes(uint64_t v) {
    // Nine bytes, because a 64-bit value with its top bit set takes a leading zero in front of its
    // eight.
    uint8_t out[9];
    return Bytes(out, out + encode_unsigned(v, out));
}

TEST(SnmpBer, NumbersTakeTheirShortestForm) {
    struct Case {
        int32_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}}, {127, {0x7F}}, {128, {0x00, 0x80}}, {-1, {0xFF}}, {-128, {0x80}}, {-129, {0xFF, 0x7F}},
        {256, {0x01, 0x00}}, {INT32_MIN, {0x80, 0x00, 0x00, 0x00}}, {INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF}},
    };
    // The top bit of the first byte is the sign: 128 needs 00 80, since 80 alone reads as -128,
    // and -129 needs FF 7F, since 7F alone reads as 127.
    for (const Case& c : cases) {
        EXPECT_EQ(int_bytes(c.value), c.bytes) << c.value;
        int32_t back = 0;
        ASSERT_TRUE(decode_int32(c.bytes, back));
        EXPECT_EQ(back, c.value);
    }
    struct UCase {
        uint64_t value;
        Bytes bytes;
    } ucases[] = {
        {0, {0x00}}, {0x80, {0x00, 0x80}}, {0xFFFFFFFFu, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0xFFFFFFFFFFFFFFFFull, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x0102030405ull, {0x01, 0x02, 0x03, 0x04, 0x05}},
    };
    for (const UCase& c : ucases) {
        EXPECT_EQ(unsigned_bytes(c.value), c.bytes);
        uint64_t back = 0;
        ASSERT_TRUE(decode_unsigned(c.bytes, 64, back));
        EXPECT_EQ(back, c.value);
    }
    uint64_t u = 0;
    int32_t i = 0;
    EXPECT_FALSE(decode_int32(Bytes{1, 2, 3, 4, 5}, i)) << "an INTEGER longer than 32 bits";
    EXPECT_FALSE(decode_int32(Bytes{}, i));
    // The value is 2^32, one past the limit. Five bytes alone are no reason to refuse: 0xFFFFFFFF
    // also takes five, the first being zero.
    EXPECT_FALSE(decode_unsigned(Bytes{0x01, 0, 0, 0, 0}, 32, u)) << "a Gauge32 above 32 bits";
    EXPECT_FALSE(decode_unsigned(Bytes{0x80}, 32, u)) << "a negative unsigned value";
    EXPECT_FALSE(decode_unsigned(Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 64, u)) << "a Counter64 above 64 bits";
}

TEST(SnmpBer, OidsRoundTripAndRefuseBadArcs) {
    Oid oid;
    ASSERT_TRUE(oid_from_text("1.3.6.1.4.1.99917.1.1.5.3.4.1.2.1024", oid));
    uint8_t out[64];
    size_t n = encode_oid(oid, out, sizeof out);
    // The first byte packs two arcs, 1 * 40 + 3 = 0x2B. Later arcs are split into 7-bit groups,
    // with the top bit set on all but the last: 99917 = 6 * 16384 + 12 * 128 + 77 gives 86 8C 4D,
    // and 1024 = 8 * 128 gives 88 00.
    Bytes expected = {0x2B, 6, 1, 4, 1, 0x86, 0x8C, 0x4D, 1, 1, 5, 3, 4, 1, 2, 0x88, 0x00};
    EXPECT_EQ(Bytes(out, out + n), expected);
    Oid back;
    ASSERT_TRUE(decode_oid(expected, back));
    char text[128];
    ASSERT_TRUE(oid_to_text(back, text, sizeof text));
    EXPECT_STREQ(text, "1.3.6.1.4.1.99917.1.1.5.3.4.1.2.1024");
    // The largest arc that fits: 15 * 2^28 plus 28 one bits is 2^32 - 1. It lands in arcs[2]
    // because 0x2B fills the first two. The next check starts with 0x90, which makes 16 * 2^28 =
    // 2^32.
    ASSERT_TRUE(decode_oid(Bytes{0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, back));
    EXPECT_EQ(back.arcs[2], 0xFFFFFFFFu);
    EXPECT_FALSE(decode_oid(Bytes{0x2B, 0x90, 0x80, 0x80, 0x80, 0x00}, back)) << "an arc above 32 bits";
    EXPECT_FALSE(decode_oid(Bytes{}, back)) << "an empty OID";
    EXPECT_FALSE(decode_oid(Bytes{0x2B, 0x86}, back)) << "a cut subidentifier";
    EXPECT_FALSE(decode_oid(Bytes{0x2B, 0x80, 0x01}, back)) << "a padded subidentifier";
}

// A v2c GetRequest for one OID with a NULL value.
Bytes get_request(const Bytes& oid, uint8_t version = 1, uint8_t pdu = 0xA0) {
    // The message is built from the inside out, as each header needs the size of what it wraps.
    // Lengths are written as one short-form byte, so every part must stay below 128 bytes; with an
    // 8-byte OID the whole message is 40.
    Bytes vb = {0x06, uint8_t(oid.size())};
    vb.insert(vb.end(), oid.begin(), oid.end());
    vb.insert(vb.end(), {0x05, 0x00});
    Bytes list = {0x30, uint8_t(vb.size() + 2), 0x30, uint8_t(vb.size())};
    list.insert(list.end(), vb.begin(), vb.end());
    // Three INTEGERs: request id 42, then two zeros, which a GetBulk reads as non-repeaters and
    // max-repetitions.
    Bytes p = {0x02, 0x01, 0x2A, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    p.insert(p.end(), list.begin(), list.end());
    Bytes body = {0x02, 0x01, version, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', pdu, uint8_t(p.size())};
    body.insert(body.end(), p.begin(), p.end());
    Bytes m = {0x30, uint8_t(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

const Bytes kSysDescr = {0x2B, 6, 1, 2, 1, 1, 1, 0};

TEST(SnmpBer, RequestsDecodeWithLongFormLengths) {
    auto r = std::make_unique<Request>();
    Bytes m = get_request(kSysDescr);
    ASSERT_EQ(decode_request(m, *r), Decoded::ok);
    EXPECT_EQ(r->request_id, 42);
    ASSERT_EQ(r->binding_count, 1u);
    // Eight encoded bytes give nine arcs, since the first byte holds two.
    EXPECT_EQ(r->bindings[0].oid.count, 9u);
    // The same with the outer length in two-byte long form, as net-snmp sends it.
    Bytes longform = {0x30, 0x82, 0x00, uint8_t(m.size() - 2)};
    // Skips the short two-byte header that the four-byte one replaces; the 38 bytes of content
    // stay the same.
    longform.insert(longform.end(), m.begin() + 2, m.end());
    EXPECT_EQ(decode_request(longform, *r), Decoded::ok);
}

TEST(SnmpBer, MalformedRequestsAreRefused) {
    auto r = std::make_unique<Request>();
    Bytes ok = get_request(kSysDescr);
    // Copies the valid message, so each case differs from it in one byte only.
    auto with = [&](size_t at, uint8_t byte) {
        Bytes m = ok;
        m[at] = byte;
        return m;
    };
    Bytes trailing = ok;
    trailing.push_back(0);
    Bytes indefinite = ok;
    indefinite[1] = 0x80;
    Bytes overlong = ok;
    // The length byte now says 40 where 38 bytes follow, so the content would run two bytes past
    // the end.
    overlong[1] = uint8_t(ok.size());
    struct Case {
        const char* what;
        Bytes m;
        Decoded want;
    } cases[] = {
        {"truncated", Bytes(ok.begin(), ok.end() - 1), Decoded::malformed},
        {"overlong outer length", overlong, Decoded::malformed},
        {"indefinite length", indefinite, Decoded::malformed},
        {"bytes after the message", trailing, Decoded::malformed},
        {"wrong outer tag", with(0, 0x31), Decoded::malformed},
        {"wrong PDU tag", get_request(kSysDescr, 1, 0xA7), Decoded::malformed},
        {"a response sent to the agent", get_request(kSysDescr, 1, 0xA2), Decoded::malformed},
        {"GetBulk in v1", get_request(kSysDescr, 0, 0xA5), Decoded::malformed},
        {"empty OID", get_request({}), Decoded::malformed},
        {"version 3", get_request(kSysDescr, 3), Decoded::bad_version},
        {"version 99", get_request(kSysDescr, 99), Decoded::bad_version},
        {"a 2,049-byte datagram", Bytes(2049, 0x30), Decoded::malformed},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_request(c.m, *r), c.want) << c.what;
    // The same Request has just been through all the refusals; none of them may keep a valid
    // message from decoding into it.
    EXPECT_EQ(decode_request(ok, *r), Decoded::ok);
}

TEST(SnmpBer, ResponsesKeepToTheMessageSize) {
    std::array<uint8_t, kMaxMessage> buffer{};
    const uint8_t community[] = {'p', 'u', 'b'};
    ResponseWriter w(buffer, 1, community, 7);
    Oid oid;
    ASSERT_TRUE(oid_from_text("1.3.6.1.2.1.1.1.0", oid));
    Bytes big(1500, 'x');
    EXPECT_TRUE(w.add(oid, 0x04, big));
    EXPECT_FALSE(w.add(oid, 0x04, big)) << "a second one would pass 2,048 bytes";
    // A refused add must leave the writer usable: this small binding, an endOfMibView exception
    // without content, still fits after the 1,500 bytes.
    EXPECT_TRUE(w.add(oid, 0x82, {}));
    auto m = w.finish(0, 0);
    // Stops here on an empty result, before the header bytes are indexed.
    ASSERT_FALSE(m.empty());
    EXPECT_LE(m.size(), kMaxMessage);
    // The outer length, in long form, covers the message exactly.
    ASSERT_EQ(m[0], 0x30);
    ASSERT_EQ(m[1], 0x82);
    // Four bytes precede the content: the tag, 0x82 and the two length bytes it announces.
    EXPECT_EQ(size_t(m[2]) << 8 | m[3], m.size() - 4);
}

// Mutations of valid requests: whatever the codec makes of them, it never reads outside them
// (the sanitizer build checks) and what decodes stays within its limits.
TEST(SnmpBer, MutatedRequestsStayWithinBounds) {
    // The constant seed makes a failing input come back on every run of the same build.
    std::mt19937 rng(20261219);
    auto r = std::make_unique<Request>();
    const Bytes seeds[] = {get_request(kSysDescr), get_request(kSysDescr, 0, 0xA1), get_request(kSysDescr, 1, 0xA5)};
    size_t decoded = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes m = seeds[size_t(i) % std::size(seeds)];
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
                case 0: m[rng() % m.size()] = uint8_t(rng()); break;
                case 1: m.erase(m.begin() + long(rng() % m.size())); break;
                // The position may equal the size, so a byte can also be appended.
                default: m.insert(m.begin() + long(rng() % (m.size() + 1)), uint8_t(rng())); break;
            }
            // The next edit takes a remainder by the size, which must not be zero. Four edits
            // cannot empty a 40-byte seed; shorter seeds or more edits could.
            if (m.empty()) m.push_back(0x30);
        }
        if (decode_request(m, *r) == Decoded::ok) {
            ++decoded;
            ASSERT_LE(r->binding_count, kMaxBindings);
            ASSERT_LE(r->community.size(), 255u);
        }
    }
    // At least one mutation must be refused, or the decoder is accepting everything. The bound
    // equals the loop's count, so the two change together.
    EXPECT_LT(decoded, 20000u);
}

}  // namespace
