// SPI driver over the SPI and DMA models: full-duplex and one-way transfers, a DMA error, a busy
// device, a controller thread held back past the caller's time-out, the refusals, and the clock
// divisors.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "chip_bus.h"
#include "sim_chip.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "sim_dma.h"
#include "sim_spi.h"
#include "tarvel/base/cpu.h"
#include "tarvel/spi/spi.h"

namespace {

// The far end of the bus: answers every frame with its complement and records what it got.
// While held, an exchange waits: the transfer stays in progress.
class Peer final : public sim::spi::Peer {
public:
    // Called once per frame, on another thread than the test's. The answer is the 16-bit
    // complement, of which an 8-bit device stores the low byte: 0x21 is answered with 0xFFDE and
    // arrives as 0xDE.
    uint16_t spi_exchange(uint16_t mosi) override {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return !held_; });
        // The DMA controller's thread held back, as a busy host may keep it from running.
        if (int ms = std::exchange(stall_ms_, 0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        got_.push_back(mosi);
        return uint16_t(~mosi);
    }
    void hold(bool h) {
        std::lock_guard<std::mutex> g(mu_);
        held_ = h;
        // Wakes an exchange waiting in spi_exchange(), which then looks at held_ again. Without it
        // a released transfer would stay stuck.
        cv_.notify_all();
    }
    void stall_next(int ms) {
        std::lock_guard<std::mutex> g(mu_);
        stall_ms_ = ms;
    }
    std::vector<uint16_t> take() {
        std::lock_guard<std::mutex> g(mu_);
        // Hands over the frames and leaves the record empty, so each call returns what arrived
        // since the one before.
        return std::exchange(got_, {});
    }

private:
    // Guards the three fields below, which the test's thread and the thread running the exchange
    // both use.
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    int stall_ms_ = 0;
    std::vector<uint16_t> got_;
};

Peer peer8, peer16;
spi_device_t* dev8;   // device 2, master, 8 bits, DMA channels 4 (TX) and 5 (RX)
spi_device_t* dev16;  // device 0, master, 16 bits, DMA channels 0 (TX) and 1 (RX)
// Starts at 0 and gains one count per finished transfer. All tests share it, so each started
// transfer needs one successful get, or the next test would take a stale count for its own
// completion.
TX_SEMAPHORE completed;

// The count does not say which transfer finished, so a test reads the status from its own transfer
// structure after the wait.
void on_complete(spi_dma_transfer_t* t) { tx_semaphore_put(&completed); }

spi_config_t config(spi_device_id_t id, uint8_t bits, hdmac_channel_id_t tx, hdmac_channel_id_t rx) {
    return spi_config_t{id, SPI_MODE_MASTER, bits, SPI_CLOCK_POLARITY_IDLE_LOW, SPI_CLOCK_PHASE_1ST_EDGE, 4, 2, tx, rx};
}

// Cache-line alignment is a condition of spi_dma_transfer_start(): TransferRefusals shows a buffer
// moved by 0x10 being turned down. Nothing here gives the memory back, so it stays valid after a
// test ends.
uint8_t* buffer(size_t size, uint8_t fill) {
    auto* b = static_cast<uint8_t*>(bus_arena_alloc(size, CACHE_LINE_SIZE));
    std::memset(b, fill, size);
    return b;
}

// A null buffer gets size 0, which makes the transfer one-way. Offsets start at 0 from the value
// initialisation, and size counts bytes, not frames, also on the 16-bit device.
spi_dma_transfer_t transfer(spi_device_t* dev, uint8_t* tx, uint8_t* rx, size_t size) {
    spi_dma_transfer_t t{};
    t.device_ptr = dev;
    t.tx_buffer_ptr = tx;
    t.tx_buffer_size = tx ? 64 : 0;
    t.rx_buffer_ptr = rx;
    t.rx_buffer_size = rx ? 64 : 0;
    t.data_size = size;
    t.completion_handler = on_complete;
    return t;
}

// The models go in first, then interrupts, clock and DMA, and the SPI driver last, as it works on
// top of them. The devices are initialised once for the whole suite and stay so, which the "again"
// row of DeviceInitRefusals counts on.
struct SpiTest : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        tarvel_cpu_clock_init();
        ASSERT_EQ(tx_semaphore_create(&completed, "spi done", 0), TX_SUCCESS);
        ASSERT_EQ(hdmac_init(), VLTR_OK);
        ASSERT_EQ(hdmac_sw_init(), VLTR_OK);
        ASSERT_EQ(spi_driver_init(), VLTR_OK);
        sim::spi::attach(2, &peer8);
        sim::spi::attach(0, &peer16);
        spi_config_t c8 = config(2, 8, 4, 5), c16 = config(0, 16, 0, 1);
        ASSERT_EQ(spi_device_init(&c8, &dev8), VLTR_OK);
        ASSERT_EQ(spi_device_init(&c16, &dev16), VLTR_OK);
    }
    // Drops frames an earlier test left unread; a test that compares peer8's record would
    // otherwise find them in front of its own.
    void SetUp() override { peer8.take(); }
    // Takes one completion, waiting at most 2000 ticks. At 200 ticks to 100 ms that is one second,
    // so a lost completion fails the test instead of hanging it.
    static bool completes() { return tx_semaphore_get(&completed, 2000) == TX_SUCCESS; }
};

}  // namespace

