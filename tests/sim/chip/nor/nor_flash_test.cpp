// The NOR flash model's command rules (CFI, AMD command set, 16-bit bus): the CFI table at the
// byte addresses the probe reads, the unlock sequences of program and erase, programming that
// only clears bits, and the time-limit status of a failed word until the reset command.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "chip_bus.h"
#include "sim_nor_flash.h"

namespace {

constexpr uint32_t kBlock = 64u << 10;

void command(uint16_t cmd) {
    chip_write16(0x555 * 2, 0xAA);
    chip_write16(0x2AA * 2, 0x55);
    chip_write16(0x555 * 2, cmd);
}
void program(uint32_t addr, uint16_t value) {
    command(0xA0);
    chip_write16(addr, value);
}
void erase(uint32_t addr) {
    command(0x80);
    chip_write16(0x555 * 2, 0xAA);
    chip_write16(0x2AA * 2, 0x55);
    chip_write16(addr, 0x30);
}
void read_mode() { chip_write16(0x100 * 2, 0xF0); }

struct NorFlashTest : ::testing::Test {
    std::string dir;
    NorFlashTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nor-flash-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        sim::chip::nor_flash_configure({dir + "/nor.bin", 8u << 20, kBlock, true});
        sim::chip::nor_flash_install();
    }
    ~NorFlashTest() override { std::filesystem::remove_all(dir); }
};

TEST_F(NorFlashTest, CfiTableAtTheProbesByteAddresses) {
    chip_write16(0x55 * 2, 0x98);
    struct {
        uint32_t byte_addr;
        uint16_t value;
    } const table[] = {
        {0x20, 'Q'}, {0x22, 'R'}, {0x24, 'Y'},
        {0x4E, 23},                  // 2^23 bytes
        {0x58, 1},                   // one erase region
        {0x5A, 127}, {0x5C, 0},      // 128 blocks (count − 1) ...
        {0x5E, 0x00}, {0x60, 0x01},  // ... of 0x100 × 256 bytes
    };
    for (const auto& t : table) EXPECT_EQ(chip_read16(t.byte_addr), t.value) << std::hex << t.byte_addr;
    read_mode();
    EXPECT_EQ(chip_read16(0x20), 0xFFFF) << "read mode shows the erased array";
}

TEST_F(NorFlashTest, ProgramOnlyClearsBitsAndAFailedWordShowsTheTimeLimit) {
    constexpr uint32_t kAddr = 3 * kBlock + 0x10;
    struct {
        const char* what;
        uint16_t value;
        uint16_t reads;   // in read mode afterwards
        bool fails;
    } const cases[] = {
        {"erased word takes its value", 0x5AF0, 0x5AF0, false},
        {"clearing more bits works", 0x1AA0, 0x1AA0, false},
        {"a bit cannot be set back", 0xFFFF, 0x1AA0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        program(kAddr, c.value);
        uint16_t status = chip_read16(kAddr);
        if (c.fails) {
            EXPECT_EQ(status & 0x20, 0x20) << "time limit";
            EXPECT_NE(status & 0x80, c.value & 0x80) << "bit 7 never matches";
            program(kAddr + 2, 0x0000);   // ignored until the reset command
            EXPECT_EQ(chip_read16(kAddr), status);
            read_mode();
            EXPECT_EQ(chip_read16(kAddr + 2), 0xFFFF);
        } else {
            EXPECT_EQ(status, c.value) << "data polling reads the data at once";
        }
        EXPECT_EQ(chip_read16(kAddr), c.reads);
    }
}

TEST_F(NorFlashTest, EraseTakesTheWholeBlockAndABrokenSequenceDoesNothing) {
    program(2 * kBlock, 0x0000);
    program(2 * kBlock + kBlock - 2, 0x0000);
    program(3 * kBlock, 0x0000);
    erase(2 * kBlock + 0x100);   // any address inside the block
    EXPECT_EQ(chip_read16(2 * kBlock), 0xFFFF);
    EXPECT_EQ(chip_read16(2 * kBlock + kBlock - 2), 0xFFFF);
    EXPECT_EQ(chip_read16(3 * kBlock), 0x0000) << "the next block is kept";

    // A wrong second unlock cycle leaves the chip in read mode: the data word is not programmed.
    chip_write16(0x555 * 2, 0xAA);
    chip_write16(0x2AA * 2, 0x54);
    chip_write16(0x555 * 2, 0xA0);
    chip_write16(2 * kBlock, 0x1234);
    EXPECT_EQ(chip_read16(2 * kBlock), 0xFFFF);
}

TEST_F(NorFlashTest, AChipWithoutCfiStaysInReadMode) {
    sim::chip::nor_flash_configure({dir + "/nor.bin", 8u << 20, kBlock, false});
    chip_write16(0x55 * 2, 0x98);
    EXPECT_EQ(chip_read16(0x20), 0xFFFF);
}

}  // namespace
