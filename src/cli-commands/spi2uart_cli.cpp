// The serial-over-SPI bridge's command set ("spi2uart"): raw bytes to and from the Bluetooth
// module's UART ("/dev/uart2"), an echo thread, the speed, the bridge's registers, counters and
// receive rate, and its loopback and constant-transmit tests. Registered only when the bridge
// was started.
#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cli-commands/cli_commands.h"
#include "tarvel/hexdump/hexdump.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/uart/uart.h"
#include "tarvel/uart_over_spi/uart_over_spi.h"
#include "tx_api.h"

namespace {

// Moves bytes between command arguments and a UART device through one shared descriptor and one
// 128-byte buffer. The open command stores the descriptor that tx, rx, the echo thread and the
// constant-transmit callback then use, and close resets it to 0. While echo is switched on, the
// commands that would use the same buffer or the bridge's registers refuse. Speed, loopback,
// measurement and counter commands call the drivers without looking at the descriptor. Every
// handler is registered through with_usage, which answers a '?' before the handler sees its
// arguments.
constexpr char kDevice[] = "/dev/uart2";
constexpr size_t kBufferSize = 128;
// The speed is set by UART number while data goes by device path, so this must name the same UART
// as kDevice.
constexpr uint8_t kBridgeUart = 2;

int g_fd = 0;   // 0 while closed
uint8_t g_buffer[kBufferSize];
// Counter values at the last successful print, shared by all sessions. It starts at zero, so the
// first difference shown equals the total.
uart_over_spi_statistics_t g_previous{};

// Here on is what the user asked for and running is whether a thread is taken to exist. They can
// differ: a thread that ends on a read error clears running but leaves on set. The stack is part
// of this static object because the thread outlives the command that starts it.
struct echo_state {
    std::atomic<int> on{0};
    std::atomic<bool> running{false};
    cli_instance_t* session = nullptr;
    vltr_thread_t thread{};
    alignas(8) uint8_t stack[4096];
};
echo_state g_echo;

// tx, rx, the register commands and the constant-transmit test share the descriptor and the
// buffer with the echo thread: they refuse while it runs.
bool echo_refuses(cli_instance_t* cli, const char* what) {
    // Tests the request, not the thread: after an echo thread has ended by itself, the commands
    // keep refusing until "echo 0" clears the flag.
    if (!g_echo.on) return false;
    cli_print(cli, "Can not %s while echo is on", what);
    return true;
}

void echo_entry(void*) {
    // Without an open device the loop below is not entered, so this message is the thread's whole
    // output.
    if (g_fd <= 0) cli_print(g_echo.session, "Error! Failed to read from BT");
    // Both conditions are looked at again after each read and write, so a changed flag takes
    // effect once the current call returns.
    while (g_echo.on && g_fd > 0) {
        const ssize_t got = fw::read(g_fd, g_buffer, sizeof g_buffer);
        if (got < 0) {
            cli_print(g_echo.session, "Error! Failed to read from BT");
            break;
        }
        // A read of zero bytes just goes round again. A failed write is reported and the echo goes
        // on, whereas a failed read ends it.
        if (got > 0 && fw::write(g_fd, g_buffer, size_t(got)) < 0) cli_print(g_echo.session, "Failed to write to BT");
    }
    // An echo thread that ended clears its mark: the next "spi2uart echo 1" starts it again.
    g_echo.running = false;
}

// The constant-transmit test's writing step: as many bytes of the buffer as the FIFO has room.
void constant_tx_test_tx_fifo_empty_callback(int free_places) {
    // Clamps to the range 0 to 128: -1 gives 0 and skips the write, 64 gives 64, 200 gives 128.
    const size_t n = free_places < 0 ? 0 : (size_t(free_places) < kBufferSize ? size_t(free_places) : kBufferSize);
    if (n && fw::write(g_fd, g_buffer, n) < 0)
        VLTR_LOG(LOG_ERR, "Error! constant_tx_test_tx_fifo_empty_callback() Failed to write to UART over SPI!!");
}

int spi2uart_open(cli_instance_t* cli, const char*, char**, int) {
    VLTR_LOG(LOG_INFO, "UART name is %s\n", kDevice);
    const int fd = fw::open(kDevice, O_RDONLY);
    if (fd < 0) {
        cli_print(cli, "Failed to open \"%s\", rc=%d", kDevice, 0);
        return -1;
    }
    // Stored after the check, so a failed open does not disturb the earlier value.
    g_fd = fd;
    cli_print(cli, "SPI2UART device opened successfully.\n");
    return 0;
}

int spi2uart_close(cli_instance_t* cli, const char*, char**, int) {
    VLTR_LOG(LOG_INFO, "UART name is %s\n", kDevice);
    // Closing a device that is not open skips the call and still reports success.
    if (g_fd > 0) fw::close(g_fd);
    g_fd = 0;
    cli_print(cli, "SPI2UART device closed successfully.\n");
    return 0;
}

int spi2uart_baudrate_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc < 1) {
        cli_print(cli, "Error! not enough arguments\nusage: spi2uart_baudrate_set [baudrate]");
        return -1;
    }
    // A word that is not a number parses as 0. No range is applied here; the result of
    // uart_speed_set decides whether the rate is accepted.
    const int baud = std::atoi(argv[0]);
    cli_print(cli, "baudrate = %d\n", baud);
    cli_print(cli, "Updating UART over SPI UART baudrate\n");
    if (vltr_rc_t rc = uart_speed_set(kBridgeUart, uint32_t(baud)); rc != VLTR_OK) {
        cli_print(cli, "Error! Failed to change UART baudrate, rc = %d\n", int(rc));
        return -1;
    }
    return 0;
}

