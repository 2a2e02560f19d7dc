/*
 * Formats each text in a buffer on the caller's stack, then writes it out inside a scoped hold of
 * one ThreadX mutex, so the lock covers the output and not the formatting.
 */
#include "wave/dot3_print.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tarvel/libc/fw_libc.h"
#include "tx_api.h"

namespace {

TX_MUTEX print_mutex;
bool print_ready = false;

}  // namespace

dot3_print_hold::dot3_print_hold()
    : held_(print_ready && tx_mutex_get(&print_mutex, TX_WAIT_FOREVER) == TX_SUCCESS) {}

dot3_print_hold::~dot3_print_hold() {
    if (held_) tx_mutex_put(&print_mutex);
}

void dot3_print_init() {
    if (print_ready) return;
    print_ready = tx_mutex_create(&print_mutex, "dot3 print", TX_NO_INHERIT) == TX_SUCCESS;
}

int dot3_printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // At most 511 characters are printed; len holds the full length even when the text was cut, so
    // only a negative value ends the call here.
    int len = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (len < 0) return len;
    dot3_print_hold lock;
    return fw::printf("%s", text);
}

int dot3_puts(const char* text) {
    dot3_print_hold lock;
    return fw::puts(text);
}
