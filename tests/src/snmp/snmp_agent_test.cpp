// The IP stack's SNMP agent on a unit's trusted IP instance, with net-snmp's tools as the
// manager and a fake group table behind it: the status table for v1 and v2c (an accessor
// returning each code), v1 and Counter64, tooBig and GetBulk's whole bindings, a Set that stops
// at its first refusal, the access check, malformed datagrams that are dropped and counted, and
// request fields out of their range that RFC 3416 answers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net_unit.h"
#include "sim_ip.h"
#include "sim_socket.h"
#include "snmp/snmp_agent.h"
#include "tarvel/net/net_ip.h"
#include "tx_api.h"

namespace {

namespace host = sim::ip::host;

// The tests steer the handlers through these two: a test writes g_status, and the next request for
// 1.3.6.1.3.1 gets it back as the handler's result. SetUp resets g_status, but g_applied carries
// over, so a test that checks it sets it first.
UINT g_status = 0;    // what the fault object's handlers return
LONG g_applied = 0;   // the value the settable object holds

UINT fault_get(ULONG, NX_SNMP_OBJECT_DATA* d) {
    LONG v = 1;
    return g_status == 0 ? nx_snmp_object_integer_get(&v, d) : g_status;
}
// The value is converted before g_status is looked at, so a binding of the wrong type is refused
// with the setter's own code even while g_status is 0. The converted value is thrown away.
UINT fault_set(ULONG, NX_SNMP_OBJECT_DATA* d) {
    LONG v = 0;
    UINT rc = nx_snmp_object_integer_set(&v, d);
    return rc != NX_SUCCESS ? rc : g_status;
}
UINT value_get(ULONG, NX_SNMP_OBJECT_DATA* d) { return nx_snmp_object_integer_get(&g_applied, d); }
UINT value_set(ULONG, NX_SNMP_OBJECT_DATA* d) { return nx_snmp_object_integer_set(&g_applied, d); }
UINT counter64_get(ULONG, NX_SNMP_OBJECT_DATA* d) {
    // Needs more than 32 bits: 0x123456789 is 4,886,718,345, and a value cut to 32 bits would show
    // as 591,751,049.
    ULONG64 v = 0x123456789ull;
    return nx_snmp_object_counter64_get(&v, d);
}
UINT big_get(ULONG, NX_SNMP_OBJECT_DATA* d) {
    static char text[1401];
    std::memset(text, 'x', sizeof text - 1);
    return nx_snmp_object_string_get(text, d);
}
UINT row_get(ULONG key, NX_SNMP_OBJECT_DATA* d) {
    LONG v = LONG(key);
    return nx_snmp_object_integer_get(&v, d);
}

// Entries ascend by OID, the order in which a walk meets them, and a null name ends the table. The
// number is 0 for a single object and 300 for the column under .5, whose rows run from 1 to 300. A
// null last field means no set handler.
const MIB_ENTRY group[] = {
    {"1.3.6.1.3.1", 0, fault_get, fault_set},
    {"1.3.6.1.3.2", 0, value_get, value_set},
    {"1.3.6.1.3.3", 0, counter64_get, nullptr},
    {"1.3.6.1.3.4", 0, big_get, nullptr},
    {"1.3.6.1.3.5", 300, row_get, nullptr},
    {"1.3.6.1.3.6", 0, vlt_snmp_object_end_of_mib, nullptr},
    {nullptr, 0, nullptr, nullptr},
};
const MIB_ENTRY* const list[] = {group, nullptr};

UINT get_cb(NX_SNMP_AGENT*, UCHAR* oid, NX_SNMP_OBJECT_DATA* d) { return mib_dispatch_get(list, oid, d); }
UINT getnext_cb(NX_SNMP_AGENT*, UCHAR* oid, NX_SNMP_OBJECT_DATA* d) { return mib_dispatch_getnext(list, oid, d); }
UINT set_cb(NX_SNMP_AGENT*, UCHAR* oid, NX_SNMP_OBJECT_DATA* d) { return mib_dispatch_set(list, oid, d); }
UINT community_cb(NX_SNMP_AGENT*, UCHAR* name) { return std::strcmp(reinterpret_cast<char*>(name), "public") ? 1 : 0; }

NX_SNMP_AGENT agent;
alignas(16) unsigned char agent_stack[16384];
const uint32_t kAddress = 0x7F000002;

std::string target() { return "udp:127.0.0.2:" + std::to_string(161 + net_unit::port_offset()); }

// A net-snmp tool's output, standard error with it.
std::string tool(const std::string& name, const std::string& args) {
    // -On prints OIDs as numbers, which the expected texts match. -r 0 turns retries off: a retry
    // would send a refused request again and upset the count of authentication errors. -t 3 limits
    // the wait for a silent agent to three seconds.
    return net_unit::run(name + " -On -t 3 -r 0 " + args + " 2>&1");
}
std::string v2(const std::string& name, const std::string& args) { return tool(name, "-v2c -c public " + target() + " " + args); }
std::string v1(const std::string& name, const std::string& args) { return tool(name, "-v1 -c public " + target() + " " + args); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One agent serves the whole suite and its counters carry over from test to test, so tests compare
// them with a value read beforehand, not with fixed numbers.
class SnmpAgent : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        net_unit::boot({"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1"});
        net_unit::syslog_start(7);
        ASSERT_EQ(sys_init_trusted_ip(), 0);
        ASSERT_EQ(nx_snmp_agent_create(&agent, const_cast<CHAR*>("SNMP Agent"), get_trusted_ip_instance(), agent_stack,
                                       sizeof agent_stack, get_trusted_ip_pool(), community_cb, get_cb, getnext_cb,
                                       set_cb),
                  NX_SUCCESS);
        ASSERT_EQ(nx_snmp_agent_start(&agent), NX_SUCCESS);
        ASSERT_EQ(nx_snmp_agent_start(&agent), NX_SNMP_ALREADY_STARTED);
    }
    void SetUp() override { g_status = 0; }
};

