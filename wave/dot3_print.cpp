#include "wave/dot3_print.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tarvel/libc/fw_libc.h"
#include "tx_api.h"

namespace {

TX_MUTEX print_mutex;
bool print_ready = false;

class print_lock {
public:
    print_lock() : held_(print_ready && tx_mutex_get(&print_mutex, TX_WAIT_FOREVER) == TX_SUCCESS) {}
    ~print_lock() {
        if (held_) tx_mutex_put(&print_mutex);
    }
    print_lock(const print_lock&) = delete;
    print_lock& operator=(const print_lock&) = delete;

private:
    bool held_;
};

}  // namespace

void dot3_print_init() {
    if (print_ready) return;
    print_ready = tx_mutex_create(&print_mutex, "dot3 print", TX_NO_INHERIT) == TX_SUCCESS;
}

int dot3_printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int len = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (len < 0) return len;
    print_lock lock;
    return fw::printf("%s", text);
}

int dot3_puts(const char* text) {
    print_lock lock;
    return fw::puts(text);
}