TEST_F(SpiTest, FullDuplexTransferAtOffsetsTouchesOnlyItsRange) {
    uint8_t* tx = buffer(64, 0);
    uint8_t* rx = buffer(64, 0xEE);
    for (int i = 0; i < 64; ++i) tx[i] = uint8_t(i);
    spi_dma_transfer_t t = transfer(dev8, tx, rx, 40);
    t.tx_data_offset = 4;
    t.rx_data_offset = 8;
    ASSERT_EQ(spi_dma_transfer_start(&t), VLTR_OK);
    ASSERT_TRUE(completes());
    EXPECT_EQ(t.status, VLTR_OK);
    std::vector<uint16_t> sent = peer8.take();
    ASSERT_EQ(sent.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        // With the offset of 4 the frames carry 4 to 43, and their complements land in rx[8] to
        // rx[47]. That is why the bytes at 7 and 48 are the ones checked for the old fill.
        EXPECT_EQ(sent[i], uint16_t(i + 4));
        EXPECT_EQ(rx[8 + i], uint8_t(~(i + 4))) << i;
    }
    EXPECT_EQ(rx[7], 0xEE);
    EXPECT_EQ(rx[48], 0xEE);
}

TEST_F(SpiTest, ReceiveOnlyClocksOutZerosEvenAfterATransmitOnly) {
    uint8_t* tx = buffer(64, 0x5A);
    spi_dma_transfer_t t = transfer(dev8, tx, nullptr, 32);
    ASSERT_EQ(spi_dma_transfer_start(&t), VLTR_OK);
    ASSERT_TRUE(completes());
    peer8.take();

    uint8_t* rx = buffer(64, 0);
    t = transfer(dev8, nullptr, rx, 32);
    ASSERT_EQ(spi_dma_transfer_start(&t), VLTR_OK);
    ASSERT_TRUE(completes());
    // A transmitter still pointing at the first transfer's data would send 0x5A here. Zeros on the
    // bus also explain the 0xFF received, since the peer complements them.
    EXPECT_EQ(peer8.take(), std::vector<uint16_t>(32, 0));
    EXPECT_EQ(rx[0], 0xFF);
    EXPECT_EQ(rx[31], 0xFF);
}

TEST_F(SpiTest, SixteenBitFramesMoveWordByWord) {
    uint8_t* tx = buffer(64, 0);
    uint8_t* rx = buffer(64, 0);
    auto* words = reinterpret_cast<uint16_t*>(tx);
    words[0] = 0x1234;
    words[1] = 0xBEEF;
    // Four bytes make two frames on this device. The second answer is the complement of 0xBEEF,
    // 0x4110.
    spi_dma_transfer_t t = transfer(dev16, tx, rx, 4);
    ASSERT_EQ(spi_dma_transfer_start(&t), VLTR_OK);
    ASSERT_TRUE(completes());
    EXPECT_EQ(peer16.take(), (std::vector<uint16_t>{0x1234, 0xBEEF}));
    EXPECT_EQ(reinterpret_cast<uint16_t*>(rx)[1], 0x4110);
}

