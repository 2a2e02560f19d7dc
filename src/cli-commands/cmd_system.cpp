// The system commands: the execution profile, the SRAM log, reboot with the boot selection,
// the system-information dump and the PPP bridge.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli-commands/cli_commands.h"
#include "chip_cp15.h"
#include "tarvel/base/chip_reset.h"
#include "tarvel/base/cpu.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/net/ppp_bridge.h"
#include "tarvel/prof/profiling.h"
#include "tarvel/sram_log/reset_reason.h"
#include "tarvel/sram_log/sram_log.h"
#include "tarvel/sysinfo/system_info.h"
#include "tx_api.h"

namespace {


// The profile of one moment: idle, interrupts and every created thread, taken in one pass.
constexpr size_t kProfThreads = 64;
// One output row, copied out of the kernel's data so that it can be formatted after interrupts are
// back on.
struct prof_line {
    // Zero for the Idle and ISRs rows, which have no thread control block.
    uintptr_t tcb;
    // Room for 25 characters and the terminator, matching the %-25s column in the output.
    char name[26];
    uint64_t cycles;
};

// Works in two phases: a snapshot with interrupts disabled, then the sum and the slow printing
// with the previous interrupt state restored.
int prof_display(cli_instance_t* cli) {
    // Two rows more than kProfThreads, for Idle and ISRs. Being static, the array stays off the
    // calling thread's stack, but concurrent calls would share it.
    static prof_line lines[kProfThreads + 2];
    size_t n = 0;
    // With interrupts off no thread can be created or deleted during the walk, and the counters
    // belong to the same moment. The returned posture is kept for restoring.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    lines[n++] = {0, "Idle", tx_execution_idle_time_get()};
    lines[n++] = {0, "ISRs", tx_execution_isr_time_get()};
    TX_THREAD* t = _tx_thread_created_ptr;
    // ThreadX links created threads in a ring, so the count, not a null pointer, ends the walk.
    // The bound on n drops threads beyond the 64th, and their cycles are then absent from the
    // total too.
    for (ULONG left = _tx_thread_created_count; t && left > 0 && n < kProfThreads + 2; --left, t = t->tx_thread_created_next) {
        prof_line& l = lines[n++];
        l.tcb = reinterpret_cast<uintptr_t>(t);
        // The name is copied, not pointed to, because the thread may be gone by the time it is
        // printed. Longer names are cut to 25 characters and a missing name becomes empty.
        std::snprintf(l.name, sizeof l.name, "%s", t->tx_thread_name ? t->tx_thread_name : "");
        l.cycles = tx_execution_thread_time_get(t);
    }
    // Restores the earlier posture instead of enabling outright, so a caller that already had
    // interrupts off keeps them off.
    tx_interrupt_control(posture);
    uint64_t total = 0;
    // Load is a share of this sum, not of elapsed time: 300 cycles out of 1200 show as 25.00%.
    // Right after a reset the sum may be 0, and the printing loop then shows 0.00 instead of
    // dividing.
    for (size_t i = 0; i < n; ++i) total += lines[i].cycles;
    cli_print(cli, "TCB      Name                        CPU cycles   Load");
    for (size_t i = 0; i < n; ++i)
        cli_print(cli, "%08x %-25s %12llu %5.2f%%", unsigned(lines[i].tcb), lines[i].name,
                  static_cast<unsigned long long>(lines[i].cycles),
                  total ? double(lines[i].cycles) * 100.0 / double(total) : 0.0);
    return 0;
}

// The boot loader's selection words, below the firmware's own SRAM records.
constexpr uintptr_t kBootMainWord = 0x41140104;
// Shared by the rescue and flasher choices, which differ only in the value stored here.
constexpr uintptr_t kBootRescueWord = 0x4114010c;
constexpr uint32_t kBootFlasher = 0xB007DA7B;
constexpr ULONG kConsoleDrainTicks = 400;   // 200 ms for the console's output to leave

// One row per word the reboot command accepts: the value to store, the address it goes to and the
// message to print.
struct boot_choice {
    const char* word;
    uintptr_t address;
    uint32_t value;
    const char* text;
};
// The order matters: the first row is what cli_cmd_reboot takes when no image is named.
constexpr boot_choice kBootChoices[] = {
    {"main", kBootMainWord, 0, "Booting main image"},
    {"rescue", kBootRescueWord, 0, "Booting rescue image"},
    {"flasher", kBootRescueWord, kBootFlasher, "Booting from flasher. Please connect target to PC flasher application..."},
};

// Adapter for system_info_print, which hands the CLI instance back as context. Printing through
// "%s" keeps a percent sign in the line from being read as a format.
void sysinfo_line(void* context, const char* line) { cli_print(static_cast<cli_instance_t*>(context), "%s", line); }

constexpr char kSysinfoUsage[] = "System info\nusage: dump_system_info [optional core id && format (sum/full)]\n";

}  // namespace

