// The shell's instances with the kernel running and the console on a pair of pipes through
// UART 0, as the start-up thread sets it up, and no IP layer: the instance table, the telnet
// instances left closed, output that other threads print, and the console instance suspended
// and resumed.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "libcli/cli.h"
#include "sim/chip/uart/uart_host.h"
#include "sim_chip.h"
#include "sim_cpu.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"
#include "tarvel/syslog/syslog_core.h"
#include "tarvel/uart/uart.h"
#include "tx_api.h"

// The unit's settings: none, so no telnet credentials.
vltr_rc_t bootparam_get(const char*, char*, size_t*) { return VLTR_ERR_NOT_FOUND; }

namespace {

int console_in[2];    // the test writes [1], UART 0 reads [0]
int console_out[2];   // UART 0 writes [1], the test reads [0]
std::string console;  // everything the console showed

posix_device_t console_device = {"uart0", nullptr, nullptr};

// Syslog's errors go to the console, as at start-up.
alignas(16) std::array<unsigned char, 16 * 264> log_info_pool;
alignas(16) std::array<unsigned char, 4 * 264> log_err_pool;
std::array<ULONG, 64> log_queue_area;

// Reads the console until `text` shows after `from`, or the time limit; off the CPU meanwhile.
bool console_until(const std::string& text, size_t from, int limit_ms = 5000) {
    sim::cpu::OffCpu off;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (console.find(text, from) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{console_out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[512];
        ssize_t n = ::read(console_out[0], buf, sizeof buf);
        if (n <= 0) return false;
        console.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void type(const char* text) { ASSERT_EQ(::write(console_in[1], text, std::strlen(text)), (ssize_t)std::strlen(text)); }

TX_THREAD* thread_named(const char* name) {
    TX_THREAD* t = _tx_thread_created_ptr;
    for (ULONG i = 0; i < _tx_thread_created_count; ++i, t = t->tx_thread_created_next)
        if (std::strcmp(t->tx_thread_name, name) == 0) return t;
    return nullptr;
}

int hello(cli_instance_t* cli, const char*, char** argv, int argc) {
    cli_print(cli, "said: %s", argc > 0 ? argv[0] : "");
    return 0;
}

int hello_again(cli_instance_t* cli, const char*, char** argv, int argc) {
    cli_print(cli, "again: %s", argc > 0 ? argv[0] : "");
    return 0;
}

class Shell : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(pipe(console_in), 0);
        ASSERT_EQ(pipe(console_out), 0);
        sim::uart::uarts_start(console_in[0], console_out[1]);
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        ASSERT_EQ(uart_dev_init(0, 115200, 0, 1), 0);
        posix_file_system_init();
        console_device.device_file = uart_dev_file(0);
        ASSERT_EQ(posix_device_add(&console_device), VLTR_OK);
        posix_stdio_all_set(console_device.device_file);
        syslog_config_t log = {{61, 0},
                               LOG_ERR,
                               SYSLOG_TO_CONSOLE_MASK,
                               log_info_pool.data(),
                               log_info_pool.size(),
                               log_err_pool.data(),
                               log_err_pool.size(),
                               log_queue_area.data(),
                               sizeof log_queue_area};
        ASSERT_EQ(syslog_init(&log), VLTR_OK);
        ASSERT_EQ(syslog_console_init(&log), VLTR_OK);
        // Two instances: the second telnet thread finds none and ends.
        cli_config_t config = {"shell test banner", "jiq", 2, 1};
        ASSERT_EQ(cli_start(&config), VLTR_OK);
        cli_instance_t* cli = nullptr;
        ASSERT_EQ(cli_instance_get(&cli, CLI_INSTANCE_TYPE_UART), VLTR_OK);
        cli_register_command(cli, nullptr, "hello", hello, PRIVILEGE_UNPRIVILEGED, MODE_ANY, "Say hello");
        ASSERT_TRUE(console_until("jiq> ", 0)) << console;
    }
};

TEST_F(Shell, InstanceTable) {
    cli_instance_t* cli = reinterpret_cast<cli_instance_t*>(&console);
    EXPECT_EQ(cli_instance_get(&cli, static_cast<cli_instance_type_t>(3)), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(cli, reinterpret_cast<cli_instance_t*>(&console));   // left untouched
    EXPECT_EQ(cli_instance_get(nullptr, CLI_INSTANCE_TYPE_UART), VLTR_ERR_INVALID_ARG);
    ASSERT_EQ(cli_instance_get(&cli, CLI_INSTANCE_TYPE_TELNET), VLTR_OK);
    EXPECT_NE(cli, nullptr);
    ASSERT_EQ(cli_instance_get(&cli, CLI_INSTANCE_TYPE_TELNET2), VLTR_OK);
    EXPECT_EQ(cli, nullptr);
    TX_THREAD* telnet2 = thread_named("CLI: Telnet2");
    ASSERT_NE(telnet2, nullptr);
    // It ends as soon as it has run, which a busy host may delay (bounded wait).
    for (int i = 0; i < 1500 && telnet2->tx_thread_state != TX_COMPLETED; ++i) tx_thread_sleep(20);
    EXPECT_EQ(telnet2->tx_thread_state, TX_COMPLETED);
    EXPECT_EQ(telnet2->tx_thread_priority, 3u);
    ASSERT_NE(thread_named("CLI: UART"), nullptr);
    EXPECT_EQ(thread_named("CLI: UART")->tx_thread_priority, 35u);
    EXPECT_EQ(cli_suspend(static_cast<cli_instance_type_t>(3)), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(cli_resume(static_cast<cli_instance_type_t>(3)), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(cli_resume(CLI_INSTANCE_TYPE_TELNET), VLTR_OK);   // not suspended: a notice only
}

// Without the IP layer a telnet instance is not opened: its socket is refused, the refusal is
// logged and the instance's thread ends; the console instance serves on.
TEST_F(Shell, TelnetStaysClosedWithoutTheIpLayer) {
    EXPECT_TRUE(console_until("(cli.c) _main: socket: Network is down", 0, 20000)) << console;
    TX_THREAD* telnet = thread_named("CLI: Telnet1");
    ASSERT_NE(telnet, nullptr);
    EXPECT_EQ(telnet->tx_thread_state, TX_COMPLETED);
    const size_t from = console.size();
    type("hello still\r");
    EXPECT_TRUE(console_until("said: still\r", from)) << console.substr(from);
}

// Another thread's output reaches the session whole, written by the session's own thread.
TEST_F(Shell, OutputOfOtherThreadsReachesTheSession) {
    cli_instance_t* cli = nullptr;
    ASSERT_EQ(cli_instance_get(&cli, CLI_INSTANCE_TYPE_UART), VLTR_OK);
    const size_t from = console.size();
    for (int i = 0; i < 3; ++i) cli_print(cli, "from the test thread %d", i);
    EXPECT_TRUE(console_until("from the test thread 2\r", from)) << console.substr(from);
    const size_t at = console.find("from the test thread 0\r", from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_NE(console.find("from the test thread 1\r", at), std::string::npos);
    type("hello there\r");
    EXPECT_TRUE(console_until("said: there\r", from)) << console.substr(from);
}

// A command registered while the session runs (as the application's are on the console) gets
// its shortest unique abbreviation: it does not take the word of a shorter command it begins
// with, and is reached by its own name or an abbreviation of it.
TEST_F(Shell, ALaterCommandLeavesAShorterOneItsWord) {
    cli_instance_t* cli = nullptr;
    ASSERT_EQ(cli_instance_get(&cli, CLI_INSTANCE_TYPE_UART), VLTR_OK);
    ASSERT_NE(cli_register_command(cli, nullptr, "helloAgain", hello_again, PRIVILEGE_UNPRIVILEGED, MODE_ANY, "Again"),
              nullptr);
    const size_t from = console.size();
    type("hello first\r");
    type("helloAgain second\r");
    type("helloa third\r");
    EXPECT_TRUE(console_until("again: third\r", from)) << console.substr(from);
    EXPECT_NE(console.find("said: first\r", from), std::string::npos) << console.substr(from);
    EXPECT_NE(console.find("again: second\r", from), std::string::npos) << console.substr(from);
    EXPECT_EQ(console.find("again: first", from), std::string::npos) << console.substr(from);
}

// Help asked after a filter's pattern answers and the shell goes on; the filter still filters.
TEST_F(Shell, HelpAfterAFilterPattern) {
    size_t from = console.size();
    for (const char* line : {"hello | include x ?", "hello | grep -v x \t", "hello | between a b ?"}) {
        type(line);
        type("\x15");   // Ctrl-U: the line is dropped
    }
    type("hello after\r");
    EXPECT_TRUE(console_until("said: after\r", from)) << console.substr(from);
    from = console.size();
    type("hello filtered | include \"said: f\"\r");
    EXPECT_TRUE(console_until("said: filtered\r", from)) << console.substr(from);
    type("hello dropped | exclude dropped\r");
    type("hello last\r");
    EXPECT_TRUE(console_until("said: last\r", from)) << console.substr(from);
    EXPECT_EQ(console.find("said: dropped", from), std::string::npos) << console.substr(from);
}

// A suspended console instance leaves UART 0 to whoever reads it next; resumed, it starts a
// new session with the banner.
TEST_F(Shell, SuspendedConsoleLeavesTheUart) {
    ASSERT_EQ(cli_suspend(CLI_INSTANCE_TYPE_UART), VLTR_OK);
    tx_thread_sleep(20);
    size_t from = console.size();
    type("hello suspended\r");
    std::string got;
    while (got.size() < std::strlen("hello suspended\r")) {
        char buf[64];
        const ssize_t n = fw::read(0, buf, sizeof buf);
        if (n < 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "hello suspended\r");
    EXPECT_FALSE(console_until("hello suspended", from, 500)) << console.substr(from);
    ASSERT_EQ(cli_resume(CLI_INSTANCE_TYPE_UART), VLTR_OK);
    EXPECT_TRUE(console_until("shell test banner", from)) << console.substr(from);
    EXPECT_TRUE(console_until("jiq> ", from)) << console.substr(from);
    from = console.size();
    type("hello again\r");
    EXPECT_TRUE(console_until("said: again\r", from)) << console.substr(from);
}

}  // namespace
