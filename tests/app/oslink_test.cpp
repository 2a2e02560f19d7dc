// The UDP-to-WSM link on a unit at 127.0.0.2 with its trusted IP instance, its volumes and the
// WAVE stack over the recording stand-in of the V2X service (with the air on, a sent WSM comes
// back as from a peer). Host peers: a python3 command client, socat for data, xxd for the rule
// file. The suites run in order on one link; OslinkLoad starts on a stored rule file instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmd_dot3_v3.h"
#include "app/cmd_oslink.h"
#include "fat_test_support.h"
#include "net_unit.h"
#include "nx_bsd.h"
#include "sim_cpu.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/net/net_ip.h"
#include "tests/wave/v2x_standin.h"
#include "tx_api.h"
#include "wave/dot3_api.h"
#include "wave/dot4_wave.h"

namespace {

std::string g_state;      // the unit's state folder
std::string g_boot_text;  // what the start printed
int g_start_rc = 99;

std::string port(int system_port) { return std::to_string(system_port + net_unit::port_offset()); }

// Replies of the python3 client for each request, one line each.
std::vector<std::string> client(const std::vector<std::string>& requests) {
    std::string cmd = "python3 " OSLINK_CLIENT " 127.0.0.2 " + port(3333);
    for (const std::string& r : requests) cmd += " '" + r + "'";
    std::string out = net_unit::run(cmd);
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

template <class F>
bool eventually(F&& done) {
    for (int i = 0; i < 20000 && !done(); ++i) tx_thread_sleep(2);
    return done();
}

int run_cmd(int (*handler)(cli_instance_t*, const char*, char**, int), std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return handler(nullptr, "cmd", argv.data(), int(words.size()));
}

// The link starts from a thread of priority 0, as the application entry runs: the command
// thread runs only once the start blocks.
TX_THREAD g_start_thread;
alignas(16) unsigned char g_start_stack[65536];
void start_entry(ULONG) {
    fs_thread_enable();
    g_start_rc = cmd_oslink(nullptr, nullptr, nullptr, 0);
}

void unit_up(const std::vector<unsigned char>& rule_file) {
    net_unit::boot({"ipaddr=127.0.0.2", "netmask=255.0.0.0", "gatewayip=127.0.0.1"});
    ASSERT_EQ(sys_init_trusted_ip(), 0);
    g_state = net_unit::volumes_mount();
    ASSERT_FALSE(g_state.empty());
    if (!rule_file.empty()) {
        ASSERT_TRUE(fat_test::volume_write("B:/oslink.conf", std::string(rule_file.begin(), rule_file.end())));
    }
    ASSERT_EQ(wave_init(), VLTR_OK);
    dot3_init();
    net_unit::console();
    ASSERT_EQ(tx_thread_create(&g_start_thread, "start", start_entry, 0, g_start_stack, sizeof g_start_stack, 0, 0,
                               TX_NO_TIME_SLICE, TX_AUTO_START),
              TX_SUCCESS);
    ASSERT_TRUE(eventually([] { return g_start_rc != 99; }));
    ASSERT_TRUE(eventually([] {
        g_boot_text += net_unit::console();
        return g_boot_text.find("Receiving UDP command packet...") != std::string::npos;
    }));
}

bool in_order(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        at = text.find(p, at);
        if (at == std::string::npos) return false;
        at += p.size();
    }
    return true;
}

// The channel numbers of the stack's channel table, as "dot3_show_mib" prints them.
std::vector<std::string> channel_entries() {
    net_unit::console();
    run_cmd(cmd_dot3_show_mib, {});
    std::string out = net_unit::console();
    size_t from = out.find("*** Channel entry ***"), to = out.find("*** Wsm entry ***");
    std::vector<std::string> got;
    for (size_t at = out.find("channel  = ", from); at < to; at = out.find("channel  = ", at + 1))
        got.push_back(out.substr(at + 11, out.find('\n', at) - at - 11));
    return got;
}

std::string rule(int op, int slot, int radio, int channel, int psid, int local, int host, const std::string& ip,
                 int power = 18, int rate = 12) {
    return std::to_string(op) + "," + std::to_string(slot) + "," + std::to_string(radio) + "," +
           std::to_string(channel) + "," + std::to_string(power) + "," + std::to_string(psid) + "," +
           std::to_string(local) + "," + std::to_string(host) + "," + ip + "," + std::to_string(rate);
}

class Oslink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool up = false;
        if (!up) unit_up({});
        up = true;
    }
};