TEST_F(SnmpAgent, StatusesMapToEachVersionsErrors) {
    // One handler status with the text net-snmp prints for it. v1 has no exceptions and fewer
    // error codes, so several results fold into one: status 9 is wrongLength for a v2c Set but
    // badValue in v1, and status 2 turns from "No Such Object" into noSuchName.
    struct Case {
        UINT status;
        const char* v2_get;
        const char* v2_set;
        const char* v1_get;
        const char* v1_set;
    } cases[] = {
        {2, "No Such Object available", "notWritable", "noSuchName", "noSuchName"},
        {3, "No Such Instance currently exists", "wrongValue", "noSuchName", "badValue"},
        {5, "genError", "genError", "genError", "genError"},
        {1, "genError", "genError", "genError", "genError"},
        {6, "No Such Object available", "genError", "noSuchName", "genError"},
        {9, "genError", "wrongLength", "genError", "badValue"},
        {10, "genError", "wrongValue", "genError", "badValue"},
        {NX_SNMP_ERROR_WRONGTYPE, "genError", "wrongType", "genError", "badValue"},
        {78, "No Such Instance currently exists", "genError", "noSuchName", "genError"},
    };
    for (const Case& c : cases) {
        g_status = c.status;
        std::string out = v2("snmpget", ".1.3.6.1.3.1.0");
        EXPECT_TRUE(has(out, c.v2_get)) << c.status << ": " << out;
        out = v2("snmpset", ".1.3.6.1.3.1.0 i 4");
        EXPECT_TRUE(has(out, c.v2_set)) << c.status << ": " << out;
        out = v1("snmpget", ".1.3.6.1.3.1.0");
        EXPECT_TRUE(has(out, c.v1_get)) << c.status << ": " << out;
        out = v1("snmpset", ".1.3.6.1.3.1.0 i 4");
        EXPECT_TRUE(has(out, c.v1_set)) << c.status << ": " << out;
    }
    g_status = 0;
    EXPECT_TRUE(has(v2("snmpset", ".1.3.6.1.3.1.0 s text"), "wrongType")) << "the object's _set refuses the type";
    EXPECT_TRUE(has(v2("snmpget", ".1.3.6.1.3.1.0"), "INTEGER: 1"));
}

TEST_F(SnmpAgent, SetAppliesInOrderAndStopsAtTheFirstRefusal) {
    g_applied = 0;
    g_status = NX_SNMP_ERROR_WRONGVALUE;
    // The outer two bindings write the same object around one that is refused. A final 12 would
    // mean that the agent went on after the refusal, and 0 that the first binding was not applied
    // or was undone.
    std::string out = v2("snmpset", ".1.3.6.1.3.2.0 i 11 .1.3.6.1.3.1.0 i 4 .1.3.6.1.3.2.0 i 12");
    EXPECT_TRUE(has(out, "wrongValue")) << out;
    EXPECT_TRUE(has(out, "Failed object: .1.3.6.1.3.1.0")) << out;
    EXPECT_EQ(g_applied, 11) << "the binding before stays applied, the one after never runs";
}

