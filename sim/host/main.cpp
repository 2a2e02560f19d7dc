// stationfw: boots one unit. This is the boot loader's part: it sets up the unit's state folder
// and internal SRAM, builds the boot loader's parameter area and jumps to the reset entry.

#include <getopt.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/chip/uart/uart_host.h"
#include "sim_air.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_ether.h"
#include "sim_fs.h"
#include "sim_gnss.h"
#include "sim_nor_flash.h"
#include "sim_secure_element.h"
#include "sim_sd_card.h"
#include "sim_serial_bridge.h"
#include "sim_host.h"
#include "sim_mac.h"
#include "sim_ip.h"
#include "sim_kernel_fault.h"
#include "tarvel/cpu/reset.h"

namespace sim::host {
// main fills these three before it sets up the memory and devices: the argument list first, the
// folder and the power-on flag once the state folder is held.
extern std::string g_state_dir;
extern bool g_power_on;
extern std::vector<char*> g_argv;
}  // namespace sim::host

namespace {

// Units started from one checkout take numbers: unit N has a state folder and an address of its
// own (N + 1 in the last octet), so that several run side by side and hear each other.
constexpr long kMaxUnit = 250;
// Relative to the directory the program is started in, which is what ties the numbering to one
// checkout. main makes it absolute once the folder exists.
const char kStateFolder[] = "stationfw-state";
// The air every unit joins unless told otherwise ("--air none" leaves it out).
const char kDefaultAir[] = "239.255.0.2:47000";

// Unit 1 goes without a suffix, so unit 3 gets "stationfw-state-3" and unit 1 plain
// "stationfw-state".
std::string state_folder_of(long unit) {
    return unit == 1 ? kStateFolder : std::string(kStateFolder) + "-" + std::to_string(unit);
}

// The boot loader's parameters of unit N, and the board's calibration the boot loader holds beside
// them: both radios' PA tables (interface 1 uses table 1, interface 2 table 2, the start-up's
// defaults), which map the board's TSSI detector readings back to the radiated power.
std::string default_bootparams(long unit) {
    // Room for two hexadecimal digits and the ending zero. The highest unit, 250, gives 251, which
    // is "fb"; a kMaxUnit above 254 would need a third digit and the text would be cut.
    char last_octet[3];
    std::snprintf(last_octet, sizeof last_octet, "%02lx", unit + 1);
    std::string table;
    // One entry for each of the 256 detector readings, in order, each followed by a comma, the
    // last one too.
    for (int r = 0; r < 256; ++r) table += std::to_string(sim::mac::board_pa_table_dbm(r)) + ",";
    return "# Boot loader parameters of this unit: one name=value per line.\n"
           "baudrate=115200\n"
           "ipaddr=127.0.0." + std::to_string(unit + 1) + "\n"
           "netmask=255.0.0.0\n"
           "gatewayip=127.0.0.1\n"
           "ethaddr=02:00:00:00:00:" + std::string(last_octet) + "\n"
           "pant_lut_vector_1=" + table + "\npant_lut_vector_2=" + table + "\n";
}

// Prints and returns; the caller settles the exit status. Asked-for help goes to standard output
// with status 0, a wrong command line to standard error with status 2.
void usage(FILE* out) {
    std::fprintf(out,
                 "usage: stationfw [--unit N] [--state DIR] [--bootparams FILE|none] [--port-offset N]\n"
                 "                 [--leave-halt] [--clock-origin NS] [--no-secure-element]\n"
                 "                 [--gnss default|none|FILE|pty[:LINK]|tcp:HOST:PORT] [--gnss-speed BPS] [--gnss-loop]\n"
                 "                 [--gnss-pps MODE] [--gnss-position LAT,LON[,ALT]]\n"
                 "                 [--gnss-fault FAULT]... [--gnss-written FILE]\n"
                 "                 [--ether GROUP:PORT] [--ether-capture FILE]\n"
                 "                 [--air GROUP:PORT|none] [--capture FILE] [--links FILE] [--ping-drop N]\n"
                 "                 [--receive-fail THREAD:N]\n"
                 "                 [--bt-link LINK]\n"
                 "                 [--sd-image FILE] [--sd-size MIB] [--sd-trace FILE]\n"
                 "  --unit N             unit N of this checkout (1 to 250): its state folder ./stationfw-state-N\n"
                 "                       (unit 1: ./stationfw-state) and address 127.0.0.(N + 1); without\n"
                 "                       --unit and --state a unit takes the first number whose folder no\n"
                 "                       running unit holds, so units started in several terminals run side\n"
                 "                       by side and hear each other\n"
                 "  --state DIR          the unit's state folder (default: unit N's, made on first run)\n"
                 "  --bootparams FILE    the boot loader's parameters, one name=value per line\n"
                 "                       (default DIR/bootparams, made on first run with unit N's address);\n"
                 "                       'none' hands over no parameter area, so the unit reads B:/boot.conf\n"
                 "  --port-offset N      added to every port the unit binds or reaches (e.g. 10000\n"
                 "                       for a user who may not bind ports below 1024)\n"
                 "  --leave-halt         a unit halted by a fatal error (waiting for Ctrl-C) resets\n"
                 "                       after one second instead of waiting for good (tests)\n"
                 "  --clock-origin NS    the unit's clock starts at NS nanoseconds instead of the\n"
                 "                       host's monotonic time (tests: just before an overflow point)\n"
                 "  --gnss SOURCE        the GNSS receiver on UART 1: 'default' (without --gnss too) is live on\n"
                 "                       the host's UTC, at each whole second its PPS pulse and that second's\n"
                 "                       sentences for a fixed position, the same on every unit; 'none' leaves\n"
                 "                       UART 1 silent; FILE is played at its own pace (NMEA, one sentence a\n"
                 "                       line, its times as they stand; lines that are no valid sentence pass\n"
                 "                       as they stand); 'pty' reads sentences from a new pty (its path on\n"
                 "                       standard error, or a link LINK to it), 'tcp:HOST:PORT' from a TCP server\n"
                 "  --gnss-speed BPS     the receiver's own line speed (default 230400)\n"
                 "  --gnss-loop          the receiver plays FILE again at its end, each pass's times one pass\n"
                 "                       later, so that the time never goes back\n"
                 "  --gnss-pps MODE      the PPS line: on (default), off, miss-one, two-in-one (they act on\n"
                 "                       the second begun by the first pulse after the navigation enabled\n"
                 "                       the PPS interrupt: the pulse that ends it is left out, or another\n"
                 "                       comes in its middle), two-every-second\n"
                 "  --gnss-position LAT,LON[,ALT]  where the default receiver stands (degrees north and east,\n"
                 "                       metres above sea level; default 48.1173,11.5167,465.1)\n"
                 "  --gnss-fault FAULT   a fault of the receiver's boot loader: nack-crc, fwupgrade-error,\n"
                 "                       stray-sync or noise-after-reset (tests)\n"
                 "  --gnss-written FILE  the bytes the receiver takes are appended to FILE (tests)\n"
                 "  --no-secure-element  leaves the board's secure element (SPI device 2) out\n"
                 "  --sd-image FILE      the SD card's blocks (volume A:, SPI device 1); default DIR/sd.img,\n"
                 "                       made on first run; a FILE that is missing or cannot be read is\n"
                 "                       no card, and A: is not mounted\n"
                 "  --sd-size MIB        the size of an image made on first run (default 64; at least 33\n"
                 "                       for the FAT32 the unit formats a blank card with)\n"
                 "  --sd-trace FILE      every command the SD card takes is appended to FILE, one a line\n"
                 "  --ether GROUP:PORT   the Ethernet port's wire: the UDP multicast group GROUP (e.g.\n"
                 "                       239.255.0.1) and PORT on loopback, shared with the units and\n"
                 "                       host peers on it; without it the port has no wire\n"
                 "  --ether-capture FILE writes every Ethernet frame sent or received to FILE (pcap)\n"
                 "  --air GROUP:PORT     the radios' air: UDP multicast on loopback (the unit's id on it is\n"
                 "                       its ipaddr as a number); frames go out once the image starts the radio;\n"
                 "                       without --air every unit joins 239.255.0.2:47000, 'none' leaves it out\n"
                 "  --capture FILE       every frame the unit radiates or receives, pcap with radiotap\n"
                 "  --links FILE         path loss per directed link: FROM TO LOSS_DB [PROBABILITY] per line\n"
                 "  --bt-link LINK       with board_serial_bridge=1: the Bluetooth module's far end is a pty,\n"
                 "                       LINK a link to it; what is written there the module sends as a\n"
                 "                       connected peer, and every byte the module receives comes out (tests)\n"
                 "  --ping-drop N        the reply to the unit's Nth IPv4 echo request is dropped (tests)\n"
                 "  --receive-fail THREAD:N  the Nth queue receive of the kernel thread named THREAD fails\n"
                 "                       as an aborted wait (tests)\n"
                 "The console is this terminal (or standard input and output). On a terminal every key,\n"
                 "Ctrl-C included, goes to the unit; Ctrl-] then q ends the program, as SIGTERM does.\n");
}

// Must agree with the "one second" that the usage text promises for --leave-halt.
constexpr uint64_t kLeaveHaltAfterMs = 1000;

// Handed to the chip model as the action for a halted unit. The reset replaces the process image,
// so the message has to be printed before it.
void leave_halt() {
    std::fprintf(stderr, "stationfw: the unit halted; leaving the halt (--leave-halt): reset\n");
    sim::host::reset();
}

// Leaves through exit, so end hooks registered by then still run. Status 2 is the one a wrong
// command line gives as well.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "stationfw: %s\n", what.c_str());
    std::exit(2);
}

