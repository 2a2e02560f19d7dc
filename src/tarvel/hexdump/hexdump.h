// Hex dump to syslog, hex-string parsing and a byte reader over a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

// Logs buf at level 6, 16 bytes a line: the offset, the bytes in hex and, when ascii is
// non-zero, the printable characters.
void print_hexdump(const void* buf, size_t len, int ascii);

// Parses hex digits into bytes (an odd length makes the first digit a byte of its own).
// 17 when the bytes would pass *buf_len, 2 for a character that is not a hex digit; on success
// *buf_len is the number of bytes written.
vltr_rc_t hexstr_to_buffer(const char* str, size_t str_len, uint8_t* buf, size_t* buf_len);

struct memio_t {
    const uint8_t* next;
    const uint8_t* end;
};

// 17 when no byte is left.
vltr_rc_t memio_read_uint8(memio_t* memio, uint8_t* out);
