// The SD card model in SPI mode, driven through the file-system kit's SPI port on SPI device 1:
// what it answers before and after start-up, the CRC7 it checks on CMD0 and CMD8 (and on every
// command and block once CMD59 turned checking on), refused addresses, and blocks written and
// read back in the image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim_chip.h"
#include "sim_sd_card.h"
#include "sim_sd_crc.h"
#include "tarvel/base/cpu.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/dma/hdmac.h"
#include "tarvel/fs/fs_spi_port.h"
#include "tarvel/irq/irq.h"

namespace {

using Bytes = std::vector<uint8_t>;
std::string image;

// One command with the card selected: the frame (its CRC right unless `bad_crc`) and eight
// bytes more; what came back after the frame.
Bytes command(uint8_t index, uint32_t arg, bool bad_crc = false, size_t more = 8) {
    Bytes out(6 + more, 0xFF);
    out[0] = uint8_t(0x40 | index);
    for (int i = 0; i < 4; ++i) out[size_t(1 + i)] = uint8_t(arg >> (24 - 8 * i));
    out[5] = uint8_t(sim::sd::crc7(out.data(), 5) << 1 | 1) ^ (bad_crc ? 0x02 : 0);
    Bytes in(out.size());
    psp_spi_cs_lo(0);
    EXPECT_EQ(psp_spi_txrx(0, out.data(), in.data(), uint32_t(out.size())), 0);
    return Bytes(in.begin() + 6, in.end());
}

void deselect() {
    psp_spi_cs_hi(0);
    psp_spi_tx1(0, 0xFF);
}

// The R1 of a command: the first answer byte with bit 7 clear (0xFF: none).
uint8_t r1(uint8_t index, uint32_t arg, bool bad_crc = false) {
    Bytes in = command(index, arg, bad_crc);
    deselect();
    for (uint8_t b : in)
        if (!(b & 0x80)) return b;
    return 0xFF;
}

struct SdCardModel : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        tarvel_cpu_clock_init();
        ASSERT_EQ(hdmac_init(), VLTR_OK);
        ASSERT_EQ(hdmac_sw_init(), VLTR_OK);
        ASSERT_EQ(spi_driver_init(), VLTR_OK);
        image = ::testing::TempDir() + "sd_card_model_" + std::to_string(getpid()) + ".img";
        std::string why;
        ASSERT_TRUE(sim::board::sd_card_install(1, 30, {image, 2u << 20, ""}, &why)) << why;
        mmcsd_spi_driver_config_t c{30, {1, SPI_MODE_MASTER, 8, SPI_CLOCK_POLARITY_IDLE_LOW, SPI_CLOCK_PHASE_1ST_EDGE,
                                         0, 0, 3, 2}};
        spi_divisor_set(&c.spi_config, SPI_RATE_10_MHZ);
        ASSERT_EQ(psp_spi_init(&c), 0);
    }
    static void TearDownTestSuite() { ::unlink(image.c_str()); }
};

TEST_F(SdCardModel, StartUpChecksTheCrcOfCmd0AndCmd8) {
    std::array<uint8_t, 10> clocks;
    clocks.fill(0xFF);
    psp_spi_tx(0, clocks.data(), uint32_t(clocks.size()));   // 80 clocks deselected
    EXPECT_EQ(r1(0, 0, true), 0xFF) << "out of SPI mode a CMD0 with a bad CRC goes unheard";
    EXPECT_EQ(r1(0, 0), 0x01);
    EXPECT_EQ(r1(8, 0x1AA, true), 0x09) << "CMD8's CRC is checked: idle and CRC error";
    Bytes r7 = command(8, 0x1AA);
    deselect();
    EXPECT_EQ(Bytes(r7.begin() + 1, r7.begin() + 6), (Bytes{0x01, 0x00, 0x00, 0x01, 0xAA}));
    EXPECT_EQ(r1(17, 0), 0x05) << "no reads while idle";
    EXPECT_EQ(r1(55, 0, true), 0x01) << "other commands' CRCs are not checked yet";
    EXPECT_EQ(r1(41 | 0, 0x40000000), 0x01);   // ACMD41 (after the CMD55): still idle
    EXPECT_EQ(r1(55, 0), 0x01);
    EXPECT_EQ(r1(41, 0x40000000), 0x00) << "ready at the second ACMD41";
    Bytes ocr = command(58, 0);
    deselect();
    EXPECT_EQ(Bytes(ocr.begin() + 1, ocr.begin() + 3), (Bytes{0x00, 0xC0})) << "powered up, block addressing";
    EXPECT_EQ(r1(17, 4096), 0x40) << "a block beyond the card's 2 MiB";
    EXPECT_EQ(r1(16, 1024), 0x40) << "only 512-byte blocks";
}

TEST_F(SdCardModel, BlocksWrittenAndReadWithTheirCrc16) {
    EXPECT_EQ(r1(59, 1), 0x00);   // CRC checking on
    EXPECT_EQ(r1(13, 0, true), 0x08) << "now every command's CRC counts";
    Bytes block(512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
    const uint16_t crc = sim::sd::crc16(block.data(), block.size());
    for (bool bad : {true, false}) {
        Bytes in = command(24, 3);
        EXPECT_EQ(in[1], 0x00);
        Bytes data = {0xFF, 0xFE};
        data.insert(data.end(), block.begin(), block.end());
        data.push_back(uint8_t(crc >> 8));
        data.push_back(uint8_t(crc) ^ (bad ? 1 : 0));
        psp_spi_tx(0, data.data(), uint32_t(data.size()));
        Bytes response(8);
        psp_spi_rx(0, response.data(), uint32_t(response.size()));
        deselect();
        EXPECT_EQ(response[0] & 0x1F, bad ? 0x0B : 0x05) << "data response, bad CRC " << bad;
    }
    std::ifstream f(image, std::ios::binary);
    f.seekg(3 * 512);
    Bytes on_disk(512);
    f.read(reinterpret_cast<char*>(on_disk.data()), 512);
    EXPECT_EQ(on_disk, block);

    Bytes in = command(17, 3, false, 2 + 512 + 2 + 2);
    deselect();
    ASSERT_EQ(in[1], 0x00);
    ASSERT_EQ(in[3], 0xFE) << "the data token one byte after the R1";
    EXPECT_EQ(Bytes(in.begin() + 4, in.begin() + 516), block);
    EXPECT_EQ(uint16_t(in[516] << 8 | in[517]), crc);
    sim::board::sd_card_commands_take();
    EXPECT_EQ(r1(59, 0), 0x00);
    EXPECT_EQ(sim::board::sd_card_commands_take(), std::vector<std::string>{"CMD59 arg=0x00000000 r1=0x00"});
}

}  // namespace