TEST_F(SnmpAgent, Counter64IsV2cOnly) {
    EXPECT_TRUE(has(v2("snmpget", ".1.3.6.1.3.3.0"), "Counter64: 4886718345"));
    // v1 has no Counter64 type, so a direct Get is refused, while a walk has to step over the
    // object and go on to .4 instead of ending there.
    EXPECT_TRUE(has(v1("snmpget", ".1.3.6.1.3.3.0"), "noSuchName"));
    std::string walk = v1("snmpwalk", ".1.3.6.1.3");
    EXPECT_FALSE(has(walk, ".1.3.6.1.3.3")) << walk;
    EXPECT_TRUE(has(walk, ".1.3.6.1.3.4 = STRING")) << walk;
}

TEST_F(SnmpAgent, AnswersKeepTo2048Bytes) {
    EXPECT_TRUE(has(v2("snmpget", ".1.3.6.1.3.4.0"), "STRING: \"xxxx"));
    // Two values of 1,400 bytes can't share a 2,048-byte answer, and a Get may not be answered in
    // part, so the whole request fails with tooBig.
    std::string out = v2("snmpget", ".1.3.6.1.3.4.0 .1.3.6.1.3.4.0");
    EXPECT_TRUE(has(out, "tooBig")) << out;
    // GetBulk carries as many whole bindings as fit: 300 rows ask for more than 2,048 bytes.
    out = v2("snmpbulkget", "-Cr300 .1.3.6.1.3.5");
    size_t rows = 0;
    for (size_t at = out.find(".1.3.6.1.3.5."); at != std::string::npos; at = out.find(".1.3.6.1.3.5.", at + 1)) ++rows;
    // The bounds are loose because the exact count depends on the encoded size of the rows; they
    // show that the answer was filled and then cut.
    EXPECT_GT(rows, 50u) << out;
    EXPECT_LT(rows, 300u);
    EXPECT_TRUE(has(out, ".1.3.6.1.3.5.1 = INTEGER: 1")) << out;
    // -Cn1 makes the first OID a non-repeater, answered once with its successor .2, and -Cr2 steps
    // twice from row 298, to 299 and 300. The successor carries its table OID, without the .0 that
    // a Get uses.
    out = v2("snmpbulkget", "-Cn1 -Cr2 .1.3.6.1.3.1 .1.3.6.1.3.5.298");
    EXPECT_TRUE(has(out, ".1.3.6.1.3.2 = INTEGER")) << out;
    EXPECT_TRUE(has(out, ".1.3.6.1.3.5.299 = INTEGER: 299")) << out;
    EXPECT_TRUE(has(out, ".1.3.6.1.3.5.300 = INTEGER: 300")) << out;
}

TEST_F(SnmpAgent, WrongCommunityIsRefusedAndCounted) {
    // Both requests below add one, though the manager sees them differently: the v2c Set gets an
    // error back, the v1 Get no answer.
    ULONG before = agent.nx_snmp_agent_authentication_errors;
    g_applied = 5;
    std::string out = tool("snmpset", "-v2c -c private " + target() + " .1.3.6.1.3.2.0 i 9");
    EXPECT_TRUE(has(out, "authorizationError (access denied to that object)")) << out;
    out = tool("snmpget", "-v1 -c private " + target() + " .1.3.6.1.3.2.0");
    EXPECT_TRUE(has(out, "Timeout: No Response from")) << out;
    EXPECT_EQ(g_applied, 5);
    EXPECT_EQ(agent.nx_snmp_agent_authentication_errors, before + 2);
}

// A v2c GetRequest for 1.3.6.1.3.2.0.
std::vector<uint8_t> valid() {
    // Offsets that the tests edit: 1 is the outer length (0x27, the 39 bytes after it), 4 the
    // version (1 is v2c), 13 the PDU tag, 16 the request id's length, 20 and 23 the error status
    // and index, which in a GetBulk are non-repeaters and repetitions, 29 the OID's length, 30 to
    // 38 the OID and 39 the value's tag.
    return {0x30, 0x27, 0x02, 0x01, 0x01, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c', 0xA0, 0x1A, 0x02, 0x01,
            0x2A, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0F, 0x30, 0x0D, 0x06, 0x09, 0x2B, 0x06, 0x01,
            0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00};
}

