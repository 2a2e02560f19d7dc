// The system initialisation: one table of steps, run in order by the start-up thread.
//
// Each step has its progress text, its start function and its failure policy: an essential
// step's failure reports and ends the sequence (nothing is undone, the application never
// starts), an optional one reports and the sequence goes on, and some results are ignored.
#pragma once

#include <cstddef>
#include <span>

#include "tarvel/platform/vltr_rc.h"

// What the sequence keeps between steps.
struct sys_init_state {
    int trusted_ip_instance_is_ready;
    int wlan_config_from_mib;
    void* mib_service;   // the default MIB service handle, once taken
};

enum class sys_init_policy : unsigned char {
    ends,      // a failure ends the sequence
    goes_on,   // a failure is reported, the sequence goes on
    ignored,   // the result is not looked at
};

// Where a failure's text goes: the console, or syslog with "sys_init" and the function name
// filling the format's leading "(%s) %s: ".
enum class sys_init_report : unsigned char { print, log };

struct sys_init_step {
    const char* text = nullptr;                        // printed before the step, or null
    int (*start)(sys_init_state& state) = nullptr;     // 0 on success
    sys_init_policy policy = sys_init_policy::ends;
    sys_init_report report = sys_init_report::print;
    int level = 3;                                     // syslog level of a logged failure
    const char* function = "tarvel_sys_init";          // the function a logged failure names
    const char* failure = nullptr;                     // failure format (the code fills it)
    const char* failure_then = nullptr;                // a second line, naming tarvel_sys_init
    bool code_as_text = false;                         // the code fills the format as its text
    bool ok_always = false;                            // "OK" follows a failure too
    bool fails_when_negative = false;                  // only a negative result is a failure
    bool (*applies)(const sys_init_state& state) = nullptr;   // null: always runs
};

// Where the sequence's console text and log lines go (the console and syslog unless a test
// installs its own).
struct sys_init_output {
    void (*print)(const char* text);
    void (*log)(int level, const char* text);
};

// Runs the steps in order; false when a step ended the sequence.
bool sys_init_run(std::span<const sys_init_step> steps, sys_init_state& state,
                  const sys_init_output& output);

// The system's table and its run, called at the end of the start-up thread.
std::span<const sys_init_step> sys_init_steps();
void tarvel_sys_init();

// Small platform steps.
void memc_init();
void sys_init_board_print();   // board, SDK and clock lines
// Kept for callers that no longer exist: the first returns 0, the second does nothing.
vltr_rc_t sys_init_v2x_imq();
void gpsd_report(int level, const char* text);
vltr_rc_t sys_init_syslog_base();
// Starts the kernel kit's POSIX layer, with its own progress text.
vltr_rc_t sys_init_posix();
// The console's baud rate from the boot parameter "baudrate" (115200 unless it names an
// accepted rate).
void sys_init_uart0();
// The syslog level and sink mask from the boot parameters.
vltr_rc_t sys_init_syslog_bootparam_set();
// The command line: the shell and the internal command set on each instance.
vltr_rc_t sys_init_libc();
// Commands of modules that a program links beside the internal set (a weak symbol: none in
// stationfw), registered on each instance after it.
struct cli_def;
vltr_rc_t cli_module_commands_register(cli_def* cli) __attribute__((weak));
// Console-disabled mode: the console instance stops, console output goes to the SRAM log.
vltr_rc_t sys_init_console_disable();

// Optional board hook, called early in the sequence when a board links one.
void sys_init_start() __attribute__((weak));
// The application entry, called last when the application is linked.
void tarvel_user_init() __attribute__((weak));
// The test program's PPP test line (boot parameter "ppp_test_line"), started at the end of
// start-up before the application's entry; null in the product.
void ppp_test_line_start() __attribute__((weak));

// Set when the GNSS receiver takes UART 0.
extern int console_disabled;
extern const char tarvel_sdk_name[];
extern const char tarvel_board_name[];