TEST_F(SpiTest, SlaveTransmitsFirstAndCompletesBothDirections) {
    // Static because the SPI model is given its address and stays attached to it after the test
    // has returned.
    static Peer master;
    sim::spi::attach(1, &master);
    spi_config_t c = config(1, 8, 2, 3);
    c.device_mode = SPI_MODE_SLAVE;
    spi_device_t* slave = nullptr;
    ASSERT_EQ(spi_device_init(&c, &slave), VLTR_OK);
    EXPECT_EQ(chip_read16(0x4101A004), 6) << "slave, enabled";
    uint8_t* tx = buffer(64, 0x33);
    uint8_t* rx = buffer(64, 0);
    spi_dma_transfer_t t = transfer(slave, tx, rx, 64);
    ASSERT_EQ(spi_dma_transfer_start(&t), VLTR_OK);
    ASSERT_TRUE(completes());
    EXPECT_EQ(t.status, VLTR_OK);
    EXPECT_EQ(master.take(), std::vector<uint16_t>(64, 0x33));
    EXPECT_EQ(rx[63], 0xCC);
}

TEST_F(SpiTest, DmaErrorCompletesTheTransferWithAnError) {
    uint8_t* tx = buffer(64, 1);
    uint8_t* rx = buffer(64, 0);
    // Channel 4 transmits and 5 receives for dev8, so the error is tried in each direction. Either
    // way the caller must get exactly one completion, with the error in the status.
    for (hdmac_channel_id_t failing : {4, 5}) {
        sim::chip::hdmac_fail_next(failing, HDMAC_SS_SA_ERROR);
        spi_dma_transfer_t t = transfer(dev8, tx, rx, 32);
        ASSERT_EQ(spi_dma_transfer_start(&t), VLTR_OK);
        ASSERT_TRUE(completes()) << "channel " << int(failing);
        EXPECT_EQ(t.status, VLTR_ERR_IO);
    }
    // The device is free again, and the next transfer gets its own answers, none left over.
    for (int i = 0; i < 32; ++i) tx[i] = uint8_t(0x40 + i);
    spi_dma_transfer_t t = transfer(dev8, tx, rx, 32);
    ASSERT_EQ(spi_dma_transfer_start(&t), VLTR_OK);
    ASSERT_TRUE(completes());
    EXPECT_EQ(t.status, VLTR_OK);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(rx[i], uint8_t(~(0x40 + i))) << i;
}

TEST_F(SpiTest, SecondStartWhileBusyIsRefusedAndLeavesTheFirstAlone) {
    uint8_t* tx = buffer(64, 3);
    uint8_t* rx = buffer(64, 0);
    // Keeps the first transfer in progress for as long as the test needs, so the second start
    // meets a busy device whatever the threads' timing.
    peer8.hold(true);
    spi_dma_transfer_t first = transfer(dev8, tx, rx, 32);
    ASSERT_EQ(spi_dma_transfer_start(&first), VLTR_OK);
    spi_dma_transfer_t second = transfer(dev8, tx, rx, 32);
    EXPECT_EQ(spi_dma_transfer_start(&second), VLTR_ERR_NOT_READY);
    peer8.hold(false);
    ASSERT_TRUE(completes());
    EXPECT_EQ(first.status, VLTR_OK);
    EXPECT_EQ(rx[31], 0xFC);
    EXPECT_EQ(tx_semaphore_get(&completed, 20), TX_NO_INSTANCE) << "one completion only";
}

// The secure element's driver waits 10 ms for an exchange: a host that starves the controller's
// thread for longer gives it no time-out, since the unit's time waits for the transfer.
TEST_F(SpiTest, AControllerThreadHeldBackPastTheTimeOutStillCompletesInTime) {
    uint8_t* tx = buffer(64, 0x21);
    uint8_t* rx = buffer(64, 0);
    peer8.stall_next(100);   // 200 ticks
    spi_dma_transfer_t t = transfer(dev8, tx, rx, 32);
    ASSERT_EQ(spi_dma_transfer_start(&t), VLTR_OK);
    // 20 ticks are 10 ms, far less than the 100 ms stall. The get succeeds because the unit's
    // ticks do not run on while the transfer is held up.
    EXPECT_EQ(tx_semaphore_get(&completed, 20), TX_SUCCESS);
    // If the wait above failed, the completion is still to come; it is collected here so that the
    // next test does not take it.
    if (testing::Test::HasFailure()) ASSERT_TRUE(completes());
    EXPECT_EQ(t.status, VLTR_OK);
    EXPECT_EQ(rx[31], 0xDE);
}

