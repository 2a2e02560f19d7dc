/*
 * Brings up the simulated chip far enough for a test to open UART 1 as a POSIX device, and
 * supplies the files, sentences and waiting such a test needs. Bring-up runs once per process, and
 * the test folder is made at the first call that needs it. The text from sentences can be passed
 * to file, which returns the path it wrote.
 */
#include "tests/support/gnss_link.h"


#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "sim/chip/uart/uart_host.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_host.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/timer/timer.h"
#include "tarvel/uart/uart.h"
#include "tests/support/net_unit.h"
#include "tx_api.h"

namespace gnss_link {
namespace {
posix_device_t uart1_device = {"uart1", nullptr, nullptr};
}

void attach_uart1(uint32_t speed_bps) {
    static std::once_flag once;
    // Only the first call has an effect; a later call with another speed leaves the UART as it is.
    std::call_once(once, [speed_bps] {
        sim::host::map_scratch_sram(true);
        early_bootparam_init(0, 0);   // no boot parameters: what they switch on stays off
        sim::uart::uarts_start(-1, 2);
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        tarvel_timer_init();
        posix_file_system_init();
        fs_control_init();
        uart_dev_init(1, speed_bps, 0, 0);
        // The device entry starts with a null file, so it is filled in before the entry is added.
        uart1_device.device_file = uart_dev_file(1);
        posix_device_add(&uart1_device);
    });
}

// The test's folder in the temporary folder the suite gives (TMPDIR), removed when the test ends.
const std::string& folder() {
    static const std::string path = [] {
        std::string pattern = net_unit::temp_name("stationfw-gnss-XXXXXX");
        // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
        if (!mkdtemp(pattern.data())) std::abort();
        net_unit::remove_at_end(pattern);
        return pattern;
    }();
    return path;
}

std::string file(const std::string& name, const std::string& text) {
    std::string path = folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string sentences(std::initializer_list<std::string> bodies) {
    std::string out;
    for (const std::string& b : bodies) {
        unsigned sum = 0;
        // XOR of the body's bytes, so it fits two hex digits: "AB" gives 41 xor 42 = 03 and the
        // sentence "$AB*03" with CR LF.
        for (char c : b) sum ^= static_cast<unsigned char>(c);
        char tail[8];
        std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
        out += "$" + b + tail;
    }
    return out;
}

bool wait_for(const std::function<bool()>& done, double seconds) {
    const uint64_t until = sim::clock::now_ns() + static_cast<uint64_t>(seconds * 1e9);
    // The condition is tested before the time limit, so one that already holds succeeds even with
    // zero seconds.
    while (!done()) {
        if (sim::clock::now_ns() > until) return false;
        tx_thread_sleep(20);
    }
    return true;
}

}  // namespace gnss_link
