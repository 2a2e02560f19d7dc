// Console output of the stack and of the application's WAVE commands. Threads print whole texts
// under one lock, so lines from the receive threads, the listeners and the console never cut
// into each other.
#pragma once

// Creates the lock (once, from the start-up thread); until then prints go out unlocked.
void dot3_print_init();
int dot3_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dot3_puts(const char* text);
