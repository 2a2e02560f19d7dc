// The "zwb" command set, on the console and the first telnet instance.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "libcli/cli.h"
#include "tarvel/log/log.h"
#include "zwb/zorvek_wave_bridge.h"

namespace {

// Turns console words into bridge calls. The handlers for enable, wlan_if and vlan_id go through
// the MIB setters, while stats and info read the bridge directly. Each handler first answers a "?"
// with its usage text, then checks its input where it takes any, and returns 0 on success or a
// nonzero code. zwb_cli_register hangs the handlers from kSubcommands under one "zwb" command on
// both console instances.
constexpr const char* kFile = "zorvek_wave_bridge_cli.c";
#define CLI_LOG(func, fmt, ...) VLTR_LOG_AT(LOG_ERR, kFile, func, fmt, ##__VA_ARGS__)

// Looks at the first character of the first word, so "?" and "?x" both ask for the usage. True
// means the text is printed and the handler has to return without acting.
bool usage_asked(cli_instance_t* cli, char** argv, int argc, const char* usage) {
    if (argc < 1 || argv[0][0] != '?') return false;
    cli_print(cli, "%s", usage);
    return true;
}

// Logs a failure under the calling handler's name and returns null, which the handlers turn into
// VLTR_ERR_NOT_FOUND.
mib_service_t* mib(const char* func) {
    mib_service_t* s = nullptr;
    if (vltr_rc_t rc = mib_default_service_get(&s); rc != VLTR_OK) {
        CLI_LOG(func, "mib_default_service_get failed: %d", int(rc));
        return nullptr;
    }
    return s;
}

int cmd_zwb_enable(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage_asked(cli, argv, argc, "zwb enable <0/1>   0 - Disable   1 - Enabl1")) return -1;
    if (argc < 1) {
        cli_print(cli, "%s", "Wrong number of arguments");
        return -1;
    }
    // Base 0 takes the number's base from its prefix, so "1" and "0x1" both enable.
    long value = std::strtol(argv[0], nullptr, 0);
    if (value > 1) {
        cli_print(cli, "%s", "'enable' argument value is wrong");
        return -1;
    }
    mib_service_t* s = mib(__func__);
    if (!s) return VLTR_ERR_NOT_FOUND;
    // Nonzero starts the bridge, 0 stops it. Enabling a running bridge comes back as
    // VLTR_ERR_INVALID_STATE: it is logged, and no "zwb is enabled" line appears.
    if (vltr_rc_t rc = mib_set_rsvcWlanBridgeEnabled(s, int(value)); rc != VLTR_OK) {
        CLI_LOG(__func__, "mib_set_rsvcWlanBridgeEnabled failed: %d", int(rc));
        return int(rc);
    }
    cli_print(cli, "%s", value ? "zwb is enabled" : "zwb is disabled");
    return 0;
}

// One printed line from a format and a value.
template <typename T>
void line(cli_instance_t* cli, const char* format, T value) {
    // Longer text is cut at 95 characters. The format must fit the type of value, because snprintf
    // does not convert it.
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    // Printed through "%s" so that a percent sign in the finished text is not read as a format
    // again.
    cli_print(cli, "%s", text);
}

int cmd_zwb_stats_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage_asked(cli, argv, argc, "zwb stats")) return -1;
    zwb_bridge_statistics_t st{};
    // Reading also zeroes the counters, so each call shows what was counted since the one before:
    // after 5 frames, and then 2 more, the second call shows 2.
    if (zwb_stats_get(&st) != VLTR_OK) {
        cli_print(cli, "%s", "Failed to retrive 'statistics'");
        return -1;
    }
    const zwb_eth_statistics_t& e = st.eth_stat;
    const zwb_v2x_statistics_t& v = st.v2x_stat;
    cli_print(cli, "%s", "");
    cli_print(cli, "%s", "---Ethernet---");
    // The row with a null format carries no counter; it marks where the V2X heading goes between
    // the two groups.
    const struct {
        const char* format;
        uint32_t value;
    } rows[] = {
        {"Packets Received:      \t%10ld", e.received},    {"Packets Dropped:       \t%10ld", e.dropped},
        {"Packets TPID Error:    \t%10ld", e.tpid_error},  {"Packets VID Error:     \t%10ld", e.vid_error},
        {"Packets PROTO ID Error:\t%10ld", e.protocol_id_error}, {"Packets Send:          \t%10ld", e.send},
        {"Packets Send Error:    \t%10ld", e.send_error},  {nullptr, 0},
        {"Packets Rx:             \t%10ld", v.rx},          {"Packets Rx Error:       \t%10ld", v.rx_error},
        {"Packets Tx :            \t%10ld", v.tx},          {"Packets Tx Error:       \t%10ld", v.tx_error},
    };
    for (const auto& r : rows) {
        if (r.format)
            line(cli, r.format, long(r.value));
        else
            cli_print(cli, "%s", "---V2X---");
    }
    return 0;
}