int spi2uart_init_measure(cli_instance_t* cli, const char*, char**, int) {
    // Hands the current tick count to the driver as the start of the interval that the measure
    // command later reads back.
    uart_over_spi_uart_measurement_start_set(uint32_t(tx_time_get()));
    (void)cli;
    return 0;
}

int spi2uart_measure(cli_instance_t* cli, const char*, char**, int) {
    uint32_t start = 0, bytes = 0;
    if (vltr_rc_t rc = uart_over_spi_uart_measurement_get(&start, &bytes); rc != VLTR_OK) {
        cli_print(cli, "Error! Failed to get current UART over SPI                     rate measurements, rc = %d\n",
                  int(rc));
        return -1;
    }
    // Taken in the same ticks as the start time, so that the two can be subtracted.
    const uint32_t now = uint32_t(tx_time_get());
    cli_print(cli, "UART over SPI internal rate measurement: start time = %u, stop time = %u, bytes_received = %u\n",
              start, now, bytes);
    // Bits divided by seconds, with one tick counted as 0.0005 s. For example, 10000 bytes over
    // 2000 ticks are 80000 bits in 1 second, printed as 80000 bits/sec. The unsigned subtraction
    // stays right if the tick count wraps once in between.
    const float rate = float(bytes) * 8.0f / (float(now - start) * 0.0005f);
    cli_print(cli, "Average bitrate = %f bits/sec\n", double(rate));
    uart_over_spi_initial_timestamp_set(now);
    return 0;
}

int spi2uart_counters(cli_instance_t* cli, const char*, char**, int) {
    uart_over_spi_statistics_t now{};
    if (vltr_rc_t rc = uart_over_spi_statistics_get(&now); rc != VLTR_OK) {
        cli_print(cli, "uart_over_spi_statistics_get() failed, (rc=%d)\n", int(rc));
        return -1;
    }
    // The member pointer lets one loop read the same field from both the new and the previous
    // snapshot.
    struct row {
        const char* label;
        uint32_t uart_over_spi_statistics_t::*field;
    };
    static constexpr row kRows[] = {
        {"oe_count (Overrun error indicator)         ", &uart_over_spi_statistics_t::oe_count},
        {"pe_count (Parity error indicator)          ", &uart_over_spi_statistics_t::pe_count},
        {"fe_count (Frame error indicator)           ", &uart_over_spi_statistics_t::fe_count},
        {"bi_count (Break indicator)                 ", &uart_over_spi_statistics_t::bi_count},
        {"received_bytes_counter                     ", &uart_over_spi_statistics_t::rx_bytes_count},
        {"Bytes Tx                                   ", &uart_over_spi_statistics_t::tx_bytes_count},
        {"rate_measurement_start_timestamp           ", &uart_over_spi_statistics_t::rx_rate_measurement_start_time},
    };
    using ull = unsigned long long;
    cli_print(cli, "Bluetooth SPI2UART (Diff) statistics:");
    cli_print(cli, "------------------------------------");
    // Prints the total, then in parentheses the change since the last call: 100 before and 250 now
    // gives 250 (150). The subtraction is done in 32 bits, so one wrap of a counter still gives
    // the right change. For the timestamp row the change is a time difference, not an event count.
    for (const row& r : kRows)
        cli_print(cli, "%s%10c %8llu  (%8llu)", r.label, '=', ull(now.*r.field), ull(now.*r.field - g_previous.*r.field));
    // Reached after a successful read, so a failed call keeps the old reference for the next
    // difference.
    g_previous = now;
    return 0;
}

