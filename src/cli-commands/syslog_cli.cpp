// The syslog command set: sinks and level of the system log, its settings, and a check line
// that every enabled sink receives. On the console and Telnet1 only.
#include <cstdio>

#include "cli-commands/cli_commands.h"
#include "tarvel/log/log.h"
#include "tarvel/syslog/syslog_core.h"

namespace {

// Builds the syslog command tree and the handlers behind it. The two set handlers parse a single
// number and pass it to the syslog core, which holds the settings; nothing is cached here. The get
// and check handlers read the same settings record, but one answers the session while the other
// sends its text through the log. Registration adds the tree to an instance after testing its type
// and whether it was seen before.
constexpr const char* kLevelNames[] = {"NOT_USED_0", "NOT_USED_1", "NOT_USED_2", "ERROR",
                                       "WARNING",    "NOTICE",     "INFO",       "DEBUG"};

struct sink_name {
    uint32_t bit;
    const char* name;
};
constexpr sink_name kSinks[] = {{2, "Console"}, {4, "TCP"}, {8, "UDP"}, {16, "Storage"}};

// The level is unsigned, so one comparison guards the table: 3 gives "ERROR", while 8 or more
// gives an empty name instead of a read past the end.
const char* level_name(uint32_t level) { return level < 8 ? kLevelNames[level] : ""; }

// One decimal word, as "%d" reads it with nothing behind.
bool number(const char* word, int* out) {
    // Catches a character left behind the number: "14" converts one item and passes, "14x"
    // converts two and "x" none, so both fail. A minus sign is accepted, which is why
    // cmd_syslog_set_level tests for negative values itself.
    char tail = 0;
    return std::sscanf(word, "%d%c", out, &tail) == 1;
}

int cmd_syslog_set_sink(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Set syslog sink \nusage: syslog set sink <mask> \n<mask> is a bitmask of: \n  2: Trace to console\n"
                       "  4: Trace to TCP\n  6: Trace to console & TCP\n  8: Trace to UDP\n  10: Trace to console & UDP\n"
                       "  12: Trace to TCP & UDP\n  14: Trace to console, TCP & UDP\n");
        return 0;
    }
    int mask = 0;
    if (argc != 1 || !number(argv[0], &mask)) {
        cli_print(cli, "Invalid parameters number");
        return -1;
    }
    // Reports each named sink whose bit is set: 12 is 4 + 8, so it prints TCP and UDP. A mask of 0
    // prints nothing but still goes to the setter.
    for (const sink_name& s : kSinks)
        if (uint32_t(mask) & s.bit) cli_print(cli, "%s enabled", s.name);
    syslog_trace_sink_set(uint32_t(mask));
    return 0;
}

int cmd_syslog_set_level(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Set syslog level\nusage: syslog set level <number>\n<number> is verbosity level: \n  3: ERROR\n"
                       "  4: WARNING\n  5: NOTICE\n  6: INFO\n  7: DEBUG\n");
        return 0;
    }
    int level = 0;
    // The order matters: argc is tested before argv[0] is read, and the sign before the cast,
    // which would turn -1 into 4294967295. The setter runs last, inside the condition, so a level
    // it refuses gets the same message as a malformed word.
    if (argc != 1 || !number(argv[0], &level) || level < 0 || syslog_trace_level_set(uint32_t(level)) != VLTR_OK) {
        cli_print(cli, "Invalid parameters number");
        return -1;
    }
    return 0;
}

int cmd_syslog_get_all(cli_instance_t* cli, const char*, char**, int) {
    syslog_info_param_t info{};
    syslog_info_get(&info);
    cli_print(cli, "Syslog Parametrs:\nsink  : %d %s\nlevel : %d %s\n", int(info.sink_value), info.sink_name,
              int(info.level_value), level_name(info.level_value));
    return 0;
}

int cmd_syslog_check(cli_instance_t*, const char*, char**, int) {
    syslog_info_param_t info{};
    syslog_info_get(&info);
    // Goes through the log rather than cli_print, since the point is to exercise the sinks; this
    // handler prints nothing to the session itself.
    VLTR_LOG_AT(LOG_INFO, "syslog_cli.c", "cmd_syslog_check", "Syslog Parametrs:\nsink  : %d %s\nlevel : %d %s\n",
                int(info.sink_value), info.sink_name, int(info.level_value), level_name(info.level_value));
    return 0;
}

// Static, so it starts out all null and lasts between calls of syslog_cli_register.
cli_instance_t* g_seen[CLI_INSTANCE_TYPE_MAX + 1];

}  // namespace

void syslog_cli_register(cli_instance_t* cli) {
    // Tested before g_seen is used, so instances of other types leave no trace there.
    if (!cli_instance_is(cli, CLI_INSTANCE_TYPE_UART) && !cli_instance_is(cli, CLI_INSTANCE_TYPE_TELNET)) return;
    if (!cli_set_first_time(g_seen, cli)) return;
    constexpr int p = PRIVILEGE_UNPRIVILEGED, m = MODE_ANY;
    // Group words have no handler. Each returned node is the parent of the next registrations, so
    // a parent must be registered before its children.
    cli_command* top = cli_register_command(cli, nullptr, "syslog", nullptr, p, m, "Syslog configuration");
    cli_command* set = cli_register_command(cli, top, "set", nullptr, p, m, "Set Syslog parameters");
    cli_register_command(cli, set, "sink", cmd_syslog_set_sink, p, m, "Trace to: Console=2, TCP=4 UDP=8");
    cli_register_command(cli, set, "level", cmd_syslog_set_level, p, m,
                         "Set syslog trace level: ERROR=3, WARNING=4, NOTICE=5, INFO=6, DEBUG=7");
    cli_command* get = cli_register_command(cli, top, "get", nullptr, p, m, "Get Syslog parameters");
    cli_register_command(cli, get, "all", cmd_syslog_get_all, p, m, "Get and display syslog information");
    cli_register_command(cli, top, "check", cmd_syslog_check, p, m,
                         "Send INFO 'syslog' trace, verifying connection with syslog server");
}