TEST_F(SpiTest, TransferRefusals) {
    uint8_t* buf = buffer(128, 0);
    spi_device_t uninitialised{};
    // With a count of 1 the device does not look busy, so the refusal comes from its state and not
    // from the semaphore.
    tx_semaphore_create(&uninitialised.semaphore, "spi test", 1);
    struct {
        const char* what;
        spi_dma_transfer_t t;
        vltr_rc_t rc;
    } cases[] = {
        {"no buffer", transfer(dev8, nullptr, nullptr, 32), VLTR_ERR_INVALID_ARG},
        {"size 0", transfer(dev8, buf, nullptr, 0), VLTR_ERR_INVALID_ARG},
        {"no device", transfer(nullptr, buf, nullptr, 32), VLTR_ERR_INVALID_ARG},
        {"tx misaligned", transfer(dev8, buf + 0x10, nullptr, 32), VLTR_ERR_NOT_ALIGNED},
        {"rx misaligned", transfer(dev8, nullptr, buf + 0x10, 32), VLTR_ERR_NOT_ALIGNED},
        {"odd 16-bit size", transfer(dev16, buf, nullptr, 7), VLTR_ERR_INVALID_ARG},
        {"tx beyond buffer", transfer(dev8, buf, nullptr, 65), VLTR_ERR_INVALID_ARG},
        {"not initialised", transfer(&uninitialised, buf, nullptr, 32), VLTR_ERR_INVALID_STATE},
    };
    cases[6].t.tx_data_offset = 0;
    spi_dma_transfer_t size48 = transfer(dev8, buf, nullptr, 16);
    // The 16 bytes would fit into 48, so it is the buffer size itself that is refused; the 64 used
    // elsewhere passes.
    size48.tx_buffer_size = 48;
    for (auto& c : cases) EXPECT_EQ(spi_dma_transfer_start(&c.t), c.rc) << c.what;
    EXPECT_EQ(spi_dma_transfer_start(&size48), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(spi_dma_transfer_start(nullptr), VLTR_ERR_INVALID_ARG);
    // None of them kept the device.
    spi_dma_transfer_t t = transfer(dev8, buf, nullptr, 32);
    ASSERT_EQ(spi_dma_transfer_start(&t), VLTR_OK);
    ASSERT_TRUE(completes());
}

TEST_F(SpiTest, DeviceInitRefusals) {
    spi_device_t* out = nullptr;
    // Each row is a valid configuration of device 3 with one thing changed, so the code returned
    // belongs to that change.
    auto with = [](auto change) {
        spi_config_t c = config(3, 8, 6, 7);
        change(c);
        return c;
    };
    struct {
        const char* what;
        spi_config_t c;
        vltr_rc_t rc;
    } cases[] = {
        {"device 5", with([](spi_config_t& c) { c.device_id = 5; }), VLTR_ERR_INVALID_ARG},
        {"mode 2", with([](spi_config_t& c) { c.device_mode = spi_mode_t(2); }), VLTR_ERR_INVALID_ARG},
        {"polarity 2", with([](spi_config_t& c) { c.clock_polarity = spi_clock_polarity_t(2); }), VLTR_ERR_INVALID_ARG},
        {"phase 2", with([](spi_config_t& c) { c.clock_phase = spi_clock_phase_t(2); }), VLTR_ERR_INVALID_ARG},
        {"odd divisor", with([](spi_config_t& c) { c.clock_rate_divisor1 = 3; }), VLTR_ERR_INVALID_ARG},
        {"divisor 0", with([](spi_config_t& c) { c.clock_rate_divisor1 = 0; }), VLTR_ERR_INVALID_ARG},
        {"tx channel 8", with([](spi_config_t& c) { c.tx_dma_channel = 8; }), VLTR_ERR_INVALID_ARG},
        {"rx channel 8", with([](spi_config_t& c) { c.rx_dma_channel = 8; }), VLTR_ERR_INVALID_ARG},
        {"12 data bits", with([](spi_config_t& c) { c.data_bits = 12; }), VLTR_ERR_NOT_SUPPORTED},
        {"again", config(2, 8, 4, 5), VLTR_ERR_INVALID_STATE},
        {"rx channel taken", with([](spi_config_t& c) { c.rx_dma_channel = 4; }), VLTR_ERR_ADDR_IN_USE},
    };
    for (auto& c : cases) EXPECT_EQ(spi_device_init(&c.c, &out), c.rc) << c.what;
    spi_config_t c = config(3, 8, 6, 7);
    EXPECT_EQ(spi_device_init(nullptr, &out), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(spi_device_init(&c, nullptr), VLTR_ERR_INVALID_ARG);
    // Succeeds only if the refusals left nothing behind: had the "rx channel taken" row kept
    // channel 6 or the device, this would fail. It has to follow the loop, since device 3 counts
    // as initialised from here on.
    ASSERT_EQ(spi_device_init(&c, &out), VLTR_OK);
    // The controller is set up as configured: 8 bits, divisors 4 and 2, DMA on, master enabled.
    EXPECT_EQ(chip_read16(0x4101C000), 0x0207);
    EXPECT_EQ(chip_read16(0x4101C010), 4);
    EXPECT_EQ(chip_read16(0x4101C024), 3);
    EXPECT_EQ(chip_read16(0x4101C004), 2);
}

TEST_F(SpiTest, DivisorsAndControllerClocks) {
    struct {
        uint32_t strap;
        spi_device_id_t dev;
        spi_rate_t rate;
        vltr_rc_t rc;
        uint8_t d1, d2;
        uint32_t hz;
    } const cases[] = {
        {1u << 5, 0, SPI_RATE_10_MHZ, VLTR_OK, 8, 2, 240000000}, {0, 1, SPI_RATE_10_MHZ, VLTR_OK, 6, 5, 360000000},
        {1u << 5, 1, SPI_RATE_20_MHZ, VLTR_OK, 4, 2, 240000000}, {0, 0, SPI_RATE_20_MHZ, VLTR_OK, 3, 5, 360000000},
        {0, 3, SPI_RATE_10_MHZ, VLTR_OK, 4, 2, 120000000},
        {0, 3, SPI_RATE_20_MHZ, VLTR_ERR_NOT_SUPPORTED, 0, 0, 120000000},
        {0, 2, spi_rate_t(2), VLTR_ERR_INVALID_ARG, 0, 0, 120000000},
    };
    // The accepted rows satisfy hz / (d1 x (d2 + 1)) = rate, as in 240 MHz / (8 x 3) = 10 MHz. Bit
    // 5 of the strap moves devices 0 and 1 from 360 to 240 MHz.
    for (const auto& c : cases) {
        sim::chip::sysctl_set_strap(c.strap);
        // Has to follow the strap change, so that the row is checked against the clocks of its own
        // strap. The last strap set stays in force after the test.
        tarvel_cpu_clock_init();
        spi_config_t cfg{};
        cfg.device_id = c.dev;
        EXPECT_EQ(spi_divisor_set(&cfg, c.rate), c.rc) << int(c.dev) << " rate " << c.rate;
        if (c.rc == VLTR_OK) {
            EXPECT_EQ(cfg.clock_rate_divisor1, c.d1);
            EXPECT_EQ(cfg.clock_rate_divisor2, c.d2);
        }
        uint32_t hz = 0;
        EXPECT_EQ(spi_sspclk_get(c.dev, &hz), VLTR_OK);
        EXPECT_EQ(hz, c.hz);
    }
    spi_config_t cfg{};
    cfg.device_id = 5;
    EXPECT_EQ(spi_divisor_set(&cfg, SPI_RATE_10_MHZ), VLTR_ERR_INVALID_STATE);
    uint32_t hz;
    EXPECT_EQ(spi_sspclk_get(5, &hz), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(spi_sspclk_get(0, nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(spi_divisor_set(nullptr, SPI_RATE_10_MHZ), VLTR_ERR_INVALID_ARG);
}
