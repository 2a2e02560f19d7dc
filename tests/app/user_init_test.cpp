// The application entry and the 1609.3 test commands on the recording stand-in of the V2X
// service, with the shell's registration and the services the entry starts recorded. The
// tests run in order: the first one runs the entry, the others use its commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmd_dot3_v3.h"
#include "app/user_init.h"
#include "tests/app/console_commands.h"
#include "tests/support/console_capture.h"
#include "security/dot2/dot2_cmh.h"
#include "security/dot2/dot2_crypto.h"
#include "tests/wave/v2x_standin.h"
#include "tx_api.h"
#include "wave/dot3_api.h"

namespace {

// The arguments of one cli_register_command call. The handler is kept as a plain address so that
// it can be compared with the one in the command table, and of the parent only its presence is
// kept.
struct registration {
    std::string command;
    void* handler;
    int privilege;
    int mode;
    std::string help;
    bool parent;
};
std::vector<registration> registrations;
std::vector<std::string> started;   // the services the entry started, in order
std::vector<int> instances_asked;
std::string refused_command;        // registration that the stand-in shell refuses
cli_def* const kConsole = reinterpret_cast<cli_def*>(0x1000);

}  // namespace

void gps_init() { started.push_back("gps_init"); }
void gps_dot2_position_install() { started.push_back("gps_dot2_position_install"); }
dot2_rc_t sec_hsm_init() {
    started.push_back("sec_hsm_init");
    return 0;
}
// The WSA thread asks which certificate a signing handle holds: none here, the library is not started.
dot2_rc_t cmh_get_cert_hashid(uint32_t, uint8_t*) { return DOT2_E_NO_CERT; }
void wsa_cert_boot() { started.push_back("wsa_cert_boot"); }
void wave_ipv6_test_boot() { started.push_back("wave_ipv6_test_boot"); }

// Hands out kConsole whatever type is asked and notes the type. The entry has to pass this pointer
// on, since cli_register_command below refuses any other.
vltr_rc_t cli_instance_get(cli_instance_t** instance, cli_instance_type_t type) {
    instances_asked.push_back(type);
    *instance = kConsole;
    return VLTR_OK;
}

// The UDP-to-WSM link as the entry sees it: its start is recorded with the registrations made
// before it (its own module runs in oslink_test).
int cmd_oslink(cli_instance_t* cli, const char*, char**, int argc) {
    // Puts the moment and the arguments of the call into one string. With N registrations made so
    // far, no arguments and the right console it reads "cmd_oslink after N argc 0 console"; with
    // another console the last word is missing.
    started.push_back("cmd_oslink after " + std::to_string(registrations.size()) + " argc " + std::to_string(argc) +
                      (cli == kConsole ? " console" : ""));
    return 0;
}
// These handlers do nothing. They give the command table addresses to link against, and the first
// test compares the addresses without running the commands.
int cmd_oslink_debug(cli_instance_t*, const char*, char**, int) { return 0; }
int cmd_gps(cli_instance_t*, const char*, char**, int) { return 0; }
int cmd_test_us_sec(cli_instance_t*, const char*, char**, int) { return 0; }
int cmd_cvt_rule(cli_instance_t*, const char*, char**, int) { return 0; }

// The shell's registration as the entry sees it: each call is recorded, and the result tells the
// entry whether the command was accepted.
struct cli_command* cli_register_command(struct cli_def* cli, struct cli_command* parent, const char* command,
                                         int (*callback)(struct cli_def*, const char*, char**, int), int privilege,
                                         int mode, const char* help) {
    // Recorded before the refusal is decided, so a refused command counts as well and the list can
    // be compared with the whole command table row by row.
    registrations.push_back({command, reinterpret_cast<void*>(callback), privilege, mode, help, parent != nullptr});
    // A null result means refused. It comes for the command named in refused_command and for a
    // console other than kConsole.
    if (cli != kConsole || refused_command == command) return nullptr;
    // The address of this variable serves as the non-null result of an accepted registration. Its
    // value is never used.
    static int token;
    return reinterpret_cast<cli_command*>(&token);
}

namespace {

using console_commands::handler_t;
using console_commands::lines;

// Runs a command as the shell would, with its words.
int run(handler_t handler, std::vector<std::string> words) {
    // The handlers get the same console pointer that the entry got from cli_instance_get.
    return console_commands::run(handler, std::move(words), kConsole);
}

// Counts the captured lines that begin with the prefix. rfind with position 0 can match at the
// start of a line and nowhere else, and the comparison adds 0 or 1.
size_t count_prefix(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : lines()) n += l.rfind(prefix, 0) == 0;
    return n;
}

