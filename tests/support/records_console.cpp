// Console and syslog stand-ins for the records tests (see records_console.h).

#include "records_console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>

#include "sim_host.h"
#include "tarvel/log/log.h"
#include "tarvel/sram_log/sram_log.h"
#include "tarvel/uart/uart.h"

namespace {

std::mutex mu;
std::string console;
std::vector<std::string> logged;
std::deque<uint32_t> input;
int to_sram_log;
uart_sram_log_append_t sram_append;

}  // namespace

namespace records_test {

// Each test can call this first, because the once flag keeps the mapping made by the first call,
// and a second thread calling meanwhile waits until both areas are mapped.
void memory_map() {
    static std::once_flag once;
    std::call_once(once, [] {
        sim::host::map_scratch_sram(true);
        sim::host::map_system_info();
    });
}

std::string console_take() {
    std::lock_guard<std::mutex> g(mu);
    std::string s;
    // Swapping under the lock hands over the text and leaves the buffer empty in one step, so no
    // write is lost or returned twice.
    s.swap(console);
    return s;
}

std::vector<std::string> syslog_take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> l;
    l.swap(logged);
    return l;
}

void console_input(std::vector<uint32_t> words) {
    std::lock_guard<std::mutex> g(mu);
    // Replaces the script, so words left unread from an earlier call are dropped.
    input.assign(words.begin(), words.end());
}

}  // namespace records_test

int uart_dbg_write(const void* buf, size_t size) {
    // Redirected output goes only to the append function and does not reach console_take. With the
    // flag set but no function registered, it is still captured below.
    if (to_sram_log && sram_append) return sram_append(buf, size);
    std::lock_guard<std::mutex> g(mu);
    console.append(static_cast<const char*>(buf), size);
    return int(size);
}

// The captured console has no writers' turns to leave.
void uart_fatal_output_enter() {}

void uart_write_to_sram_log_enabled_set(int enabled) { to_sram_log = enabled; }
int uart_write_to_sram_log_enabled_get() { return to_sram_log; }
void uart_sram_log_append_set(uart_sram_log_append_t append) { sram_append = append; }

uint32_t uart_get_char_from_console() {
    std::lock_guard<std::mutex> g(mu);
    // An empty script reads as 0, so a scripted word of 0 looks the same as no input.
    if (input.empty()) return 0;
    uint32_t w = input.front();
    input.pop_front();
    return w;
}

void fw::syslog(int, const char* format, ...) {
    // Longer lines are cut to 511 characters plus the terminator.
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(mu);
    logged.emplace_back(text);
}
