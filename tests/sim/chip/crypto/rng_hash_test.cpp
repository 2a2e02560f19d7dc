// The random-number generator's and the hash engine's register rules: no word before the TAI
// reset (1 then 0) is released, the ready and error bits of RNGCSR; SHA-224 and SHA-256 of a
// message announced by length and fed through the data register, and the engine's error bit.

#include <set>
#include <string>

#include "sim/chip/crypto/crypto_models.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

// Drives the random-number generator and the hash engine through their registers, with one model
// hook to raise the generator's error. The first test expects a generator whose TAI reset has not
// been released yet, so nothing may release it before that test runs. Each hash case goes in a
// fixed order: reset through control, mode, announced length, then data. Status bit 0 then says
// the digest can be read and bit 1 reports an error.
constexpr uint32_t kRngData = 0x41016200, kRngCsr = 0x41016278, kTaiCsr = 0x41016380;
constexpr uint32_t kHash = 0x41017000;
constexpr uint32_t kCtrl = 0x00, kMode = 0x04, kLength = 0x08, kData = 0x0C, kStatus = 0x10, kDigest = 0x20;

using RngHashTest = ModelTest;

TEST_F(RngHashTest, GeneratorStartsAtTheTaiResetAndFlagsErrors) {
    EXPECT_EQ(chip_read32(kRngCsr) & 4, 0u) << "not ready before the TAI reset";
    EXPECT_EQ(chip_read32(kRngData), 0u);
    chip_write32(kTaiCsr, 0);
    EXPECT_EQ(chip_read32(kRngCsr) & 4, 0u) << "0 alone releases nothing";
    chip_write32(kTaiCsr, 1);
    chip_write32(kTaiCsr, 0);
    chip_write32(kRngCsr, 0);
    EXPECT_EQ(chip_read32(kRngCsr), 4u);
    std::set<uint32_t> words;
    // A stuck source would leave one distinct word in the set; the limit of 60 of 64 tolerates a
    // rare chance repeat.
    for (int i = 0; i < 64; ++i) words.insert(chip_read32(kRngData));
    EXPECT_GT(words.size(), 60u) << "words do not repeat";

    sim::crypto::rng_set_error(true);
    // The error shows as bit 23 beside the ready bit, which stays set.
    EXPECT_EQ(chip_read32(kRngCsr), 4u | 1u << 23);
    sim::crypto::rng_set_error(false);
    EXPECT_EQ(chip_read32(kRngCsr), 4u);
}

// Reads the digest registers upwards, one 32-bit word per step, so the size must be a multiple of
// 4: 28 bytes give 7 words and 56 digits. The padding to eight digits keeps leading zeros, and the
// buffer's ninth byte holds the terminator.
std::string digest_hex(unsigned bytes) {
    std::string out;
    char b[9];
    for (unsigned i = 0; i < bytes; i += 4) {
        std::snprintf(b, sizeof b, "%08x", chip_read32(kHash + kDigest + i));
        out += b;
    }
    return out;
}

TEST_F(RngHashTest, HashEngineDigestsAnnouncedMessages) {
    struct {
        uint32_t mode;
        const char* message;
        bool by_words;   // 32-bit writes of four bytes, most significant first
        const char* digest;
    } const cases[] = {
        {3, "abc", false, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {2, "abc", false, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {3, "abcd", true, "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        chip_write32(kHash + kCtrl, 1);
        chip_write32(kHash + kMode, c.mode);
        std::string m = c.message;
        chip_write32(kHash + kLength, uint32_t(m.size()));
        if (c.by_words) {
            // "abcd" goes out as 0x61626364, so the first character sits in the top byte.
            chip_write32(kHash + kData, uint32_t(uint8_t(m[0])) << 24 | uint8_t(m[1]) << 16 | uint8_t(m[2]) << 8 |
                                            uint8_t(m[3]));
        } else {
            for (size_t i = 0; i < m.size(); ++i) {
                EXPECT_EQ(chip_read32(kHash + kStatus), 0u) << "not ready before the last byte";
                chip_write8(kHash + kData, uint8_t(m[i]));
            }
        }
        EXPECT_EQ(chip_read32(kHash + kStatus), 1u);
        EXPECT_EQ(digest_hex(c.mode == 3 ? 32 : 28), c.digest);
    }
}

TEST_F(RngHashTest, HashEngineErrors) {
    struct {
        const char* what;
        uint32_t mode;
        uint32_t length;
        unsigned bytes;
        bool as_word;   // the bytes as one 32-bit write
    } const cases[] = {
        {"no message started", 0, 4, 1, false},
        {"an unknown mode", 4, 4, 1, false},
        {"more data than announced", 3, 1, 2, false},
        {"a word past the announced length", 3, 2, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chip_write32(kHash + kCtrl, 1);
        // A zero mode stands for leaving the mode register unwritten after the reset, which is the
        // case of no message started.
        if (c.mode) chip_write32(kHash + kMode, c.mode);
        chip_write32(kHash + kLength, c.length);
        // Four bytes of 'x' arrive at once against an announced length of 2, so the limit is
        // crossed inside a single write.
        if (c.as_word) chip_write32(kHash + kData, 0x78787878u);
        else
            for (unsigned i = 0; i < c.bytes; ++i) chip_write8(kHash + kData, 'x');
        // Only the error bit is compared; the ready bit is left open here.
        EXPECT_EQ(chip_read32(kHash + kStatus) & 2, 2u);
    }
    // The last case left the error bit set, so this reset has something to clear.
    chip_write32(kHash + kCtrl, 1);
    EXPECT_EQ(chip_read32(kHash + kStatus), 0u) << "the reset clears it";
}

}  // namespace
