// The fatal-error handler for broken invariants, on the exit path.

#include <cstdio>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/platform/bug.h"
#include "tarvel/uart/uart.h"

void bug_handler(const char* file, int line, const char* condition) {
    // Straight to the console, cut to what the unbuffered path takes, from any context.
    uart_fatal_output_enter();
    char text[160];
    std::snprintf(text, sizeof text, "BUG_ON(%s) @ %s:%d\n", condition, file, line);
    fw::debug_printf("%s", text);
    fw::abort();
}