// The answer to the datagram sent to the agent, empty when none came within `ms`.
std::vector<uint8_t> answer(const std::vector<uint8_t>& m, int ms) {
    // A fresh socket per call keeps a late answer to one datagram from being taken for the answer
    // to the next.
    int fd = host::socket_open(SOCK_DGRAM);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sim::ip::host_port(161));
    to.sin_addr.s_addr = htonl(kAddress);
    host::send_to(fd, m.data(), m.size(), 0, to);
    std::vector<uint8_t> in;
    if (host::wait_one(fd, POLLIN, ms)) {
        in.resize(2048);
        ssize_t n = ::recv(fd, in.data(), in.size(), 0);
        in.resize(n > 0 ? size_t(n) : 0);
    }
    host::close_fd(fd);
    return in;
}

bool exchange(const std::vector<uint8_t>& m, int ms) { return !answer(m, ms).empty(); }

TEST_F(SnmpAgent, MalformedDatagramsAreDroppedAndCounted) {
    // The valid request's OID is 1.3.6.1.3.2.0.0.0.0 (padded so edits keep the lengths simple).
    ASSERT_TRUE(exchange(valid(), 10000));
    // Overwrites bytes in place, so the message keeps its 41 bytes. The arc case spells 0x90 0x80
    // 0x80 0x80 0x00, five groups of seven bits that give 16 * 2^28 = 2^32, one above the largest
    // 32-bit arc.
    auto edit = [](std::initializer_list<std::pair<size_t, uint8_t>> changes) {
        auto m = valid();
        for (auto [at, byte] : changes) m[at] = byte;
        return m;
    };
    auto cut = valid();
    cut.pop_back();
    auto longer = valid();
    longer.push_back(0);
    auto huge = std::vector<uint8_t>(2049, 0);
    huge[0] = 0x30;
    struct Case {
        const char* what;
        std::vector<uint8_t> m;
        // Picks the counter that has to grow by one, while the other has to stay as it was: true
        // for the bad versions, false for the parse errors.
        bool version;
    } cases[] = {
        {"truncated", cut, false},
        {"a byte after the message", longer, false},
        {"outer length too long", edit({{1, 0x28}}), false},
        {"indefinite length", edit({{1, 0x80}}), false},
        {"length of five bytes", edit({{1, 0x85}}), false},
        {"wrong PDU tag", edit({{13, 0xA4}}), false},
        {"wrong value tag", edit({{39, 0x4F}}), false},
        {"request id of five bytes", edit({{16, 0x05}}), false},
        {"an OID arc above 32 bits", edit({{33, 0x90}, {34, 0x80}, {35, 0x80}, {36, 0x80}, {37, 0x00}}), false},
        {"empty OID", edit({{25, 0x0D}, {29, 0x00}, {30, 0x05}, {31, 0x00}}), false},
        {"version 3", edit({{4, 0x03}}), true},
        {"version 99", edit({{4, 0x63}}), true},
        {"a 2,049-byte datagram", huge, false},
    };
    for (const Case& c : cases) {
        ULONG parse = agent.nx_snmp_agent_parse_errors, version = agent.nx_snmp_agent_bad_version;
        EXPECT_FALSE(exchange(c.m, 300)) << c.what;
        // The counters grow before the next request is taken.
        EXPECT_TRUE(exchange(valid(), 10000)) << c.what;
        EXPECT_EQ(agent.nx_snmp_agent_parse_errors, parse + (c.version ? 0 : 1)) << c.what;
        EXPECT_EQ(agent.nx_snmp_agent_bad_version, version + (c.version ? 1 : 0)) << c.what;
    }
}

