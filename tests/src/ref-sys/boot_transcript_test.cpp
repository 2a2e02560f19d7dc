// Boots the stationfw program with its console on pipes and checks the initialisation's
// console transcript: the steps present, in order, with their exact texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "stationfw_program.h"

extern char** environ;

namespace {

// The console with the steps' progress texts taken out: the syslog thread writes its lines
// whenever the start-up thread waits, so a log line may come between a step's text and its
// "OK" (never inside either: each write to the console goes out whole).
std::string log_text(const std::string& output) {
    static const std::regex step("Initializing [A-Za-z0-9 /]+ \\.\\.\\. (OK\\r\\n)?|OK\\r\\n");
    return std::regex_replace(output, step, "");
}

struct Boot {
    std::string output;
    bool reached;   // the awaited text came before the time limit
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Runs the program until `reached` holds for its console output or the time limit passes, then
// stops it. The unit has no GNSS receiver and no air unless `args` give them.
Boot boot_until(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& reached,
                std::chrono::seconds limit) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv_text = {STATIONFW_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    for (const char* option : {"--gnss", "--air"})
        if (std::find(args.begin(), args.end(), option) == args.end()) argv_text.insert(argv_text.end(), {option, "none"});
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, STATIONFW_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);

    Boot boot{"", false};
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!boot.reached) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        boot.output.append(buf, static_cast<size_t>(n));
        boot.reached = reached(boot.output);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(in[1]);
    close(out[0]);
    return boot;
}

// Runs the program until `until` shows on its console `times` times (or among its log lines).
Boot boot_until(const std::vector<std::string>& args, const std::string& until, std::chrono::seconds limit,
                size_t times = 1) {
    return boot_until(
        args,
        [&](const std::string& output) {
            return occurrences(output, until) >= times ||
                   (times == 1 && log_text(output).find(until) != std::string::npos);
        },
        limit);
}

// Each text, in order, each after the end of the one before.
void expect_in_order(const std::string& output, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& text : texts) {
        size_t found = output.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << text
                                            << "\nconsole:\n" << output;
        at = found + text.size();
    }
}

// A state folder of its own for one boot, removed afterwards.
struct StateDir {
    std::string path;
    StateDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "stationfw-boot-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~StateDir() { std::filesystem::remove_all(path); }
};

// Good MIB configuration files for a first boot, so that the sequence logs nothing and the syslog
// thread has no line to write between the steps' texts: in the folder an earlier version kept
// B: in, which that boot copies into the new volume.
void write_mib_files(const std::string& unit) {
    std::filesystem::create_directories(unit + "/B");
    // The WLAN record is taken only whole: every PA table entry, and an address per interface.
    std::ofstream wlan(unit + "/B/wlan-mib.conf");
    wlan << "@module=VELTRANE-WLAN-MIB\n@revision=201608160000\nwlanFrequency.1=5860\n"
         << "wlanMacAddress.1=02:00:00:00:00:01\nwlanMacAddress.2=02:00:00:00:00:02\n";
    for (int n = 1; n <= 1024; ++n) wlan << "wlanPantLutDbm8." << n << "=80\n";
    wlan.close();
    std::ofstream(unit + "/B/nav-mib.conf") << "@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavGpsdServerPort=2947\n";
}

