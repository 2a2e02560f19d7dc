// Lines as a user types them into the shell's own line editor (the register mode's reader over
// a telnet or console session): echo, erasing, Ctrl-C and Ctrl-D, and the telnet commands and
// option negotiations a client sends in between. The first byte sets the line buffer's size;
// the session's descriptor calls read the rest of the input and drop the echo.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libcli/cli_line.h"
#include "cli_port.h"

namespace {
const uint8_t* g_input;
size_t g_left;
}  // namespace

namespace cli_port {

long read_some(int, void* buf, size_t size) {
    size_t n = size < g_left ? size : g_left;
    std::memcpy(buf, g_input, n);
    g_input += n;
    g_left -= n;
    return long(n);
}

bool write_all(int, const void*, size_t) { return true; }

int wait_input(int, int) { return 1; }   // the end of input reads as 0 bytes

}  // namespace cli_port

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t capacity = size_t(data[0] % 130) + 1;   // the register mode uses 128
    g_input = data + 1;
    g_left = size - 1;
    std::vector<char> line(capacity);
    // Line after line, as the register mode reads them, until the end of input.
    while (cli_line_read(3, 0, "> ", line.data(), line.size()) >= 0) {
        if (std::strlen(line.data()) >= capacity) __builtin_trap();
    }
    return 0;
}
