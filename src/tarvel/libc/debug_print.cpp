// Unbuffered console output for any context: straight to the console UART's polled write.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/uart/uart.h"

int fw::debug_printf(const char* format, ...) {
    if (!format) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return -1;
    }
    char text[160];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (len < 0) return len;
    size_t n = std::min<size_t>(static_cast<size_t>(len), sizeof text - 1);
    return uart_dbg_write(text, n);
}