TEST(BootTranscript, StepsPrintTheirTextsInOrder) {
    // The console is in console mode: every line feed goes out after a carriage return.
    const std::vector<std::string> steps = {
        "\r\nBoard: rbx734v2\r\n",
        "SDK: sdk-4.11.0-wn\r\n",
        "Clock: 360 MHz\r\n\r\n",
        "Initializing filesystem SW ... OK\r\n",
        "Initializing syslog ... OK\r\n",
        "Initializing DMA ... OK\r\n",
        "Initializing SPI ... OK\r\n",
        "Initializing DMA SW ... OK\r\n",
        "Initializing filesystem ... OK\r\n",
        // The boot loader's area is the store: the file is not read.
        "Initializing boot params ... OK\r\n",
        "Initializing syslog level and sink ... \r\n    syslog level: error 2 \r\n"
        "\r\n    syslog level: 4 \r\n    syslog sink: 2\r\nOK\r\n",
        "Initializing WD ... OK\r\n",
        "Initializing I2C ... OK\r\n",
        "Initializing CAN ... OK\r\n",
        "Initializing SHA ... OK\r\n",
        "Initializing RNG ... OK\r\n",
        "Initializing ECC driver ... OK\r\n",
        "Initializing ECC service ... OK\r\n",
        "Initializing V2X sample ... OK\r\n",
        // A log line queued before may come out inside the radio steps, even between a step's
        // "... " and its "OK"; the OKs are read below with the log lines taken out.
        "Initializing WLAN ... ",
        "Initializing V2X stack ... ",
        "Initializing POSIX ... OK\r\n",
        "Initializing FTP server ... OK\r\n",
        "Initializing CLI ... OK\r\n",
        "Initializing partition table ... OK\r\n",
        "Initializing WAVE IPv6 ... OK\r\n",
    };
    StateDir state;
    const std::string unit = state.path + "/unit";
    write_mib_files(unit);
    // The console instance's first session opens once the start-up thread lets it run: after
    // the command-line step, at no fixed place among the later steps' texts.
    // So the boot runs until both the prompt and the last step's text have come.
    // Starting both radios takes many seconds of host time on a busy machine: a generous bound.
    Boot boot = boot_until(
        {"--state", unit},
        [&](const std::string& output) {
            return output.find("jiq> ") != std::string::npos && output.find(steps.back()) != std::string::npos;
        },
        std::chrono::seconds(90));
    ASSERT_TRUE(boot.reached) << boot.output;
    expect_in_order(boot.output, steps);
    const std::string quiet = std::regex_replace(boot.output, std::regex("<[0-9]>[0-9]+: ARM: [^\r\n]*\r\n"), "");
    EXPECT_NE(quiet.find("Initializing ECC service ... OK\r\nInitializing V2X sample ... OK\r\nInitializing WLAN ... OK\r\n"
                         "Initializing V2X stack ... OK\r\n"),
              std::string::npos)
        << quiet;
    // The banner and the prompt follow the command-line step; a later step's text, and the
    // application entry's lines (it runs last, beside the console's first session), may land
    // anywhere inside them, so they are read with the steps' texts taken out and the banner's
    // line end is not looked for.
    const std::string cli_ok = "Initializing CLI ... OK\r\n";
    size_t cli_at = boot.output.find(cli_ok);
    ASSERT_NE(cli_at, std::string::npos) << boot.output;
    expect_in_order(log_text(boot.output.substr(cli_at + cli_ok.size())), {"stationfw command line", "jiq> "});
    // The volumes: B: on the NOR flash image, A: on the SD card image made on first run.
    EXPECT_EQ(std::filesystem::file_size(unit + "/nor.bin"), 8u << 20);
    EXPECT_EQ(std::filesystem::file_size(unit + "/sd.img"), 64u << 20);
}

// Without MIB configuration files both shared records stay unloaded; the syslog lines come
// out once the start-up thread waits.
TEST(BootTranscript, WithoutMibFilesBothSharedRecordsReportTheirFiles) {
    StateDir state;
    const std::string nav_failed = "E (sys_init) tarvel_sys_init: Shared mibconf NAV data Initialization failed";
    Boot boot = boot_until({"--state", state.path + "/unit"}, nav_failed, std::chrono::seconds(20));
    ASSERT_TRUE(boot.reached) << boot.output;
    expect_in_order(log_text(boot.output), {"E (mibconf_file.cpp) mibconf_load: Couldn't open \"B:/wlan-mib.conf\" for reading",
                                  "E (sys_init) tarvel_sys_init: Shared mibconf WLAN data Initialization failed",
                                  "E (mibconf_file.cpp) mibconf_load: Couldn't open \"B:/nav-mib.conf\" for reading"});
}