// The whole line must be equal, so "psid = 123" does not match a longer line that contains it.
bool has_line(const std::string& line) {
    for (const std::string& l : lines())
        if (l == line) return true;
    return false;
}

// Polls a condition that other threads bring about. Each sleep of one tick lets them run, and
// after 20000 polls it gives up. The condition is evaluated once more for the result, so it must
// be repeatable without side effects.
template <class F>
bool eventually(F&& done) {
    for (int i = 0; i < 20000 && !done(); ++i) tx_thread_sleep(1);
    return done();
}

TEST(UserInit, StartsInOrderAndRegistersTheConsoleCommands) {
    // Set before the entry runs, so that one row in the middle of the table fails to register, and
    // cleared again right after it.
    refused_command = "dot3_user_serv_delete";
    tarvel_user_init();
    refused_command.clear();
    const std::vector<std::string> boot = lines();
    // Gives the index of the first line equal to the text, or -1 if there is none.
    auto at = [&](const std::string& line) {
        for (size_t i = 0; i < boot.size(); ++i)
            if (boot[i] == line) return static_cast<int>(i);
        return -1;
    };
    const int edition = at("This is US, version 914, Protocol: P1609-2016 and J2735R63, Date: 20170224");
    const int dot4 = at("Initializing DOT4 ... OK");
    const int channel = at("dev_id = 0, channel = 178");
    const int dot3 = at("Initializing DOT3 ... OK");
    // Index 0 means that nothing is printed before the edition line. The comparisons that follow
    // also catch a missing line: its index of -1 is not above the one before it, so the chain
    // breaks there.
    EXPECT_EQ(edition, 0) << test_console::output();
    EXPECT_LT(edition, dot4);
    EXPECT_LT(dot4, channel);
    EXPECT_LT(channel, dot3);
    // The link starts after every row before "oslink_debug" (the J2735 rows' last is "rxPsm").
    EXPECT_EQ(started, (std::vector<std::string>{"gps_init", "gps_dot2_position_install", "sec_hsm_init",
                                                 "wsa_cert_boot", "wave_ipv6_test_boot", "cmd_oslink after " + std::to_string(app_command_count - 2) +
                                                     " argc 0 console"}));
    // The console is asked for once, as the UART instance, and used for the whole table.
    EXPECT_EQ(instances_asked, std::vector<int>{CLI_INSTANCE_TYPE_UART});

    // Every row in its order, at the top level, unprivileged, in every mode; a refused one is
    // told with its name and the rest still register.
    ASSERT_EQ(registrations.size(), app_command_count);
    // The equal sizes asserted above make it valid to index both tables with i.
    for (unsigned i = 0; i < app_command_count; ++i) {
        SCOPED_TRACE(app_commands[i].command);
        EXPECT_EQ(registrations[i].command, app_commands[i].command);
        EXPECT_EQ(registrations[i].help, app_commands[i].help);
        EXPECT_EQ(registrations[i].handler, reinterpret_cast<void*>(app_commands[i].handler));
        EXPECT_EQ(registrations[i].privilege, 0);
        EXPECT_EQ(registrations[i].mode, -1);
        EXPECT_FALSE(registrations[i].parent);
    }
    EXPECT_EQ(registrations.front().command, "gps");
    EXPECT_EQ(registrations.front().help, "GPS Test");
    EXPECT_EQ(registrations[1].command, "dot3_test_init");
    EXPECT_EQ(registrations[1].help, "\tInit dot3 test environment");
    EXPECT_EQ(registrations[14].command, "test_us_sec");
    EXPECT_EQ(registrations[14].help, "\tDot2 encode/decode test");
    EXPECT_EQ(registrations.back().command, "cvt_rule");
    EXPECT_EQ(registrations.back().help, "Convert packet between WSM & UDP");
    // The second row from the end. It is registered right after the link starts, which is why the
    // link's record above counts app_command_count - 2 registrations.
    EXPECT_EQ(registrations[app_command_count - 2].command, "oslink_debug");
    EXPECT_EQ(registrations[app_command_count - 2].help, "os link rule command debug for US protocol");
    // The J2735 demonstration rows follow the 1609.2 test, three per message in the table's
    // order, up to "rxPsm".
    std::vector<std::pair<std::string, std::string>> rows;
    // Reduced to name and help text, so that a run of neighbouring rows can be searched for as one
    // sequence.
    for (const registration& r : registrations) rows.emplace_back(r.command, r.help);
    // The list begins with the row before the demonstration commands and ends with the row after
    // them, which fixes their place in the table too. Help texts are compared exactly, including
    // the blank at the end of "Send CSR ".
    const std::vector<std::pair<std::string, std::string>> demo = {
        {"test_us_sec", "\tDot2 encode/decode test"},
        {"j2735r63_bsm", "j2735r63_bsm encode/decode test"},
        {"txBsm", "Send BSM"},
        {"rxBsm", "Receive BSM"},
        {"j2735r63_map", "j2735r63_map encode/decode test"},
        {"txMap", "Send MAP"},
        {"rxMap", "Receive MAP"},
        {"j2735r63_rsa", "j2735r63_rsa encode/decode test"},
        {"txRsa", "Send RSA"},
        {"rxRsa", "Receive RSA"},
        {"j2735r63_spat", "j2735r63_spat encode/decode test"},
        {"txSpat", "Send SPAT"},
        {"rxSpat", "Receive SPAT"},
        {"j2735r63_rtcm", "j2735r63_rtcm encode/decode test"},
        {"txRtcm", "Send RTCM"},
        {"rxRtcm", "Receive RTCM"},
        {"j2735r63_tim", "j2735r63_tim encode/decode test"},
        {"txTim", "Send TIM"},
        {"rxTim", "Receive TIM"},
        {"j2735r63_csr", "j2735r63_csr encode/decode test"},
        {"txCsr", "Send CSR "},
        {"rxCsr", "Receive CSR"},
        {"j2735r63_nmea", "j2735r63_nmea encode/decode test"},
        {"txNmea", "Send NMEA"},
        {"rxNmea", "Receive NMEA"},
        {"j2735r63_ica", "j2735r63_ica encode/decode test"},
        {"txIca", "Send ICA"},
        {"rxIca", "Receive ICA"},
        {"j2735r63_eva", "j2735r63_eva encode/decode test"},
        {"txEva", "Send EVA"},
        {"rxEva", "Receive EVA"},
        {"j2735r63_pdm", "j2735r63_pdm encode/decode test"},
        {"txPdm", "Send PDM"},
        {"rxPdm", "Receive PDM"},
        {"j2735r63_ssm", "j2735r63_ssm encode/decode test"},
        {"txSsm", "Send SSM"},
        {"rxSsm", "Receive SSM"},
        {"j2735r63_srm", "j2735r63_srm encode/decode test"},
        {"txSrm", "Send SRM"},
        {"rxSrm", "Receive SRM"},
        {"j2735r63_pvd", "j2735r63_pvd encode/decode test"},
        {"txPvd", "Send PVD"},
        {"rxPvd", "Receive PVD"},
        {"j2735r63_psm", "j2735r63_psm encode/decode test"},
        {"txPsm", "Send PSM"},
        {"rxPsm", "Receive PSM"},
        {"oslink_debug", "os link rule command debug for US protocol"},
    };
    // std::search needs the rows next to each other and in this order. A missing, added or swapped
    // row between the two ends makes it return rows.end().
    EXPECT_NE(std::search(rows.begin(), rows.end(), demo.begin(), demo.end()), rows.end());
    EXPECT_TRUE(has_line("cli_register_command returned NULL: dot3_user_serv_delete"));
}

