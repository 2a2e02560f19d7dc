// The remote-service database, daemon and MIB accessors over the recording stand-in of the V2X
// service: dormant before the database exists, then rows opened and closed, send requests from
// the host refused or sent, frames turned into receive indications. The suites run in order:
// RsvcDormant before the database is initialised.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rsvc/rsvc_mib.h"
#include "rsvc/rsvc_protocol.h"
#include "rsvc/v2x_rsvc_daemon.h"
#include "tests/support/console_capture.h"
#include "tests/wave/v2x_standin.h"
#include "tx_api.h"

namespace {

// Drives the forwarding table from both ends: rows are set up and activated through the MIB
// setters, then packets are pushed in from the host side or frames delivered from the radio side.
// Results are read back from return codes, captured syslog lines, daemon statistics and what
// v2x_standin recorded about sockets and sent frames. The database, daemon and channel come up
// once for the Rsvc suite and nothing here takes them down again, so the dormant tests must run
// first and share no fixture with it. Rows are destroyed after each Rsvc test so that no socket
// carries over.
mib_service_t* mib() {
    mib_service_t* s = nullptr;
    mib_default_service_get(&s);
    return s;
}

// Compares whole lines, prefix included, with what has been captured since the last
// test_console::clear. A test that expects the same line twice has to clear in between, or the
// first hit satisfies the second check.
bool logged(const std::string& line) {
    for (const std::string& l : test_console::syslog_lines())
        if (l == line) return true;
    return false;
}

// A send request for `row` with `payload` bytes of 0..n-1.
std::vector<uint8_t> request(uint8_t row, size_t payload, uint16_t message_id = RSVC_MSG_V2X_SEND_REQ) {
    v2x_send_params_t p{};
    std::memset(p.dest_address.octets, 0xFF, 6);
    p.user_priority = 3;
    p.power_dbm8 = 80;
    // The parameter block holds pointers, so message_id, row, payload and p must stay alive until
    // the encode below has run.
    rsvc_protocol_api_send_param_t param{&message_id, &row, &payload, &p};
    std::vector<uint8_t> out(sizeof(dx_rsvc_v2x_send_req_header_t) + payload);
    // Writes the header only, at the front of the buffer. The message id comes from the caller,
    // which lets SendRequestRefusals build a packet that is well formed apart from carrying the
    // receive-indication id.
    rsvc_protocol_send_request_encode(RSVC_ID_V2X, reinterpret_cast<dx_rsvc_v2x_send_req_header_t*>(out.data()),
                                      &param);
    for (size_t i = 0; i < payload; ++i) out[sizeof(dx_rsvc_v2x_send_req_header_t) + i] = uint8_t(i);
    return out;
}

vltr_rc_t host_sends(const std::vector<uint8_t>& pdu) {
    size_t length = pdu.size();
    int reply = 7;
    vltr_rc_t rc = v2x_rsvcd_tx_packet_received_callback(pdu.data(), &length, 0, &reply);
    return rc;
}

// Row `row` on interface `if_index`, protocol 0x88B5, host port 7001, activated.
vltr_rc_t row_up(int row, int if_index) {
    // The fields are stored before the status because activating the row is the step that opens
    // its socket, on the interface stored at that moment. The field setters are checked here,
    // while the activation code is returned so that a caller can expect a failure.
    EXPECT_EQ(mib_set_rsvcWlanFwdDestPortNumber(mib(), row, 7001), VLTR_OK);
    EXPECT_EQ(mib_set_rsvcWlanFwdIfIndex(mib(), row, if_index), VLTR_OK);
    EXPECT_EQ(mib_set_rsvcWlanFwdFrameType(mib(), row, MIB_rsvcWlanFwdFrameType_data), VLTR_OK);
    EXPECT_EQ(mib_set_rsvcWlanFwdProtocolId(mib(), row, 0x88B5), VLTR_OK);
    return mib_set_rsvcWlanFwdRowStatus(mib(), row, MIB_RowStatus_active);
}

TEST(RsvcDormant, SettersRefuseAndGettersReadNothing) {
    const int before = v2x_standin::sockets_created();
    EXPECT_EQ(mib_set_rsvcWlanFwdRowStatus(mib(), 1, MIB_RowStatus_active), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(mib_set_rsvcDefaultDestIpAddressIPv4(mib(), 0x0100007F), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(mib_set_rsvcWlanFwdProtocolId(mib(), 1, 0x88B5), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(v2x_standin::sockets_created(), before);
    // 42 is no row status, so finding it unchanged shows that a getter answering VLTR_OK on a
    // dormant database writes nothing. The 99 below does the same for the protocol id.
    mib_RowStatus_t status = mib_RowStatus_t(42);
    EXPECT_EQ(mib_get_rsvcWlanFwdRowStatus(mib(), 1, &status), VLTR_OK);
    EXPECT_EQ(status, 42);
    uint64_t id = 99;
    // Row 9 lies beyond the last row, 7, and still gets VLTR_OK: while dormant, this getter does
    // not refuse a bad row number. The null handle further down is refused even in this state.
    EXPECT_EQ(mib_get_rsvcWlanFwdProtocolId(mib(), 9, &id), VLTR_OK);
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(mib_get_rsvcWlanFwdRowStatus(nullptr, 1, &status), VLTR_ERR_INVALID_ARG);
}

TEST(RsvcDormant, DatabaseSemaphoreFailureLeavesItUninitialised) {
    rsvc_db_sem_create_fail = VLTR_ERR_NO_MEMORY;
    test_console::clear();
    EXPECT_EQ(rsvc_db_init(), VLTR_ERR_NO_MEMORY);
    EXPECT_TRUE(logged("3 (rsvc_db.c) rsvc_db_init: vltr_sem_create: Failed, rc = 11"));
    EXPECT_EQ(rsvc_db_is_initialized(), 0);
    // Must be lifted before the Rsvc suite starts, whose set-up asserts that rsvc_db_init
    // succeeds.
    rsvc_db_sem_create_fail = VLTR_OK;
}

class Rsvc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(rsvc_db_init(), VLTR_OK);
        ASSERT_EQ(rsvc_db_init(), VLTR_OK);   // once only
        ASSERT_EQ(v2x_rsvc_daemon_init(), VLTR_OK);
        v2x_dot4_channel_start_request_t start{1, {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 178}, V2X_TIME_SLOT_EITHER,
                                               1};
        v2x_service_t* service = nullptr;
        v2x_default_service_get(&service);
        v2x_dot4_channel_start(service, &start, nullptr);
    }
    void SetUp() override {
        // Injected failures outlive the test that set them: SendRequestsReachTheRowSocket ends
        // with send_fail armed, and the reactivation test with create_fail armed. Without these
        // two calls the next test could not send or could not open its socket. The list of sent
        // frames is not reset here.
        v2x_standin::send_fail(VLTR_OK);
        v2x_standin::create_fail(VLTR_OK);
        test_console::clear();
    }
    void TearDown() override {
        // Rows 0 to 7 are the whole table. Each is destroyed whether or not the test used it, so
        // the results are ignored. A row left active would keep its socket into the next test, and
        // several tests reuse row 1 on interface 1.
        for (int row = 0; row < 8; ++row) mib_set_rsvcWlanFwdRowStatus(mib(), row, MIB_RowStatus_destroy);
    }
};

TEST_F(Rsvc, AccessorChecks) {
    struct refusal {
        const char* what;
        vltr_rc_t rc;
        const char* line;
    };
    uint16_t port = 0;
    // The calls run while this array is being built, so the log lines are already captured when
    // the loop looks for them, and the loop must not clear the console. Rows 8 and -1 give the
    // same wording, as one message covers both ends of the range 0 to 7.
    const refusal cases[] = {
        {"row 8", mib_set_rsvcWlanFwdDestPortNumber(mib(), 8, 1),
         "3 (rsvc_mib.c) mib_set_rsvcWlanFwdDestPortNumber: rsvcWlanFwdIndex larger than MIBCONF_rsvcWlanFwdTable_SIZE"},
        {"row -1", mib_get_rsvcWlanFwdDestPortNumber(mib(), -1, &port),
         "3 (rsvc_mib.c) mib_get_rsvcWlanFwdDestPortNumber: rsvcWlanFwdIndex larger than MIBCONF_rsvcWlanFwdTable_SIZE"},
        {"null value", mib_get_rsvcWlanFwdIfIndex(mib(), 1, nullptr),
         "3 (rsvc_mib.c) mib_get_rsvcWlanFwdIfIndex: Mandatory argument 'value' is not specified"},
        {"frame type vsa", mib_set_rsvcWlanFwdFrameType(mib(), 1, MIB_rsvcWlanFwdFrameType_vsa),
         "3 (rsvc_mib.c) mib_set_rsvcWlanFwdFrameType: value not in valid range of mib_rsvcWlanFwdFrameType_t"},
        {"status 7", mib_set_rsvcWlanFwdRowStatus(mib(), 1, mib_RowStatus_t(7)),
         "3 (rsvc_mib.c) mib_set_rsvcWlanFwdRowStatus: value not in valid range of mib_RowStatus_t"},
        {"null handle", mib_set_rsvcWlanFwdIfIndex(nullptr, 1, 1),
         "3 (rsvc_mib.c) mib_set_rsvcWlanFwdIfIndex: Invalid MIB service"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, VLTR_ERR_INVALID_ARG);
        EXPECT_TRUE(logged(c.line));
    }
    // Row 7 is the last row; a status other than active or destroy is only stored.
    EXPECT_EQ(mib_set_rsvcWlanFwdRowStatus(mib(), 7, MIB_RowStatus_createAndGo), VLTR_OK);
    // An error line is logged although the setter returns VLTR_OK, so the return code alone does
    // not show that the status was merely stored.
    EXPECT_TRUE(logged("3 (rsvc_mib.c) mib_set_rsvcWlanFwdRowStatus: Undefined operation"));
    mib_RowStatus_t status{};
    EXPECT_EQ(mib_get_rsvcWlanFwdRowStatus(mib(), 7, &status), VLTR_OK);
    EXPECT_EQ(status, MIB_RowStatus_createAndGo);
}

TEST_F(Rsvc, SendRequestsReachTheRowSocket) {
    ASSERT_EQ(row_up(1, 1), VLTR_OK);
    // Empties the record so that sent[0] is the frame sent below. It comes after row_up and leaves
    // the row's socket usable.
    v2x_standin::reset();
    const std::vector<uint8_t> pdu = request(1, 100);
    ASSERT_EQ(host_sends(pdu), VLTR_OK);
    auto sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].if_index, 1);
    // 36 is the size of the send request header: 10 bytes of common header, 1 of socket index, 4
    // of payload length and 21 of send parameters. Only what follows it goes on the air, which is
    // why total_bytes_tx below is 100 and not 136.
    EXPECT_EQ(sent[0].data, std::vector<uint8_t>(pdu.begin() + 36, pdu.end()));
    EXPECT_EQ(sent[0].params.user_priority, 3);
    EXPECT_EQ(sent[0].params.power_dbm8, 80);
    rsvc_daemon_statistics_t st{};
    ASSERT_EQ(v2x_rsvc_daemon_statistics_get(1, &st), VLTR_OK);
    EXPECT_EQ(st.packets_tx_count, 1u);
    EXPECT_EQ(st.total_bytes_tx, 100u);

