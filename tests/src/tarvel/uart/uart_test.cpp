// The UART driver over the UART models, with the kernel running: UART 0 on a pair of pipes as
// the console would be, UART 1 fed and read by the test as the GNSS receiver would.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/chip/uart/uart_host.h"
#include "chip_bus.h"
#include "sim_chip.h"
#include "sim_cpu.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/uart/uart.h"
#include "tx_api.h"

namespace {

int console_in[2];    // the test writes [1], UART 0 reads [0]
int console_out[2];   // UART 0 writes [1], the test reads [0]

std::mutex uart1_mutex;
std::string uart1_sent;

std::string uart1_take() {
    std::lock_guard<std::mutex> lock(uart1_mutex);
    std::string s;
    s.swap(uart1_sent);
    return s;
}

std::string console_read(size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(console_out[0], &s[got], n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    s.resize(got);
    return s;
}

// Offers bytes to UART 1 from a host thread (the model waits while its FIFO is full), then
// waits until the driver's interrupt has taken them all.
void uart1_feed(const std::string& bytes, uint32_t error_bits = 0) {
    std::thread feeder([&] {
        for (char c : bytes) sim::uart::uart1().receive(static_cast<uint8_t>(c), error_bits);
    });
    {
        sim::cpu::OffCpu off;
        feeder.join();
    }
    // The receive interrupt empties the FIFO into the driver's ring.
    while (!(chip_read32(sim::uart::kUart1Base + sim::uart::UartModel::kFr) &
             sim::uart::UartModel::kFrRxEmpty))
        tx_thread_sleep(1);
}

posix_file_t* port(int n) { return uart_dev_file(n); }

class Uart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(pipe(console_in), 0);
        ASSERT_EQ(pipe(console_out), 0);
        sim::uart::uarts_start(console_in[0], console_out[1]);
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        sim::uart::uart1_tx_set([](uint8_t b) {
            std::lock_guard<std::mutex> lock(uart1_mutex);
            uart1_sent.push_back(static_cast<char>(b));
        });
        ASSERT_EQ(uart_dev_init(0, 115200, 0, 1), 0);
        ASSERT_EQ(uart_dev_init(1, 9600, 1, 0), 0);
    }
};

