// The general commands: version and board, the ARC cores, CPU clock and watchdog, time of day,
// the Ethernet address and the remote gpsd source's settings.
#include <sys/time.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli-commands/cli_commands.h"
#include "mibconf/mib_service.h"
#include "navigation/nav_mib.h"
#include "nx_bsd.h"
#include "ref-sys/sys_init.h"
#include "snmp/mib_system.h"
#include "tarvel/base/cpu.h"
#include "tarvel/log/log.h"
#include "tarvel/net/net_ip.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/wd/wd.h"

namespace {

// Each handler answers one command: it looks at its words first, then asks the library that holds
// the value, and returns 0 or, after a failure, -1. The navigation and version commands go through
// the default MIB service, the watchdog, clock and Ethernet ones through their own calls. Bad
// words are mostly answered on the command line, while many failed library calls go to the log
// instead. The handlers share small helpers for fetching the service, parsing whole numbers and
// turning values into text.
constexpr int kCpuArm = 0;
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;   // what inet_addr gives for a word it refuses

// Takes the caller's name so that the log line points at the command and not at this helper. A
// null result has already been logged, so callers just return -1.
mib_service_t* mib_service(const char* func) {
    mib_service_t* service = nullptr;
    vltr_rc_t rc = mib_default_service_get(&service);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, vltr_basename(__FILE__), func, "mib_default_service_get failed: %d", rc);
        return nullptr;
    }
    return service;
}

// A whole decimal word that fits `max`: the number, or false for anything else.
bool whole_number(const char* word, unsigned long max, unsigned long* out) {
    // strtoul accepts a sign and would turn "-1" into the largest unsigned long, so a leading sign
    // is refused here. The empty word must go too, since strtoul gives 0 for it with `end` on the
    // terminator.
    if (!word[0] || word[0] == '-' || word[0] == '+') return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    unsigned long v = std::strtoul(word, &end, 10);
    // `*end` catches trailing characters, as in "12x". With a `max` of 65535, "70000" parses but
    // is refused here, and `*out` keeps its old value.
    if (*end || errno == ERANGE || v > max) return false;
    *out = v;
    return true;
}

// One text per value of a navigation variable, "Error" for any other.
struct value_text {
    int value;
    const char* text;
};

// N is deduced from the array, so a table can grow without a separate count.
template <size_t N>
const char* text_of(const value_text (&table)[N], int value) {
    // The rows are searched by value, not indexed, because values may have gaps: in kAccuracy 48
    // gives "10 seconds", while 50 has no row and gives "Error".
    for (const value_text& row : table)
        if (row.value == value) return row.text;
    return "Error";
}

constexpr value_text kSources[] = {{0, "GNSS"}, {1, "GPSD"}, {2, "None"}};
constexpr value_text kTimeStatus[] = {{0, "Not set"}, {1, "Set"}};
constexpr value_text kAccuracy[] = {
    {41, "1 milisecond"}, {47, "1 second"}, {48, "10 seconds"}, {49, "greater than 10 seconds"}, {254, "unknown"}};