    // A send the radio refuses is counted and its code returned.
    v2x_standin::send_fail(VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(host_sends(request(1, 10)), VLTR_ERR_INVALID_ARG);
    ASSERT_EQ(v2x_rsvc_daemon_statistics_get(1, &st), VLTR_OK);
    EXPECT_EQ(st.packets_tx_fail_count, 1u);
}

TEST_F(Rsvc, SendRequestRefusals) {
    // Row 1 has an open socket, so the cases addressed to it can only fail on their message id or
    // length.
    ASSERT_EQ(row_up(1, 1), VLTR_OK);
    std::vector<uint8_t> short_one = request(1, 10);
    // A request with 10 payload bytes is 36 + 10 = 46 bytes long. Cut to 40, it keeps a whole
    // header and 4 payload bytes while still announcing 10.
    short_one.resize(40);
    std::vector<uint8_t> wrapping = request(1, 10);
    // Added to the 36 header bytes in 32 bits, this length wraps round to 20, which is less than
    // the 46 bytes present. A check made on such a sum would accept the packet.
    le_set(reinterpret_cast<dx_rsvc_v2x_send_req_header_t*>(wrapping.data())->v2x_data_length, 0xFFFFFFF0u);
    struct refusal {
        const char* what;
        std::vector<uint8_t> pdu;
        vltr_rc_t rc;
        const char* line;
    };
    const char* invalid = "3 (v2x_rsvc_daemon.c) v2x_rsvcd_tx_packet_received_callback: Invalid V2X socket packet received";
    const refusal cases[] = {
        {"message id 3", request(1, 10, RSVC_MSG_V2X_RECEIVE_IND), VLTR_ERR_PROTOCOL_VERSION,
         "3 (v2x_rsvc_daemon.c) v2x_rsvcd_tx_packet_received_callback: Not a valid socket send req: 3"},
        {"socket 9", request(9, 10), VLTR_ERR_INVALID_ARG,
         "3 (v2x_rsvc_daemon.c) v2x_rsvcd_tx_packet_received_callback: Invalid socket index: 9"},
        {"row without socket", request(2, 10), VLTR_ERR_INVALID_ARG,
         "3 (v2x_rsvc_daemon.c) v2x_rsvcd_tx_packet_received_callback: Invalid socket index, points to NULL socket: 2"},
        {"40 bytes announcing 10", short_one, VLTR_ERR_IO, invalid},
        {"length 0xFFFFFFF0", wrapping, VLTR_ERR_IO, invalid},
        {"shorter than a header", std::vector<uint8_t>(35, 0), VLTR_ERR_IO, invalid},
    };
    v2x_standin::reset();
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Three of the cases expect the same line, so the console is emptied for each; otherwise
        // the first would vouch for the other two.
        test_console::clear();
        EXPECT_EQ(host_sends(c.pdu), c.rc);
        EXPECT_TRUE(logged(c.line));
    }
    EXPECT_TRUE(v2x_standin::sent().empty());
}