// realpath fails on a path that does not exist, so the folder must have been made before this is
// called. Symbolic links are resolved too.
std::string absolute(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) die("cannot resolve " + path);
    return buf;
}

// A boot parameter's value in the parameter file; empty when it has none.
std::string bootparam_of(const std::string& bootparams, const std::string& name) {
    // A file that cannot be opened reads as one without lines, so the caller gets an empty value,
    // just as for a missing name.
    std::ifstream in(bootparams);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The "=" is part of the comparison, so asking for "ipaddr" does not match a line that
        // begins "ipaddr2=". The first matching line wins, and spaces in the value stay. A
        // commented line does not match, as its "#" comes first.
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return {};
}

// The unit's id on the air: its "ipaddr" boot parameter as a number, else the process id.
uint32_t unit_id_of(const std::string& bootparams) {
    unsigned a, b, c, d;
    if (std::sscanf(bootparam_of(bootparams, "ipaddr").c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4)
        return a << 24 | b << 16 | c << 8 | d;
    // Distinct among the processes running on this host, and kept across a reset, since
    // re-executing a program does not change its process id.
    return uint32_t(getpid());
}

// Writes the parameter area into internal SRAM: consecutive "name=value" texts, each ended by
// a zero byte. Returns the number of entries.
uint32_t build_bootparam_area(const std::string& file) {
    std::ifstream in(file);
    if (!in) die("cannot read boot parameters from " + file);
    // A fixed address, not an allocation: internal SRAM has to be mapped before this runs, or the
    // first copy faults.
    auto* area = reinterpret_cast<char*>(uintptr_t(sim::host::kBootParamArea));
    size_t used = 0;
    uint32_t entries = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines and comments are left out of the area and of the count. The "#" must be the
        // line's first character to count as a comment.
        if (line.empty() || line[0] == '#') continue;
        if (line.find('=') == std::string::npos) die("boot parameter without '=': " + line);
        // The added 1 is the ending zero: "baudrate=115200" has 15 characters and takes 16 of the
        // area's 4096 bytes. The test comes before the copy, so an entry that does not fit ends
        // the program without being written past the area.
        if (used + line.size() + 1 > sim::host::kBootParamAreaSize) die("boot parameters exceed the area");
        // The extra byte copies the string's own ending zero, which is what separates this entry
        // from the next.
        std::memcpy(area + used, line.c_str(), line.size() + 1);
        used += line.size() + 1;
        entries++;
    }
    return entries;
}