// A wrong count prints the command's usage and returns 1; a refused range too.
TEST(UserInit, WrongArgumentsPrintTheUsage) {
    test_console::clear();
    // Two words where the command takes ten.
    EXPECT_EQ(run(cmd_dot3_wsm_send, {"1", "123"}), 1);
    const std::vector<std::string> usage = {
        "dot3_wsm_send <handle> <psid> <radio_number> <channel_number> <data_rate> <tx_power> <dest_mac> <size> "
        "<interval> <num>",
        "  -- usage --",
        "    <handle> handler id",
        "    <psid> psid of sending WSMV2 packets, 1 - 127",
        "    <radio_number> radio number of the service, 1-2",
        "    <channel_number> channel number of sending WSMV2 packets, 172 174 176 180 182 184",
        "    <data_rate> data rate of sending WSMV2 packets, 6 9 12 18 24 36 48 54",
        "    <tx_power> tx power level of sending WSMV2 packets, 12- 25, unit:dBm",
        "    <dest_mac> peer mac address of sending WSMV2 packets, format: XX:XX:XX:XX:XX:XX",
        "    <size> the size of sending packets, 0 - 1399, unit:byte",
        "    <interval> the interval of sending packets, 0 - 1000, unit:ms",
        "    <num> the number of sending packets, 1 - 10000",
        "  -- example --",
        "    dot3_wsm_send 1 123 1 172 6 18 FF:FF:FF:FF:FF:FF 1000 100 10",
    };
    // Compares the full list, so an added line, a lost line or a changed blank fails the test.
    EXPECT_EQ(lines(), usage);

    // For the other commands the first and the last line of the usage are compared: the synopsis
    // and the example.
    struct usage_case {
        handler_t handler;
        std::vector<std::string> words;
        const char* first_line;
        const char* last_line;
    };
    const usage_case cases[] = {
        {cmd_dot3_provider_serv_create, {"1"},
         "dot3_provider_serv_create <handle> <psid> <repeat_rate> <radio_number> <service_channel> <channel_access> "
         "<priority> <is_secure> <sign_lifetime>",
         "    dot3_provider_serv_create 1 123 1 2 172 0 5 0 10"},
        {cmd_dot3_provider_serv_change, {"?"},
         "dot3_provider_serv_change <handle> <serv_index> <psid> <repeat_rate> <radio_number> <service_channel> "
         "<channel_access> <priority> <is_secure> <sign_lifetime>",
         "    dot3_provider_serv_change 1 123 1 2 172 0 5 0 10"},
        {cmd_dot3_provider_serv_delete, {}, "dot3_provider_serv_delete <handle> <serv_index>",
         "    dot3_provider_serv_delete 1 0"},
        {cmd_dot3_user_serv_create, {"1", "2"},
         "dot3_user_serv_create <handle> <psid> <request_type> <priority> <radio_number> <channel_number>",
         "    dot3_user_serv_create 1 123 0 5 2 172"},
        {cmd_dot3_user_serv_delete, {"1"}, "dot3_user_serv_delete <handle> <serv_index>", "    dot3_user_serv_delete 1 0"},
        {cmd_dot3_channel_serv_create, {"1"},
         "dot3_channel_serv_create <handle> <radio_number> <channel_number> <slot> <priority>",
         "    dot3_channel_serv_create 1 1 172 3 5"},
        {cmd_dot3_channel_serv_delete, {"1", "2", "3"}, "dot3_channel_serv_delete <handle> <serv_index>",
         "    dot3_channel_serv_delete 1 1"},
        {cmd_dot3_wsm_serv_create, {"1"}, "dot3_wsm_serv_create <handle> <psid>", "    dot3_wsm_serv_create 1 123"},
        {cmd_dot3_wsm_serv_delete, {"1"}, "dot3_wsm_serv_delete <handle> <serv_index>", "    dot3_wsm_serv_delete 1 1"},
    };
    // The word counts are wrong in both directions. Most cases have too few, while
    // dot3_channel_serv_delete gets three words for its two arguments.
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.first_line);
        test_console::clear();
        EXPECT_EQ(run(c.handler, c.words), 1);
        // Stops the test here if nothing was printed, since front() and back() need at least one
        // line.
        ASSERT_FALSE(lines().empty());
        EXPECT_EQ(lines().front(), c.first_line);
        EXPECT_EQ(lines().back(), c.last_line);
    }
    // The full ranges of the usage text, refused above them.
    EXPECT_EQ(run(cmd_dot3_wsm_send, {"1", "123", "1", "178", "12", "18", "FF:FF:FF:FF:FF:FF", "100", "1001", "1"}), 1);
    // One above the largest packet count of 10000. The call before it does the same with the
    // interval, 1001 against 1000.
    EXPECT_EQ(run(cmd_dot3_wsm_send, {"1", "123", "1", "178", "12", "18", "FF:FF:FF:FF:FF:FF", "100", "0", "10001"}), 1);
    // A count of 0 lies below the smallest allowed value of 1.
    EXPECT_EQ(run(cmd_dot3_wsm_send, {"1", "123", "1", "178", "12", "18", "FF:FF:FF:FF:FF:FF", "100", "0", "0"}), 1);
    // The refused calls must not have sent anything. The packet count in the last test also relies
    // on this, because nothing there empties the record first.
    EXPECT_TRUE(v2x_standin::sent().empty());
    test_console::clear();
    // The number of words is right but the address has three octets instead of six. This gives a
    // message of its own without the usage, and the command returns 0, not 1.
    EXPECT_EQ(run(cmd_dot3_wsm_send, {"1", "123", "1", "178", "12", "18", "FF:FF:FF", "100", "0", "1"}), 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"peerMacAddress invalid..."});
}