TEST_F(Oslink, StartsOnAFreshUnitAndHoldsTheFirstHandle) {
    EXPECT_EQ(g_start_rc, 0);
    EXPECT_TRUE(in_order(g_boot_text, {"argc 0 \n", "Creating command UDP socket...\n", "oslink.conf rule file no exist\n",
                                       "fs_thread_enable in cvt_udp_recv_cmd_handler success\n",
                                       "Receiving UDP command packet...\n"}))
        << g_boot_text;
    EXPECT_EQ(oslink_wme_handle(), 1);
}

TEST_F(Oslink, TheCommandPortAnswersEachRequest) {
    // A port of the unit already in use for a rule's local port.
    int busy = nx::socket(AF_INET, SOCK_DGRAM, 0);
    nx::sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = nx::htons(1300);
    ASSERT_EQ(nx::bind(busy, reinterpret_cast<nx::sockaddr*>(&at), sizeof at), 0);
    const std::string a = "127.0.0.20", b = "127.0.0.21";
    struct Case {
        std::string request, reply;
    };
    const std::vector<Case> cases = {
        {rule(1, 0, 1, 178, 123, 1120, 1130, a), "5"},
        {rule(1, 8, 1, 178, 50, 1200, 1201, a), "6"},            // rule 8
        {rule(1, 0, 1, 178, 51, 1202, 1203, a), "6"},            // a used slot
        {rule(1, 1, 1, 178, 123, 1120, 1204, a), "10"},          // PSID and local port repeat
        {rule(1, 1, 1, 178, 123, 1205, 1206, a), "10"},
        {rule(1, 1, 1, 178, 52, 1120, 1207, a), "11"},
        {rule(1, 1, 1, 178, 53, 1208, 1130, a), "12"},
        {rule(1, 1, 1, 172, 54, 1209, 1210, a), "13"},           // radio 1 has 178
        {rule(1, 1, 2, 178, 55, 1211, 1212, a), "14"},           // radio 2 on radio 1's channel
        {"2,6", "6"},                                            // DEL of an empty slot
        // Outside the client's ranges: refused with 7, nothing changes.
        {rule(1, 1, 1, 175, 56, 1213, 1214, a), "7"},
        {rule(1, 1, 1, 178, 56, 1213, 1214, a, 30), "7"},
        {rule(1, 1, 1, 178, 200, 1213, 1214, a), "7"},
        {rule(1, 1, 1, 178, 56, 1213, 1214, a, 18, 7), "7"},
        {rule(1, 1, 1, 178, 56, 3333, 1214, a), "7"},
        {rule(1, 1, 3, 178, 56, 1213, 1214, a), "7"},
        {rule(1, 1, 1, 178, 56, 1213, 1214, "127.0.0.256"), "7"},
        {rule(1, 1, 1, 178, 56, 1213, 1214, "127.0.0"), "7"},
        {rule(1, 1, 1, 178, 56, 1213, 1214, "127.0.0.1.5"), "7"},
        {"short", "none"},                                        // under 44 bytes: no reply
        {rule(1, 1, 1, 178, 56, 1300, 1214, b), "15"},            // local port in use: at once
        {rule(1, 1, 1, 178, 56, 1213, 1214, b), "5"},             // shares radio 1's channel
        {rule(1, 2, 2, 172, 57, 1215, 1216, "127.0.0.22", 20, 6), "5"},
        {"3", "8=0:123:1120:127.0.0.20 8=1:56:1213:127.0.0.21 8=2:57:1215:127.0.0.22 9"},
        {"4", "5"},
    };
    std::vector<std::string> requests;
    for (const Case& c : cases) requests.push_back(c.request);
    std::vector<std::string> replies = client(requests);
    ASSERT_EQ(replies.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(replies[i], cases[i].reply) << cases[i].request;
    nx::soc_close(busy);

    // The file: eight records, slot 0 first, valid bytes of slots 0 to 2.
    std::string dump;
    const std::string file = fat_test::volume_read("B:/oslink.conf");
    for (size_t i = 0; i < file.size(); ++i) {
        static const char kHex[] = "0123456789abcdef";
        dump += kHex[uint8_t(file[i]) >> 4];
        dump += kHex[uint8_t(file[i]) & 15];
        if (i % 44 == 43) dump += '\n';
    }
    std::vector<std::string> records;
    for (size_t p = 0; p < dump.size(); p = dump.find('\n', p) + 1) records.push_back(dump.substr(p, 88));
    ASSERT_EQ(records.size(), 8u) << dump;
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(records[i].substr(74, 2), i < 3 ? "01" : "00") << i;   // valid, at offset 37
        if (i < 3) EXPECT_EQ(records[i].substr(0, 4), "01" + std::string(i == 0 ? "00" : i == 1 ? "01" : "02"));
    }
    EXPECT_EQ(records[0].substr(16, 8), "7b000000");   // PSID 123
    EXPECT_EQ(records[0].substr(72, 2), "08");         // state

    // Two rules share radio 1's channel 178: the first delete keeps its service, the second
    // removes it.
    auto count_178 = [] {
        auto e = channel_entries();
        return std::count(e.begin(), e.end(), "178");
    };
    const long before = count_178();
    EXPECT_EQ(client({"2,1"}), std::vector<std::string>{"5"});
    EXPECT_EQ(count_178(), before);
    EXPECT_EQ(client({rule(1, 1, 1, 178, 56, 1213, 1214, b)}), std::vector<std::string>{"5"});
}