// Without the boot loader's area the unit reads B:/boot.conf, reporting its bad lines; the
// syslog level comes from it. The MIB configuration files fill the shared records (a bad line
// is reported).
TEST(BootTranscript, WithoutTheBootLoadersAreaTheBootFileAnswers) {
    StateDir state;
    const std::string unit = state.path + "/unit";
    write_mib_files(unit);
    std::ofstream(unit + "/B/boot.conf") << "baudrate=56000\nsyslog_level=6\nbad key=1\n  syslog_sink=2  \n";
    std::ofstream(unit + "/B/nav-mib.conf") << "@module=VELTRANE-NAV-MIB\n@revision=201605220000\nnavGpsdServerPort=+1\n";
    const std::vector<std::string> steps = {
        "Initializing filesystem ... OK\r\n",
        "Initializing boot params ... ERROR bootconf_file.cpp: Char ' ' illegal. Expected '=' between"
        "            parameter name and value.\r\nOK\r\n",
        "Initializing syslog level and sink ... \r\n    syslog level: 6 \r\n    syslog sink: 2\r\nOK\r\n",
    };
    const std::string nav_failed = "E (sys_init) tarvel_sys_init: Shared mibconf NAV data Initialization failed";
    Boot boot = boot_until({"--state", unit, "--bootparams", "none"}, nav_failed, std::chrono::seconds(20));
    ASSERT_TRUE(boot.reached) << boot.output;
    expect_in_order(boot.output, steps);
    expect_in_order(log_text(boot.output), {"E (mibconf_parse.cpp) mibconf_parse_llong: Number can't start with '+'",
                                  "E (mibconf_file.cpp) mibconf_read_body: Line 3: error setting \"navGpsdServerPort\", rc=15",
                                  "mibconf_data_load_navMib failed, rc=15"});
    EXPECT_EQ(boot.output.find("WLAN data Initialization failed"), std::string::npos) << boot.output;
    // The console's rate is set before the file is read: its "baudrate" has no effect.
    EXPECT_EQ(boot.output.find("\r\nBoard: rbx734v2\r\n"), 0u) << boot.output;
}

// The console's baud rate comes from the boot loader's area: an accepted rate is taken
// silently, another is refused with a line and 115200 stays.
TEST(BootTranscript, TheConsoleBaudRateFromTheBootLoadersArea) {
    for (const char* rate : {"57600", "56000"}) {
        SCOPED_TRACE(rate);
        StateDir state;
        const std::string params = state.path + "/bootparams";
        std::ofstream(params) << "baudrate=" << rate << "\n";
        Boot boot = boot_until({"--state", state.path + "/unit", "--bootparams", params},
                               "Initializing filesystem SW ... ", std::chrono::seconds(20));
        ASSERT_TRUE(boot.reached) << boot.output;
        const std::string board = std::string(rate) == "56000"
                                      ? "Unsupported baud rate setting to default\r\nBoard: rbx734v2\r\n"
                                      : "\r\nBoard: rbx734v2\r\n";
        EXPECT_EQ(boot.output.find(board), 0u) << boot.output;
    }
}

// With the profile asked for in the boot parameters, the unit prints the CPU load of every
// thread each second: Idle and ISRs first, the CAN listeners and the CAN watchdog (asked for
// too) among the threads, and the loads of one report add up to about 100 %.
TEST(BootTranscript, BootParametersStartTheLoadReportAndTheCanWatchdog) {
    StateDir state;
    std::string params = state.path + "/bootparams";
    std::ofstream(params) << "prof_enabled_arm=1\nprof_interval=1\ncan_wd_enable=1\n";
    const std::string rule = std::string(76, '-') + "\r\n";
    // The first report comes at once and covers a few milliseconds; the second covers a second.
    // Threads created after the profile's own (navigation's) follow it, so a report is whole
    // once the next one's rule has come.
    Boot boot = boot_until({"--state", state.path + "/unit", "--bootparams", params}, rule,
                           std::chrono::seconds(90), 3);
    ASSERT_TRUE(boot.reached) << boot.output;
    size_t first = boot.output.find(rule);
    size_t second = boot.output.find(rule, first + rule.size());
    ASSERT_NE(second, std::string::npos) << boot.output;
    std::string report = boot.output.substr(second + rule.size());
    expect_in_order(report, {"[CPU0] 00000000\tIdle", "[CPU0] 00000000\tISRs", "\tCAN: HW service listener",
                             "\tCAN: HW service listener", "\tCAN WD"});
    double total = 0;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line) && line.rfind("[CPU0]", 0) == 0) {
        if (line.find('\r') == std::string::npos) break;   // the last line, still being printed
        size_t percent = line.find('%');
        size_t tab = line.rfind('\t', percent);
        ASSERT_TRUE(percent != std::string::npos && tab != std::string::npos) << line;
        total += std::stod(line.substr(tab + 1));
    }
    EXPECT_NEAR(total, 100.0, 2.0) << report;
}

}  // namespace