int spi2uart_loopback_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc < 1) {
        cli_print(cli, "SPI2UART internal loopback set\n usage:spi2uart_loopback_set <1/0>\n");
        return -1;
    }
    // The parsed integer goes to the driver as it is; values other than 0 and 1 are not filtered
    // here.
    const int mode = std::atoi(argv[0]);
    if (vltr_rc_t rc = uart_over_spi_internal_loopback_set(mode); rc != VLTR_OK) {
        cli_print(cli, "Failed to set SPI2UART loopback mode, rc = %d", int(rc));
        return -1;
    }
    cli_print(cli, "SPI2UART HW successfully set to loopback mode = %d\n", mode);
    return 0;
}

int spi2uart_const_tx_test_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc < 1) {
        cli_print(cli, "SPI2UART constant Tx test set\n usage:spi2uart_const_tx_test_set <1/0>\n");
        return -1;
    }
    // Must come before the fill below, which overwrites the buffer the echo thread reads into and
    // writes from.
    if (echo_refuses(cli, "run the constant Tx test")) return -1;
    const int mode = std::atoi(argv[0]);
    if (mode) {
        // The pattern runs on past the letters: 128 values from 0x61 to 0xE0. It is complete
        // before the callback is installed, as the callback sends straight from this buffer.
        for (size_t i = 0; i < kBufferSize; ++i) g_buffer[i] = uint8_t('a' + i);
        uart_over_spi_change_tx_fifo_empty_callback(constant_tx_test_tx_fifo_empty_callback);
    } else {
        uart_over_spi_change_tx_fifo_empty_callback(nullptr);
    }
    cli_print(cli, "SPI2UART successfully set new Tx FIFO empty callback(),  mode = %d\n", mode);
    // A direct call writes a first portion, taking the whole FIFO as free; the callback's clamp
    // still limits it to 128 bytes.
    constant_tx_test_tx_fifo_empty_callback(int(uart_over_spi_hw_fifo_size_get()));
    return 0;
}

int spi2uart_registers_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (echo_refuses(cli, "read the registers")) return -1;
    // Exactly one argument reads that register, with the address in hexadecimal. Any other count
    // takes the full snapshot below.
    if (argc == 1) {
        const unsigned reg = unsigned(std::strtoul(argv[0], nullptr, 16));
        cli_print(cli, "Reading SPI2UART register address: 0x%x\n", reg);
        uint8_t value = 0;
        if (uart_over_spi_register_get(uint8_t(reg), &value) == VLTR_OK) cli_print(cli, "Reg#0x%x = 0x%x\n", reg, value);
        return 0;
    }
    uart_over_spi_hw_registers_snapshot_t s{};
    if (vltr_rc_t rc = uart_over_spi_registers_snapshot_get(&s); rc != VLTR_OK) {
        cli_print(cli, "Failed reading SPI2UART registers, rc = %d", int(rc));
        return -1;
    }
    cli_print(cli, "SPI2UART registers snapshot:");
    cli_print(cli, "===========================");
    // Each row brings its own format because the two FIFO levels are printed in decimal and the
    // registers in hexadecimal.
    struct line {
        const char* format;
        uint8_t value;
    };
    const line lines[] = {{"UART_LCR = 0x%02x", s.LCR}, {"UART_LSR = 0x%02x", s.LSR}, {"UART_MCR = 0x%02x", s.MCR},
                          {"UART_MSR = 0x%02x", s.MSR}, {"UART_IER = 0x%02x", s.IER}, {"UART_IIR = 0x%02x", s.IIR},
                          {"UART_EFR = 0x%02x", s.EFR}, {"UART_DLH = 0x%02x", s.DLH}, {"UART_DLL = 0x%02x", s.DLL},
                          {"TXLVL %u", s.TXLVL},        {"RXLVL %u", s.RXLVL},        {"EFCR  = 0x%02x\n", s.EFCR}};
    for (const line& l : lines) cli_print(cli, l.format, unsigned(l.value));
    return 0;
}

