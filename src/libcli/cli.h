// The command-line shell: three libcli instances (the console on UART 0, telnet on ports 23
// and 1123), one thread each.
//
// Command sets register on an instance with libcli's cli_register_command and print with
// cli_print. Handlers take (instance, command path, words, count); a first word beginning with
// '?' asks for the usage. Handlers return 0 or -1; the shell ignores the value.
//
// In this build libcli's loop runs off the CPU and every command handler, print and login check
// runs on it: calls to cli_register_command, cli_print and cli_error from firmware code reach
// the shell's own versions first (the link option --wrap, see CMakeLists.txt), which register
// the handler behind the shell's gate and queue output that another thread prints on an
// instance until that instance's own thread writes it out.
#pragma once

#include <libcli.h>

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"
#include "tx_api.h"

typedef enum : uint8_t {
    CLI_INSTANCE_TYPE_UART = 0,
    CLI_INSTANCE_TYPE_TELNET = 1,
    CLI_INSTANCE_TYPE_TELNET2 = 2,
    CLI_INSTANCE_TYPE_MIN = CLI_INSTANCE_TYPE_UART,
    CLI_INSTANCE_TYPE_MAX = CLI_INSTANCE_TYPE_TELNET2,
} cli_instance_type_t;

typedef struct cli_def cli_instance_t;

// Each instance thread's stack: 8 KiB for the shell and its commands, and 2 KiB more for the
// J2735 converters that keep a caller-sized working buffer on the calling thread's stack.
constexpr size_t cli_thread_stack_bytes = 8192 + 2048;

struct cli_config_t {
    char banner[300];
    char hostname[16];
    uint32_t instance_count;
    int auto_start;
};

vltr_rc_t cli_start(const cli_config_t* config);
vltr_rc_t cli_instance_get(cli_instance_t** instance, cli_instance_type_t type);
vltr_rc_t cli_suspend(cli_instance_type_t type);
vltr_rc_t cli_resume(cli_instance_type_t type);
void cli_thread_entry(ULONG type);

// For handlers that read the session themselves (the register mode): shows `prompt` and reads
// one line into `line` (at most size - 1 characters, echoed as typed). 1: a line; 0: Ctrl-C;
// -1: the session ended (end of input or idle time-out), and the shell closes it when the
// handler returns.
int cli_session_line_read(cli_instance_t* cli, const char* prompt, char* line, size_t size);
