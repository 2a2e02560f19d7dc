// The sequence's small platform steps: the memory controller, the console baud rate and the
// syslog core.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "chip_bus.h"
#include "ref-sys/sys_init.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/base/cpu.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/syslog/syslog_core.h"
#include "tarvel/uart/uart.h"
#include "tx_api.h"
#include "tx_posix.h"

namespace {

// Small start-up steps that callers run one by one: memory controller registers, console speed,
// syslog, board banner and POSIX layer. The two syslog functions share one configuration record:
// one starts the core and the console sink from it, the other has the boot parameters read into it
// and applies its level and sink mask.
constexpr size_t kSyslogPoolBytes = 130000;
constexpr size_t kSyslogQueueEntries = 1000;

constexpr std::array<unsigned long, 10> kConsoleBaudRates = {4800,  9600,   14400,  19200,  38400,
                                                             57600, 115200, 230400, 460800, 921600};

// The pools and the queue area have static storage because the record below keeps pointers into
// them.
alignas(16) std::array<unsigned char, kSyslogPoolBytes> syslog_info_pool;
alignas(16) std::array<unsigned char, kSyslogPoolBytes> syslog_err_pool;
std::array<ULONG, kSyslogQueueEntries> syslog_queue_area;

// Sizes are in bytes, so the last one is 1000 times the size of a ULONG, not 1000.
syslog_config_t syslog_config = {
    {61, 0},
    LOG_ERR,
    SYSLOG_TO_CONSOLE_MASK,
    syslog_info_pool.data(),
    syslog_info_pool.size(),
    syslog_err_pool.data(),
    syslog_err_pool.size(),
    syslog_queue_area.data(),
    sizeof syslog_queue_area,
};

}  // namespace

int console_disabled;
const char tarvel_sdk_name[] = "sdk-4.11.0-wn";
const char tarvel_board_name[] = "rbx734v2";

void memc_init() {
    chip_write32(0x41016850, 0x001F0000);
    chip_write32(0x41016844, 0x001F0020);
    chip_write32(0x41016804, 16);
}

void sys_init_uart0() {
    // Room for six digits and the terminator, which is enough for 921600, the longest rate in the
    // table.
    char value[7] = {};
    size_t size = sizeof value;
    if (bootparam_get("baudrate", value, &size) != VLTR_OK) return;   // 115200 stays, silently
    // Text that does not start with a number gives 0, which is not in the table and so is refused
    // below; 9600x would pass as 9600.
    unsigned long rate = std::strtoul(value, nullptr, 10);
    if (std::find(kConsoleBaudRates.begin(), kConsoleBaudRates.end(), rate) == kConsoleBaudRates.end()) {
        fw::printf("Unsupported baud rate setting to default");
        return;
    }
    vltr_rc_t rc = uart_dev_speed_set(UART_DEVICE_ID_0, static_cast<uint32_t>(rate));
    // The rate is known to be in the table by now, so a refusal from the driver counts as a bug,
    // not as a bad setting.
    BUG_ON(vltr_error(rc));
}

vltr_rc_t sys_init_syslog_bootparam_set() {
    vltr_rc_t rc = syslog_bootparam_read(&syslog_config);
    if (rc != VLTR_OK) {
        fw::printf("Failed to get syslog level and/or sink");
        return rc;
    }
    // A level out of range is refused (and logged) by the core; the start-up level stays.
    syslog_trace_level_set(syslog_config.level);
    // Applied whether or not the level was accepted.
    syslog_trace_sink_set(syslog_config.sink_mask);
    return VLTR_OK;
}

vltr_rc_t sys_init_syslog_base() {
    vltr_rc_t rc = syslog_init(&syslog_config);
    if (rc != VLTR_OK) {
        fw::printf("Failed to Initialize syslog");
        return rc;
    }
    // Comes after the core's start; if it fails, the core is left running and the error is
    // returned.
    rc = syslog_console_init(&syslog_config);
    if (rc != VLTR_OK) {
        fw::printf("Failed to Initialize console syslog");
        return rc;
    }
    return VLTR_OK;
}

void sys_init_board_print() {
    fw::printf("\nBoard: %s\n", tarvel_board_name);
    fw::printf("SDK: %s\n", tarvel_sdk_name);
    tarvel_cpu_clock_init();
    enum cpu_clock clock = CPU_CLOCK_NA;
    vltr_rc_t rc = tarvel_cpu_clock_get(&clock);
    BUG_ON(vltr_error(rc));
    // A reading other than CPU_CLOCK_360MHZ is printed as 240.
    fw::printf("Clock: %d MHz\n\n", clock == CPU_CLOCK_360MHZ ? 360 : 240);
}

vltr_rc_t sys_init_v2x_imq() { return VLTR_OK; }

namespace {

alignas(16) unsigned char posix_area[TX_POSIX_AREA_SIZE];

}  // namespace

vltr_rc_t sys_init_posix() {
    fw::printf("Initializing POSIX ... ");
    if (!posix_initialize(posix_area)) {
        // The layer reports no code of its own (an unusable area is the one way it fails): 1.
        fw::syslog(LOG_ERR, "(%s) %s: posix_initialize failed: %u", "sys_init", "sys_init_posix", 1u);
        // Same text as the line before, but with the code that the caller gets instead of the
        // layer's 1.
        fw::syslog(LOG_ERR, "(%s) %s: posix_initialize failed: %u", "sys_init", "sys_init_posix",
                   unsigned(VLTR_ERR_NOT_READY));
        return VLTR_ERR_NOT_READY;
    }
    fw::printf("OK\n");
    return VLTR_OK;
}

void gpsd_report(int, const char*) {}
