// Host side of the UARTs. The console reader blocks in read() on its own host thread, never on
// the CPU; each byte it gets goes into UART 0's FIFO, which raises the receive interrupt.
#include "sim/chip/uart/uart_host.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace sim::uart {
namespace {

struct termios saved_termios;
int raw_fd = -1;

void terminal_restore() {
    if (raw_fd >= 0) tcsetattr(raw_fd, TCSAFLUSH, &saved_termios);
}

// Raw input (no echo, no line editing, no CR translation) but signals kept, so Ctrl-C still
// stops the program; output is the driver's own (it adds CR before LF).
void terminal_raw(int fd) {
    if (!isatty(fd) || tcgetattr(fd, &saved_termios) != 0) return;
    struct termios raw = saved_termios;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSAFLUSH, &raw) == 0) {
        raw_fd = fd;
        std::atexit(terminal_restore);
    }
}

void write_byte(int fd, uint8_t byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

std::mutex uart1_mutex;
UartModel::TxSink uart1_sink;

std::unique_ptr<UartModel> uart0_model;
std::unique_ptr<UartModel> uart1_model;

}  // namespace

void uarts_start(int in_fd, int out_fd) {
    static std::once_flag once;
    std::call_once(once, [in_fd, out_fd] {
        terminal_raw(in_fd);
        uart0_model = std::make_unique<UartModel>(kUart0Line,
                                                  [out_fd](uint8_t byte) { write_byte(out_fd, byte); });
        uart1_model = std::make_unique<UartModel>(kUart1Line, [](uint8_t byte) {
            std::lock_guard<std::mutex> lock(uart1_mutex);
            if (uart1_sink) uart1_sink(byte);
        });
        sim::bus::map(kUart0Base, kUartBlockBytes, uart0_model.get(), "uart-0");
        sim::bus::map(kUart1Base, kUartBlockBytes, uart1_model.get(), "uart-1");
        std::thread([in_fd] {
            unsigned char buf[256];
            for (;;) {
                ssize_t n = ::read(in_fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;   // end of input: the console just stays quiet
                for (ssize_t i = 0; i < n; ++i)
                    if (!uart0_model->receive(buf[i])) return;
            }
        }).detach();
    });
}

UartModel& uart1() { return *uart1_model; }

void uart1_tx_set(UartModel::TxSink sink) {
    std::lock_guard<std::mutex> lock(uart1_mutex);
    uart1_sink = std::move(sink);
}

}  // namespace sim::uart
