// The remote-service daemon's UDP transport on a unit at 127.0.0.2 with its trusted IP instance,
// over the stand-in V2X service with its air on (a sent frame comes back on the interface's
// socket, as from a peer). The host is a python3 peer on 127.0.0.1: its send request leaves on
// row 1's socket and the frame heard comes back to it as a receive indication; the same request
// from 127.0.0.5 is dropped and counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_unit.h"
#include "rsvc/rsvc_mib.h"
#include "rsvc/rsvc_transport.h"
#include "rsvc/v2x_rsvc_daemon.h"
#include "tarvel/net/net_ip.h"
#include "tests/wave/v2x_standin.h"
#include "tx_api.h"

namespace {

std::string port(int system_port) { return std::to_string(system_port + net_unit::port_offset()); }

// `wait` bounds the wait for an indication; the refused host's shows that none comes.
std::string host(const std::string& source, const std::string& wait) {
    std::string out = net_unit::run("/usr/bin/python3 " RSVC_HOST " 127.0.0.2 " + port(7100) + " " + port(7001) + " " +
                                    source + " 100 " + wait);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

mib_service_t* mib() {
    mib_service_t* s = nullptr;
    mib_default_service_get(&s);
    return s;
}

TEST(RsvcTransport, HostRequestsAndIndications) {
    net_unit::boot({"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1"});
    ASSERT_EQ(sys_init_trusted_ip(), 0);
    ASSERT_EQ(rsvc_db_init(), VLTR_OK);
    ASSERT_EQ(v2x_rsvc_daemon_init(), VLTR_OK);
    ASSERT_EQ(rsvc_transport_start(7100), VLTR_OK);
    EXPECT_EQ(rsvc_transport_start(7100), VLTR_ERR_ALREADY_EXISTS);
    v2x_service_t* service = nullptr;
    v2x_default_service_get(&service);
    v2x_dot4_channel_start_request_t start{1, {V2X_OP_CLASS_US_ITS_5GHZ_SPACING_10MHZ, 178}, V2X_TIME_SLOT_EITHER, 1};
    v2x_dot4_channel_start(service, &start, nullptr);
    v2x_standin::air(true);

    ASSERT_EQ(mib_set_rsvcDefaultDestIpAddressIPv4(mib(), 0x0100007F), VLTR_OK);   // 127.0.0.1
    ASSERT_EQ(mib_set_rsvcWlanFwdDestPortNumber(mib(), 1, 7001), VLTR_OK);
    ASSERT_EQ(mib_set_rsvcWlanFwdIfIndex(mib(), 1, 1), VLTR_OK);
    ASSERT_EQ(mib_set_rsvcWlanFwdProtocolId(mib(), 1, 0x88B5), VLTR_OK);
    ASSERT_EQ(mib_set_rsvcWlanFwdRowStatus(mib(), 1, MIB_RowStatus_active), VLTR_OK);

    // The registered host: the frame goes out on interface 1 and comes back as an indication.
    std::string payload_hex;
    for (int i = 0; i < 100; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", i);
        payload_hex += b;
    }
    const std::string got = host("127.0.0.1", "60");
    ASSERT_EQ(got.size(), 143u * 2) << got;
    EXPECT_EQ(got.substr(0, 20), "564c5404000103000000");   // "VLT", version 4, V2X, message id 3
    EXPECT_EQ(got.substr(20, 8), "64000000");               // 100 payload bytes
    EXPECT_EQ(got.substr(28, 12), "020000000001");           // the sender's radio address
    EXPECT_EQ(got.substr(40, 12), "ffffffffffff");
    EXPECT_EQ(got.substr(86), payload_hex);
    auto sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].if_index, 1);
    EXPECT_EQ(sent[0].data.size(), 100u);
    rsvc_transport_counts_t counts = rsvc_transport_counts();
    EXPECT_EQ(counts.received, 1u);
    EXPECT_EQ(counts.sent, 1u);

    // Another host: dropped and counted, nothing sent.
    EXPECT_EQ(host("127.0.0.5", "3"), "none");
    EXPECT_EQ(v2x_standin::sent().size(), 1u);
    EXPECT_EQ(rsvc_transport_counts().foreign, 1u);
    EXPECT_EQ(rsvc_transport_counts().received, 1u);
}

}  // namespace