int spi2uart_registers_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    // Needs exactly an address and a value, both hexadecimal; any other count writes nothing and
    // returns 0, even while echo is on.
    if (argc != 2) return 0;
    if (echo_refuses(cli, "write the registers")) return -1;
    const unsigned reg = unsigned(std::strtoul(argv[0], nullptr, 16)), value = unsigned(std::strtoul(argv[1], nullptr, 16));
    cli_print(cli, "Writing SPI2UART register address: 0x%02x, val = %02x\n", reg, value);
    if (uart_over_spi_register_set(uint8_t(reg), uint8_t(value)) == VLTR_OK)
        cli_print(cli, "Reg#0x%x = 0x%x\n written successfully.", reg, value);
    return 0;
}

// A whole word of hexadecimal digits that fits a byte.
bool hex_byte(const char* word, uint8_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(word, &end, 16);
    // Refuses a word without digits, one with trailing characters such as "1g", and one above a
    // byte such as "100" (256). A "0x" prefix is accepted, since strtoul allows it for base 16.
    if (end == word || *end || v > 0xFF) return false;
    *out = uint8_t(v);
    return true;
}

int spi2uart_tx(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc < 1) {
        cli_print(cli, "Error! not enough arguments\nusage  : spi2uart_tx [hex byte#0] [byte#1]..[byte#N-1]\n"
                       "Example: spi2uart_tx 12 fb ca 44 66");
        return -1;
    }
    if (echo_refuses(cli, "transmit")) return -1;
    if (g_fd <= 0) {   // descriptor 0 is the console's input, never the device
        cli_print(cli, "Failed to write to BT");
        return -1;
    }
    // Counts the leading valid words: "12 fb zz 44" stops at "zz" and sends two bytes. The limits
    // are tested before the word is parsed, so neither the buffer nor argv is indexed beyond its
    // end; words after the 128th are ignored.
    size_t n = 0;
    while (n < kBufferSize && n < size_t(argc) && hex_byte(argv[n], &g_buffer[n])) ++n;
    cli_print(cli, "Data to Tx = ");
    for (size_t i = 0; i < n; ++i) cli_print(cli, "%02x", g_buffer[i]);
    if (fw::write(g_fd, g_buffer, n) < 0) {
        cli_print(cli, "Failed to write to BT");
        return -1;
    }
    cli_print(cli, "uart_over_spi_tx successfully written to BT UART, len=%d\n", int(n));
    return 0;
}

int spi2uart_rx(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc < 1) {
        cli_print(cli, "spi2uart_rx [num_of_bytes]");
        return -1;
    }
    if (echo_refuses(cli, "receive")) return -1;
    const int size = std::atoi(argv[0]);
    cli_print(cli, "size_to_rx = %d\n", size);
    // The read goes straight into the shared buffer, so its size is the upper limit.
    if (size > int(kBufferSize)) {
        cli_print(cli, "Error! Max size_to_rx is %d\n", int(kBufferSize));
        return -1;
    }
    ssize_t got = 0;
    // A size of zero or less reads nothing and ends as an empty reception, even with the device
    // closed. A positive size on a closed device takes the same path as a failed read.
    if (size > 0) got = g_fd > 0 ? fw::read(g_fd, g_buffer, size_t(size)) : -1;
    if (got < 0) {
        cli_print(cli, "Error! Failed to read from BT");
        return -1;
    }
    // The dump call is given no session, so the bytes are printed again to the asking session
    // below.
    print_hexdump(g_buffer, size_t(got), 0);
    cli_print(cli, "Data received (len = %d) = ", int(got));
    for (ssize_t i = 0; i < got; ++i) cli_print(cli, "%02x ", g_buffer[i]);
    return 0;
}

