// The internal command set: one row per command node, registered in this order on each instance
// (the help listing follows registration order). A row names its parent row; groups without a
// handler of their own have none.
#include "cli-commands/cli_commands.h"

#include <array>
#include <cstdint>

#include "tarvel/net/ethernet.h"

namespace {

using handler_t = int (*)(cli_instance_t*, const char*, char**, int);

struct command_row {
    int8_t parent;   // index of the parent row, -1 for the top level
    const char* word;
    handler_t handler;
    const char* help;
};

// A command set registered at its place in the order; each decides itself on which instances.
struct set_row {
    uint8_t before;   // registered before the command row of this index (or at the end)
    void (*add)(cli_instance_t* cli);
};

constexpr std::array<command_row, 43> kCommands = {{
    {-1, "version", cli_cmd_version, "Show SDK version"},                                     // 0
    {-1, "board-info", cli_cmd_board_info, "Show Board info"},                                // 1
    {-1, "prof", cli_cmd_prof, "profiler"},                                                   // 2
    {2, "reset", cli_cmd_prof, "profiler reset"},                                             // 3
    {2, "display", cli_cmd_prof, "profiler display"},                                         // 4
    {-1, "hwregs", cli_cmd_hwregs, "Read / Write HW registers"},                              // 5
    {-1, "regs", cli_cmd_regs, "Interactive regs mode"},                                      // 6
    // The radio commands over the V2X radio service and radio management come here.
    {-1, "ppd", cli_cmd_ppd, "mavrin power detector"},                                        // 7
    {7, "init", cli_cmd_ppd, "init mavrin power detector"},                                   // 8
    {7, "start_adc", cli_cmd_ppd, "start ADC"},                                               // 9
    {7, "deinit", cli_cmd_ppd, "init mavrin power detector"},                                 // 10
    {-1, "gettimeofday", cli_cmd_gettimeofday, "get current date and time"},                  // 11
    {11, "extended", cli_cmd_gettimeofday, "get current date and time"},                      // 12
    {-1, "eth", nullptr, "Ethernet configurations"},                                          // 13
    {13, "ip", cli_cmd_eth_ip, "Get Ethernet IP address"},                                    // 14
    {13, "dump", ethernet_info_cli, "Get Ethernet statistics"},                               // 15
    {-1, "arc_status", cli_cmd_arc_status, "Check if the ARC cores alive"},                   // 16
    {-1, "wd_enable_set", cli_cmd_wd_enable_set, "Enable/disable ARC watchdog"},              // 17
    {-1, "wd_enable_get", cli_cmd_wd_enable_get, "Display status of ARC watchdog"},           // 18
    {-1, "reboot", cli_cmd_reboot, "System reboot"},                                          // 19
    {-1, "dump_system_info", cli_cmd_dump_system_info, "Dump System Info"},                   // 20
    {-1, "remote_gpsd_port", cli_cmd_remote_gpsd_port, "Change port number for remote gpsd"}, // 21
    {-1, "remote_gpsd_ip", cli_cmd_remote_gpsd_ip, "Change IP address for remote gpsd"},      // 22
    {-1, "sram_log", nullptr, "Use SRAM log"},                                                // 23
    {23, "clear", cli_cmd_sram_log, "Clear SRAM log"},                                        // 24
    {23, "print", cli_cmd_sram_log, "Print stored log in SRAM"},                              // 25
    {23, "syslog", cli_cmd_sram_log, "Print stored log in SRAM to syslog"},                   // 26
    {23, "append", cli_cmd_sram_log, "Append line to stored SRAM"},                           // 27
    {23, "panic", nullptr, "Get / Set panic flag"},                                           // 28
    {28, "on", cli_cmd_sram_log, "Set panic flag to True"},                                   // 29
    {28, "off", cli_cmd_sram_log, "Set panic flag to False"},                                 // 30
    {28, "get", cli_cmd_sram_log, "Get panic flag"},                                          // 31
    {-1, "ppp_bridge", nullptr, "PPP bridge"},                                                // 32
    {32, "open", cli_cmd_ppp_bridge, "PPP bridge open"},                                      // 33
    {32, "statistics", cli_cmd_ppp_bridge, "PPP bridge get statistics"},                      // 34
    {-1, "bootparam", cli_cmd_bootparam, "Boot parameter"},                                   // 35
    {35, "print", cli_cmd_bootparam_print, "Boot parameter print"},                           // 36
    {35, "save", cli_cmd_bootparam_save, "Boot parameter save"},                              // 37
    {35, "set", cli_cmd_bootparam_set, "Boot parameter set"},                                 // 38
    {35, "get", cli_cmd_bootparam_get, "Boot parameter get"},                                 // 39
    {-1, "cpu_clock", cli_cmd_cpu_clock, "Check CPU clock"},                                  // 40
    {-1, "firmware", nullptr, "Firmware configurations"},                                     // 41
    {41, "update", cli_cmd_firmware_update, "Firmware update"},                               // 42
}};

// The syslog set after the SRAM log; mibconf and serial_string after the boot parameters.
constexpr std::array<set_row, 3> kSets = {{
    {32, syslog_cli_register},
    {40, mibconf_cli_register},
    {40, serial_string_cli_register},
}};

}  // namespace

vltr_rc_t cli_internal_commands_register(cli_instance_t* cli) {
    std::array<cli_command*, kCommands.size()> nodes{};
    for (size_t i = 0; i < kCommands.size(); ++i) {
        for (const set_row& set : kSets)
            if (set.before == i) set.add(cli);
        const command_row& row = kCommands[i];
        cli_command* parent = row.parent < 0 ? nullptr : nodes[size_t(row.parent)];
        nodes[i] = cli_register_command(cli, parent, row.word, row.handler, PRIVILEGE_UNPRIVILEGED, MODE_ANY, row.help);
    }
    // The CAN command set comes here, then the navigation groups (gnss, teseo, nav, nav_update)
    // and the dot4 group, each on every instance.
    return VLTR_OK;
}

bool cli_set_first_time(cli_instance_t* (&seen)[CLI_INSTANCE_TYPE_MAX + 1], cli_instance_t* cli) {
    for (cli_instance_t*& slot : seen) {
        if (slot == cli) return false;
        if (!slot) {
            slot = cli;
            return true;
        }
    }
    return false;
}

bool cli_instance_is(cli_instance_t* cli, cli_instance_type_t type) {
    cli_instance_t* instance = nullptr;
    return cli_instance_get(&instance, type) == VLTR_OK && instance == cli;
}
