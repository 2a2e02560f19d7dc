// The console instance's descriptor pair and the two threads that carry it to UART 0.
#include "libcli/cli_console.h"

#include <array>
#include <atomic>
#include <cstring>

#include "cli_port.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/bug.h"
#include "tarvel/syslog/syslog_core.h"
#include "tx_api.h"

namespace {

// Room for the pumps' own frames and for the interrupt entries taken on their stacks at their
// kernel calls (2 KiB was passed on a loaded machine once the start-up waits for the secure
// element, which shifts when those entries land).
constexpr size_t kPumpStackBytes = 4096;
// The output thread runs at the syslog thread's priority: neither preempts the other, so the
// shell's text and log lines never cut into each other on the console.
constexpr UINT kOutputPriority = 61;
constexpr ULONG kRetryTicks = 20;
// A drain gives up after this long (a UART that does not take its bytes must not hold a command).
constexpr ULONG kDrainTicks = 2 * 2000;
// What a resumed console instance reads first: Ctrl-U clears the line being typed, Ctrl-D on
// the empty line ends the session, so the next one starts with the banner.
constexpr char kEndOfInput[] = "\x15\x04";

int near_fd = -1;   // libcli's end
int far_fd = -1;    // the threads' end
TX_THREAD reader, writer;
// Set while the output thread holds bytes it has taken from the pair but not yet written.
std::atomic<bool> writer_holds{false};
// Whether the console's last written line stands unfinished (the prompt, the echo of typed
// keys), and the turn that holds it together with the write that changes it: the output thread
// and the syslog thread share a priority, but either may wait inside its UART write, and the
// other must then neither read a state that the write will change nor write between the two.
bool line_open = false;
TX_MUTEX line_turn;
alignas(8) unsigned char reader_stack[kPumpStackBytes];
alignas(8) unsigned char writer_stack[kPumpStackBytes];

// UART 0 to the shell. A pipe ends lines with LF and libcli ends them at CR, so a LF that does
// not follow a CR becomes one; a terminal sends CR already.
void reader_entry(ULONG) {
    bool after_cr = false;
    for (;;) {
        char buf[128];
        const ssize_t n = fw::read(0, buf, sizeof buf);
        if (n < 0) tx_thread_sleep(kRetryTicks);
        if (n <= 0) continue;   // a released read: nothing came
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n' && !after_cr) buf[i] = '\r';
            else after_cr = buf[i] == '\r';
        }
        cli_port::write_all(far_fd, buf, static_cast<size_t>(n));
    }
}

class line_turn_held {
public:
    line_turn_held() { tx_mutex_get(&line_turn, TX_WAIT_FOREVER); }
    ~line_turn_held() { tx_mutex_put(&line_turn); }
    line_turn_held(const line_turn_held&) = delete;
    line_turn_held& operator=(const line_turn_held&) = delete;
};

// A log line on the console: an unfinished line ends first, so the log line stands on a line of
// its own, and both go out in one write (a log line of several lines too), which the UART keeps
// whole. What the user types then goes on below it (a prompt shown again would be a second
// prompt for the one command).
void log_line_write(const char* line) {
    static std::array<char, SYSLOG_BLOCK_BYTES + 1> text;   // used under the turn only
    const line_turn_held turn;
    size_t n = 0;
    if (line_open) text[n++] = '\n';
    const size_t len = strnlen(line, SYSLOG_BLOCK_BYTES);
    std::memcpy(text.data() + n, line, len);
    n += len;
    fw::write(1, text.data(), n);
    line_open = n > 0 && text[n - 1] != '\n';
}

// The shell to UART 0, whole lines at a time: a line the shell wrote at once that a read
// cut short waits for its end while the rest is on the way, so that a log line written between
// two writes to the UART never lands inside it. What ends without a line end (the prompt, the
// echo of typed keys) goes out once nothing more waits.
void writer_entry(ULONG) {
    char buf[512];
    size_t held = 0;   // the start of a line whose end is still in the pair
    for (;;) {
        if (cli_port::wait_input(far_fd, -1) < 0) return;
        // Marked before the read: a drain that finds the pair empty then sees the mark.
        writer_holds = true;
        const long n = cli_port::read_some(far_fd, buf + held, sizeof buf - held);
        if (n <= 0) return;
        const size_t have = held + static_cast<size_t>(n);
        size_t out = have;
        if (buf[have - 1] != '\n' && cli_port::unread_bytes(far_fd) > 0) {
            size_t end = have;
            while (end > 0 && buf[end - 1] != '\n') --end;
            if (end > 0) out = end;
            else if (have < sizeof buf) out = 0;   // one unfinished line: read on
        }
        if (out) {
            const line_turn_held turn;
            fw::write(1, buf, out);
            line_open = buf[out - 1] != '\n';
        }
        held = have - out;
        std::memmove(buf, buf + out, held);
        writer_holds = held > 0;
    }
}

}  // namespace

void cli_console_start(uint32_t priority) {
    if (!cli_port::descriptor_pair(&near_fd, &far_fd)) return;
    UINT rv = tx_mutex_create(&line_turn, const_cast<char*>("CLI: UART line"), TX_INHERIT);
    BUG_ON(rv != TX_SUCCESS);
    rv = tx_thread_create(&reader, const_cast<char*>("CLI: UART input"), reader_entry, 0, reader_stack,
                               sizeof reader_stack, priority, priority, TX_NO_TIME_SLICE, TX_AUTO_START);
    BUG_ON(rv != TX_SUCCESS);
    rv = tx_thread_create(&writer, const_cast<char*>("CLI: UART output"), writer_entry, 0, writer_stack,
                          sizeof writer_stack, kOutputPriority, kOutputPriority, TX_NO_TIME_SLICE, TX_AUTO_START);
    BUG_ON(rv != TX_SUCCESS);
    syslog_console_writer_set(log_line_write);
}

int cli_console_descriptor() { return near_fd < 0 ? -1 : cli_port::descriptor_dup(near_fd); }

void cli_console_drain() {
    if (far_fd < 0) return;
    const ULONG start = tx_time_get();
    // The pair first: once it is empty, every byte it held was taken under the mark.
    while ((cli_port::unread_bytes(far_fd) > 0 || writer_holds) && tx_time_get() - start < kDrainTicks)
        tx_thread_sleep(1);
}

void cli_console_suspend() {
    if (near_fd < 0) return;
    UINT rv = tx_thread_suspend(&reader);
    BUG_ON(rv != TX_SUCCESS);
    const line_turn_held turn;
    line_open = false;   // UART 0 serves someone else now
}

void cli_console_resume() {
    if (near_fd < 0) return;
    tx_thread_resume(&reader);
    cli_port::write_all(far_fd, kEndOfInput, sizeof kEndOfInput - 1);
}