TEST_F(Oslink, TheConsoleClientReachesItsOwnCommandPort) {
    net_unit::console();
    run_cmd(cmd_cvt_rule, {"add", "3", "1", "178", "18", "60", "1140", "1141", "127.0.0.23", "12"});
    std::string out = net_unit::console();
    EXPECT_TRUE(in_order(out, {"CMD reply opcode 5\n", "CMD add success\n"})) << out;
    run_cmd(cmd_cvt_rule, {"list"});
    out = net_unit::console();
    EXPECT_TRUE(in_order(out, {"rule chan radio   TxPower psid DsrcPort PcPort pc_ip           rate  \n",
                               "0    178  1       18      123  1120     1130   127.0.0.20      12   \n",
                               "3    178  1       18      60   1140     1141   127.0.0.23      12   \n",
                               "rule list end\n"}))
        << out;
    run_cmd(cmd_cvt_rule, {"save"});
    EXPECT_NE(net_unit::console().find("CMD save success\n"), std::string::npos);
    // The command port is refused as a rule's port before anything is sent.
    run_cmd(cmd_cvt_rule, {"add", "4", "1", "178", "18", "61", "3333", "1142", "127.0.0.24", "12"});
    out = net_unit::console();
    EXPECT_NE(out.find(" Error : 3333 reserved for command server udp port \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("(ADD)"), std::string::npos) << out;
    run_cmd(cmd_cvt_rule, {"del", "3"});
    EXPECT_TRUE(in_order(net_unit::console(), {"del 3\n", "CMD reply opcode 5\n", "CMD delete success\n"}));
    run_cmd(cmd_cvt_rule, {"add", "1"});
    EXPECT_NE(net_unit::console().find("<rule_num> 0 ~ 7\n"), std::string::npos);
}

// A listener of the test for the rule's host port: each datagram as hex with its sender.
FILE* listen_at(const std::string& address, int system_port) {
    sim::cpu::OffCpu off;
    FILE* f = popen(("timeout 6 socat -u UDP-RECVFROM:" + port(system_port) + ",bind=" + address +
                     " SYSTEM:'xxd -p; echo $SOCAT_PEERPORT'")
                        .c_str(),
                    "r");
    usleep(300 * 1000);
    return f;
}

std::string finish(FILE* f) {
    sim::cpu::OffCpu off;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

std::string send_from(const std::string& from, const std::string& hex) {
    return net_unit::run("printf '" + hex + "' | xxd -r -p | socat -u - UDP:127.0.0.2:" + port(1120) + ",bind=" + from);
}

TEST_F(Oslink, DatagramsBecomeWsmsAndWsmsDatagrams) {
    v2x_standin::reset();
    v2x_standin::air(true);
    run_cmd(cmd_oslink_debug, {"2"});
    net_unit::console();
    // Rule 0: PSID 123, local port 1120, host 127.0.0.20:1130. The air brings the WSM back,
    // and the link hands it to the host.
    FILE* host = listen_at("127.0.0.20", 1130);
    send_from("127.0.0.20", "68656c6c6f206c696e6b");
    ASSERT_TRUE(eventually([] { return !v2x_standin::sent().empty(); }));
    std::string got = finish(host);
    auto sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params.channel_id.channel_num, 178);
    EXPECT_EQ(sent[0].params.datarate, 12);
    EXPECT_EQ(sent[0].params.power_dbm8, 18 * 8);
    const std::vector<uint8_t> payload = {'h', 'e', 'l', 'l', 'o', ' ', 'l', 'i', 'n', 'k'};
    ASSERT_GE(sent[0].data.size(), payload.size() + 2);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), sent[0].data.end() - long(payload.size())));
    EXPECT_NE(std::find(sent[0].data.begin(), sent[0].data.end() - long(payload.size()), 0x7b), sent[0].data.end());
    std::erase(got, '\n');
    EXPECT_EQ(got, "68656c6c6f206c696e6b" + port(1120));
    std::string out;
    EXPECT_TRUE(eventually([&] {
        out += net_unit::console();
        return out.find("udp rx 1\n") != std::string::npos && out.find("wme rx 1\n") != std::string::npos;
    })) << out;

    // Another sender is not sent; the largest payload that fits goes, one more is dropped.
    v2x_standin::air(false);
    v2x_standin::reset();
    send_from("127.0.0.25", "00");
    send_from("127.0.0.20", std::string(1465 * 2, 'a'));
    ASSERT_TRUE(eventually([] { return !v2x_standin::sent().empty(); }));
    send_from("127.0.0.20", std::string(1466 * 2, 'b'));
    out.clear();
    ASSERT_TRUE(eventually([&] {
        out += net_unit::console();
        return out.find("wsm_send = -1\n") != std::string::npos;
    })) << out;
    sent = v2x_standin::sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.back(), 0xaa);

    run_cmd(cmd_oslink_debug, {"3"});
    EXPECT_NE(net_unit::console().find("wme_rx_count 1, udp_rx_count 2\n"), std::string::npos);
    run_cmd(cmd_oslink_debug, {"3"});
    EXPECT_NE(net_unit::console().find("wme_rx_count 0, udp_rx_count 0\n"), std::string::npos);
    run_cmd(cmd_oslink_debug, {"7"});
    EXPECT_NE(net_unit::console().find("Usage : oslink_debug <0 | 1 | 2 | 3> \n"), std::string::npos);
}

