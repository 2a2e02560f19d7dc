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
#include <string>
#include <vector>

#include "stationfw_program.h"

extern char** environ;

namespace {

struct Boot {
    std::string output;
    bool reached;   // the awaited text came before the time limit
};

// Runs the program until `until` shows on its console or the time limit passes, then stops it.
Boot boot_until(const std::vector<std::string>& args, const std::string& until,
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
        boot.reached = boot.output.find(until) != std::string::npos;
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

}  // namespace
