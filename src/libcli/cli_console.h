// The console instance's descriptor. libcli reads and writes a host descriptor; the console is
// UART 0, so the shell gives libcli one end of a descriptor pair and two small threads carry
// the other end to and from the UART driver (standard input and output), as on the chip.
#pragma once

#include <cstdint>

// Creates the pair and the two threads (the reader at the instance's priority).
void cli_console_start(uint32_t priority);
// A descriptor for one console session (libcli closes it); -1 if there is none.
int cli_console_descriptor();
// Waits (on the CPU, with a bound) until what the shell wrote so far has reached UART 0, so
// that text a command prints straight to the UART follows its echo and earlier lines.
void cli_console_drain();
// Stops and restarts the reader of UART 0 with the console instance.
void cli_console_suspend();
void cli_console_resume();