// The unit's number when neither --unit nor --state names it: the first whose state folder no
// running unit holds (the folder is held from then on). A reset keeps the number (the
// environment goes on to the next image).
long unit_choose(std::string* state) {
    // Set by an earlier pass through the loop below and inherited through the environment.
    const char* kept = getenv("STATIONFW_UNIT");
    // A missing variable or a text that is no number gives 0, which fails the range test and leads
    // to the search.
    if (const long unit = kept ? std::strtol(kept, nullptr, 10) : 0; unit >= 1 && unit <= kMaxUnit) {
        *state = state_folder_of(unit);
        mkdir(state->c_str(), 0700);
        // When another unit has taken the folder in the meantime, the search below starts afresh
        // from unit 1 and overwrites *state.
        if (sim::host::state_dir_hold(*state)) return unit;
    }
    for (long unit = 1; unit <= kMaxUnit; ++unit) {
        *state = state_folder_of(unit);
        // A folder left by an earlier run is welcome: whether it is held decides, not whether it
        // exists. So a unit started after unit 1 has ended gets number 1 and that folder's state
        // again.
        if (mkdir(state->c_str(), 0700) != 0 && errno != EEXIST) die("cannot make the state folder " + *state);
        if (!sim::host::state_dir_hold(*state)) continue;
        // Recorded once the folder is held, so the variable names a number this process really
        // owns.
        setenv("STATIONFW_UNIT", std::to_string(unit).c_str(), 1);
        return unit;
    }
    die("every unit number (1 to 250) runs already");
}

}  // namespace