int cmd_zwb_info_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage_asked(cli, argv, argc, "zwb info")) return -1;
    zwb_bridge_info_t info{};
    if (zwb_info_get(&info) != VLTR_OK) {
        cli_print(cli, "%s", "Failed to retrieve 'info'");
        return -1;
    }
    cli_print(cli, "%s", "--info---");
    line(cli, "ENABLE :  \t%10s", info.enable ? "Enable" : "Disable");
    line(cli, "VLAN ID:  \t%10d", int(info.vlan_id));
    line(cli, "WLAN IF:  \t%10d", int(info.wlan_if_index));
    // Hexadecimal without a prefix: 0x86DD is shown as 86dd.
    line(cli, "PROT ID:  \t%10x", unsigned(info.protocol_id));
    return 0;
}

int cmd_zwb_wlan_if_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage_asked(cli, argv, argc, "zwb wlan_if <wlan if>")) return -1;
    if (argc != 1) {
        cli_print(cli, "%s", "Wrong number of arguments");
        return -1;
    }
    // Decimal only, unlike the VLAN command: "0x2" reads as 0 and is refused below.
    int value = std::atoi(argv[0]);
    if (value < 1 || value > 3) {
        cli_print(cli, "%s", "'wlan_if' argument value is wrong");
        return -1;
    }
    mib_service_t* s = mib(__func__);
    if (!s) return VLTR_ERR_NOT_FOUND;
    // On a running bridge this stops and restarts it, so the call returns after both threads have
    // ended and new ones are created.
    if (vltr_rc_t rc = mib_set_rsvcWlanBridgeIfIndex(s, value); rc != VLTR_OK) {
        CLI_LOG(__func__, "mib_set_rsvcWlanBridgeIfIndex failed: %d", int(rc));
        cli_print(cli, "%s", "Failed to set 'wlan_if'");
        return int(rc);
    }
    return 0;
}

int cmd_zwb_vlan_id_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (usage_asked(cli, argv, argc, "zwb vlan_id <vlan_id>")) return -1;
    if (argc != 1) {
        cli_print(cli, "%s", "Wrong number of arguments");
        return -1;
    }
    // The prefix picks the base: "10" and "0xA" both give VLAN 10, while "010" is octal and gives
    // 8.
    long value = std::strtol(argv[0], nullptr, 0);
    if ((value & 0xFFF) == 0) {
        cli_print(cli, "%s", "vlan_id is not vlaid (0x000-0xfff)");
        return -1;
    }
    mib_service_t* s = mib(__func__);
    if (!s) return VLTR_ERR_NOT_FOUND;
    // The final range check, 1 to 4094, is in zwb_set_vlan_id; its refusal arrives here as rc.
    if (vltr_rc_t rc = mib_set_rsvcWlanBridgeVlanId(s, int32_t(value)); rc != VLTR_OK) {
        CLI_LOG(__func__, "mib_set_rsvcWlanBridgeVlanId failed: %d", int(rc));
        cli_print(cli, "%s", "Failed to set 'vlan_id'");
        return int(rc);
    }
    return 0;
}

// The handler's signature is the one cli_register_command takes, so a new command needs just a
// function and a row in kSubcommands.
struct subcommand {
    const char* word;
    int (*handler)(cli_instance_t*, const char*, char**, int);
    const char* help;
};

const subcommand kSubcommands[] = {
    {"enable", cmd_zwb_enable, "Enable/Disable ZORVEK WAVE Bridge "},
    {"stats", cmd_zwb_stats_get, "Print ZORVEK WAVE Bridge statistics"},
    {"info", cmd_zwb_info_get, "Print ZORVEK WAVE Bridge configuration"},
    {"wlan_if", cmd_zwb_wlan_if_set, "get wlan IF"},
    {"vlan_id", cmd_zwb_vlan_id_set, "get vlan ID "},
};

// Keeps a second zwb_cli_register from entering the commands twice; that call gets
// VLTR_ERR_INVALID_STATE.
bool registered = false;

}  // namespace

vltr_rc_t zwb_cli_register() {
    if (registered) return VLTR_ERR_INVALID_STATE;
    registered = true;
    for (cli_instance_type_t type : {CLI_INSTANCE_TYPE_UART, CLI_INSTANCE_TYPE_TELNET}) {
        cli_instance_t* cli = nullptr;
        // A failure ends the loop, so if the UART instance cannot be had, telnet gets no commands
        // either.
        if (vltr_rc_t rc = cli_instance_get(&cli, type); rc != VLTR_OK) return rc;
        // Has no handler of its own: it is the parent under which the loop below places the
        // subcommands.
        cli_command* top =
            cli_register_command(cli, nullptr, "zwb", nullptr, PRIVILEGE_UNPRIVILEGED, MODE_ANY, "ZORVEK WAVE Bridge");
        for (const subcommand& c : kSubcommands)
            cli_register_command(cli, top, c.word, c.handler, PRIVILEGE_UNPRIVILEGED, MODE_ANY, c.help);
    }
    return VLTR_OK;
}