// Whoever has the community can send SETs that name nothing writable, each of which the
// dispatcher logs: its lines reach the log at most once a second, and each counts the ones left
// out since the line before.
TEST_F(SnmpAgent, RefusedSetsLogOnceASecond) {
    constexpr ULONG kSecond = 2000;   // ticks
    auto set = valid();
    set[13] = 0xA3;   // a SetRequest
    set[34] = 0x03;   // for 1.3.6.1.3.3.0.0.0.0: an object without set handler
    net_unit::console();
    constexpr int kFlood = 400;
    const ULONG start = tx_time_get();
    for (int i = 0; i < kFlood; ++i) ASSERT_FALSE(answer(set, 10000).empty()) << i;
    const ULONG seconds = (tx_time_get() - start) / kSecond;
    // Lets the one-second gap run out, so that the Set after it logs again and its line carries
    // the count still pending from the flood.
    tx_thread_sleep(kSecond + 1);
    ASSERT_FALSE(answer(set, 10000).empty());
    const std::string log = net_unit::console();
    for (const char* text : {"mib_dispatch_set: NO SET FUNCTION!", "mib_dispatch_set: NO SUCH NAME!"}) {
        unsigned long logged = 0, left_out = 0;
        std::string last;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++logged;
            last = log.substr(at, log.find('\n', at) - at);
            unsigned long n = 0;
            if (std::sscanf(last.c_str() + std::strlen(text), " (%lu more left out)", &n) == 1) left_out += n;
        }
        // Seconds are rounded down, hence the margin of two: a flood of 3.4 seconds gives 3, with
        // lines at 0, 1, 2 and 3 seconds and one more after the sleep, 5 in total.
        EXPECT_LE(logged, seconds + 2) << text << "\n" << log.substr(0, 2000);
        // No refusal may go uncounted: a flood that fits in one second logs 1 line, and the last
        // Set logs a second one with 399 left out, so 2 + 399 = 401.
        EXPECT_EQ(logged + left_out, kFlood + 1ul) << text;
        EXPECT_TRUE(has(last, "more left out)")) << last;
    }
}

TEST_F(SnmpAgent, StopsAndStartsAgain) {
    ASSERT_EQ(nx_snmp_agent_stop(&agent), NX_SUCCESS);
    EXPECT_EQ(nx_snmp_agent_stop(&agent), NX_SNMP_NOT_STARTED);
    EXPECT_FALSE(exchange(valid(), 300));
    // The agent restarts without being created again. Tests that run later in the suite use the
    // same agent, so leaving it stopped would fail them.
    ASSERT_EQ(nx_snmp_agent_start(&agent), NX_SUCCESS);
    EXPECT_TRUE(exchange(valid(), 10000));
}

// RFC 3416: a request's error fields are ignored, a GetBulk's non-repeaters are capped to its
// bindings, negative counts are 0, and repetitions stop where the response is full.
TEST_F(SnmpAgent, RequestFieldsOutsideTheirRangeAreAnswered) {
    auto edit = [](std::initializer_list<std::pair<size_t, uint8_t>> changes) {
        auto m = valid();
        for (auto [at, byte] : changes) m[at] = byte;
        return m;
    };
    // 0xFF in a one-byte INTEGER is -1, and 0x02 asks for two non-repeaters where the message has
    // one binding. Tag 0xA1 is a GetNext and 0xA5 a GetBulk.
    struct Case {
        const char* what;
        std::vector<uint8_t> m;
    } cases[] = {
        {"Get with error status 5 and index 1", edit({{20, 0x05}, {23, 0x01}})},
        {"GetNext with a negative error status", edit({{13, 0xA1}, {20, 0xFF}})},
        {"GetBulk with negative repetitions", edit({{13, 0xA5}, {23, 0xFF}})},
        {"GetBulk with negative non-repeaters", edit({{13, 0xA5}, {20, 0xFF}, {23, 0x01}})},
        {"GetBulk with non-repeaters above the bindings", edit({{13, 0xA5}, {20, 0x02}, {23, 0x01}})},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> in = answer(c.m, 10000);
        // The response's header has the request's short lengths: the PDU tag at 13, error
        // status at 20 and error index at 23.
        ASSERT_GT(in.size(), 23u) << c.what;
        // 0xA2 is a Response. Status and index have to be 0 even where the request carried 5 and
        // 1, so an agent that echoed them would fail.
        EXPECT_EQ(in[13], 0xA2) << c.what;
        EXPECT_EQ(in[20], 0x00) << c.what;
        EXPECT_EQ(in[23], 0x00) << c.what;
    }
    std::string out = v2("snmpbulkget", "-Cr5000 .1.3.6.1.3.5");
    EXPECT_TRUE(has(out, ".1.3.6.1.3.5.50 = INTEGER: 50")) << out;
}

}  // namespace
