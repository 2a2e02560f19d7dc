// The internal command set: one row per command node, registered in this order on each instance
// (the help listing follows registration order). A row is its full path, under the row of the
// words before its last; groups without a handler of their own have none.
#include "cli-commands/cli_commands.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tarvel/net/ethernet.h"

#include "cli-commands/dot4_cli.h"
#include "navigation/nav_cli.h"

namespace {

using handler_t = int (*)(cli_instance_t*, const char*, char**, int);

// A node by its full path; its parent is the row whose path is the words before the last.
struct command_row {
    // Words are separated by one space. The last becomes the node's name and the rest must equal
    // an earlier row's path: "chan dcoc wfp timer" is the node "timer" under "chan dcoc wfp".
    const char* path;
    // Several rows may share one handler, as the prof rows do; the command path it is called with
    // is then what tells them apart.
    handler_t handler;
    const char* help;
};

// A command set registered at its place in the order; each decides itself on which instances.
struct set_row {
    // Must equal a row's path in full. Sets that name the same row are added in the order they
    // have in kSets.
    const char* before;   // registered just before the row of this path
    // Returns nothing, so a set that declines an instance does so without affecting the
    // registration; the bridge's set, which does return a result, is wrapped for this reason.
    void (*add)(cli_instance_t* cli);
};

// The order is visible to the user and also needed by the code: a new row goes below its parent's
// row, and moving a row that kSets names moves the sets placed before it.
constexpr command_row kCommands[] = {
    {"version", cli_cmd_version, "Show SDK version"},
    {"board-info", cli_cmd_board_info, "Show Board info"},
    {"prof", cli_cmd_prof, "profiler"},
    {"prof reset", cli_cmd_prof, "profiler reset"},
    {"prof display", cli_cmd_prof, "profiler display"},
    {"hwregs", cli_cmd_hwregs, "Read / Write HW registers"},
    {"regs", cli_cmd_regs, "Interactive regs mode"},
    {"rxoob", cli_cmd_rxoob, "Gather EVM and RSSI statistics"},
    {"tx", nullptr, "Set transmission options"},
    {"tx rate", cli_cmd_tx_rate, "Set data rate in channel"},
    {"tx test", cli_cmd_tx_test, "Set/Get RF test mode"},
    {"tx test cw", cli_cmd_tx_test_cw, "Start CW test"},
    {"tx test off", cli_cmd_tx_test_off, "Stop TX test"},
    {"tx div", nullptr, "TX diversity"},
    {"tx div mode", cli_cmd_tx_div_mode, "set TX diversity mode"},
    {"phy_stat_counter", cli_cmd_phy_stat_counter, "Show PHY statistic counters"},
    {"stats", cli_cmd_stats, "wlan statistics display"},
    {"tx power", nullptr, "Set TX power"},
    {"tx power enable", cli_cmd_tx_power_enable, "Set TX power via GRFI"},
    {"rx", nullptr, "Set receive options"},
    {"rx div", nullptr, "RX diversity"},
    {"rx div mode", cli_cmd_rx_div_mode, "Set RX diversity mode"},
    {"mavrin_read_all", cli_cmd_mavrin_read_all, "Read MAVRIN configuration"},
    {"read_wfp", cli_cmd_read_wfp, "Read WFP"},
    {"dcoc_calib", cli_cmd_dcoc_calib, "DCOC calibrate"},
    {"dcoc_wfp", cli_cmd_dcoc_read_wfp, "Read average DC at WFP"},
    {"dcoc_all", cli_cmd_dcoc_read_all, " "},
    {"chan", nullptr, "Channel configurations"},
    {"chan power", cli_cmd_chan_power, "set / get TX power"},
    {"chan freq", cli_cmd_chan_freq, "set / get channel frequency"},
    {"chan param", cli_cmd_chan_param, "Set channel parameters"},
    {"chan set", cli_cmd_chan_set, "set channel"},
    {"chan iqimbalance", nullptr, "Perform TX IQ imbalance alogrithm per document"},
    {"chan iqimbalance set", nullptr, "Perform TX IQ imbalance alogrithm per document"},
    {"chan iqimbalance set factors", cli_cmd_iq_factors, "Perform TX IQ imbalance alogrithm per document"},
    {"chan tssi", nullptr, "TSSI confiugrations"},
    {"chan tssi interval", cli_cmd_tssi_interval, "tssi calibration interval in seconds"},
    {"chan tssi front_end_offset", cli_cmd_tssi_front_end_offset, "set front end offset"},
    {"chan tssi status", cli_cmd_tssi_status, "show current tssi status"},
    {"chan tssi pant_lut_get", cli_cmd_tssi_pant_lut_get, "gets the pant_lut"},
    {"chan tssi calibrate", cli_cmd_tssi_calibrate, "performs tssi calibration"},
    {"chan dcoc", nullptr, "DCOC configurations"},
    {"chan dcoc wfp", nullptr, "DCOC WFP configuration"},
    {"chan dcoc wfp timer", cli_cmd_dcoc_wfp_timer, "Get/Set DCOC WFP interval"},
    {"chan dcoc calibrate", cli_cmd_chan_dcoc_calibrate, "DCOC calibrate"},
    {"chan dcoc read", nullptr, "DCOC configurations"},
    {"chan dcoc read wfp", cli_cmd_dcoc_read_wfp, "Read average DC at WFP"},
    {"chan dcoc read all", cli_cmd_dcoc_read_all, " "},
    {"config_all", cli_cmd_config_all, "show current configuration of wlan"},
    {"dcc_monitor", cli_cmd_dcc_monitor, "Start DCC monitor"},
    {"dcc_cbr_show", cli_cmd_dcc_cbr_show, "Show DCC CBR per channel"},
    {"get_wlan_frame_cnt", cli_cmd_get_wlan_frame_cnt, "Get WLAN frame counter on specific interface"},
    {"cyclic_buffer", cli_cmd_cyclic_buffer, "set or stop cyclic buffer"},
    {"ppd", cli_cmd_ppd, "mavrin power detector"},
    {"ppd init", cli_cmd_ppd, "init mavrin power detector"},
    {"ppd start_adc", cli_cmd_ppd, "start ADC"},
    {"ppd deinit", cli_cmd_ppd, "init mavrin power detector"},
    {"gettimeofday", cli_cmd_gettimeofday, "get current date and time"},
    {"gettimeofday extended", cli_cmd_gettimeofday, "get current date and time"},
    {"wlan_mac", cli_cmd_wlan_mac, "Display WLAN MAC address for specific interface"},
    {"loleakage", cli_cmd_loleakage, "Perform LO leakage alogrithm per document"},
    {"eth", nullptr, "Ethernet configurations"},
    {"eth ip", cli_cmd_eth_ip, "Get Ethernet IP address"},
    {"eth dump", ethernet_info_cli, "Get Ethernet statistics"},
    {"arc_status", cli_cmd_arc_status, "Check if the ARC cores alive"},
    {"wd_enable_set", cli_cmd_wd_enable_set, "Enable/disable ARC watchdog"},
    {"wd_enable_get", cli_cmd_wd_enable_get, "Display status of ARC watchdog"},
    {"reboot", cli_cmd_reboot, "System reboot"},
    {"dump_system_info", cli_cmd_dump_system_info, "Dump System Info"},
    {"rx_iq_imbalance_b0", cli_cmd_rx_iq_imbalance, "Perform RX IQ imbalance for specific interface"},
    {"i2c_read", cli_cmd_i2c_read, "I2C Read"},
    {"i2c_write", cli_cmd_i2c_write, "I2C Write"},
    {"eth_phy_read", cli_cmd_eth_phy_read, "Ethernet PHY read register value"},
    {"eth_phy_write", cli_cmd_eth_phy_write, "Ethernet PHY write value to register"},
    {"nxstats", cli_cmd_nxstats, "NetX stats"},
    {"udp", cli_cmd_udp, "Send udp packets"},
    {"udp_receive", nullptr, "Receive udp packets"},
    {"udp_receive set", cli_cmd_udp_receive_set, "Start receiving udp packets on specified port"},
    {"udp_receive stats", cli_cmd_udp_receive_stats, "Query how many udp packets were received on specified port"},
    {"remote_gpsd_port", cli_cmd_remote_gpsd_port, "Change port number for remote gpsd"},
    {"remote_gpsd_ip", cli_cmd_remote_gpsd_ip, "Change IP address for remote gpsd"},
    {"channel_busy_stats", cli_cmd_channel_busy_stats, "CBR: Accumulated number of symbols above sensitivity threshold"},
    {"ping", cli_cmd_ping, "Ping remote host"},
    {"optimize_static_channel", cli_cmd_optimize_static_channel,
     "Configure thresholds to support 27Mbps reception without loss"},
    {"pant_lut_dbm8_set", cli_cmd_pant_lut_dbm8_set, "Bulk set of pant_lut table"},
    {"sram_log", nullptr, "Use SRAM log"},
    {"sram_log clear", cli_cmd_sram_log, "Clear SRAM log"},
    {"sram_log print", cli_cmd_sram_log, "Print stored log in SRAM"},
    {"sram_log syslog", cli_cmd_sram_log, "Print stored log in SRAM to syslog"},
    {"sram_log append", cli_cmd_sram_log, "Append line to stored SRAM"},
    {"sram_log panic", nullptr, "Get / Set panic flag"},
    {"sram_log panic on", cli_cmd_sram_log, "Set panic flag to True"},
    {"sram_log panic off", cli_cmd_sram_log, "Set panic flag to False"},
    {"sram_log panic get", cli_cmd_sram_log, "Get panic flag"},
    {"ppp_bridge", nullptr, "PPP bridge"},
    {"ppp_bridge open", cli_cmd_ppp_bridge, "PPP bridge open"},
    {"ppp_bridge statistics", cli_cmd_ppp_bridge, "PPP bridge get statistics"},
    {"wlan_send", cli_cmd_wlan_send, "Send specific WLAN frame pattern"},
    {"ant_conn", cli_cmd_ant_conn, "Check antenna connection"},
    {"bootparam", cli_cmd_bootparam, "Boot parameter"},
    {"bootparam print", cli_cmd_bootparam_print, "Boot parameter print"},
    {"bootparam save", cli_cmd_bootparam_save, "Boot parameter save"},
    {"bootparam set", cli_cmd_bootparam_set, "Boot parameter set"},
    {"bootparam get", cli_cmd_bootparam_get, "Boot parameter get"},
    {"set_low_TX_power_mode", cli_cmd_set_low_tx_power_mode, "Bypass PA for low power mode"},
    {"cpu_clock", cli_cmd_cpu_clock, "Check CPU clock"},
    {"firmware", nullptr, "Firmware configurations"},
    {"firmware update", cli_cmd_firmware_update, "Firmware update"},
};

// The serial bridge's set registers only when the bridge was started (its result says so).
void spi2uart_cli_set(cli_instance_t* cli) { (void)uart_over_spi_cli_register(cli); }

// The syslog set after the SRAM log; the gpio, fs/file, mibconf and serial_string sets after the
// boot parameters; the bt and spi2uart sets, each when its device is fitted, before firmware.
constexpr set_row kSets[] = {
    {"ppp_bridge", syslog_cli_register},
    {"cpu_clock", gpio_cli_register},
    {"cpu_clock", fs_cli_register},
    {"cpu_clock", mibconf_cli_register},
    {"cpu_clock", serial_string_cli_register},
    {"firmware", spbt2632_cli_register},
    {"firmware", spi2uart_cli_set},
};

// Doubles as the "not found" result of row_of. It lies one past the last valid index, so it must
// never be used to index kCommands or the nodes.
constexpr size_t kRows = sizeof kCommands / sizeof kCommands[0];

// The row index of a path among the rows before `end`, or kRows.
constexpr size_t row_of(std::string_view path, size_t end = kRows) {
    // A plain scan that returns the first match, used both by the compile-time check and for
    // finding parents during registration. A smaller `end` hides the later rows, which is how
    // table_sound tests the order.
    for (size_t i = 0; i < end; ++i)
        if (path == kCommands[i].path) return i;
    return kRows;
}

constexpr std::string_view parent_path(std::string_view path) {
    // For "tx div mode" the last space is at index 6, which leaves "tx div". A path without a
    // space, such as "tx", gives an empty view, meaning a node at the top level. The view points
    // into the given text and copies nothing.
    const size_t last = path.rfind(' ');
    return last == std::string_view::npos ? std::string_view{} : path.substr(0, last);
}

// Every parent stands before its children, and every set's place is a row.
constexpr bool table_sound() {
    for (size_t i = 0; i < kRows; ++i) {
        const std::string_view parent = parent_path(kCommands[i].path);
        // Only rows before i are searched. For "tx rate", row 9, the parent "tx" is found at row
        // 8; were it placed after its child, the search would give kRows and the check would fail.
        if (!parent.empty() && row_of(parent, i) == kRows) return false;
    }
    // A set whose place matches no row would never be reached by the comparison in
    // cli_internal_commands_register and would be missing without any message.
    for (const set_row& set : kSets)
        if (row_of(set.before) == kRows) return false;
    return true;
}
// Registration relies on this: it indexes the nodes with the parent's row without testing for
// kRows. Breaking the order therefore stops the build instead of reading past the array at run
// time.
static_assert(table_sound(), "a command row before its parent, or a set placed at no row");

}  // namespace

