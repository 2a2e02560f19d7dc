// Host side of the UARTs. The console reader blocks in read() on its own host thread, never on
// the CPU; what it gets goes into UART 0's FIFO at the line's speed, which raises the receive
// interrupt. UART 0's transmitter hands its bytes to ConsoleOut, which never waits for the reader.
#include "sim/chip/uart/uart_host.h"

#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/chip/uart/console_out.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "sim_host.h"
#include "sim_thread_name.h"

namespace sim::uart {
namespace {

// The terminal's settings before raw mode, kept in the environment so that the image that a
// reset re-executes restores the same ones, not the raw mode it finds.
constexpr char kSavedTermiosVar[] = "STATIONFW_CONSOLE_TERMIOS";

struct termios saved_termios;
int raw_fd = -1;

void terminal_restore() {
    if (raw_fd >= 0) tcsetattr(raw_fd, TCSAFLUSH, &saved_termios);
}

void restore_and_reraise(int sig) {
    terminal_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string to_hex(const struct termios& t) {
    std::string hex;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&t);
    char two[3];
    for (size_t i = 0; i < sizeof t; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

bool from_hex(const char* hex, struct termios* t) {
    if (!hex || strlen(hex) != 2 * sizeof *t) return false;
    auto* bytes = reinterpret_cast<unsigned char*>(t);
    for (size_t i = 0; i < sizeof *t; ++i) {
        unsigned value = 0;
        if (sscanf(hex + 2 * i, "%2x", &value) != 1) return false;
        bytes[i] = static_cast<unsigned char>(value);
    }
    return true;
}

// Raw input (no echo, no line editing, no CR translation, no signal keys: Ctrl-C, Ctrl-\ and
// Ctrl-Z reach the firmware as the bytes they are); output is the driver's own (it adds CR
// before LF). True when the terminal is in raw mode.
bool terminal_raw(int fd) {
    struct termios current;
    if (!isatty(fd) || tcgetattr(fd, &current) != 0) return false;
    if (!from_hex(getenv(kSavedTermiosVar), &saved_termios)) {
        saved_termios = current;
        setenv(kSavedTermiosVar, to_hex(saved_termios).c_str(), 1);
    }
    struct termios raw = saved_termios;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN | ISIG);
    raw.c_cflag = (raw.c_cflag & ~(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) return false;
    raw_fd = fd;
    std::atexit(terminal_restore);
    std::at_quick_exit(terminal_restore);   // the firmware's exit path
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) signal(sig, restore_and_reraise);
    return true;
}

std::mutex uart1_mutex;
UartModel::TxSink uart1_sink;

// Both models, never destroyed: the console's host thread may still use UART 0 while the
// process ends.
struct Models {
    explicit Models(ConsoleOut* out)
        : uart0(kUart0Line, [out](uint8_t byte) { out->put(byte); }),
          uart1(kUart1Line, [](uint8_t byte) {
              std::lock_guard<std::mutex> lock(uart1_mutex);
              if (uart1_sink) uart1_sink(byte);
          }) {}
    UartModel uart0;
    UartModel uart1;
};
Models* models;

// The program's own escape on a terminal: Ctrl-] then q ends it (any other key after Ctrl-]
// sends both bytes on).
constexpr uint8_t kEscape = 0x1D;
constexpr uint8_t kEscapeQuit = 'q';

// How long an exit or a reset waits for a reader that takes nothing.
constexpr std::chrono::milliseconds kFlushPatience{1000};

ConsoleOut* console_out;

void console_flush() {
    if (console_out) console_out->flush(kFlushPatience);
}

[[noreturn]] void escape_quit() {
    console_flush();
    std::fprintf(stderr, "\r\nstationfw: ended at the console (Ctrl-] q)\r\n");
    std::quick_exit(0);   // restores the terminal
}

// A pipe brings bytes faster than any line, and a busy host leaves the firmware's threads
// behind the clock, as the chip's CPU never is. So before each burst the console also lets the
// CPU catch up with the one before (it has gone idle since), for up to kCatchUpNs: the driver's
// ring, which the firmware keeps empty at the line's speed, never overruns only because the
// host starved the firmware. A CPU that stays busy longer gets the bytes anyway.
constexpr uint64_t kCatchUpNs = 100'000'000;
constexpr timespec kCatchUpPoll{0, 200'000};

void catch_up(uint64_t mark) {
    const uint64_t until = sim::clock::now_ns() + kCatchUpNs;
    while (!sim::cpu::caught_up(mark) && sim::clock::now_ns() < until) nanosleep(&kCatchUpPoll, nullptr);
}

// Feeds UART 0's receiver from the console until the end of input or the model's close. What
// one read brings is one burst: the model takes it at the line's speed.
void console_input(int in_fd, bool terminal) {
    unsigned char buf[256];
    std::vector<uint32_t> words;
    bool escaped = false;
    uint64_t mark = sim::cpu::idle_mark();
    for (;;) {
        ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;   // end of input: the console just stays quiet
        words.clear();
        for (ssize_t i = 0; i < n; ++i) {
            const uint8_t byte = buf[i];
            if (terminal && escaped) {
                escaped = false;
                if (byte == kEscapeQuit) escape_quit();
                words.push_back(kEscape);
            } else if (terminal && byte == kEscape) {
                escaped = true;
                continue;
            }
            words.push_back(byte);
        }
        if (words.empty()) continue;
        catch_up(mark);
        if (!models->uart0.receive(std::move(words))) return;
        mark = sim::cpu::idle_mark();
    }
}

// The GNSS UART bridge switches the console's and the receiver's pins (IO-mux register 1:
// RXD_0 at bit 4, RXD_1 at 6, TXD_0 at 8, TXD_1 at 10, two bits each) from their UART function
// (0) to GPIO and copies levels between them. While all four are away from the UARTs, the
// models carry the bytes as that wire would: console input reaches the receiver model, and its
// output the console.
constexpr unsigned kBridgeRegister = 1;
constexpr std::array<unsigned, 4> kBridgePins = {4, 6, 8, 10};

void pins_watch(unsigned reg, uint32_t value) {
    if (reg != kBridgeRegister) return;
    bool bridged = true;
    for (unsigned position : kBridgePins) bridged = bridged && ((value >> position) & 3u) != 0;
    if (!bridged) {
        models->uart0.wire_set(nullptr);
        models->uart1.wire_set(nullptr);
        return;
    }
    models->uart0.wire_set([](uint8_t byte) {
        std::lock_guard<std::mutex> lock(uart1_mutex);
        if (uart1_sink) uart1_sink(byte);
    });
    models->uart1.wire_set([](uint8_t byte) { console_out->put(byte); });
}

}  // namespace

void uarts_start(int in_fd, int out_fd) {
    // in_fd may be negative: no console input.
    static std::once_flag once;
    std::call_once(once, [in_fd, out_fd] {
        const bool terminal = terminal_raw(in_fd);
        // Never destroyed: its thread drains it while the process ends.
        console_out = std::make_unique<ConsoleOut>(out_fd).release();
        // What the reader has not taken yet goes out before an exit or a reset, if it reads.
        std::atexit(console_flush);
        std::at_quick_exit(console_flush);
        sim::host::reset_hook_add(console_flush);
        models = std::make_unique<Models>(console_out).release();
        sim::bus::map(kUart0Base, kUartBlockBytes, &models->uart0, "uart-0");
        sim::bus::map(kUart1Base, kUartBlockBytes, &models->uart1, "uart-1");
        sim::chip::iomux_watch(pins_watch);
        if (in_fd < 0) return;
        std::thread([in_fd, terminal] {
            sim::host_thread_name("console input");
            console_input(in_fd, terminal);
        }).detach();
    });
}

UartModel& uart1() { return models->uart1; }

uint64_t console_dropped() { return console_out ? console_out->dropped() : 0; }

void uart1_tx_set(UartModel::TxSink sink) {
    std::lock_guard<std::mutex> lock(uart1_mutex);
    uart1_sink = std::move(sink);
}

}  // namespace sim::uart