int spi2uart_echo(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 1) {
        cli_print(cli, "spi2uart echo [0|1]");
        return -1;
    }
    const int on = std::atoi(argv[0]) != 0;
    // Set before the thread is created, because echo_entry tests the flag on entry and would
    // otherwise leave its loop at once.
    g_echo.on = on;
    cli_print(cli, "UART over SPI echo set %s\n", on ? "ON" : "OFF");
    if (!on) {
        vltr_thread_cancel(&g_echo.thread);
        // Cleared here as well, since a cancelled thread need not reach the line in echo_entry
        // that clears it.
        g_echo.running = false;
        return 0;
    }
    // The thread object and its stack are reused, so one that has ended is released before the
    // next create.
    if (!g_echo.running) cli_thread_release(&g_echo.thread);
    // Set before the create call, so that the new thread's first message has a destination. A
    // repeated "echo 1" also redirects a running thread's messages to the latest session.
    g_echo.session = cli;
    const vltr_thread_attr_t attr = {"uart_over_spi_cli:echo", g_echo.stack, sizeof g_echo.stack, 40, 0, 0};
    if (vltr_rc_t rc = vltr_thread_create(&g_echo.thread, &attr, echo_entry, nullptr); rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to create echo thread, rc = %d", int(rc));   // the running one stays
        return -1;
    }
    g_echo.running = true;
    return 0;
}

// A first word '?' prints the command path; otherwise the command runs.
using handler_t = int (*)(cli_instance_t*, const char*, char**, int);
// Taking the handler as a template argument gives each command its own plain function, which fits
// the callback type without any extra data.
template <handler_t Handler>
int with_usage(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s", command);
        return 0;
    }
    return Handler(cli, command, argv, argc);
}

cli_instance_t* g_seen[CLI_INSTANCE_TYPE_MAX + 1];

}  // namespace

int uart_over_spi_cli_register(cli_instance_t* cli) {
    // Tested before the instance is marked as seen, so a call made without the bridge does not
    // block a later registration. A repeat on a known instance returns 0, just as a first
    // registration does.
    if (!uart_over_spi_exists()) return 1;
    if (!cli_set_first_time(g_seen, cli)) return 0;
    constexpr int p = PRIVILEGE_UNPRIVILEGED, m = MODE_ANY;
    cli_command* top = cli_register_command(cli, nullptr, "spi2uart", nullptr, p, m, "SPI2UART CLI");
    cli_register_command(cli, top, "open", with_usage<spi2uart_open>, p, m, "Opens SPI2UART device");
    cli_register_command(cli, top, "close", with_usage<spi2uart_close>, p, m, "Closes SPI2UART device");
    cli_register_command(cli, top, "baudrate_set", with_usage<spi2uart_baudrate_set>, p, m, "Changes SPI2UART baudrate");
    // A nested group without a handler of its own; its commands are typed as "spi2uart statistics
    // measure".
    cli_command* stats = cli_register_command(cli, top, "statistics", nullptr, p, m, "SPI2UART statistics");
    cli_register_command(cli, stats, "init_measure", with_usage<spi2uart_init_measure>, p, m,
                         "Initializes the SPI2UART Rx rate measurement");
    cli_register_command(cli, stats, "measure", with_usage<spi2uart_measure>, p, m, "Measure the SPI2UART Rx rate");
    cli_register_command(cli, stats, "counters", with_usage<spi2uart_counters>, p, m, "Read the SPI2UART performance counters");
    cli_register_command(cli, top, "loopback_set", with_usage<spi2uart_loopback_set>, p, m,
                         "Sets UART over SPI HW internal loopback usage: spi2uart_loopback_set <1/0>");
    cli_register_command(cli, top, "const_tx_test_set", with_usage<spi2uart_const_tx_test_set>, p, m,
                         "Sets UART over SPI constant Tx usage: spi2uart_const_tx_test_set <1/0>");
    cli_register_command(cli, top, "registers_get", with_usage<spi2uart_registers_get>, p, m,
                         "Reads SPI2UART registers usage: spi2uart_registers_get");
    cli_register_command(cli, top, "registers_set", with_usage<spi2uart_registers_set>, p, m,
                         "Sets a SPI2UART register to valueusage: spi2uart_registers_set");
    cli_register_command(cli, top, "tx", with_usage<spi2uart_tx>, p, m, "Sends data over BT UART");
    cli_register_command(cli, top, "rx", with_usage<spi2uart_rx>, p, m, "Receives data from BT UART");
    cli_register_command(cli, top, "echo", with_usage<spi2uart_echo>, p, m, "Echos received data over BT UART");
    return 0;
}