// Goes through the table once, adding the sets placed before a row and then the row itself, and
// finishes with the groups that follow the table. Call it once for an instance: the rows have no
// guard against repetition such as cli_set_first_time gives the command sets. The results of the
// single registrations are not examined, and the return value is the same in every case.
vltr_rc_t cli_internal_commands_register(cli_instance_t* cli) {
    // The node made for each row, at the row's index. It is filled from the front, so a parent's
    // node is stored before a child asks for it, and it is local because nodes belong to one
    // instance.
    std::array<cli_command*, kRows> nodes{};
    for (size_t i = 0; i < kRows; ++i) {
        const command_row& row = kCommands[i];
        // The loop does not stop at the first match, because several sets can share a place:
        // before "cpu_clock" it adds the gpio, fs, mibconf and serial_string sets in turn.
        for (const set_row& set : kSets)
            if (std::strcmp(set.before, row.path) == 0) set.add(cli);
        // For "eth ip" this points at " ip": last + 1 is the name "ip", and the parent is the node
        // of "eth". Without a space the whole path is the name and the parent is null. Either way
        // the name points into a string literal, which stays valid for the whole run.
        const char* last = std::strrchr(row.path, ' ');
        cli_command* parent = last ? nodes[row_of(parent_path(row.path))] : nullptr;
        nodes[i] = cli_register_command(cli, parent, last ? last + 1 : row.path, row.handler, PRIVILEGE_UNPRIVILEGED,
                                        MODE_ANY, row.help);
    }
    // Called after the loop, so these commands follow all the table's rows in the registration
    // order.
    can_cli_register(cli);
    // Then the navigation groups, on every instance, and the dot4 group (dot4_cli_init with the
    // instance).
    for (auto group : {gnss_cli_init, teseo_cli_init, nav_cli_init, nav_update_cli_init, dot4_cli_init}) group(cli);
    return VLTR_OK;
}

