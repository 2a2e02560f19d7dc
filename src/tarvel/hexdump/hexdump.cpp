// Hex dump, hex-string parsing and the byte reader.

#include "tarvel/hexdump/hexdump.h"

#include <cstdio>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

// Turns bytes into hex log lines and hex text back into bytes, and steps a cursor through a
// buffer. The three jobs share no state, and the public string parser only forwards to the local
// parse routine.
constexpr size_t kBytesPerLine = 16;
// A full line takes 2 + 15 * 3 = 47 characters of hex, so 49 puts two spaces before the text
// column.
constexpr size_t kHexColumns = 49;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses `len` digits of `buf`; the names are those the fatal check reports.
vltr_rc_t parse(const char* buf, size_t len, uint8_t* out, size_t* out_len) {
    BUG_ON(!buf && (len > 0));
    size_t needed = (len + 1) / 2;
    // Checked before the first write. On either error *out_len keeps the caller's capacity, though
    // a bad digit may leave earlier bytes written.
    if (needed > *out_len) return VLTR_ERR_OUT_OF_BOUNDS;
    size_t i = 0, n = 0;
    // "abc" needs two bytes: the lone "a" gives 0x0a, then "bc" gives 0xbc. What remains is even,
    // so buf[i + 1] stays inside the input.
    if (len % 2) {
        int v = hex_value(buf[i++]);
        if (v < 0) return VLTR_ERR_INVALID_ARG;
        out[n++] = uint8_t(v);
    }
    for (; i < len; i += 2) {
        int hi = hex_value(buf[i]), lo = hex_value(buf[i + 1]);
        if (hi < 0 || lo < 0) return VLTR_ERR_INVALID_ARG;
        out[n++] = uint8_t(hi << 4 | lo);
    }
    *out_len = n;
    return VLTR_OK;
}

}  // namespace

void print_hexdump(const void* buf, size_t len, int ascii) {
    const auto* p = static_cast<const uint8_t*>(buf);
    for (size_t off = 0; off < len; off += kBytesPerLine) {
        size_t n = len - off < kBytesPerLine ? len - off : kBytesPerLine;
        char text[kHexColumns + kBytesPerLine + 1];
        size_t w = 0;
        for (size_t i = 0; i < n; ++i)
            w += size_t(std::snprintf(text + w, sizeof text - w, i ? " %02x" : "%02x", p[off + i]));
        // A short last line is padded to the same column, so the text lines up.
        if (ascii) {
            while (w < kHexColumns) text[w++] = ' ';
            for (size_t i = 0; i < n; ++i) {
                uint8_t c = p[off + i];
                text[w++] = (c >= 0x20 && c < 0x7F) ? char(c) : '.';
            }
        }
        text[w] = '\0';
        VLTR_LOG(LOG_INFO, "%.8x: %s", unsigned(off), text);
    }
}

vltr_rc_t hexstr_to_buffer(const char* str, size_t str_len, uint8_t* buf, size_t* buf_len) {
    return parse(str, str_len, buf, buf_len);
}

vltr_rc_t memio_read_uint8(memio_t* memio, uint8_t* out) {
    if (memio->next >= memio->end) return VLTR_ERR_OUT_OF_BOUNDS;
    *out = *memio->next++;
    return VLTR_OK;
}
