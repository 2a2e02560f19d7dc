// The serial-over-SPI bridge on its chip model: chip start-up and speeds, bytes both ways
// through the port's file, the software FIFO's limit, and line errors.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/uart/uart.h"
#include "tx_api.h"

namespace {

// The far end of the bridge's UART: keeps what the bridge transmits.
class Recorder final : public sim::board::SerialPeer {
public:
    void uart_receive(uint8_t byte) override {
        std::lock_guard<std::mutex> g(mu_);
        bytes_.push_back(byte);
    }
    std::string take() {
        std::lock_guard<std::mutex> g(mu_);
        std::string out(bytes_.begin(), bytes_.end());
        bytes_.clear();
        return out;
    }

private:
    std::mutex mu_;
    std::vector<uint8_t> bytes_;
};

Recorder recorder;
sim::board::SerialBridge* bridge;

struct UartOverSpi : ::testing::Test {
    static void SetUpTestSuite() {
        bridge = bridge_start();
        bridge->attach(&recorder);
    }
    void SetUp() override { ASSERT_EQ(uart_flush(), VLTR_OK); }
    static void send(const std::string& text) {
        bridge->uart_send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // Waits (in ticks) until the software FIFO holds `count` bytes.
    static bool fifo_reaches(unsigned count) {
        for (int i = 0; i < 2000 && uart_over_spi_num_rx_bytes_in_fifo_get() < count; ++i) tx_thread_sleep(1);
        return uart_over_spi_num_rx_bytes_in_fifo_get() == count;
    }
};

}  // namespace

TEST_F(UartOverSpi, StartsAtTheDefaultSpeedAndChangesIt) {
    EXPECT_EQ(uart_over_spi_exists(), 1);
    struct {
        uint32_t speed;
        uint8_t dll, dlh;
    } const cases[] = {{115200, 8, 0}, {9600, 96, 0}, {300, 0x00, 0x0C}};
    for (const auto& c : cases) {
        ASSERT_EQ(uart_speed_set(2, c.speed), VLTR_OK);   // the UART front end forwards device 2
        uint32_t speed = 0;
        EXPECT_EQ(uart_speed_get(2, &speed), VLTR_OK);
        EXPECT_EQ(speed, c.speed);
        uart_over_spi_hw_registers_snapshot_t regs{};
        ASSERT_EQ(uart_over_spi_registers_snapshot_get(&regs), VLTR_OK);
        EXPECT_EQ(regs.DLL, c.dll) << c.speed;
        EXPECT_EQ(regs.DLH, c.dlh) << c.speed;
        EXPECT_EQ(regs.LCR, 0x03);   // 8N1, back on the normal page
        EXPECT_EQ(regs.EFR, 0xD0);
        EXPECT_EQ(regs.IER, 0x05);
        EXPECT_EQ(regs.MCR, 0x02);
    }
    ASSERT_EQ(uart_over_spi_speed_set(2, 115200), VLTR_OK);
}

TEST_F(UartOverSpi, RegisterAccessesAreOneSixteenBitFrameEach) {
    // Normal mode: the command (register << 3, bit 7 for a read) in the high byte, data low.
    ASSERT_TRUE(fifo_reaches(0));
    tx_thread_sleep(10);   // the event thread is idle
    bridge->frames_take();
    uint8_t lsr = 0;
    ASSERT_EQ(uart_over_spi_register_get(UART_LSR, &lsr), VLTR_OK);
    EXPECT_EQ(lsr & 0x60, 0x60);   // transmitter empty
    EXPECT_EQ(bridge->frames_take(), (std::vector<uint16_t>{0xA800}));
    ASSERT_EQ(uart_over_spi_register_set(UART_SPR, 0x5A), VLTR_OK);
    EXPECT_EQ(bridge->frames_take(), (std::vector<uint16_t>{0x385A}));
    posix_file_t* port = uart_over_spi_get_file();
    ASSERT_EQ(port->write(port, "abc", 3), 3);   // TXLVL, then a burst of THR writes
    EXPECT_EQ(bridge->frames_take(), (std::vector<uint16_t>{0xC000, 0x0061, 0x0062, 0x0063}));
    EXPECT_EQ(recorder.take(), "abc");
}

TEST_F(UartOverSpi, BytesCrossThePortBothWays) {
    int fd = fw::open("/dev/uart2", 2);
    ASSERT_GE(fd, 0);
    send("hello, bridge");
    ASSERT_TRUE(fifo_reaches(13));
    char buf[32] = {};
    EXPECT_EQ(fw::read(fd, buf, sizeof buf), 13);
    EXPECT_STREQ(buf, "hello, bridge");

    std::string big(100, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('A' + i % 26);
    EXPECT_EQ(fw::write(fd, big.data(), big.size()), 64);   // no more than the chip's FIFO takes
    EXPECT_EQ(recorder.take(), big.substr(0, 64));
    EXPECT_EQ(fw::close(fd), 0);
}

TEST_F(UartOverSpi, TheSoftwareFifoDropsWhatItCannotHold) {
    uart_over_spi_statistics_t before{};
    ASSERT_EQ(uart_over_spi_statistics_get(&before), VLTR_OK);
    unsigned sent = 0;
    while (sent < UART_OVER_SPI_RX_FIFO_SIZE + 32) {
        std::string chunk;
        for (int i = 0; i < 32; ++i, ++sent) chunk += char(sent % 251);
        send(chunk);
        ASSERT_TRUE(fifo_reaches(std::min(sent, UART_OVER_SPI_RX_FIFO_SIZE)));
    }
    // Every byte came from the chip, the last ones to a full FIFO.
    uart_over_spi_statistics_t after{};
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(uart_over_spi_statistics_get(&after), VLTR_OK);
        if (after.rx_bytes_count - before.rx_bytes_count == sent) break;
        tx_thread_sleep(1);
    }
    EXPECT_EQ(after.rx_bytes_count - before.rx_bytes_count, sent);
    posix_file_t* port = uart_over_spi_get_file();
    std::vector<uint8_t> got(UART_OVER_SPI_RX_FIFO_SIZE + 32);
    size_t total = 0;
    while (uart_over_spi_num_rx_bytes_in_fifo_get() > 0)
        total += size_t(port->read(port, got.data() + total, got.size() - total));
    ASSERT_EQ(total, size_t(UART_OVER_SPI_RX_FIFO_SIZE));   // the later bytes were dropped
    for (size_t i = 0; i < total; ++i) ASSERT_EQ(got[i], uint8_t(i % 251)) << i;
}

TEST_F(UartOverSpi, LineErrorsAreCountedAndTheirBytesKept) {
    uart_over_spi_statistics_t before{};
    ASSERT_EQ(uart_over_spi_statistics_get(&before), VLTR_OK);
    bridge->uart_send_with_error('p', 0x04);
    ASSERT_TRUE(fifo_reaches(1));
    tx_thread_sleep(20);   // the event thread finishes its pass (its LSR reads would hide a new error)
    bridge->uart_send_with_error('f', 0x08);
    ASSERT_TRUE(fifo_reaches(2));
    uart_over_spi_statistics_t after{};
    ASSERT_EQ(uart_over_spi_statistics_get(&after), VLTR_OK);
    EXPECT_EQ(after.pe_count, before.pe_count + 1);
    EXPECT_EQ(after.fe_count, before.fe_count + 1);
    EXPECT_EQ(after.oe_count, before.oe_count);
    mibstat_spi2uartMib_t mib{};
    ASSERT_EQ(mibstat_reset_spi2uartMib(nullptr), VLTR_OK);
    ASSERT_EQ(mibstat_get_spi2uartMib(nullptr, &mib), VLTR_OK);
    EXPECT_EQ(mib.spi2uartRxParityErrorCnt, 0u);
    char buf[2];
    posix_file_t* port = uart_over_spi_get_file();
    ASSERT_EQ(port->read(port, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "pf");
}

// Register snapshots (which switch LCR's pages) and flushes while bytes keep arriving: the
// receive path never takes a register of another page or of a reset FIFO for a byte, so only
// the bytes sent ever reach the software FIFO.
TEST_F(UartOverSpi, PageSwitchesAndFlushesNeverPutStrayBytesInTheFifo) {
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            send("xxxx");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    uart_over_spi_hw_registers_snapshot_t regs{};
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(uart_over_spi_registers_snapshot_get(&regs), VLTR_OK);
        if (i % 10 == 0) ASSERT_EQ(uart_flush(), VLTR_OK);
    }
    stop = true;
    sender.join();
    // Whatever is left arrives, then everything in the FIFO is the sender's.
    unsigned last = ~0u;
    for (int i = 0; i < 2000 && uart_over_spi_num_rx_bytes_in_fifo_get() != last; ++i) {
        last = uart_over_spi_num_rx_bytes_in_fifo_get();
        tx_thread_sleep(20);
    }
    posix_file_t* port = uart_over_spi_get_file();
    std::vector<uint8_t> got(UART_OVER_SPI_RX_FIFO_SIZE);
    size_t total = 0;
    while (uart_over_spi_num_rx_bytes_in_fifo_get() > 0)
        total += size_t(port->read(port, got.data() + total, got.size() - total));
    for (size_t i = 0; i < total; ++i) ASSERT_EQ(got[i], uint8_t('x')) << i << " of " << total;
}
