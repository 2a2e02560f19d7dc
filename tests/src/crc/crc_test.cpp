#include "crc/crc.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Crc, StandardCrc32AndChaining) {
    EXPECT_EQ(crc_lut_regular_0xedb88320.lut[1], 0x77073096u);
    uint32_t crc = 0xFFFFFFFF;
    crc_compute(&crc_lut_regular_0xedb88320, "abc", 3, &crc);
    EXPECT_EQ(crc, 0xCADBBE3Du);
    EXPECT_EQ(~crc, 0x352441C2u);

    const char* text = "123456789";
    uint32_t whole = 0xFFFFFFFF, split = 0xFFFFFFFF;
    crc_compute(&crc_lut_regular_0xedb88320, text, 9, &whole);
    crc_compute(&crc_lut_regular_0xedb88320, text, 4, &split);
    crc_compute(&crc_lut_regular_0xedb88320, text + 4, 5, &split);
    crc_compute(&crc_lut_regular_0xedb88320, text, 0, &split);   // nothing changes
    EXPECT_EQ(split, whole);
    EXPECT_EQ(~whole, 0xCBF43926u);   // the CRC-32 check value
}

TEST(CrcDeathTest, NullArgumentsAreFatal) {
    uint32_t crc = 0;
    EXPECT_DEATH(crc_compute(&crc_lut_regular_0xedb88320, nullptr, 1, &crc), "buf == NULL");
    EXPECT_DEATH(crc_compute(nullptr, "x", 1, &crc), "lut == NULL");
}
