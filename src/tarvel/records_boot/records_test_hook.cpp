// The test program's boot actions (boot parameter "records_test"), which drive the records'
// paths from program tests. Linked only into stationfw_test.

#include <sys/time.h>

#include <cstring>

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/bug.h"
#include "tarvel/records_boot/records_boot.h"
#include "tarvel/sram_log/reset_reason.h"
#include "tarvel/sram_log/sram_log.h"
#include "tarvel/sysinfo/system_info.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/uart/uart.h"
#include "tarvel/wd/wd.h"

namespace {

constexpr uint32_t kBootSelectAddr = 0x4114010Cu;
constexpr uint32_t kBootSelectFlasher = 0xB007DA7Bu;
constexpr uint32_t kUnmappedAddr = 0x00000010u;   // no memory there

// The "acted since power-on" flag: two words in internal SRAM, just below the boot loader's
// parameter area, kept across a reset. Only the magic followed by its complement counts as set,
// so the power-on noise reads as "not yet".
constexpr uint32_t kActedFlagAddr = 0x4115EFF8u;
constexpr uint32_t kActedMagic = 0x7E57AC7Eu;

// What the previous run left, read before the start-up steps clear it.
struct left_by_previous_run {
    uint32_t reason;
    int panic;
    uint32_t select;
    unsigned powerup;
};
left_by_previous_run previous;

volatile uint32_t& boot_select_word() { return *reinterpret_cast<volatile uint32_t*>(uintptr_t(kBootSelectAddr)); }
volatile uint32_t* acted_flag() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kActedFlagAddr)); }

bool acted_since_power_on() { return acted_flag()[0] == kActedMagic && acted_flag()[1] == ~kActedMagic; }

void acted_set() {
    acted_flag()[0] = kActedMagic;
    acted_flag()[1] = ~kActedMagic;
}

bool has_action(const char* list, const char* action) { return bootparam_list_has(list, action); }

}  // namespace

void records_test_previous_run_note() {
    previous.reason = reset_reason_get();
    sram_log_panic_get(&previous.panic);
    previous.select = boot_select_word();
    previous.powerup = system_info_powerup_reason_get();
}

void records_test_actions() {
    char list[128] = {};
    size_t size = sizeof list;
    if (bootparam_get("records_test", list, &size) != VLTR_OK) return;
    fw::debug_printf("records_test: reason %08lx panic %d select %08lx powerup %u\n",
                     static_cast<unsigned long>(previous.reason), previous.panic,
                     static_cast<unsigned long>(previous.select), previous.powerup);
    if (acted_since_power_on()) {
        fw::debug_printf("records_test: done since power-on\n");
        return;
    }
    acted_set();   // before acting: most actions end in a reset
    if (has_action(list, "time")) {
        struct timeval tv {};
        fw::gettimeofday(&tv, nullptr);
        fw::debug_printf("records_test: time %lld\n", static_cast<long long>(tv.tv_sec));
    }
    if (has_action(list, "sram_log")) uart_write_to_sram_log_enabled_set(1);
    if (has_action(list, "write")) {
        fw::debug_printf("records_test: line one\n");
        fw::debug_printf("records_test: line two\n");
    }
    if (has_action(list, "select")) boot_select_word() = kBootSelectFlasher;
    if (has_action(list, "wd_stop")) wd_kick_stop();
    if (has_action(list, "reboot")) system_reboot(0);
    if (has_action(list, "data_abort")) {
        volatile uintptr_t unmapped = kUnmappedAddr;   // read at run time: the write is a real one
        *reinterpret_cast<volatile uint32_t*>(unmapped) = 1;
    }
    BUG_ON(has_action(list, "panic"));
}