TEST_F(Rsvc, ReactivationReplacesTheSocketAndFailureKeepsTheStatus) {
    ASSERT_EQ(row_up(1, 1), VLTR_OK);
    // The counters run on across tests, so the checks below compare differences and not absolute
    // values.
    const int created = v2x_standin::sockets_created(), deleted = v2x_standin::sockets_deleted();
    ASSERT_EQ(mib_set_rsvcWlanFwdRowStatus(mib(), 1, MIB_RowStatus_active), VLTR_OK);
    EXPECT_EQ(v2x_standin::sockets_created(), created + 1);
    EXPECT_EQ(v2x_standin::sockets_deleted(), deleted + 1);
    EXPECT_TRUE(v2x_standin::socket_open(1));

    // Row 2 cannot open its socket: the status it had stays, and nothing is left open.
    ASSERT_EQ(mib_set_rsvcWlanFwdRowStatus(mib(), 2, MIB_RowStatus_notInService), VLTR_OK);
    v2x_standin::create_fail(VLTR_ERR_NO_MEMORY);
    test_console::clear();
    EXPECT_EQ(row_up(2, 2), VLTR_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("3 (rsvc_mib.c) mib_set_rsvcWlanFwdRowStatus: Error creating a local V2X socket"));
    mib_RowStatus_t status{};
    ASSERT_EQ(mib_get_rsvcWlanFwdRowStatus(mib(), 2, &status), VLTR_OK);
    EXPECT_EQ(status, MIB_RowStatus_notInService);
    EXPECT_FALSE(v2x_standin::socket_open(2));
    EXPECT_EQ(host_sends(request(2, 10)), VLTR_ERR_INVALID_ARG);
}

