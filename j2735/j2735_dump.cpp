/*
 * Prints a buffer as hex text through fw::printf; an empty one gives only the closing line, its
 * pointer unread.
 */
#include "j2735/j2735_dump.h"

#include "tarvel/libc/fw_libc.h"

namespace j2735 {

int dump(size_t size, const unsigned char* data) {
    if (size > 0) fw::printf("size: %d \n", static_cast<int>(size));
    for (size_t i = 0; i < size; ++i) {
        fw::printf("%02x  ", data[i]);
        // The second test ends a short last row: 10 bytes print as 8 and 2.
        if ((i + 1) % 8 == 0 || i + 1 == size) fw::printf("\n");
    }
    fw::puts("dump complete ");
    return 0;
}

}  // namespace j2735