// Any word after the command path brings the usage and -1. A path matching neither subcommand
// returns 0 without output.
int cli_cmd_prof(cli_instance_t* cli, const char* command, char**, int argc) {
    if (argc > 0) {
        cli_print(cli, "Usage: prof [reset | display]");
        return -1;
    }
    if (cli_path_is(command, "prof display")) return prof_display(cli);
    if (cli_path_is(command, "prof reset")) return prof_stats_reset(0) == VLTR_OK ? 0 : -1;
    return 0;
}

// One handler for all the sram_log subcommands, told apart by an exact match on the whole command
// path. The branches leave their result in rc, which becomes 0 or -1 at the end.
int cli_cmd_sram_log(cli_instance_t* cli, const char* command, char** argv, int argc) {
    vltr_rc_t rc = VLTR_OK;
    if (std::strcmp(command, "sram_log clear") == 0) {
        rc = sram_log_clear();
        if (rc != VLTR_OK) cli_print(cli, "Error clearing SRAM log: %d", rc);
        else cli_print(cli, "SRAM log cleared");
    } else if (std::strcmp(command, "sram_log print") == 0) {
        size_t length = 0;
        rc = sram_log_length_get(&length);
        if (rc != VLTR_OK) {
            cli_print(cli, "Error reading length of SRAM log: %d", rc);
            return -1;
        }
        cli_print(cli, "Reading %d bytes", int(length));
        static char text[SRAM_LOG_TEXT_SIZE];
        // Goes in as the buffer's capacity and is used afterwards as the number of bytes to write,
        // so the text needs no terminator.
        size_t size = sizeof text;
        rc = sram_log_read(text, &size);
        if (rc != VLTR_OK) {
            cli_print(cli, "Error reading SRAM log: %d", rc);
            return -1;
        }
        // The log goes to the console, whichever instance asked.
        fw::write(1, text, size);
        fw::write(1, "\n", 1);
    } else if (std::strcmp(command, "sram_log syslog") == 0) {
        // The log is replayed at error level.
        rc = sram_log_print_to_syslog(LOG_ERR);
        if (rc != VLTR_OK) cli_print(cli, "Error printing SRAM log to syslog: %d", rc);
    } else if (std::strcmp(command, "sram_log append") == 0) {
        std::string line;
        // Rejoins the words with single spaces, so wider spacing between them is not kept. The
        // words "fan" and "stuck" become "fan stuck" plus a newline, 10 bytes in all.
        for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
        // Without words the line stays empty and gets no newline, so the append is made with
        // length 0.
        if (argc > 0) line += "\n";
        rc = sram_log_append(line.data(), line.size());
        if (rc != VLTR_OK) cli_print(cli, "Failed appending to SRAM log: %d", rc);
        else cli_print(cli, "Appended to log %d bytes", int(line.size()));
    } else if (std::strcmp(command, "sram_log panic get") == 0) {
        int panic = 0;
        rc = sram_log_panic_get(&panic);
        if (rc != VLTR_OK) cli_print(cli, "Failed getting panic flag: %d", rc);
        else cli_print(cli, "panic: %d", panic);
    } else {
        // Every path not matched above lands here, and only "sram_log panic on" sets the flag; any
        // other path clears it.
        rc = sram_log_panic_set(std::strcmp(command, "sram_log panic on") == 0 ? 1 : 0);
        if (rc != VLTR_OK) cli_print(cli, "Failed setting panic flag: %d", rc);
    }
    return rc == VLTR_OK ? 0 : -1;
}

