// The hex dump's layout.

#include <gtest/gtest.h>

#include <string>

#include "wave/port/linux_malloc.h"
#include "wave/port/tools.h"

TEST(Hexdump, LinesOfSixteenWithOffsetsBytesAndCharacters) {
    linux_api_init();  // once per run; a second call changes nothing
    size_t blocks = linux_malloc_block_count();
    unsigned char data[20];
    // The bytes run from 0x3E to 0x51. Index 3 would be 0x41, an A; 0x07 replaces it to show that
    // an unprintable byte appears as a dot.
    for (unsigned i = 0; i < sizeof data; i++) data[i] = static_cast<unsigned char>(0x3E + i);
    data[3] = 0x07;
    char* text = hexdump_text("frame", data, sizeof data);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text),
              "frame:\n"
              " 0x0000|  3E 3F 40 07 42 43 44 45 46 47 48 49 4A 4B 4C 4D | >?@.BCDEFGHIJKLM\n"
              " 0x0010|  4E 4F 50 51                                     | NOPQ\n");
    linux_free(text);
    EXPECT_EQ(hexdump_text(nullptr, data, 0), nullptr);  // nothing to print
    // Without a title the heading line is left out, and a short line is padded so that the
    // character column stays aligned.
    text = hexdump_text(nullptr, data, 1);
    EXPECT_EQ(std::string(text), " 0x0000|  3E                                              | >\n");
    linux_free(text);
    EXPECT_EQ(linux_malloc_block_count(), blocks);
}