// A re-activation that cannot open its new socket leaves the row with the socket it had, as its
// status says; one that can moves the row over and frees the old interface.
TEST_F(Rsvc, FailedReactivationKeepsTheRowsSocket) {
    ASSERT_EQ(row_up(1, 1), VLTR_OK);
    ASSERT_EQ(mib_set_rsvcWlanFwdIfIndex(mib(), 1, 3), VLTR_OK);
    EXPECT_EQ(mib_set_rsvcWlanFwdRowStatus(mib(), 1, MIB_RowStatus_active), VLTR_ERR_INVALID_ARG);
    mib_RowStatus_t status{};
    ASSERT_EQ(mib_get_rsvcWlanFwdRowStatus(mib(), 1, &status), VLTR_OK);
    EXPECT_EQ(status, MIB_RowStatus_active);
    EXPECT_TRUE(v2x_standin::socket_open(1));
    EXPECT_EQ(host_sends(request(1, 10)), VLTR_OK);
    // Nothing resets the record in this test or in SetUp, so the count of 1 also rests on the
    // tests before it: SendRequestRefusals resets and sends nothing, and the reactivation test
    // makes only a refused request.
    EXPECT_EQ(v2x_standin::sent().size(), 1u);

    ASSERT_EQ(mib_set_rsvcWlanFwdIfIndex(mib(), 1, 2), VLTR_OK);
    ASSERT_EQ(mib_set_rsvcWlanFwdRowStatus(mib(), 1, MIB_RowStatus_active), VLTR_OK);
    EXPECT_TRUE(v2x_standin::socket_open(2));
    EXPECT_FALSE(v2x_standin::socket_open(1));
}