TEST_F(Uart, SpeedsAndDivisors) {
    EXPECT_EQ(uart_dev_init(0, 115200, 0, 1), -1);   // already up
    EXPECT_EQ(uart_dev_init(2, 115200, 0, 1), -22);
    EXPECT_EQ(uart_dev_speed_set(0, 115201), VLTR_ERR_INVALID_ARG);
    // 40 MHz / (16 x 115200) = 21 + 45/64.
    EXPECT_EQ(sim::uart::uart1().ibrd(), 260u);   // 9600: 260 + 27/64
    EXPECT_EQ(sim::uart::uart1().fbrd(), 27u);
    ASSERT_EQ(uart_dev_speed_set(1, 921600), VLTR_OK);
    EXPECT_EQ(sim::uart::uart1().ibrd(), 2u);
    EXPECT_EQ(sim::uart::uart1().fbrd(), 46u);
    uint32_t speed = 0;
    ASSERT_EQ(uart_speed_get(1, &speed), VLTR_OK);
    EXPECT_EQ(speed, 921600u);
    ASSERT_EQ(uart_speed_set(1, 9600), VLTR_OK);
    EXPECT_EQ(uart_speed_set(2, 9600), VLTR_ERR_NOT_SUPPORTED);   // no bridge driver
    EXPECT_EQ(uart_speed_set(3, 9600), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(uart_dev_file(2), nullptr);
}

TEST_F(Uart, ConsoleWritesCarriageReturnBeforeLineFeed) {
    ASSERT_EQ(port(0)->write(port(0), "a\nb", 3), 3);
    EXPECT_EQ(console_read(4), "a\r\nb");
    uart1_take();
    ASSERT_EQ(port(1)->write(port(1), "a\nb", 3), 3);
    EXPECT_EQ(uart1_take(), "a\nb");
}

TEST_F(Uart, ConsoleReadsWhatTheTerminalSent) {
    ASSERT_EQ(::write(console_in[1], "hello", 5), 5);
    char buf[100];
    int n;
    {
        // The bytes arrive through the model's host thread and the receive interrupt.
        n = port(0)->read(port(0), buf, sizeof buf);
    }
    std::string got(buf, n);
    while (got.size() < 5) {
        n = port(0)->read(port(0), buf, sizeof buf);
        got.append(buf, n);
    }
    EXPECT_EQ(got, "hello");
}

// The byte the ring cannot take is lost, and counted as an overrun.
TEST_F(Uart, ARingOf1024HoldsAtMost1023Bytes) {
    uart_dev* dev = uart_dev_get(1);
    dev->soft_flowctl = 0;
    const unsigned overrun = dev->ucount.overrun;
    std::string bytes(1024, 'x');
    bytes.back() = 'y';
    uart1_feed(bytes);
    std::vector<char> buf(2048);
    EXPECT_EQ(port(1)->read(port(1), buf.data(), buf.size()), 1023);
    EXPECT_EQ(std::string(buf.data(), 1023), std::string(1023, 'x'));
    EXPECT_EQ(dev->ucount.overrun, overrun + 1);
    dev->soft_flowctl = 1;
}

TEST_F(Uart, SoftwareFlowControlStopsAndRestartsTheSender) {
    uart1_take();
    uart1_feed(std::string(770, 'n'));
    // XOFF once the ring holds 768 bytes, and again for each byte above the mark.
    EXPECT_EQ(uart1_take(), std::string(3, '\x13'));
    std::vector<char> buf(2048);
    ASSERT_EQ(port(1)->read(port(1), buf.data(), 700), 700);
    EXPECT_EQ(uart1_take(), "");
    ASSERT_EQ(port(1)->read(port(1), buf.data(), 38), 38);   // 32 left: XON
    EXPECT_EQ(uart1_take(), "\x11");
    ASSERT_EQ(port(1)->read(port(1), buf.data(), 100), 32);   // the rest, at once
    uart_putchar(uart_dev_get(1), 0x13);
    uart_putchar(uart_dev_get(1), 'A');
    EXPECT_EQ(uart1_take(), std::string("\x12\x01" "A"));
}

TEST_F(Uart, ReceiveErrorsAreCountedAndDeliveredAsZero) {
    uart_dev* dev = uart_dev_get(1);
    unsigned parity = dev->ucount.parity, brk = dev->ucount.brk, overrun = dev->ucount.overrun;
    uart1_feed("p", 1u << 9);
    uart1_feed("b", (1u << 10) | (1u << 9) | (1u << 11));
    char buf[8];
    ASSERT_EQ(port(1)->read(port(1), buf, sizeof buf), 2);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(dev->ucount.parity, parity + 1);
    EXPECT_EQ(dev->ucount.brk, brk + 1);
    EXPECT_EQ(dev->ucount.overrun, overrun + 1);
}

std::atomic<int> released_count{-1};

void blocked_reader(ULONG) {
    char buf[16];
    released_count = port(0)->read(port(0), buf, sizeof buf);
}

TEST_F(Uart, AReleaseWakesABlockedConsoleReader) {
    TX_THREAD reader{};
    alignas(16) static std::array<unsigned char, 8192> stack;
    ASSERT_EQ(tx_thread_create(&reader, "reader", blocked_reader, 0, stack.data(), stack.size(), 20,
                               20, TX_NO_TIME_SLICE, TX_AUTO_START),
              TX_SUCCESS);
    tx_thread_sleep(2);
    EXPECT_EQ(released_count.load(), -1);   // blocked, and not holding the CPU
    ASSERT_EQ(uart_console_read_release(), VLTR_OK);
    tx_thread_sleep(2);
    EXPECT_EQ(released_count.load(), 0);
    tx_thread_terminate(&reader);
    tx_thread_delete(&reader);
}

// The console's output from a host thread of its own, read until `end` has come (or a generous
// bound has passed), so that no writer ever waits for the test to read.
class ConsoleReader {
public:
    explicit ConsoleReader(std::string end) : end_(std::move(end)), thread_([this] { run(); }) {}
    ~ConsoleReader() {
        stop_ = true;
        if (thread_.joinable()) text();
    }
    ConsoleReader(const ConsoleReader&) = delete;
    ConsoleReader& operator=(const ConsoleReader&) = delete;
    std::string text() {
        sim::cpu::OffCpu off;
        thread_.join();
        return text_;
    }
    size_t taken() const { return taken_; }

private:
    void run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!stop_ && text_.find(end_) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{console_out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(console_out[0], buf, sizeof buf);
            if (n <= 0) break;
            text_.append(buf, static_cast<size_t>(n));
            taken_ += static_cast<size_t>(n);
        }
    }
    std::string end_;
    std::string text_;
    std::atomic<size_t> taken_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct WriterThread {
    TX_THREAD thread{};
    alignas(16) std::array<unsigned char, 8192> stack{};
    ~WriterThread() { end(); }
    void start(const char* name, void (*entry)(ULONG), UINT priority) {
        ASSERT_EQ(tx_thread_create(&thread, const_cast<CHAR*>(name), entry, 0, stack.data(), stack.size(), priority,
                                   priority, TX_NO_TIME_SLICE, TX_AUTO_START),
                  TX_SUCCESS);
    }
    void end() {
        if (thread.tx_thread_id == 0) return;   // never started, or ended
        tx_thread_terminate(&thread);
        tx_thread_delete(&thread);
    }
};

void write_text(const std::string& text) { ASSERT_EQ(port(0)->write(port(0), text.data(), text.size()), int(text.size())); }

// Waits (a generous bound) until `thread` is inside a write to UART 0: it holds the writer's turn.
bool inside_a_write(TX_THREAD* thread) {
    for (int n = 0; n < 20000; ++n) {
        TX_THREAD* owner = nullptr;
        tx_mutex_info_get(&uart_dev_get(0)->writer, nullptr, nullptr, &owner, nullptr, nullptr, nullptr);
        if (owner == thread) return true;
        tx_thread_sleep(1);
    }
    return false;
}

// The steady writer writes bursts of lines, each once the reader has taken the one before (so
// the console never holds more than a burst), until the urgent writer has woken inside a burst
// often enough; the urgent one wakes at ticks and writes a short line.
const std::string kSteadyLine(200, 's');
constexpr int kLinesPerBurst = 100;
constexpr int kUrgentInsideBursts = 10;
ConsoleReader* steady_reader;
std::atomic<bool> in_burst{false};
std::atomic<int> urgent_inside{0}, urgent_written{0};

void steady_writer(ULONG) {
    const std::string line = kSteadyLine + "\n";
    size_t sent = 0;   // with the carriage returns
    while (urgent_inside < kUrgentInsideBursts) {
        in_burst = true;
        for (int n = 0; n < kLinesPerBurst; ++n) port(0)->write(port(0), line.data(), line.size());
        in_burst = false;
        sent += kLinesPerBurst * (line.size() + 1);
        while (steady_reader->taken() < sent) tx_thread_sleep(1);
    }
    port(0)->write(port(0), "end\n", 4);
}

void urgent_writer(ULONG) {
    while (urgent_inside < kUrgentInsideBursts) {
        tx_thread_sleep(1);
        const bool inside = in_burst;
        port(0)->write(port(0), "urgent\n", 7);
        ++urgent_written;
        if (inside) ++urgent_inside;
    }
}

// A more urgent thread that writes while a less urgent one is inside its line waits for the
// line's end: every line comes out whole.
TEST_F(Uart, EachWriteGoesOutWholeBesideMoreUrgentWriters) {
    ConsoleReader reader("end\r\n");
    steady_reader = &reader;
    WriterThread steady, urgent;
    steady.start("steady writer", steady_writer, 40);
    urgent.start("urgent writer", urgent_writer, 20);
    const std::string text = reader.text();
    steady.end();
    urgent.end();
    ASSERT_NE(text.find("end\r\n"), std::string::npos) << "urgent lines inside bursts: " << urgent_inside;
    std::istringstream lines(text.substr(0, text.find("end\r\n")));
    int urgent_lines = 0, steady_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "urgent\r") ++urgent_lines;
        else if (line == kSteadyLine + "\r") ++steady_lines;
        else ADD_FAILURE() << "a cut line: " << line;
    }
    EXPECT_EQ(steady_lines % kLinesPerBurst, 0);
    EXPECT_GT(steady_lines, 0);
    EXPECT_EQ(urgent_lines, urgent_written.load());
}