// The extended listing: each item through its getter, a failed one by its own line.
void navigation_state(cli_instance_t* cli, mib_service_t* s) {
    // Shared by the three on/off items. It is printed only after its getter succeeded, so a value
    // left from an earlier item is not shown.
    int flag = 0;
    if (mib_get_navFixAvailable(s, &flag) == VLTR_OK)
        cli_print(cli, "  o navFixAvailable : %s", flag ? "Available" : "Unavailable");
    else
        cli_print(cli, "  o navFixAvailable : mib_get_navFixAvailable failed");
    mib_navDataSource_t source{};
    if (mib_get_navDataSource(s, &source) == VLTR_OK)
        cli_print(cli, "  o navDataSource : %s", text_of(kSources, source));
    else
        cli_print(cli, "  o navDataSource : mib_get_navDataSource failed");
    if (mib_get_navSysTimeUpdateEnabled(s, &flag) == VLTR_OK)
        cli_print(cli, "  o navSysTimeUpdateEnabled : %s", flag ? "Enabled" : "Disabled");
    else
        cli_print(cli, "  o navSysTimeUpdateEnabled : mib_get_navSysTimeUpdateEnabled failed");
    if (mib_get_navSysTimePpsSyncEnabled(s, &flag) == VLTR_OK)
        cli_print(cli, "  o navSysTimePpsSyncEnabled : %s", flag ? "Enabled" : "Disabled");
    else
        cli_print(cli, "  o navSysTimePpsSyncEnabled : mib_get_navSysTimePpsSyncEnabled failed");
    mib_navSysTimeStatus_t status{};
    if (mib_get_navSysTimeStatus(s, &status) == VLTR_OK)
        cli_print(cli, "  o navSysTimeStatus : %s", text_of(kTimeStatus, status));
    else
        cli_print(cli, "  o navSysTimeStatus : mib_get_navSysTimeStatus failed");
    int32_t leap = 0;
    // The cast matches %li whichever type int32_t is built on.
    if (mib_get_navSysTimeLeapSeconds(s, &leap) == VLTR_OK)
        cli_print(cli, "  o navSysTimeLeapSeconds : %li", static_cast<long>(leap));
    else
        cli_print(cli, "  o navSysTimeLeapSeconds : mib_get_navSysTimeLeapSeconds failed");
    // Reused for the PPS count and both satellite counts, again printed only after a successful
    // getter.
    uint32_t count = 0;
    if (mib_get_navSysTimePpsCnt(s, &count) == VLTR_OK)
        cli_print(cli, "  o navSysTimePpsCnt : %lu", static_cast<unsigned long>(count));
    else
        cli_print(cli, "  o navSysTimePpsCnt : mib_get_navSysTimePpsCnt failed");
    mib_navSysTimeAccuracy_t accuracy{};
    if (mib_get_navSysTimeAccuracy(s, &accuracy) == VLTR_OK)
        cli_print(cli, "  o navSysTimeAccuracy : %s", text_of(kAccuracy, accuracy));
    else
        cli_print(cli, "  o navSysTimeAccuracy : mib_get_navSysTimeAccuracy failed");
    if (mib_get_navGpsSatelliteCnt(s, &count) == VLTR_OK)
        cli_print(cli, "  o navGpsSatelliteCnt : %lu", static_cast<unsigned long>(count));
    else
        cli_print(cli, "  o navGpsSatelliteCnt : mib_get_navGpsSatelliteCnt failed");
    if (mib_get_navGlonassSatelliteCnt(s, &count) == VLTR_OK)
        cli_print(cli, "  o navGlonassSatelliteCnt : %lu", static_cast<unsigned long>(count));
    else
        cli_print(cli, "  o navGlonassSatelliteCnt : mib_get_navGlonassSatelliteCnt failed");
}

}  // namespace

// Writes the local time as month, day, time and year, or an empty string on failure. `size` must
// be at least 1, because the terminator is stored before anything else. In the C locale the text
// takes 20 characters and the terminator.
void cli_local_time(char* text, size_t size) {
    timeval tv{};
    tm local{};
    text[0] = '\0';
    if (fw::gettimeofday(&tv, nullptr) != 0) return;
    // localtime_r needs a pointer to time_t, and tv_sec may have another type, so it is copied.
    const time_t t = tv.tv_sec;
    // strftime returns 0 when the text does not fit and leaves the buffer's contents unspecified,
    // hence the second reset.
    if (!localtime_r(&t, &local) || std::strftime(text, size, "%b %d %X %Y", &local) == 0) text[0] = '\0';
}

int cli_cmd_version(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Version of SDK build\nusage: version\n");
        return 0;
    }
    mib_service_t* service = mib_service(__func__);
    if (!service) return -1;
    // Static, to keep 2 KiB off the calling thread's stack.
    static char text[2048];
    // Passes the buffer's capacity to the getter, so it is set again on each call.
    size_t size = sizeof text;
    vltr_rc_t rc = mib_get_sysDescr(service, text, &size);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "mib_get_sysDescr failed: %d", rc);
        return -1;
    }
    // Printed through "%s", so a percent sign in the description is not taken as a format.
    cli_print(cli, "%s", text);
    return 0;
}

int cli_cmd_board_info(cli_instance_t* cli, const char*, char**, int) {
    cli_print(cli, "BOARD-NAME: %s", tarvel_board_name);
    return 0;
}

// Answers with a fixed line and success, whatever words follow.
int cli_cmd_arc_status(cli_instance_t* cli, const char*, char**, int) {
    cli_print(cli, "ARCs not supported in this configuration.");
    return 0;
}

int cli_cmd_cpu_clock(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Display CPU clock");
        return 0;
    }
    enum cpu_clock clock = CPU_CLOCK_NA;
    if (tarvel_cpu_clock_get(&clock) != VLTR_OK) {
        cli_print(cli, "Error getting CPU clock");
        return -1;
    }
    static constexpr const char* kTexts[] = {"240 MHz", "360 MHz", "Invalid clock rate"};
    // The cast turns a negative value into a large one, so a single test guards both ends of the
    // three-entry table. A value outside it prints nothing.
    if (unsigned(clock) < 3) cli_print(cli, "%s", kTexts[clock]);
    return 0;
}

