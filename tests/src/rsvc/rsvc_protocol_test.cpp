// The remote-service records as bytes on the wire, and every refusal of a malformed header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rsvc/rsvc_protocol.h"
#include "tests/support/console_capture.h"

namespace {

// Pins the wire format of send requests and receive indications by comparing encoded headers with
// byte tables written out by hand, then decoding them again. The refusal tests start from a valid
// encoded request, spoil one field, and check both the log line and which outputs the decoder had
// already filled. Outputs are preset to values that differ from the encoded ones, so an untouched
// output can be told from a stored one. The encoders and decoders work through parameter blocks of
// pointers, so the caller owns the values on both sides.
std::vector<uint8_t> bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

// Returns an empty string when nothing was logged, so a missing line shows up as a failed
// comparison and not as a read past an empty list.
std::string last_line() {
    const auto& lines = test_console::syslog_lines();
    return lines.empty() ? "" : lines.back();
}

// Negative priority and power are chosen to show two's complement on the wire: -2 becomes the
// single byte FE, and -400 becomes 70 FE, low byte first. channel_id stays zero because a send
// request has no field for it.
v2x_send_params_t send_params() {
    v2x_send_params_t p{};
    p.source_address = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
    std::memset(p.dest_address.octets, 0xFF, 6);
    p.datarate = V2X_DATARATE_6MBPS;
    p.user_priority = -2;
    p.power_dbm8 = -400;   // 0xFE70
    p.expiry_time_ms = 0x1234;
    return p;
}

dx_rsvc_v2x_send_req_header_t encoded_request(size_t payload) {
    uint16_t id = RSVC_MSG_V2X_SEND_REQ;
    uint8_t index = 1;
    v2x_send_params_t p = send_params();
    // Points at locals, which is enough because the encoder has copied the values into h by the
    // time this function returns.
    rsvc_protocol_api_send_param_t param{&id, &index, &payload, &p};
    dx_rsvc_v2x_send_req_header_t h{};
    EXPECT_EQ(rsvc_protocol_send_request_encode(RSVC_ID_V2X, &h, &param), VLTR_OK);
    return h;
}

TEST(RsvcProtocol, SendRequestBytes) {
    dx_rsvc_v2x_send_req_header_t h = encoded_request(100);
    // In the common header, bytes 0 to 2 are the magic, byte 3 the protocol version, byte 5 the
    // service, bytes 6 and 7 the message id and byte 8 the message version. Multi-byte numbers go
    // low byte first, so the expiry 0x1234 is 34 12.
    const std::vector<uint8_t> want = {
        0x56, 0x4C, 0x54, 0x04, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00,   // header
        0x01,                                                         // socket index
        0x64, 0x00, 0x00, 0x00,                                       // payload length 100
        0x02, 0x11, 0x22, 0x33, 0x44, 0x55,                           // source
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                           // destination
        0x0C, 0x00, 0x00, 0x00,                                       // data rate
        0xFE,                                                         // user priority
        0x70, 0xFE,                                                   // power
        0x34, 0x12,                                                   // expiry
    };
    EXPECT_EQ(bytes(&h, sizeof h), want);
    EXPECT_EQ(sizeof h + 100, 136u);

    // And back: every field as it was; the channel is left alone.
    uint16_t id = 0;
    uint8_t index = 0;
    size_t payload = 0;
    v2x_send_params_t p{};
    // Preset to a channel that the request cannot carry; finding 172 again after decoding shows
    // that the decoder leaves this field to its caller.
    p.channel_id = {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 172};
    rsvc_protocol_api_send_param_t param{&id, &index, &payload, &p};
    ASSERT_EQ(rsvc_protocol_send_request_decode(RSVC_ID_V2X, &param, &h), VLTR_OK);
    v2x_send_params_t want_p = send_params();
    EXPECT_EQ(id, 2);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(payload, 100u);
    EXPECT_EQ(std::memcmp(p.source_address.octets, want_p.source_address.octets, 6), 0);
    EXPECT_EQ(std::memcmp(p.dest_address.octets, want_p.dest_address.octets, 6), 0);
    EXPECT_EQ(p.datarate, want_p.datarate);
    EXPECT_EQ(p.user_priority, -2);
    EXPECT_EQ(p.power_dbm8, -400);
    EXPECT_EQ(p.expiry_time_ms, 0x1234);
    EXPECT_EQ(p.channel_id.channel_num, 172);
}

TEST(RsvcProtocol, ReceiveIndicationBytes) {
    v2x_receive_params_t rx{};
    rx.source_address = {{0x02, 0, 0, 0, 0, 0x01}};
    rx.dest_address = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    // This is 2^32 + 2, so the two halves are 1 and 2 and cannot be mistaken for each other. The
    // upper half goes first, although each half is itself low byte first.
    rx.receive_time_us = 4294967298ull;
    rx.datarate = V2X_DATARATE_12MBPS;
    rx.user_priority = 5;
    rx.channel_id = {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 178};
    rx.power_dbm8 = -480;   // 0xFE20
    size_t payload = 100;
    uint16_t id = RSVC_MSG_V2X_RECEIVE_IND;
    rsvc_protocol_api_receive_param_t param{&rx, &payload, &id};
    dx_rsvc_v2x_receive_indication_header_t h{};
    ASSERT_EQ(rsvc_protocol_receive_ind_encode(RSVC_ID_V2X, &h, &param), VLTR_OK);
    const std::vector<uint8_t> want = {
        0x56, 0x4C, 0x54, 0x04, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00,   // header
        0x64, 0x00, 0x00, 0x00,                                       // payload length
        0x02, 0x00, 0x00, 0x00, 0x00, 0x01,                           // source
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                           // destination
        0x01, 0x00, 0x00, 0x00,                                       // time, upper half
        0x02, 0x00, 0x00, 0x00,                                       // time, lower half
        0x18, 0x00, 0x00, 0x00,                                       // data rate
        0x05,                                                         // user priority
        0xB2, 0x00,                                                   // channel
        0x20, 0xFE,                                                   // power
    };
    EXPECT_EQ(bytes(&h, sizeof h), want);
    EXPECT_EQ(sizeof h + payload, 143u);

    // The decode starts from zeroed outputs, so the values checked below can only have come from
    // the header bytes.
    v2x_receive_params_t back{};
    size_t back_payload = 0;
    uint16_t back_id = 0;
    rsvc_protocol_api_receive_param_t out{&back, &back_payload, &back_id};
    ASSERT_EQ(rsvc_protocol_receive_ind_decode(RSVC_ID_V2X, &out, &h), VLTR_OK);
    EXPECT_EQ(back.receive_time_us, 4294967298ull);
    EXPECT_EQ(back_id, 3);
    EXPECT_EQ(back_payload, 100u);
    EXPECT_EQ(back.power_dbm8, -480);
    EXPECT_EQ(back.user_priority, 5);
}

// One byte of a valid request changed, and what the decoders make of it.
struct bad_header {
    const char* what;
    // Counted from the start of the encoded request; kBadHeaders uses offsets 0, 3, 5 and 8, which
    // all lie in the 10-byte common header.
    size_t offset;
    uint8_t value;
    const char* line;
    // True where the failing check comes after the message id and the socket index have been
    // stored. A caller must not take a filled id as a sign that decoding succeeded.
    bool message_id_stored;
};

// The rows follow the order of the fields in the header. Only the message version is checked late
// enough for outputs to have been written.
const bad_header kBadHeaders[] = {
    {"magic in another order", 0, 'L', "3 (rsvc_protocol.c) rsvc_protocol_send_request_decode: Wrong protocol magic",
     false},
    {"version 5", 3, 5, "3 (rsvc_protocol.c) rsvc_protocol_send_request_decode: Incompatible protocol version: 5",
     false},
    {"service 2", 5, 2, "3 (rsvc_protocol.c) rsvc_protocol_send_request_decode: Wrong service ID: 2", false},
    {"message version 1", 8, 1,
     "3 (rsvc_protocol.c) rsvc_protocol_send_request_decode: Incompatible message version: 1", true},
};

TEST(RsvcProtocol, MalformedHeadersAreRefused) {
    for (const bad_header& c : kBadHeaders) {
        SCOPED_TRACE(c.what);
        dx_rsvc_v2x_send_req_header_t h = encoded_request(100);
        auto* raw = reinterpret_cast<uint8_t*>(&h);
        raw[c.offset] = c.value;
        // The magic case needs a second byte: with L at 0 and V at 1, the same three letters are
        // present in another order.
        if (c.offset == 0) raw[1] = 'V';   // "LVT"
        // The encoded request carries id 2, index 1 and payload length 100, so these presets
        // differ from anything a store could leave behind.
        uint16_t id = 0xAAAA;
        uint8_t index = 0xEE;
        size_t payload = 7;
        v2x_send_params_t p{};
        rsvc_protocol_api_send_param_t param{&id, &index, &payload, &p};
        test_console::clear();
        EXPECT_EQ(rsvc_protocol_send_request_decode(RSVC_ID_V2X, &param, &h), VLTR_ERR_PROTOCOL_VERSION);
        EXPECT_EQ(last_line(), c.line);
        EXPECT_EQ(id, c.message_id_stored ? 2 : 0xAAAA);
        EXPECT_EQ(index, c.message_id_stored ? 1 : 0xEE);
        EXPECT_EQ(payload, 7u);   // nothing after the failed check
    }
}

TEST(RsvcProtocol, HeaderParseStoresIdsBeforeTheMessageVersion) {
    dx_rsvc_msg_header_t h{};
    ASSERT_EQ(rsvc_protocol_msg_header_set(&h, RSVC_ID_HSM, 9), VLTR_OK);
    // Spoils only the message version, the last of the checks, after the header has been built
    // correctly.
    le_set(h.msg_version, 1);
    // Starts as a different service, so that reading RSVC_ID_HSM afterwards proves the store took
    // place before the refusal.
    rsvc_service_id_t service = RSVC_ID_CONTROL;
    uint16_t id = 0;
    test_console::clear();
    EXPECT_EQ(rsvc_protocol_msg_header_parse(&h, &service, &id), VLTR_ERR_PROTOCOL_VERSION);
    EXPECT_EQ(service, RSVC_ID_HSM);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(last_line(), "3 (rsvc_protocol.c) rsvc_protocol_msg_header_parse: Incompatible message version: 1");
}

TEST(RsvcProtocol, MissingArgumentsAreRefused) {
    uint16_t id = 2;
    size_t payload = 0;
    v2x_send_params_t p{};
    dx_rsvc_v2x_send_req_header_t h{};
    rsvc_protocol_api_send_param_t no_index{&id, nullptr, &payload, &p};
    test_console::clear();
    EXPECT_EQ(rsvc_protocol_send_request_encode(RSVC_ID_V2X, &h, &no_index), VLTR_ERR_INVALID_ARG);
    // Two lines are expected in this order: the check that names the missing pointer, then the
    // encoder's own refusal of the whole block. Comparing the complete list also shows that
    // nothing else was logged.
    const std::vector<std::string> want = {
        "3 (rsvc_protocol.c) rsvc_protocol_send_request_encode: dest_v2x_socket_index is a NULL pointer",
        "3 (rsvc_protocol.c) rsvc_protocol_send_request_encode: Invalid param_in"};
    EXPECT_EQ(test_console::syslog_lines(), want);
    test_console::clear();
    EXPECT_EQ(rsvc_protocol_send_request_decode(RSVC_ID_V2X, nullptr, &h), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(last_line(), "3 (rsvc_protocol.c) rsvc_protocol_send_request_decode: params_out is a NULL pointer");
    v2x_receive_params_t rx{};
    rsvc_protocol_api_receive_param_t rp{&rx, &payload, &id};
    EXPECT_EQ(rsvc_protocol_receive_ind_encode(RSVC_ID_V2X, nullptr, &rp), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(last_line(), "3 (rsvc_protocol.c) rsvc_protocol_receive_ind_encode: recv_ind_hdr is a NULL pointer");
    EXPECT_EQ(rsvc_protocol_msg_header_set(nullptr, RSVC_ID_V2X, 2), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(last_line(), "3 (rsvc_protocol.c) rsvc_protocol_msg_header_set: Error, invalid argument");
}

}  // namespace