// Slots fill from the front and a null marks the first free one. Starting empty, A takes slot 0
// and gives true, B takes slot 1 and gives true, and A again gives false. Each command set needs
// its own array, zeroed at the start; a shared one would let the first set block the others on
// that instance.
bool cli_set_first_time(cli_instance_t* (&seen)[CLI_INSTANCE_TYPE_MAX + 1], cli_instance_t* cli) {
    for (cli_instance_t*& slot : seen) {
        // Compared before the test for a free slot, so a null instance equals the first empty slot
        // and gives false without being stored.
        if (slot == cli) return false;
        if (!slot) {
            slot = cli;
            return true;
        }
    }
    // With every slot taken by other instances the answer is also false, so the caller registers
    // nothing.
    return false;
}

bool cli_instance_is(cli_instance_t* cli, cli_instance_type_t type) {
    cli_instance_t* instance = nullptr;
    // The pointer is compared only when the lookup succeeded; a type whose instance cannot be had
    // gives false.
    return cli_instance_get(&instance, type) == VLTR_OK && instance == cli;
}

// Polls the kernel's state of the thread once a tick and cancels it when it has ended. The caller
// is blocked meanwhile, so call it only for a thread that is on its way out: one that still waits
// for work would hold the caller here.
void cli_thread_release(vltr_thread_t* thread) {
    if (!thread->created) return;
    for (;;) {
        UINT state = TX_READY;
        // A failed query also ends the wait, as there is then no state to wait for.
        if (tx_thread_info_get(&thread->thread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
                TX_SUCCESS ||
            state == TX_COMPLETED || state == TX_TERMINATED)
            break;
        // Sleeping lets threads of lower priority run; a busy loop could keep the ending thread
        // from ever reaching its completed state.
        tx_thread_sleep(1);
    }
    // Comes after the wait because a completed or terminated thread no longer runs on its stack,
    // which a caller such as cmd_can_receive hands to the new thread straight away.
    vltr_thread_cancel(thread);
}
