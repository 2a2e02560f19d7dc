// The file-system kit's SPI port over the SPI, DMA and GPIO models, with a peer on SPI device 1
// that records each transfer: chunks of 512 bytes, 0xFF sent while receiving, an exchange stored
// in place, the chip select, the fixed rate, and a second initialisation refused.

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "sim_chip.h"
#include "sim_spi.h"
#include "tarvel/base/cpu.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/dma/hdmac.h"
#include "tarvel/fs/fs_spi_port.h"
#include "tarvel/irq/irq.h"

namespace {

// Answers each byte with its value plus one and records the bytes of each transfer.
class Recorder final : public sim::spi::Peer {
public:
    // Both lists are touched only under the mutex, so the test's take() cannot cut into a byte
    // being recorded. The reply is kept to eight bits: 0xFF is answered with 0x00.
    uint16_t spi_exchange(uint16_t mosi) override {
        std::lock_guard<std::mutex> g(mu_);
        current_.push_back(uint8_t(mosi));
        return uint16_t((mosi + 1) & 0xFF);
    }
    void spi_transfer_end() override {
        std::lock_guard<std::mutex> g(mu_);
        // Moves the collected bytes to the finished list and leaves the current one empty, so one
        // entry stands for one transfer and the tests can count chunks.
        transfers_.push_back(std::exchange(current_, {}));
    }
    std::vector<std::vector<uint8_t>> take() {
        std::lock_guard<std::mutex> g(mu_);
        return std::exchange(transfers_, {});
    }

private:
    std::mutex mu_;
    std::vector<uint8_t> current_;
    std::vector<std::vector<uint8_t>> transfers_;
};

Recorder recorder;
constexpr gpio_num_t kChipSelect = 30;

mmcsd_spi_driver_config_t card_config() {
    mmcsd_spi_driver_config_t c{kChipSelect, {1, SPI_MODE_MASTER, 8, SPI_CLOCK_POLARITY_IDLE_LOW,
                                              SPI_CLOCK_PHASE_1ST_EDGE, 0, 0, 3, 2}};
    // The divisors are filled in from the wanted rate, so the configuration is complete only after
    // this call.
    spi_divisor_set(&c.spi_config, SPI_RATE_10_MHZ);
    return c;
}

struct SpiPort : ::testing::Test {
    // Runs once for the suite, because psp_spi_init succeeds only the first time. The chip models
    // come first, then interrupts, clock and DMA, then the SPI driver, and the port last, with the
    // recorder already attached.
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        tarvel_cpu_clock_init();
        ASSERT_EQ(hdmac_init(), VLTR_OK);
        ASSERT_EQ(hdmac_sw_init(), VLTR_OK);
        ASSERT_EQ(spi_driver_init(), VLTR_OK);
        sim::spi::attach(1, &recorder);
        const mmcsd_spi_driver_config_t config = card_config();
        ASSERT_EQ(psp_spi_init(&config), 0);
    }
    // Drops transfers recorded by setup or an earlier test, so each test counts its own.
    void SetUp() override { recorder.take(); }
};

TEST_F(SpiPort, InitialisedWithTheCardDeselectedAndAtTenMegabits) {
    EXPECT_TRUE(sim::chip::gpio_is_output(kChipSelect));
    // The chip select is active low: a high level means that the card is deselected.
    EXPECT_TRUE(sim::chip::gpio_level(kChipSelect));
    psp_spi_cs_lo(0);
    EXPECT_FALSE(sim::chip::gpio_level(kChipSelect));
    psp_spi_cs_hi(0);
    EXPECT_TRUE(sim::chip::gpio_level(kChipSelect));
    uint32_t rate = 0;
    EXPECT_EQ(psp_spi_get_baudrate(0, &rate), 0);
    EXPECT_EQ(rate, 10000000u);
    // The delete hook is in this list too, and the transmit at the end of the test must still work
    // after it.
    for (int (*op)(uint32_t) : {psp_spi_lock, psp_spi_unlock, psp_spi_start, psp_spi_stop, psp_spi_delete})
        EXPECT_EQ(op(0), 0);
    // The buffer mutex exists already: a second initialisation is refused and changes nothing.
    const mmcsd_spi_driver_config_t config = card_config();
    EXPECT_EQ(psp_spi_init(&config), 1);
    EXPECT_EQ(psp_spi_tx1(0, 0x40), 0);
    EXPECT_EQ(recorder.take(), (std::vector<std::vector<uint8_t>>{{0x40}}));
}

TEST_F(SpiPort, TransfersGoInChunksOf512Bytes) {
    std::vector<uint8_t> in(1000, 0);
    // 1000 bytes need two transfers, 512 and 488.
    ASSERT_EQ(psp_spi_rx(0, in.data(), uint32_t(in.size())), 0);
    auto t = recorder.take();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(t[1], std::vector<uint8_t>(488, 0xFF));
    EXPECT_EQ(in, std::vector<uint8_t>(1000, 0x00)) << "0xFF + 1 comes back";

    EXPECT_EQ(psp_spi_tx(0, in.data(), 0), 0);
    EXPECT_TRUE(recorder.take().empty()) << "nothing to send, no transfer";

    std::vector<uint8_t> out(700);
    // The byte counter wraps after 255, so out[i] is i modulo 256.
    std::iota(out.begin(), out.end(), uint8_t(0));
    ASSERT_EQ(psp_spi_tx(0, out.data(), uint32_t(out.size())), 0);
    t = recorder.take();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], std::vector<uint8_t>(out.begin(), out.begin() + 512));
    EXPECT_EQ(t[1], std::vector<uint8_t>(out.begin() + 512, out.end()));

    std::vector<uint8_t> back(700, 0);
    // Replies must land at the index of the byte sent, also across the chunk border: out[511] is
    // 255 and comes back as 0, out[512] is 0 and comes back as 1.
    ASSERT_EQ(psp_spi_txrx(0, out.data(), back.data(), uint32_t(out.size())), 0);
    EXPECT_EQ(recorder.take().size(), 2u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(back[i], uint8_t(out[i] + 1)) << i;
}

TEST_F(SpiPort, AnExchangeWithoutBothBuffersStopsTheSystem) {
    // This style runs the test program again for the child instead of only forking, since a fork
    // copies just the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint8_t b = 0;
    EXPECT_DEATH(psp_spi_txrx(0, &b, nullptr, 1), "p_dst && p_src");
}

}  // namespace
