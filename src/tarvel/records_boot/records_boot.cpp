// The records' start-up hooks.

#include "tarvel/records_boot/records_boot.h"

#include "tarvel/exception/exception.h"
#include "tarvel/sram_log/sram_log.h"
#include "tarvel/uart/uart.h"

namespace {

// Connects the exit path to the exception report and the console's debug write to the SRAM log.
int sram_log_console_append(const void* buf, size_t size) {
    sram_log_append(static_cast<const char*>(buf), size);   // output beyond 8 KiB is lost
    return int(size);
}

}  // namespace

void records_fatal_hooks_install() {
    // Runs first, and only where the weak hook is linked; otherwise its address is null.
    if (records_test_previous_run_note) records_test_previous_run_note();
    fw_exit_report_set(tarvel_exit_exception_report);
    uart_sram_log_append_set(sram_log_console_append);
}
