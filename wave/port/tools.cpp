// The hex-dump printer: the whole text is built in one tracked block and printed at once.

#include "wave/port/tools.h"

#include <libcli.h>

#include <cstdio>
#include <cstring>

#include "wave/port/linux_malloc.h"

namespace {

constexpr size_t kBytesPerLine = 16;
constexpr size_t kLineChars = 77;  // " 0xOOOO| " + 16 × " XX" + " | " + 16 characters + line break

}  // namespace

char* hexdump_text(const char* title, const void* data, size_t length) {
    if (length == 0) return nullptr;
    // Rounds up: 17 bytes take (17 + 15) / 16 = 2 lines. With the title "rx" the size is 4 + 2 *
    // 77 + 1 = 159, where the 2 added to a title is for ":\n" and the last 1 for the terminator.
    const size_t lines = (length + kBytesPerLine - 1) / kBytesPerLine;
    const size_t title_chars = title ? std::strlen(title) + 2 : 0;
    const size_t size = title_chars + lines * kLineChars + 1;
    auto* text = static_cast<char*>(__linux_malloc(int64_t(size), "hexdump", "tools.c", __LINE__));
    if (!text) return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t at = 0;
    // Each call starts on the terminator the one before left at `at`, so the pieces join into one
    // string.
    auto put = [&](const char* fmt, auto... args) { at += size_t(std::snprintf(text + at, size - at, fmt, args...)); };
    if (title) put("%s:\n", title);
    for (size_t first = 0; first < length; first += kBytesPerLine) {
        const size_t count = length - first < kBytesPerLine ? length - first : kBytesPerLine;
        put(" 0x%04X| ", unsigned(first));
        for (size_t i = 0; i < kBytesPerLine; i++) {
            if (i < count)
                put(" %02X", unsigned(bytes[first + i]));
            else
                put("   ");  // keeps the character column in line
        }
        put(" | ");
        for (size_t i = 0; i < count; i++) {
            unsigned char c = bytes[first + i];
            text[at++] = (c >= 0x20 && c <= 0x7E) ? char(c) : '.';
        }
        text[at++] = '\n';
        // The characters above were stored without snprintf and overwrote its terminator; the text
        // needs one again after its last line.
        text[at] = '\0';
    }
    return text;
}

void hexdump(cli_def* cli, const char* title, const void* data, size_t length) {
    char* text = hexdump_text(title, data, length);
    if (!text) return;
    // The dump shows the data's own '%' characters, so it is passed as an argument and not as the
    // format.
    cli_print(cli, "%s", text);
    __linux_free(text, "hexdump", "tools.c", __LINE__);
}
