// Console output of the stack and of the application's WAVE commands. Threads print whole texts
// under one lock, so lines from the receive threads, the listeners and the console never cut
// into each other.
#pragma once

// Creates the lock (once, from the start-up thread); until then prints go out unlocked.
void dot3_print_init();
int dot3_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int dot3_puts(const char* text);

// Holds the console lock for a run of prints, prints of code that writes to the console
// directly included: another thread's lines come before or after the run, never inside it.
// Holds nest within one thread.
class dot3_print_hold {
public:
    dot3_print_hold();
    ~dot3_print_hold();
    dot3_print_hold(const dot3_print_hold&) = delete;
    dot3_print_hold& operator=(const dot3_print_hold&) = delete;

private:
    bool held_;
};
