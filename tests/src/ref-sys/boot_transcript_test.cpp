// Boots the stationfw program with its console on pipes and checks the initialisation's
// console transcript: the steps present, in order, with their exact texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stationfw_program.h"

extern char** environ;

namespace {

struct Boot {
    std::string output;
    bool reached;   // the awaited text came before the time limit
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Runs the program until `until` shows on its console (`times` times) or the time limit
// passes, then stops it.
Boot boot_until(const std::vector<std::string>& args, const std::string& until,
                std::chrono::seconds limit, size_t times = 1) {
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
        boot.reached = occurrences(boot.output, until) >= times;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(in[1]);
    close(out[0]);
    return boot;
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

TEST(BootTranscript, StepsPrintTheirTextsInOrder) {
    // The console is in console mode: every line feed goes out after a carriage return.
    const std::vector<std::string> steps = {
        "\r\nBoard: rbx734v2\r\n",
        "SDK: sdk-4.11.0-wn\r\n",
        "Clock: 360 MHz\r\n\r\n",
        "Initializing syslog ... OK\r\n",
        "Initializing CAN ... OK\r\n",
        "Initializing SHA ... OK\r\n",
        "Initializing RNG ... OK\r\n",
        "Initializing ECC driver ... OK\r\n",
        "Initializing ECC service ... OK\r\n",
    };
    StateDir state;
    Boot boot = boot_until({"--state", state.path + "/unit"}, steps.back(), std::chrono::seconds(20));
    ASSERT_TRUE(boot.reached) << boot.output;
    expect_in_order(boot.output, steps);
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
    // The profile's own thread, created last, ends a report.
    Boot boot = boot_until({"--state", state.path + "/unit", "--bootparams", params}, "\tperiodic_execution_profile",
                           std::chrono::seconds(20), 2);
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
        if (line.find("%\r") == std::string::npos) break;   // the last line, still being printed
        size_t tab = line.rfind('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        total += std::stod(line.substr(tab + 1));
    }
    EXPECT_NEAR(total, 100.0, 2.0) << report;
}

}  // namespace
