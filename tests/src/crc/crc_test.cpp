// CRC-32 with the reflected table: check values, chaining, an empty piece, a missing argument.

#include <gtest/gtest.h>

#include <string>

#include "crc/crc.h"
#include "sim/chip/uart/uart_host.h"
#include "sim_chip.h"

namespace {

uint32_t crc32_of(const std::string& s) {
    uint32_t crc = 0xFFFFFFFFu;
    crc_compute(&crc_lut_regular_0xedb88320, s.data(), s.size(), &crc);
    return ~crc;
}

}  // namespace

TEST(Crc, MatchesTheStandardCheckValues) {
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_of("abc"), 0x352441C2u);
    EXPECT_EQ(crc32_of(""), 0u);
    uint32_t raw = 0xFFFFFFFFu;
    crc_compute(&crc_lut_regular_0xedb88320, "abc", 3, &raw);
    EXPECT_EQ(raw, 0xCADBBE3Du);   // before the final inversion
}

TEST(Crc, ChainedPiecesEqualOneCall) {
    const std::string data = "The quick brown fox jumps over the lazy dog";
    for (size_t split : {size_t(0), size_t(1), size_t(20), data.size()}) {
        uint32_t crc = 0xFFFFFFFFu;
        crc_compute(&crc_lut_regular_0xedb88320, data.data(), split, &crc);
        crc_compute(&crc_lut_regular_0xedb88320, data.data() + split, data.size() - split, &crc);
        EXPECT_EQ(~crc, 0x414FA339u) << split;
    }
}

TEST(Crc, MissingArgumentIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sim::uart::uarts_start(0, 2);   // the fatal report goes out on the console, here standard error
    sim::chip::install_models();
    uint32_t crc = 0;
    EXPECT_DEATH(crc_compute(&crc_lut_regular_0xedb88320, nullptr, 1, &crc), "buf == NULL");
    EXPECT_DEATH(crc_compute(nullptr, "x", 1, &crc), "lut == NULL");
}