// A stored file: slots 2 and 5 valid (at their own rule numbers), slot 4 a rule that cannot be
// installed (its local port is held), the rest empty; a second file of two records.
std::vector<unsigned char> stored_file() {
    std::vector<unsigned char> file(8 * sizeof(cmd_cvt_rule_cmd), 0);
    auto put = [&](int slot, uint32_t psid, uint32_t local, const char* ip) {
        cmd_cvt_rule_cmd r{};
        r.opcode = 1;
        r.rule_number = uint8_t(slot);
        r.radio_number = 1;
        r.channel_number = 178;
        r.tx_power = 18;
        r.psid = psid;
        r.dsrc_port = local;
        r.pc_port = local + 10;
        std::snprintf(r.pc_ip, sizeof r.pc_ip, "%s", ip);
        r.state = 8;
        r.valid = 1;
        r.data_rate = 12;
        std::memcpy(file.data() + slot * sizeof r, &r, sizeof r);
    };
    put(2, 20, 1150, "127.0.0.26");
    put(4, 21, 1150, "127.0.0.27");   // the same port as slot 2: it cannot be bound
    put(5, 22, 1152, "127.0.0.28");
    return file;
}

TEST(OslinkLoad, StoredRulesComeBackAtTheirSlotsAndABadOneIsSkipped) {
    unit_up(stored_file());
    EXPECT_EQ(g_start_rc, 0);
    EXPECT_TRUE(in_order(g_boot_text, {"add 2 rule ok\n", "rule 4 in oslink.conf not installed\n", "add 5 rule ok\n"}))
        << g_boot_text;
    EXPECT_EQ(client({"3"}), std::vector<std::string>{"8=2:20:1150:127.0.0.26 8=5:22:1152:127.0.0.28 9"});
}

}  // namespace
