// A unit's surroundings for network tests inside the kernel.

#include "net_unit.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sim_chip.h"
#include "sim_cpu.h"
#include "sim_host.h"
#include "sim_ip.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"
#include "tarvel/syslog/syslog_core.h"
#include "tx_api.h"

namespace net_unit {

namespace {

std::mutex console_mu;
std::string console_text;

int console_write(posix_file_t*, const void* buf, size_t n) {
    std::lock_guard<std::mutex> g(console_mu);
    console_text.append(static_cast<const char*>(buf), n);
    return static_cast<int>(n);
}

posix_file_t console_file{console_write, nullptr, nullptr, nullptr, nullptr, nullptr, 1};

alignas(16) std::array<unsigned char, 64 * 264> info_pool;
alignas(16) std::array<unsigned char, 16 * 264> err_pool;
std::array<ULONG, 128> queue_area;
bool syslog_up;

// A line the test posts behind everything logged so far: once it reaches the console, the
// lines before it have too (one syslog thread hands lines to the sinks in order).
constexpr char kDrainMark[] = "net_unit: syslog drained";
constexpr ULONG kDrainPollTicks = 10;             // 5 ms
constexpr ULONG kDrainBoundTicks = 2 * 60 * 2000;   // 2 minutes, for a very busy host

bool drained() {
    std::lock_guard<std::mutex> g(console_mu);
    return console_text.find(kDrainMark) != std::string::npos;
}

// Waits until the syslog thread has handed every line logged so far to the console. The mark
// is posted again on each poll: one posted before the thread first ran is dropped.
void syslog_drain() {
    for (ULONG waited = 0; waited < kDrainBoundTicks && !drained(); waited += kDrainPollTicks) {
        fw::syslog(LOG_ERR, "%s", kDrainMark);
        tx_thread_sleep(kDrainPollTicks);
    }
}

// Removes the mark's lines from the console text: from the line's "<3>" (console text without a
// line feed may stand before it) to its line feed.
void drain_marks_remove(std::string& text) {
    for (size_t at; (at = text.find(kDrainMark)) != std::string::npos;) {
        size_t begin = text.rfind("<3>", at);
        if (begin == std::string::npos) begin = at;
        size_t end = text.find('\n', at);
        text.erase(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
    }
}

}  // namespace

void boot(const std::vector<std::string>& params) {
    sim::host::map_scratch_sram(false);
    params_set(params);
    sim::chip::install_models();
    // The start-up thread's interrupt set-up, with interrupts off.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    tarvel_vic_init();
    arm_low_level_init();
    tx_interrupt_control(posture);
    posix_stdio_all_set(&console_file);
    sim::ip::port_offset_set(port_offset());
}

void params_set(const std::vector<std::string>& params) {
    auto* area = reinterpret_cast<char*>(uintptr_t(sim::host::kBootParamArea));
    size_t used = 0;
    for (const std::string& p : params) {
        std::memcpy(area + used, p.c_str(), p.size() + 1);
        used += p.size() + 1;
    }
    early_bootparam_init(params.empty() ? 0 : sim::host::kBootParamArea, uint32_t(params.size()));
}

void syslog_start(int level) {
    static bool up = false;
    if (up) return;
    syslog_config_t config = {{61, 0},
                              uint8_t(level),
                              syslog_sink_mask(SYSLOG_TO_CONSOLE_MASK | SYSLOG_TO_TCP_MASK | SYSLOG_TO_UDP_MASK),
                              info_pool.data(),
                              info_pool.size(),
                              err_pool.data(),
                              err_pool.size(),
                              queue_area.data(),
                              sizeof queue_area};
    syslog_init(&config);
    syslog_console_init(&config);
    up = true;
    syslog_up = true;
}

std::string console() {
    if (syslog_up) syslog_drain();
    std::lock_guard<std::mutex> g(console_mu);
    std::string out;
    out.swap(console_text);
    drain_marks_remove(out);
    return out;
}

int port_offset() {
    // A unit started by a test program takes the offset it is given.
    if (const char* given = std::getenv("NET_UNIT_PORT_OFFSET")) return std::atoi(given);
    // The highest port a test reaches is 7100 (the remote service) plus the offset: 65000 at most.
    return 20000 + int(getpid() % 380) * 100;
}

std::string run(const std::string& command) {
    sim::cpu::OffCpu off;
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace net_unit