// The unregistered printer of the WSA configuration: its advertiser identifier, through a handle
// it closes again.
TEST(UserInit, TheWsaConfigurationPrinterShowsTheAdvertiserIdentifier) {
    // Opening and closing a handle shows which one the stack gives out next. It has to be closed
    // again so that the printer can be given the same one.
    wme_handle_t free_handle = 0;
    ASSERT_EQ(wme_init(&free_handle), 0);
    ASSERT_EQ(wme_exit(&free_handle), 0);
    test_console::clear();
    EXPECT_EQ(run(cmd_dot3_wsa_cfg_show, {}), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"current wsa config", "  advertiser id = ZEMO"}));
    wme_handle_t after = 0;
    ASSERT_EQ(wme_init(&after), 0);
    // If the printer had kept its handle open, that number would still be taken and this wme_init
    // would get another one.
    EXPECT_EQ(after, free_handle) << "the printer's handle was closed";
    // Gives the handle back, because the next tests expect to be given handle 1.
    ASSERT_EQ(wme_exit(&after), 0);
}

TEST(UserInit, ExitBeforeInitIsRefusedAndShowMibOfEmptyTablesPrintsHeadings) {
    test_console::clear();
    // No init has run yet, so there is no test environment to end and the command returns 1.
    EXPECT_EQ(run(cmd_dot3_test_exit, {}), 1);
    test_console::clear();
    EXPECT_EQ(run(cmd_dot3_show_mib, {}), 0);
    // The command opens a handle of its own, as the first line shows. It gets handle 1, and so
    // does the init in the next test, so the handle must be free again when the command returns.
    // Each table prints its heading even when it has no entries.
    EXPECT_EQ(lines(), (std::vector<std::string>{"wme_init success, handle = 1", "*** Provider entry ***",
                                                 "*** User entry ***", "*** Channel entry ***", "*** Wsm entry ***",
                                                 "*** Available entry ***", "*** Shed ***", "rx_no_memory = 0",
                                                 "wsm_queue_full = 0", "event_dropped = 0", "avail_refused = 0",
                                                 "avail_replaced = 0", "send_no_memory = 0",
                                                 "cert_cache_replaced = 0", "cert_cache_evicted = 0", ""}));
}