int cli_cmd_wd_enable_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 1) {
        cli_print(cli, "Invalid parameters number. Use Enable/Disable parameter");
        return -1;
    }
    unsigned long enable = 0;
    // The limit of 1 leaves 0 and 1 as the accepted values; with any other the command ends before
    // the watchdog is touched.
    if (!whole_number(argv[0], 1, &enable)) return -1;
    vltr_rc_t rc = system_info_wd_enable_set(kCpuArm, int(enable));
    if (rc != VLTR_OK) {
        cli_print(cli, "wd_enable failed CPU_ID_ARM, vltr_rc %d", rc);
        return -1;
    }
    return 0;
}

int cli_cmd_wd_enable_get(cli_instance_t* cli, const char*, char**, int argc) {
    if (argc != 0) {
        cli_print(cli, "Invalid parameters number. No parameters needed.");
        return -1;
    }
    int enabled = 0;
    vltr_rc_t rc = system_info_wd_enable_get(kCpuArm, &enabled);
    if (rc != VLTR_OK) {
        cli_print(cli, "system_info_wd_enable_get failed vltr_rc %d", rc);
        return -1;
    }
    cli_print(cli, "Watchdog Enable flag for ARM cpu is  %d", enabled);
    return 0;
}

int cli_cmd_gettimeofday(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Display data and time\nusage: gettimeofday\n");
        return 0;
    }
    // `command` holds the command's full text, and only this exact form selects the listing. Any
    // other prints the time.
    if (std::strcmp(command, "gettimeofday extended") != 0) {
        char text[64];
        // A clock that cannot be read gives an empty line, and the command still returns 0.
        cli_local_time(text, sizeof text);
        cli_print(cli, "%s", text);
        return 0;
    }
    mib_service_t* service = nullptr;
    vltr_rc_t rc = mib_default_service_get(&service);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Could not obtain local MIB service, error %d", rc);
        return -1;
    }
    // Failed items print their own line in the listing, so they do not change the command's
    // result.
    navigation_state(cli, service);
    return 0;
}

int cli_cmd_eth_ip(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Display Ethernet IP address\nusage: eth ip\n");
        return 0;
    }
    NX_IP* ip = nullptr;
    vltr_rc_t rc = net_ip_trusted_instance_get(&ip);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "net_ip_trusted_instance_get failed: %d", rc);
        return -1;
    }
    // The call fills in both values, though only the address is shown.
    ULONG address = 0, mask = 0;
    UINT status = nx_ip_address_get(ip, &address, &mask);
    if (status != NX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "nx_ip_address_get failed: %lu", static_cast<unsigned long>(status));
        return -1;
    }
    // NetX keeps the address in host order and inet_ntoa expects network order. The parentheses
    // around the name stop a function-like htonl macro from expanding here.
    nx::in_addr a{(nx::htonl)(uint32_t(address))};
    cli_print(cli, "Ethernet IP address is %s", nx::inet_ntoa(a));
    return 0;
}

// The whole number is checked: a port above 65535 is refused with the usage, not cut to 16 bits.
int cli_cmd_remote_gpsd_port(cli_instance_t* cli, const char*, char** argv, int argc) {
    unsigned long port = 0;
    // The word count is tested first, so argv[0] is not read when there is no word.
    if (argc != 1 || !whole_number(argv[0], 0xFFFF, &port)) {
        cli_print(cli, "Change port number used by remote gpsd\nusage: remote_gpsd_port <port number>\n");
        // A single word starting with "?" asks for the usage and is a success; any other way here
        // is an error.
        return argc == 1 && argv[0][0] == '?' ? 0 : -1;
    }
    mib_service_t* service = mib_service(__func__);
    if (!service) return -1;
    // The cast loses nothing, as the port was held to 65535 above.
    vltr_rc_t rc = mib_set_navGpsdServerPort(service, uint16_t(port));
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "mib_set_navGpsdServerPort failed: %d", rc);
        return -1;
    }
    return 0;
}

int cli_cmd_remote_gpsd_ip(cli_instance_t* cli, const char*, char** argv, int argc) {
    // A wrong word count is given the refusal value too, so both errors share one branch. The
    // all-ones address parses to that same value and also gets the usage.
    const uint32_t address = argc == 1 ? nx::inet_addr(argv[0]) : kNoAddress;
    if (address == kNoAddress) {
        cli_print(cli, "Change IP address used by remote gpsd\nusage: remote_gpsd_ip <ip address>\n");
        return argc == 1 && argv[0][0] == '?' ? 0 : -1;
    }
    mib_service_t* service = mib_service(__func__);
    if (!service) return -1;
    // Handed on as inet_addr returned it, with no byte swap.
    vltr_rc_t rc = mib_set_navGpsdServerIpAddressIPv4(service, address);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "mib_set_navGpsdServerIpAddressIPv4 failed: %d", rc);
        return -1;
    }
    return 0;
}