void endless_writer(ULONG) {
    const std::string text(4000, 'x');
    for (;;) port(0)->write(port(0), text.data(), text.size());
}

// The kernel gives a terminated thread's turn back: the console goes on for the others.
TEST_F(Uart, AWriterTerminatedInsideItsWriteLeavesTheConsoleToTheOthers) {
    ConsoleReader reader("after\r\n");
    WriterThread doomed;
    doomed.start("doomed writer", endless_writer, 40);
    ASSERT_TRUE(inside_a_write(&doomed.thread));
    doomed.end();
    write_text("after\n");
    EXPECT_NE(reader.text().find("after\r\n"), std::string::npos);
}

// A thread that holds the CPU for kHoldMs (more than the ring's worth of bytes takes on the
// console's line) right after it has put kHeldBytes on the console; the receive interrupt runs at
// each of its register reads.
constexpr size_t kHeldBytes = 2048;
constexpr int kHoldMs = 220;

void cpu_holder(ULONG) {
    const std::string bytes(kHeldBytes, 'h');
    ASSERT_EQ(::write(console_in[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldMs);
    while (std::chrono::steady_clock::now() < until) chip_read32(sim::uart::kUart1Base + sim::uart::UartModel::kFr);
}

// A host that starves the firmware leaves its threads behind the line, as the chip's CPU never
// is: the console's input waits while the CPU stays busy (up to a bound), so the ring that the
// reader keeps empty at the line's speed takes every byte.
TEST_F(Uart, ConsoleInputWaitsWhileTheCpuCatchesUp) {
    uart_dev* dev = uart_dev_get(0);
    const unsigned overrun = dev->ucount.overrun;
    WriterThread holder;
    holder.start("cpu holder", cpu_holder, 10);   // before this thread (32) reads
    std::string got;
    char buf[512];
    while (got.size() < kHeldBytes && dev->ucount.overrun == overrun) {
        const int n = port(0)->read(port(0), buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
    }
    EXPECT_EQ(dev->ucount.overrun, overrun);
    EXPECT_EQ(got.size(), kHeldBytes);
    EXPECT_EQ(got.find_first_not_of('h'), std::string::npos);
}

TX_TIMER expiry_timer;
std::atomic<bool> expiry_wrote{false};

// Last: the fatal mode has no way back. Who may not wait writes at once while another writer's
// turn is taken (here by a thread suspended inside its write, which never gives it back): a timer
// expiry function, and after the fatal path has begun, any thread.
TEST_F(Uart, WhoMayNotWaitWritesAtOnce) {
    ConsoleReader reader("fatal\r\n");
    WriterThread stuck;
    stuck.start("stuck writer", endless_writer, 40);
    ASSERT_TRUE(inside_a_write(&stuck.thread));
    ASSERT_EQ(tx_thread_suspend(&stuck.thread), TX_SUCCESS);
    ASSERT_EQ(tx_timer_create(&expiry_timer, const_cast<CHAR*>("console timer"),
                              [](ULONG) {
                                  port(0)->write(port(0), "timer\n", 6);
                                  expiry_wrote = true;
                              },
                              0, 1, 0, TX_AUTO_ACTIVATE),
              TX_SUCCESS);
    for (int n = 0; n < 20000 && !expiry_wrote; ++n) tx_thread_sleep(1);
    EXPECT_TRUE(expiry_wrote);
    uart_fatal_output_enter();
    write_text("fatal\n");
    const std::string text = reader.text();
    EXPECT_NE(text.find("timer\r\n"), std::string::npos);
    EXPECT_NE(text.find("fatal\r\n"), std::string::npos);
    tx_timer_delete(&expiry_timer);
    stuck.end();
}

}  // namespace