// One unit talking to itself over the stand-in's air: the console session of the two-unit
// exchange, the listeners' lines and the plan's.
TEST(UserInit, TheTestCommandsDriveTheStack) {
    // With the air on, each WSM sent comes back as if from a peer, so this one unit is sender and
    // receiver at once.
    v2x_standin::air(true);
    test_console::clear();
    // The commands below name handle 1 in their words, so the test cannot go on if the init fails.
    ASSERT_EQ(run(cmd_dot3_test_init, {}), 0);
    EXPECT_TRUE(has_line("wme_init success, handle = 1"));
    // Registers PSID 123 on the handle before anything is sent, since the returning WSMs carry
    // that PSID.
    ASSERT_EQ(run(cmd_dot3_wsm_serv_create, {"1", "123"}), 0);
    EXPECT_TRUE(has_line("wme_wsm_serv_create success, serv_index = 0"));
    // Handle 1, PSID 123, radio 1, channel 178, rate 12, power 18 dBm, broadcast address, 100
    // octets, a pause of 50 ms, 10 packets.
    ASSERT_EQ(run(cmd_dot3_wsm_send, {"1", "123", "1", "178", "12", "18", "FF:FF:FF:FF:FF:FF", "100", "50", "10"}), 0);
    // The received packets are printed by a listener in its own time, so the test waits for the
    // tenth line instead of reading the output at once.
    ASSERT_TRUE(eventually([] { return count_prefix("recv pkt count = ") == 10; })) << test_console::output();
    for (int k = 1; k <= 10; ++k)
        EXPECT_TRUE(has_line("recv pkt count = " + std::to_string(k) +
                             ", psid = 123, channel = 178, tx_power = 18, data_rate = 12, data len = 100"));
    // Counts from the empty record checked in the usage test, so the ten packets of this command
    // are the first ones sent.
    EXPECT_EQ(v2x_standin::sent().size(), 10u);

    // Sizes the stack cannot carry fail at the first send; nothing is wrapped into range.
    for (const char* size : {"0", "1481", "65537"}) {
        SCOPED_TRACE(size);
        test_console::clear();
        // Five packets are asked for but a single failure line is expected, so the command stops
        // at the first failed send. Cut to 16 bits, 65537 would be 1 and would go out as a valid
        // size. The command itself still returns 0.
        ASSERT_EQ(run(cmd_dot3_wsm_send, {"1", "123", "1", "178", "12", "18", "FF:FF:FF:FF:FF:FF", size, "0", "5"}), 0);
        EXPECT_EQ(lines(), std::vector<std::string>{"wsm_send = -1"});
    }

    test_console::clear();
    // Handle 1, PSID 123, repeat rate 1, radio 1, service channel 172, access 0, priority 5, not
    // secured, lifetime 10.
    ASSERT_EQ(run(cmd_dot3_provider_serv_create, {"1", "123", "1", "1", "172", "0", "5", "0", "10"}), 0);
    // Radio 1 appears as index 0 in these lines. It holds one channel here, so 178 is taken off
    // when 172 is put on.
    EXPECT_TRUE(has_line("index = 0, channel 178 BOTH delete"));
    EXPECT_TRUE(has_line("index = 0, channel 172 BOTH add"));
    EXPECT_TRUE(has_line("wme_provider_serv_create success, serv_index = 0"));
    // This line comes from a listener and not from the command itself, hence the wait.
    ASSERT_TRUE(eventually([] { return has_line("Channel 172 assigned ..."); })) << test_console::output();
    test_console::clear();
    // With its service gone, radio 1 goes back to channel 178.
    ASSERT_EQ(run(cmd_dot3_provider_serv_delete, {"1", "0"}), 0);
    EXPECT_TRUE(has_line("index = 0, channel 178 BOTH add"));
    EXPECT_TRUE(has_line("wme_provider_serv_delete success"));
    // The service at index 0 no longer exists, so the stack answers -8 and the command passes the
    // failure on by returning 1.
    EXPECT_EQ(run(cmd_dot3_provider_serv_delete, {"1", "0"}), 1);
    EXPECT_TRUE(has_line("wme_provider_serv_delete = -8"));

    // Must be cleared before the next service: the wait below looks for "Channel 172 assigned
    // ...", the same text that the provider service produced, and must not find an old line.
    test_console::clear();
    // Handle 1, radio 2, channel 172, slot 3, priority 5. Radio 2 appears as index 1.
    ASSERT_EQ(run(cmd_dot3_channel_serv_create, {"1", "2", "172", "3", "5"}), 0);
    EXPECT_TRUE(has_line("index = 1, channel 172 BOTH add"));
    ASSERT_TRUE(eventually([] { return has_line("Channel 172 assigned ..."); }));
    // WSMs on radio 2's channel go out there now.
    ASSERT_EQ(run(cmd_dot3_wsm_send, {"1", "123", "2", "172", "12", "18", "FF:FF:FF:FF:FF:FF", "10", "0", "1"}), 0);
    // The record is never emptied in this test, so back() is the newest packet. It must have left
    // on interface 2, the radio named in the command.
    EXPECT_EQ(v2x_standin::sent().back().if_index, 2);

    test_console::clear();
    // Unlike in the test before, the tables now hold entries: the channel service on 172 and the
    // WSM service for PSID 123. The provider service has already been deleted.
    ASSERT_EQ(run(cmd_dot3_show_mib, {}), 0);
    EXPECT_TRUE(has_line("*** Channel entry ***"));
    EXPECT_TRUE(has_line("channel  = 172"));
    EXPECT_TRUE(has_line("psid = 123"));

    // The exit ends both listeners and closes the handle (its channel service goes with it).
    test_console::clear();
    ASSERT_EQ(run(cmd_dot3_test_exit, {}), 0);
    // The channel service was never deleted by a command, so this line shows that closing the
    // handle releases it.
    EXPECT_TRUE(has_line("index = 1, channel 172 BOTH delete"));
    wme_handle_t one = 1;
    // Handle 1 is already closed, so closing it directly must be refused.
    EXPECT_EQ(wme_exit(&one), -INVALID_HANDLE);
    // A second exit is refused with 1, just as an exit before the first init is.
    EXPECT_EQ(run(cmd_dot3_test_exit, {}), 1);
}

}  // namespace