TEST_F(Rsvc, FramesBecomeReceiveIndications) {
    // The value holds the address bytes in network order: 7F 00 00 01 read as a little-endian word
    // is 0x0100007F.
    ASSERT_EQ(mib_set_rsvcDefaultDestIpAddressIPv4(mib(), 0x0100007F), VLTR_OK);   // 127.0.0.1
    ASSERT_EQ(row_up(1, 1), VLTR_OK);
    std::vector<uint8_t> frame(100);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(0xA0 + i);
    const uint8_t src[6] = {0x02, 0x0A, 0, 0, 0, 0x01};
    v2x_standin::deliver(1, frame, 178, 12, -400, src);
    uint8_t pdu[2048];
    // Goes in as the room in the buffer and comes back as the bytes written: 43 of indication
    // header plus 100 of frame gives 143.
    size_t length = sizeof pdu;
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(v2x_rsvcd_rx_packet_receive(1, pdu, &length, &address, &port), VLTR_OK);
    EXPECT_EQ(length, 143u);
    // The caller is told where to send the indication: the default address set above and the port
    // that row_up stored in the row.
    EXPECT_EQ(address, 0x0100007Fu);
    EXPECT_EQ(port, 7001);
    EXPECT_EQ(std::vector<uint8_t>(pdu + 43, pdu + 143), frame);
    const auto& h = *reinterpret_cast<const dx_rsvc_v2x_receive_indication_header_t*>(pdu);
    EXPECT_EQ(le_get(h.header.message_id), 3u);
    EXPECT_EQ(le_get(h.v2x_data_length), 100u);
    EXPECT_EQ(std::memcmp(h.v2x_recv_params.source_address.octets, src, 6), 0);
    rsvc_daemon_statistics_t st{};
    ASSERT_EQ(v2x_rsvc_daemon_statistics_get(1, &st), VLTR_OK);
    EXPECT_EQ(st.packets_rx_count, 1u);
    EXPECT_EQ(st.total_bytes_rx, 100u);

    // A buffer with no room behind the header is refused before any wait.
    length = 43;
    test_console::clear();
    // The one delivered frame has already been taken, so a call that went on to wait would find
    // nothing to return.
    EXPECT_EQ(v2x_rsvcd_rx_packet_receive(1, pdu, &length, &address, &port), VLTR_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("3 (v2x_rsvc_daemon.c) v2x_rsvcd_rx_packet_receive: Length too short (length = 43), must be "
                       "larger than sizeof(dx_rsvc_v2x_receive_indication_header_t) = 43"));
}

// A receive waiting on a row ends with an error when the row is destroyed under it.
TX_THREAD g_receiver;
alignas(16) unsigned char g_receiver_stack[16384];
// Written by the receiver thread and polled by the test, hence volatile. -1 means that the receive
// has not returned yet.
volatile int g_receive_rc = -1;

TEST_F(Rsvc, DestroyEndsAWaitingReceive) {
    ASSERT_EQ(row_up(3, 2), VLTR_OK);
    g_receive_rc = -1;
    // The entry function captures nothing, as ThreadX takes a plain function pointer; its result
    // therefore travels through g_receive_rc.
    tx_thread_create(
        &g_receiver, const_cast<CHAR*>("receiver"),
        [](ULONG) {
            static uint8_t pdu[256];
            size_t length = sizeof pdu;
            uint32_t address = 0;
            uint16_t port = 0;
            g_receive_rc = v2x_rsvcd_rx_packet_receive(3, pdu, &length, &address, &port);
        },
        0, g_receiver_stack, sizeof g_receiver_stack, 20, 20, TX_NO_TIME_SLICE, TX_AUTO_START);
    // Gives the receiver time to start and block. Destroying the row earlier would test a receive
    // on a missing row and not one that is already waiting.
    tx_thread_sleep(10);
    EXPECT_EQ(g_receive_rc, -1);
    ASSERT_EQ(mib_set_rsvcWlanFwdRowStatus(mib(), 3, MIB_RowStatus_destroy), VLTR_OK);
    // The wait is bounded, so a receive that never wakes fails the next check and does not hang
    // the run.
    for (int i = 0; i < 20000 && g_receive_rc == -1; ++i) tx_thread_sleep(1);
    EXPECT_EQ(g_receive_rc, VLTR_ERR_INVALID_STATE);
    // ThreadX deletes only completed or terminated threads, so terminate comes first; it also ends
    // a receiver that is still blocked.
    tx_thread_terminate(&g_receiver);
    tx_thread_delete(&g_receiver);
}

}  // namespace