// The order of the steps matters. Options are read first, and a few (port offset, clock origin,
// dropped replies, failed receives) take effect as they are read. Then the state folder is held,
// since the memory, flash and default parameter files live in it. SRAM is mapped next, because the
// parameter area is written into it, and the devices follow. The jump to the reset entry comes
// last, when everything it is given is in place.
int main(int argc, char** argv) {
    // Every host thread started from here on inherits it: a model's timed wait (a contention's
    // slots, an air time) ends when due, not up to the host's default slack (50 us) after.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Copied before getopt_long runs, which may reorder argv, so a reset passes the arguments on
    // in the order they were given.
    sim::host::g_argv.assign(argv, argv + argc);
    // An argument list for exec ends with a null pointer.
    sim::host::g_argv.push_back(nullptr);

    std::string state;
    long unit = 0;   // not given
    std::string bootparams;
    bool leave_halt_set = false;
    bool gnss_on = true;   // the live receiver
    sim::gnss::Settings gnss;
    bool secure_element = true;
    bool ether_on = false;
    sim::ether::Group ether;
    std::string ether_capture;
    bool air_on = true;
    sim::air::Options air;
    // Parsed ahead of the options so that a --air on the command line replaces it, while --capture
    // and --links fill other fields of the same record in whatever order they come.
    sim::air::parse_group(kDefaultAir, &air);
    std::string bt_link;
    sim::board::SdCardSettings sd;
    std::string sd_image;
    uint64_t sd_size_mib = 64;
    bool sd_size_set = false;
    static const option opts[] = {
        {"unit", required_argument, nullptr, 'u'},
        {"state", required_argument, nullptr, 's'},
        {"bootparams", required_argument, nullptr, 'b'},
        {"port-offset", required_argument, nullptr, 'p'},
        {"leave-halt", no_argument, nullptr, 'l'},
        {"clock-origin", required_argument, nullptr, 'c'},
        {"gnss", required_argument, nullptr, 'g'},
        {"gnss-speed", required_argument, nullptr, 'G'},
        {"gnss-loop", no_argument, nullptr, 'L'},
        {"gnss-pps", required_argument, nullptr, 'P'},
        {"gnss-position", required_argument, nullptr, 'O'},
        {"gnss-fault", required_argument, nullptr, 'F'},
        {"gnss-written", required_argument, nullptr, 'W'},
        {"no-secure-element", no_argument, nullptr, 'n'},
        {"ether", required_argument, nullptr, 'e'},
        {"ether-capture", required_argument, nullptr, 'E'},
        {"air", required_argument, nullptr, 'A'},
        {"capture", required_argument, nullptr, 'C'},
        {"links", required_argument, nullptr, 'K'},
        {"ping-drop", required_argument, nullptr, 'D'},
        {"receive-fail", required_argument, nullptr, 'R'},
        {"bt-link", required_argument, nullptr, 'B'},
        {"sd-image", required_argument, nullptr, 'I'},
        {"sd-size", required_argument, nullptr, 'Z'},
        {"sd-trace", required_argument, nullptr, 'T'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Just -s, -b, -p and -h exist as short options. The other letters are internal codes of the
    // long ones, so typing -u on the command line ends in the usage text.
    for (int c; (c = getopt_long(argc, argv, "s:b:p:h", opts, nullptr)) != -1;) {
        switch (c) {
        case 'u': {
            char* end = nullptr;
            unit = std::strtol(optarg, &end, 10);
            // The pattern of the numeric options here: an empty text, anything after the digits,
            // or a value out of range is refused. "12x" stops at the x and fails; a number too
            // large for long is returned as the largest long and fails the range test.
            if (!*optarg || *end || unit < 1 || unit > kMaxUnit)
                die("bad unit number " + std::string(optarg) + " (1 to 250)");
            break;
        }
        case 's': state = optarg; break;
        case 'b': bootparams = optarg; break;
        case 'p': {
            char* end = nullptr;
            long v = std::strtol(optarg, &end, 10);
            if (!*optarg || *end || v < 0 || v > 60000) die("bad port offset " + std::string(optarg));
            sim::ip::port_offset_set(int(v));
            break;
        }
        case 'l': leave_halt_set = true; break;
        case 'n': secure_element = false; break;
        case 'c': {
            char* end = nullptr;
            // strtoull reports overflow through errno alone, as its largest result is a valid
            // origin too, so errno must be zero beforehand. The minus sign needs a test of its own
            // because strtoull accepts it and wraps: "-1" would become 18446744073709551615.
            errno = 0;
            unsigned long long v = std::strtoull(optarg, &end, 10);
            if (!*optarg || *end || *optarg == '-' || errno) die("bad clock origin " + std::string(optarg));
            sim::clock::origin_set(v);
            break;
        }
        case 'g':
            gnss_on = std::string(optarg) != "none";
            // Both "default" and "none" leave the source empty; gnss_on tells them apart. Any
            // other text, be it a file, a pty or a tcp source, is passed on as it stands. When the
            // option is repeated, the last one counts.
            gnss.file = std::string(optarg) == "default" || !gnss_on ? std::string() : std::string(optarg);
            break;
        case 'G': {
            char* end = nullptr;
            unsigned long v = std::strtoul(optarg, &end, 10);
            // strtoul wraps a negative number to a huge one, which the upper limit then refuses.
            if (!*optarg || *end || v == 0 || v > 4000000) die("bad GNSS speed " + std::string(optarg));
            gnss.speed_bps = uint32_t(v);
            break;
        }
        case 'L': gnss.loop = true; break;
        case 'e':
            if (!sim::ether::parse_group(optarg, &ether)) die("bad Ethernet wire " + std::string(optarg) + " (GROUP:PORT)");
            ether_on = true;
            break;
        case 'E': ether_capture = optarg; break;
        case 'P': {
            static const std::pair<const char*, sim::gnss::Pps> kModes[] = {
                {"on", sim::gnss::Pps::kOn}, {"off", sim::gnss::Pps::kOff}, {"miss-one", sim::gnss::Pps::kMissOne},
                {"two-in-one", sim::gnss::Pps::kTwoInOne}, {"two-every-second", sim::gnss::Pps::kTwoEverySecond}};
            // The whole name has to match; abbreviations are refused.
            const auto* m = std::find_if(std::begin(kModes), std::end(kModes),
                                         [](const auto& e) { return std::strcmp(e.first, optarg) == 0; });
            if (m == std::end(kModes)) die("bad GNSS PPS mode " + std::string(optarg));
            gnss.pps = m->second;
            break;
        }
        case 'F':
            if (!sim::gnss::boot_loader_fault_set(optarg, &gnss.boot_loader)) die("bad GNSS fault " + std::string(optarg));
            break;
        case 'W': gnss.written_file = optarg; break;
        case 'O':
            if (!sim::gnss::position_parse(optarg, &gnss.position))
                die("bad GNSS position " + std::string(optarg) + " (LAT,LON[,ALT])");
            break;
        case 'A':
            // With "none" the group parsed earlier stays in the record, but the air is not
            // started. A later --air with a group turns it on again.
            air_on = std::string(optarg) != "none";
            if (air_on && !sim::air::parse_group(optarg, &air))
                die("bad air group " + std::string(optarg) + " (GROUP:PORT or none)");
            break;
        case 'C': air.capture = optarg; break;
        case 'K': air.links = optarg; break;
        case 'B': bt_link = optarg; break;
        case 'I': sd_image = optarg; break;
        case 'Z': {
            char* end = nullptr;
            unsigned long v = std::strtoul(optarg, &end, 10);
            // The upper limit of 1048576 MiB is 1 TiB, or 2 to the power of 40 bytes, which still
            // fits the 64-bit byte count computed below.
            if (!*optarg || *end || v < 1 || v > 1048576) die("bad SD card size " + std::string(optarg) + " (MiB)");
            sd_size_mib = v;
            sd_size_set = true;
            break;
        }
        case 'T': sd.trace = optarg; break;
        case 'D': {
            char* end = nullptr;
            unsigned long v = std::strtoul(optarg, &end, 10);
            // Requests are counted from 1, so 0 names none and is refused.
            if (!*optarg || *end || v == 0 || v > 1000000) die("bad echo request number " + std::string(optarg));
            sim::ip::icmp_reply_drop(unsigned(v));
            break;
        }
        case 'R': {
            // The thread's name may hold colons: the number follows the last one.
            const char* colon = std::strrchr(optarg, ':');
            char* end = nullptr;
            // Without a colon strtoul is not called and end stays null.
            unsigned long v = colon ? std::strtoul(colon + 1, &end, 10) : 0;
            // The order of these tests matters: a missing colon must be caught before *end is
            // read. A colon in first place means an empty thread name. "a:b:3" passes, with thread
            // "a:b" and number 3.
            if (!colon || colon == optarg || !colon[1] || *end || v == 0 || v > 1000000)
                die("bad receive failure " + std::string(optarg) + " (THREAD:N)");
            sim::kernel::queue_receive_fail(std::string(optarg, size_t(colon - optarg)), unsigned(v));
            break;
        }
        case 'h': usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    // getopt_long moves words that are no options to the end of argv, so a stray word shows here
    // wherever it stood.
    if (optind != argc) {
        usage(stderr);
        return 2;
    }

    // The search for a free number applies just when neither option was given, and it has already
    // taken hold of the folder, which is why the hold further down is skipped for it.
    const bool chosen = unit == 0 && state.empty();
    if (chosen) unit = unit_choose(&state);
    // With --state alone the unit counts as number 1, so bootparams made in that folder get the
    // address 127.0.0.2.
    if (unit == 0) unit = 1;
    if (state.empty()) state = state_folder_of(unit);
    // The result is ignored because the folder usually exists already; if it could not be made,
    // resolving its path below ends the program.
    mkdir(state.c_str(), 0700);
    if (!chosen && !sim::host::state_dir_hold(state))
        die("another unit runs on the state folder " + state + ": give this one another --unit or --state");
    sim::host::g_state_dir = absolute(state);
    sim::fs::set_state_dir(sim::host::g_state_dir);
    sim::chip::nor_flash_configure({sim::host::g_state_dir + "/nor.bin"});
    // The variable's presence marks a reset, whatever its value. It is removed right after, so
    // that it does not linger in this run's environment.
    sim::host::g_power_on = getenv("STATIONFW_RESET") == nullptr;
    unsetenv("STATIONFW_RESET");
    // A reset re-executes /proc/self/exe, which names the process "exe": it takes the
    // program's own name again (ps, top).
    if (!sim::host::g_power_on) {
        const char* slash = std::strrchr(argv[0], '/');
        prctl(PR_SET_NAME, slash ? slash + 1 : argv[0]);
    }

    // Noise is asked for at power-on alone: after a reset the unit finds its SRAM as it left it.
    sim::host::map_internal_sram(sim::host::g_state_dir + "/sram.bin", sim::host::g_power_on);

    // Both stay 0 with "--bootparams none", which is how the reset entry learns that there is no
    // parameter area.
    uint32_t area = 0, entries = 0;
    if (bootparams != "none") {
        if (bootparams.empty()) {
            bootparams = sim::host::g_state_dir + "/bootparams";
            // An existing file is left alone, so edits to it last. It also means that a folder
            // first used as unit 1 keeps that unit's address when it is later given with another
            // --unit. A file named by the option is not made; when it is missing, building the
            // area ends the program.
            if (access(bootparams.c_str(), F_OK) != 0) {
                std::ofstream out(bootparams);
                out << default_bootparams(unit);
                if (!out) die("cannot write " + bootparams);
            }
        }
        entries = build_bootparam_area(bootparams);
        area = sim::host::kBootParamArea;
    }
    // Told once, at power-on, since a reset keeps the number. A unit given by option needs no
    // notice, as the user already knows it.
    if (chosen && sim::host::g_power_on)
        std::fprintf(stderr, "stationfw: unit %ld: state folder %s, address %s\n", unit, state.c_str(),
                     bootparams == "none" ? "from B:/boot.conf" : bootparam_of(bootparams, "ipaddr").c_str());

    sim::host::map_system_info();
    sim::uart::uarts_start(STDIN_FILENO, STDOUT_FILENO);   // the console on this terminal or pipe
    sim::chip::install_models();
    std::string why;
    // The board's secure element: SPI device 2, its ready line on GPIO 27.
    if (secure_element) sim::board::secure_element_install(2, 27);
    // The SD card: SPI device 1, its chip select on GPIO 30. The default image is made on first
    // run; a named one only when a size is given with it.
    sd.image = sd_image.empty() ? sim::host::g_state_dir + "/sd.img" : sd_image;
    // The shift turns MiB into bytes: the default 64 gives 67108864. Zero stands for an image that
    // must exist already, the case of a named file without --sd-size.
    sd.create_bytes = sd_image.empty() || sd_size_set ? sd_size_mib << 20 : 0;
    sim::board::sd_card_install(1, 30, sd, &why);
    // A problem with the card is reported and the boot goes on. The text is cleared afterwards
    // because the steps below reuse it for their own errors.
    if (!why.empty()) std::fprintf(stderr, "stationfw: %s\n", why.c_str());
    why.clear();
    // A board fitted with the serial-over-SPI bridge (SPI device 3, its interrupt on GPIO 20) and
    // the Bluetooth module behind it.
    if (bootparams != "none" && bootparam_of(bootparams, "board_serial_bridge") == "1") {
        // The bridge is installed first, because the module is attached to what that call returns.
        // The pty link applies to this board alone; --bt-link has no effect without the bridge
        // parameter.
        sim::board::BluetoothModule* module = sim::board::bluetooth_module_install(sim::board::serial_bridge_install(3, 20));
        if (!bt_link.empty() && !sim::board::bluetooth_link_open(module, bt_link, &why)) die(why);
    }
    if (leave_halt_set) sim::chip::halt_leave_set(kLeaveHaltAfterMs, leave_halt);
    // Unlike the card, a receiver that was asked for and cannot start ends the program.
    if (gnss_on && !sim::gnss::receiver_start(gnss)) die("cannot start the GNSS receiver on " + gnss.file);
    // After a reset the capture goes on in the same file.
    if (!ether_capture.empty() && !sim::ether::capture_open(ether_capture, !sim::host::g_power_on, &why))
        die("cannot write the Ethernet capture: " + why);
    // The capture is already open when the wire is joined, so it is ready for the first frame.
    if (ether_on && !sim::ether::open(ether, &why)) die("cannot join the Ethernet wire: " + why);
    if (air_on) {
        // Read from the parameter file, which by now has been made if it was missing, so a first
        // run gets the same id as later ones.
        air.unit = unit_id_of(bootparams);
        if (!sim::air::start(air)) die("cannot join the air " + air.group);
    }
    // Hands over the area's address and its number of entries, the two things the image learns
    // from the boot loader.
    start(area, entries);
}