// Stores the boot selection, lets the console drain, records the reason and resets. The success
// path has no return statement, as wd_chip_reset is not expected to come back.
int cli_cmd_reboot(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Reboot from Main or Rescue image\nusage: reboot <image(main/rescue)>\n");
        return 0;
    }
    // No word selects the first row, one word must match a row exactly, and two or more leave the
    // pointer null and are refused.
    const boot_choice* choice = argc == 0 ? &kBootChoices[0] : nullptr;
    for (const boot_choice& c : kBootChoices)
        if (argc == 1 && std::strcmp(argv[0], c.word) == 0) choice = &c;
    if (!choice) {
        cli_print(cli, "Invalid parameters");
        return -1;
    }
    *reinterpret_cast<volatile uint32_t*>(choice->address) = choice->value;
    // The barrier makes the store complete before execution goes on, so the selection can't still
    // be pending when the chip resets.
    cpu_dsb();
    cli_print(cli, "%s", choice->text);
    // The reset would cut off the message just printed, so the thread sleeps while it is sent.
    tx_thread_sleep(kConsoleDrainTicks);
    reset_reason_set(RESET_REASON_SW);
    wd_chip_reset();
}

int cli_cmd_dump_system_info(cli_instance_t* cli, const char*, char** argv, int argc) {
    int core = 0;
    // Seven characters are enough: a longer word is truncated, but still can't equal "sum" or
    // "full" and is refused below.
    char format[8] = "sum";
    if (argc != 0) {
        char tail = 0;
        // The extra %c detects trailing text: "0" converts one item and passes, "0x" converts two
        // and "abc" none. The count is tested first, so argv[1] is only used when it exists.
        if (argc != 2 || argv[0][0] == '?' || std::sscanf(argv[0], "%d%c", &core, &tail) != 1) {
            cli_print(cli, "%s", kSysinfoUsage);
            // Reached only with at least one word, so argv[0] can be read. A '?' is a request for
            // help and returns 0; other bad input returns -1.
            return argv[0][0] == '?' ? 0 : -1;
        }
        std::snprintf(format, sizeof format, "%s", argv[1]);
    }
    // Cores 1 and 2 get their own message; the next check refuses all the rest but 0.
    if (core == 1 || core == 2) {
        cli_print(cli, "ARCs not supported in this configuration.");
        return -1;
    }
    if (core != 0) {
        cli_print(cli, "Core id out of range");
        return -1;
    }
    const bool full = std::strcmp(format, "full") == 0;
    if (!full && std::strcmp(format, "sum") != 0) {
        cli_print(cli, "Format should be '%s' or '%s'", "sum", "full");
        return -1;
    }
    const SYSTEM_INFO* record = system_info_get(core);
    // Without a record the command fails silently, before the header is printed.
    if (!record) return -1;
    cli_print(cli, "\n====Core Slected: [%d]====", core);
    system_info_print(*record, full, sysinfo_line, cli, "NULL");
    return 0;
}

int cli_cmd_ppp_bridge(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "PPP bridge\nusage: ppp_bridge open <uart_baudrate>\n");
        return 0;
    }
    // Only this path starts the bridge; any other path falls through to the counters.
    if (std::strcmp(command, "ppp_bridge open") == 0) {
        // Stays in force unless exactly one word follows; with two or more words they are ignored
        // and 19200 is used.
        unsigned baud = 19200;
        if (argc == 1) {
            baud = unsigned(std::strtoul(argv[0], nullptr, 10));
            cli_print(cli, "UART baudrate set to %u bps", baud);
        }
        ppp_bridge_start(baud);
        return 0;
    }
    ppp_bridge_statistics_t st{};
    ppp_bridge_statistics_get(&st);
    cli_print(cli, "errors_cnt = %u", unsigned(st.errors_cnt));
    cli_print(cli, "bytes_tx_cnt = %u", unsigned(st.bytes_tx_cnt));
    cli_print(cli, "bytes_rx_cnt = %u", unsigned(st.bytes_rx_cnt));
    cli_print(cli, "ppp_link_down_cnt = %u", unsigned(st.ppp_link_down_cnt));
    cli_print(cli, "ppp_link_up_cnt = %u", unsigned(st.ppp_link_up_cnt));
    cli_print(cli, "invalid_packet_received_cnt = %u", unsigned(st.invalid_packet_received_cnt));
    cli_print(cli, "invalid_packet_received_tx_error_cnt = %u", unsigned(st.invalid_packet_received_tx_error_cnt));
    // The framing and UART errors are held apart from the bridge statistics and need a second
    // call. Both structures start zeroed.
    ppp_bridge_line_errors_t line{};
    ppp_bridge_line_errors_get(&line);
    cli_print(cli, "bad_fcs_cnt = %u", unsigned(line.bad_fcs_cnt));
    cli_print(cli, "uart_overrun_cnt = %u", unsigned(line.uart_overrun_cnt));
    return 0;
}
