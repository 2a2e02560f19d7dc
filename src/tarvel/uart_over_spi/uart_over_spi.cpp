// The serial-over-SPI bridge: register frames over SPI, chip start-up, the event thread, the
// software receive FIFO and the port's file operations.

#include "tarvel/uart_over_spi/uart_over_spi.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/platform/vltr_os.h"
#include "tarvel/uart/uart.h"
#include "tx_api.h"

namespace {

// Source of the baud rate: uart_over_spi_uart_startup divides it by 16 times the speed, so 115200
// gives 14745600 / 1843200 = 8.
constexpr uint32_t kClockHz = 14745600;
constexpr uint32_t kDefaultSpeed = 115200;
// Must hold a full normal-mode burst: 64 FIFO bytes at two bytes per 16-bit word fill exactly 128.
// A bulk burst needs one command byte plus the data, at most 65. If UART_OVER_SPI_HW_FIFO_SIZE
// grows, this must grow with it.
constexpr size_t kBufferSize = 128;
constexpr ULONG kEventIrq = 0x1;
constexpr uint8_t kReadBit = 0x80;
// The first two values turn register addresses into another page; kLcr8N1 is the running value,
// eight data bits, no parity and one stop bit, with the ordinary registers visible.
constexpr uint8_t kLcrEnhanced = 0xBF, kLcrDivisor = 0x80, kLcr8N1 = 0x03;
// LSR bits 1 to 4: overrun, parity, framing and break, the same four that handle_error_fifo counts
// one by one.
constexpr uint8_t kLsrErrors = 0x1E;

struct uart_over_spi_port_t {
    posix_file_t port;
    // The port has a single descriptor, so only one transfer can be in flight; spi_transfer_lock
    // keeps it that way.
    spi_dma_transfer_t spi_transfer;
    spi_device_t* spi_device;
    alignas(32) uint8_t tx_buffer[kBufferSize];
    size_t tx_size;
    alignas(32) uint8_t rx_buffer[kBufferSize];
    size_t rx_size;
    TX_EVENT_FLAGS_GROUP event_group;
    TX_THREAD event_thread;
    alignas(8) uint8_t event_stack[4096];
    uint8_t rx_fifo[UART_OVER_SPI_RX_FIFO_SIZE];
    // Its count follows the number of bytes in rx_fifo: one post per stored byte, one wait per
    // removed byte. Code that moves read_index or write_index must keep the two in step.
    vltr_sem_t rx_semaphore;
    // Both indices run freely and are reduced modulo the FIFO size only when rx_fifo is accessed,
    // so a full FIFO and an empty one stay distinguishable.
    uint32_t write_index;
    uint32_t read_index;
    uint32_t baudrate;
    // Both thresholds are kept as ready-made FCR bits (the UART_FCR_R_TRIG and UART_FCR_T_TRIG
    // values), not as byte counts; start-up ORs them straight into FCR.
    uint8_t rx_threshold;
    uint8_t tx_threshold;
    uart_over_spi_mode_t mode;
    gpio_num_t cs_gpio_num;
    gpio_num_t gpio;
    // May be null: start-up then leaves the transmit interrupt disabled and the event thread skips
    // the call.
    uart_over_spi_tx_fifo_empty_cb_t tx_fifo_empty_callback;
    uart_over_spi_statistics_t uart_over_spi_statistics;
    // Starts at 0 and is put once by each completion, so the get in transfer blocks until its own
    // transfer has ended.
    TX_SEMAPHORE spi_completion_sem;
    TX_MUTEX spi_transfer_lock;
};

uart_over_spi_port_t g_port;
alignas(32) uint8_t g_burst_rx[kBufferSize];   // receive command words, then the received bytes
alignas(32) uint8_t g_burst_tx[kBufferSize];   // transmit command words with the bytes to send
alignas(32) uint8_t g_burst_in[kBufferSize];   // what the chip answers during a burst
// Set only at the very end of uart_over_spi_init, so a start that failed part way still reads as
// not initialised.
bool g_initialised = false;
// Counter values at the last mibstat_reset_spi2uartMib; zero until then, so the first readings
// count from the last clearing of the statistics.
mibstat_spi2uartMib_t g_baseline;

// One address serves several registers depending on the page, hence the paired names. Addresses
// beyond the table, such as UART_EFCR (15), give "UNSPECIFIED".
const char* reg_name(uint8_t reg) {
    static constexpr std::array<const char*, 10> kNames = {"RHR|DLL", "IER|DLH", "IIR|EFR", "LCR",     "MCR",
                                                           "LSR",     "MSR|TCR", "SPR|TLR", "TXLVL", "RXLVL"};
    return reg < kNames.size() ? kNames[reg] : "UNSPECIFIED";
}

// The register address starts at bit 3 and the read flag is bit 7: reading LCR (3) gives 0x18 |
// 0x80 = 0x98, writing it gives 0x18.
uint8_t command(uint8_t reg, bool read) { return uint8_t(reg << 3 | (read ? kReadBit : 0)); }

// Completion handler of every transfer. Chip select goes high before the semaphore is put, because
// the woken thread may start the next transfer at once and pull the line low again.
void spi_completed(spi_dma_transfer_t*) {
    if (g_port.mode == UART_OVER_SPI_MODE_BULK) gpio_data_set(g_port.cs_gpio_num, 1);
    tx_semaphore_put(&g_port.spi_completion_sem);
}

// One SPI transfer of `size` bytes from `tx` (answers into `rx`), lock held by the caller.
vltr_rc_t transfer(uint8_t* tx, uint8_t* rx, size_t size) {
    spi_dma_transfer_t& t = g_port.spi_transfer;
    // Clearing the shared descriptor is possible here because the previous call waited for its
    // completion before returning, and the caller's lock keeps other threads out.
    t = {};
    t.device_ptr = g_port.spi_device;
    t.tx_buffer_ptr = tx;
    // The buffer sizes state the capacity of the buffers, which are all kBufferSize long;
    // data_size is what is actually clocked.
    t.tx_buffer_size = kBufferSize;
    t.rx_buffer_ptr = rx;
    t.rx_buffer_size = rx ? kBufferSize : 0;
    t.data_size = size;
    t.completion_handler = spi_completed;
    if (g_port.mode == UART_OVER_SPI_MODE_BULK) {
        vltr_rc_t rc = gpio_data_set(g_port.cs_gpio_num, 0);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to set SPI chip-select GPIO[%d] data value (rc=%d)", int(g_port.cs_gpio_num),
                     int(rc));
            return rc;
        }
    }
    vltr_rc_t rc = spi_dma_transfer_start(&t);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "SPI transfer failed, rc = %d", int(rc));
        return rc;
    }
    // Waits without a timeout, so callers must be threads, not interrupt handlers. The buffers
    // belong to the transfer until this returns.
    UINT trc = tx_semaphore_get(&g_port.spi_completion_sem, TX_WAIT_FOREVER);
    BUG_ON(trc != TX_SUCCESS);
    // The start code above only tells that the transfer was accepted; its outcome is in the
    // descriptor once the completion has come.
    return t.status;
}

void count_received(uint32_t n) {
    g_port.uart_over_spi_statistics.rx_bytes_count += n;
    g_port.uart_over_spi_statistics.rx_rate_measurement_bytes_count += n;
}

// The 2-byte frame of one register access: (command, value) in bulk mode, the 16-bit word
// command << 8 | value in normal mode.
void frame(uint8_t* buf, uint8_t cmd, uint8_t value) {
    // Writing 0xBF to LCR has command 0x18: bulk mode stores 18 BF, in sending order, while normal
    // mode stores BF 18, the low byte first, as the 16-bit word 0x18BF lies in little-endian
    // memory.
    bool bulk = g_port.mode == UART_OVER_SPI_MODE_BULK;
    buf[0] = bulk ? cmd : value;
    buf[1] = bulk ? value : cmd;
}

// Holds the transfer lock for a run of accesses that must not be split by another thread's (the
// lock is a kernel mutex: its owner may take it again).
struct transfer_lock_hold {
    transfer_lock_hold() { tx_mutex_get(&g_port.spi_transfer_lock, TX_WAIT_FOREVER); }
    ~transfer_lock_hold() { tx_mutex_put(&g_port.spi_transfer_lock); }
    transfer_lock_hold(const transfer_lock_hold&) = delete;
    transfer_lock_hold& operator=(const transfer_lock_hold&) = delete;
};

// Takes the lock for this one access only. Sequences that depend on each other, such as a page
// switch, need an outer transfer_lock_hold, inside which this lock is simply taken again.
vltr_rc_t serial_out_control(uint8_t reg, uint8_t value) {
    tx_mutex_get(&g_port.spi_transfer_lock, TX_WAIT_FOREVER);
    frame(g_port.tx_buffer, command(reg, false), value);
    g_port.tx_size = 2;
    vltr_rc_t rc = transfer(g_port.tx_buffer, nullptr, 2);
    tx_mutex_put(&g_port.spi_transfer_lock);
    return rc;
}

// A read is a two-byte exchange whose value arrives in the place where a write would carry it: the
// second byte in bulk mode, the first in normal mode. On failure *value is left untouched, so
// callers preset it or check the result.
vltr_rc_t serial_in_control(uint8_t reg, uint8_t* value) {
    tx_mutex_get(&g_port.spi_transfer_lock, TX_WAIT_FOREVER);
    frame(g_port.tx_buffer, command(reg, true), 0);
    g_port.tx_size = 2;
    g_port.rx_size = 2;
    vltr_rc_t rc = transfer(g_port.tx_buffer, g_port.rx_buffer, 2);
    if (rc == VLTR_OK) {
        *value = g_port.mode == UART_OVER_SPI_MODE_BULK ? g_port.rx_buffer[1] : g_port.rx_buffer[0];
        // Single-byte reads are counted here, bursts in receive_available; counting in both places
        // for one byte would double it.
        if (reg == UART_RHR) count_received(1);
    }
    tx_mutex_put(&g_port.spi_transfer_lock);
    return rc;
}

// Reads n bytes of the receive FIFO in one transfer (lock held by the caller).
vltr_rc_t burst_read(uint8_t* out, size_t n) {
    bool bulk = g_port.mode == UART_OVER_SPI_MODE_BULK;
    if (bulk) {
        // The zero bytes after the command only keep the clock running while the chip answers. The
        // command itself is 0x80, a read of register 0.
        std::memset(g_burst_rx, 0, n + 1);
        g_burst_rx[0] = kReadBit;
    }
    // The caller keeps n within UART_OVER_SPI_HW_FIFO_SIZE. For n = 3 bulk mode clocks 4 bytes and
    // normal mode 6; normal mode sends the command words that uart_over_spi_init laid down in
    // g_burst_rx.
    vltr_rc_t rc = transfer(g_burst_rx, g_burst_in, bulk ? n + 1 : 2 * n);
    if (rc != VLTR_OK) return rc;
    // In bulk mode the answer to the command byte itself carries no data, so the bytes start at
    // index 1. In normal mode each word holds its byte in the low half, at indices 0, 2, 4 and so
    // on.
    for (size_t i = 0; i < n; ++i) out[i] = bulk ? g_burst_in[i + 1] : g_burst_in[2 * i];
    return VLTR_OK;
}

vltr_rc_t burst_write(const uint8_t* data, size_t n) {
    bool bulk = g_port.mode == UART_OVER_SPI_MODE_BULK;
    if (bulk) {
        // Command 0x00 is a write to register 0, the transmit holding register; the bytes behind
        // it all go into the transmit FIFO.
        g_burst_tx[0] = 0x00;
        std::memcpy(g_burst_tx + 1, data, n);
    } else {
        for (size_t i = 0; i < n; ++i) g_burst_tx[2 * i] = data[i];   // command bytes stay 0x00
    }
    return transfer(g_burst_tx, nullptr, bulk ? n + 1 : 2 * n);
}

// A register of a page that LCR selects (0xBF: enhanced features, 0x80: divisor), LCR restored.
vltr_rc_t paged_io(uint8_t page, uint8_t reg, uint8_t* value, bool write) {
    // While LCR selects another page, register 0 is no longer RHR: the receive path must wait.
    const transfer_lock_hold hold;
    // The old LCR is saved first because it also holds the line format, and because callers may
    // already be on another page: start-up calls this with LCR at 0xBF and gets 0xBF back.
    uint8_t lcr = 0;
    vltr_rc_t rc = serial_in_control(UART_LCR, &lcr);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed reading LCR, rc = %d", int(rc));
        return rc;
    }
    rc = serial_out_control(UART_LCR, page);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed writing LCR, rc = %d", int(rc));
        return rc;
    }
    // Only between the two LCR writes does reg mean the paged register: address 2 is EFR here but
    // IIR or FCR on the ordinary page.
    rc = write ? serial_out_control(reg, *value) : serial_in_control(reg, value);
    if (rc != VLTR_OK) {
        if (write) VLTR_LOG(LOG_ERR, "Failed writing reg_address = 0x%x, rc = %d", unsigned(reg), int(rc));
        else VLTR_LOG(LOG_ERR, "Failed reading reg_address = 0x%x, rc = %d", unsigned(reg), int(rc));
        return rc;
    }
    rc = serial_out_control(UART_LCR, lcr);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed writing LCR, rc = %d", int(rc));
    return rc;
}

vltr_rc_t uart_over_spi_enhanced_feature_register_io_rw(uint8_t reg, uint8_t* value, bool write) {
    return paged_io(kLcrEnhanced, reg, value, write);
}

// For DLL and DLH, which share addresses 0 and 1 with the data registers and IER.
vltr_rc_t uart_over_spi_DLL_DLH_io_rw(uint8_t reg, uint8_t* value, bool write) {
    return paged_io(kLcrDivisor, reg, value, write);
}

// A register write or read whose failure is logged with the register's name and returned.
vltr_rc_t out_logged(uint8_t reg, uint8_t value, const char* name) {
    vltr_rc_t rc = serial_out_control(reg, value);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed writing %s, rc = %d", name, int(rc));
    return rc;
}

vltr_rc_t in_logged(uint8_t reg, uint8_t* value, const char* name) {
    vltr_rc_t rc = serial_in_control(reg, value);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed reading %s, rc = %d", name, int(rc));
    return rc;
}

vltr_rc_t fifo_reset() {
    // Enables the FIFOs, then resets both with the enable bit still set, then switches them off.
    // The caller has to write FCR again afterwards to turn the FIFOs back on.
    for (uint8_t fcr : {0x01, 0x07, 0x00}) {
        vltr_rc_t rc = out_logged(UART_FCR, fcr, "FCR");
        if (rc != VLTR_OK) return rc;
    }
    return VLTR_OK;
}

// Reads LSR, RHR, IIR and MSR to clear pending conditions; failures are logged only.
void clear_pending() {
    static constexpr std::array<std::pair<uint8_t, const char*>, 4> kRegs = {
        {{UART_LSR, "LSR"}, {UART_RHR, "RHR"}, {UART_IIR, "IIR"}, {UART_MSR, "MSR"}}};
    for (const auto& [reg, name] : kRegs) {
        // The values are thrown away; the read itself is what clears the condition. The RHR read
        // is counted as a received byte by serial_in_control.
        uint8_t v = 0;
        in_logged(reg, &v, name);
    }
}

// TLR and TCR are reached through two gates, opened in order and closed in reverse: EFR bit 4
// allows writing MCR bit 2, and MCR bit 2 turns addresses 6 and 7 from MSR and SPR into TCR and
// TLR.
vltr_rc_t uart_over_spi_TLR_and_TCR_set(uint8_t tlr, uint8_t tcr) {
    uint8_t mcr = 0, efr = 0;
    vltr_rc_t rc = in_logged(UART_MCR, &mcr, "MCR");
    if (rc != VLTR_OK) return rc;
    rc = uart_over_spi_enhanced_feature_register_io_rw(UART_EFR, &efr, false);
    if (rc != VLTR_OK) return rc;
    uint8_t efr_enhanced = efr | 0x10;
    rc = uart_over_spi_enhanced_feature_register_io_rw(UART_EFR, &efr_enhanced, true);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed writing EFR, rc = %d", int(rc));
        return rc;
    }
    // MCR is opened first and put back last; until that last write a read of address 6 would give
    // TCR instead of MSR.
    const std::array<std::pair<uint8_t, uint8_t>, 4> writes = {
        {{UART_MCR, uint8_t(mcr | 0x04)}, {UART_TLR, tlr}, {UART_TCR, tcr}, {UART_MCR, mcr}}};
    for (const auto& [reg, value] : writes) {
        rc = out_logged(reg, value, reg_name(reg));
        if (rc != VLTR_OK) return rc;
    }
    // The original EFR value goes back only now, since MCR bit 2 can be changed only while EFR bit
    // 4 is set.
    rc = uart_over_spi_enhanced_feature_register_io_rw(UART_EFR, &efr, true);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed writing EFR, rc = %d", int(rc));
    return rc;
}

// Brings the chip from any state to running at the given speed; used at initialisation and for
// every speed change. It resets both chip FIFOs, so bytes still in them are lost, and it turns
// automatic flow control back on even if it had been switched off.
vltr_rc_t uart_over_spi_uart_startup(uint32_t speed) {
    // Zero would divide by zero below.
    if (speed == 0) return VLTR_ERR_INVALID_ARG;
    const transfer_lock_hold hold;   // it switches LCR's pages: the receive path waits
    vltr_rc_t rc = fifo_reset();
    if (rc != VLTR_OK) return rc;
    clear_pending();
    // Bit 0 enables the FIFOs that fifo_reset left off, together with the configured trigger
    // levels.
    rc = out_logged(UART_FCR, uint8_t(g_port.rx_threshold | g_port.tx_threshold | 0x01), "FCR");
    if (rc != VLTR_OK) return rc;
    rc = out_logged(UART_LCR, kLcrEnhanced, "LCR");
    if (rc != VLTR_OK) return rc;
    uint8_t efr = 0xD0;   // automatic CTS and RTS, enhanced functions
    rc = uart_over_spi_enhanced_feature_register_io_rw(UART_EFR, &efr, true);
    if (rc != VLTR_OK) return rc;
    const std::array<std::pair<uint8_t, uint8_t>, 3> writes = {{{UART_MCR, 0x04}, {UART_LCR, 0x00}, {UART_LCR, 0x83}}};
    for (const auto& [reg, value] : writes) {
        rc = out_logged(reg, value, reg_name(reg));
        if (rc != VLTR_OK) return rc;
    }
    // Stored before the divisor is written, so uart_over_spi_speed_get reports the requested
    // speed, not one worked back from the rounded divisor.
    g_port.baudrate = speed;
    // Integer division rounds down. 9600 gives 14745600 / 153600 = 96, so DLL is 0x60 and DLH 0;
    // 300 gives 3072 = 0x0C00, so DLL is 0 and DLH 0x0C.
    uint32_t divisor = kClockHz / (16 * speed);
    rc = out_logged(UART_DLL, uint8_t(divisor), "DLL");
    if (rc != VLTR_OK) return rc;
    rc = out_logged(UART_DLH, uint8_t(divisor >> 8), "DLH");
    if (rc != VLTR_OK) return rc;
    // Dropping the divisor bit of 0x83 makes addresses 0 and 1 the data registers and IER again.
    // The IER write must come after this, or it would land in DLH.
    rc = out_logged(UART_LCR, kLcr8N1, "LCR");
    if (rc != VLTR_OK) return rc;
    // Bits 0 and 2 enable the receive and line status interrupts; bit 1, transmit space, is added
    // only when there is a callback to serve it.
    rc = out_logged(UART_IER, g_port.tx_fifo_empty_callback ? 0x07 : 0x05, "IER");
    if (rc != VLTR_OK) return rc;
    clear_pending();
    rc = uart_over_spi_TLR_and_TCR_set(0x4D, 0x8F);
    if (rc != VLTR_OK) return rc;
    return out_logged(UART_MCR, 0x02, "MCR");
}

// Unsigned subtraction stays right when write_index has wrapped and read_index has not: 5 -
// 0xFFFFFFFE = 7.
uint32_t fifo_count() { return g_port.write_index - g_port.read_index; }

void uart_insert_char(uint8_t byte) {
    if (fifo_count() >= UART_OVER_SPI_RX_FIFO_SIZE) return;   // full: the byte is dropped
    // The modulo stays continuous across the 32-bit wrap because 2048 is a power of two; another
    // size that does not divide 2^32 would jump there.
    g_port.rx_fifo[g_port.write_index % UART_OVER_SPI_RX_FIFO_SIZE] = byte;
    g_port.write_index++;
    // Posted after the byte and the index are in place, since a reader blocked on the semaphore
    // may run immediately. A dropped byte gets no post.
    vltr_sem_post(&g_port.rx_semaphore);
}

// Counts the errors in the LSR value it is given, so 0x0A adds one overrun and one framing error,
// then takes bytes from the chip one at a time with an LSR read after each.
void handle_error_fifo(uint8_t lsr) {
    uart_over_spi_statistics_t& s = g_port.uart_over_spi_statistics;
    if (lsr & 0x02) s.oe_count++;
    if (lsr & 0x04) s.pe_count++;
    if (lsr & 0x08) s.fe_count++;
    if (lsr & 0x10) s.bi_count++;
    const transfer_lock_hold hold;   // as in receive_available
    uint8_t level = 0;
    if (serial_in_control(UART_RXLVL, &level) != VLTR_OK) return;
    // The level is read once and bounds the loop, so bytes arriving meanwhile wait for the next
    // pass.
    for (unsigned i = 0; i < level; ++i) {
        uint8_t byte = 0;
        if (serial_in_control(UART_RHR, &byte) != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to get data from HW FIFO");
            return;
        }
        uart_insert_char(byte);
        // LSR describes the byte at the head of the FIFO, so the loop stops once no error is
        // reported; the rest is left to the faster burst in receive_available.
        if (serial_in_control(UART_LSR, &lsr) != VLTR_OK || !(lsr & kLsrErrors)) return;
    }
}

// Turns the FCR trigger bits back into a byte count for the callback: 0x20 gives 32.
int tx_threshold_places() {
    switch (g_port.tx_threshold) {
    case UART_FCR_T_TRIG_8S: return 8;
    case UART_FCR_T_TRIG_16S: return 16;
    case UART_FCR_T_TRIG_32S: return 32;
    case UART_FCR_T_TRIG_56S: return 56;
    default: return -1;
    }
}

// The level, the burst and the bytes' way into the software FIFO under one hold of the lock, so
// that a page switch or a flush never comes between them (a reset FIFO would read as zeros).
void receive_available() {
    const transfer_lock_hold hold;
    uint8_t level = 0;
    if (serial_in_control(UART_RXLVL, &level) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to get RXLVL");
        return;
    }
    if (level == 0) return;
    // Keeps the count within bytes[] and within what a burst buffer can carry, whatever value came
    // over the bus.
    level = uint8_t(std::min<unsigned>(level, UART_OVER_SPI_HW_FIFO_SIZE));
    uint8_t bytes[UART_OVER_SPI_HW_FIFO_SIZE];
    vltr_rc_t rc = burst_read(bytes, level);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "serial_in() failed, rc = %d", int(rc));
        return;
    }
    // Counts what was taken from the chip, including bytes that uart_insert_char then drops
    // because the software FIFO is full.
    count_received(level);
    for (unsigned i = 0; i < level; ++i) uart_insert_char(bytes[i]);
}

void uart_over_spi_event_thread_entry(ULONG) {
    for (;;) {
        ULONG events = 0;
        // The flag is cleared as it is delivered. Several interrupts before this thread runs merge
        // into one wake-up, which is enough because the inner loop goes on until the chip reports
        // nothing pending.
        UINT trc = tx_event_flags_get(&g_port.event_group, kEventIrq, TX_OR_CLEAR, &events, TX_WAIT_FOREVER);
        if (trc != TX_SUCCESS) VLTR_LOG(LOG_ERR, "Failed Getting Event, rv = %d", int(trc));
        BUG_ON(trc != TX_SUCCESS);
        for (;;) {
            uint8_t iir = 0;
            if (serial_in_control(UART_IIR, &iir) != VLTR_OK) {
                VLTR_LOG(LOG_ERR, "Failed reading IIR");
                break;
            }
            if (iir & 0x01) break;   // no interrupt pending
            // Covers transmit space (0x02), received data (0x04), line status (0x06) and receive
            // timeout (0x0C); a modem status interrupt has neither bit and skips the LSR read.
            if (iir & 0x06) {
                uint8_t lsr = 0;
                vltr_rc_t rc = serial_in_control(UART_LSR, &lsr);
                BUG_ON(rc != VLTR_OK);
                if (lsr & kLsrErrors) handle_error_fifo(lsr);
            }
            // Bits 6 and 7 read as ones on this kind of UART while its FIFOs are enabled, so the
            // receive level is checked on practically every pass, not just for receive interrupts.
            if (iir & 0xC4) receive_available();
            if ((iir & 0x02) && g_port.tx_fifo_empty_callback) g_port.tx_fifo_empty_callback(tx_threshold_places());
            // Reading MSR clears a modem status interrupt; without it IIR would keep reporting
            // that one and the loop would not end.
            uint8_t msr = 0;
            vltr_rc_t rc = serial_in_control(UART_MSR, &msr);
            BUG_ON(rc != VLTR_OK);
        }
        // Undoes the masking done by the interrupt handler, only after the chip has been served or
        // an IIR read has failed.
        vltr_rc_t rc = gpio_irq_mask_set(g_port.gpio, GPIO_UNMASKED);
        BUG_ON(rc != VLTR_OK);
    }
}

// SPI transfers block, so the handler talks only to the GPIO and leaves the chip to the event
// thread. The line stays masked until that thread has finished its round.
irqreturn_t serial_uart_over_spi_irq(unsigned int, void*) {
    vltr_rc_t rc = gpio_irq_mask_set(g_port.gpio, GPIO_MASKED);
    BUG_ON(rc != VLTR_OK);
    rc = gpio_irq_clear(g_port.gpio);
    BUG_ON(rc != VLTR_OK);
    UINT trc = tx_event_flags_set(&g_port.event_group, kEventIrq, TX_OR);
    BUG_ON(trc != TX_SUCCESS);
    return IRQ_HANDLED;
}

// Blocks for the first byte, then returns as soon as the FIFO runs empty or n is reached: with 3
// bytes waiting and n = 10 it returns 3, with n = 2 it returns 2 and leaves one. n = 0 returns 0
// without waiting.
int uart_over_spi_uart_read(posix_file_t*, void* buf, size_t n) {
    auto* out = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < n) {
        vltr_sem_wait(&g_port.rx_semaphore);
        out[got++] = g_port.rx_fifo[g_port.read_index % UART_OVER_SPI_RX_FIFO_SIZE];
        g_port.read_index++;
        // Stopping here keeps the call from blocking again when it already has something to
        // return.
        if (fifo_count() == 0) break;
    }
    return int(got);
}

// The checks both writers share: how many bytes the chip takes now (at most `n`), 0 for an
// empty message, or a negated errno.
int tx_room(posix_file_t* file, const void* buf, size_t n) {
    if (!file || !buf) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing");
        return -22;
    }
    if (n == 0) {
        VLTR_LOG(LOG_ERR, "Message length is 0");
        return 0;
    }
    uint8_t level = 0;
    if (serial_in_control(UART_TXLVL, &level) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to get TXLVL");
        return -11;
    }
    // With n = 100 and 40 free places the result is 40; with a full chip FIFO it is 0, the same as
    // for an empty message.
    return int(std::min<size_t>({level, n, UART_OVER_SPI_HW_FIFO_SIZE}));
}

// Sends one burst and does not wait for space, so a short count is normal and the caller has to
// offer the remaining bytes again.
int uart_over_spi_write(posix_file_t* file, const void* buf, size_t n) {
    int count = tx_room(file, buf, n);
    if (count <= 0) return count;
    tx_mutex_get(&g_port.spi_transfer_lock, TX_WAIT_FOREVER);
    vltr_rc_t rc = burst_write(static_cast<const uint8_t*>(buf), size_t(count));
    tx_mutex_put(&g_port.spi_transfer_lock);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to put char");
        return -11;
    }
    g_port.uart_over_spi_statistics.tx_bytes_count += uint32_t(count);
    return count;
}

// Before the port is started: one register write per byte.
int uart_over_spi_uart_write(posix_file_t* file, const void* buf, size_t n) {
    int count = tx_room(file, buf, n);
    if (count <= 0) return count;
    const auto* bytes = static_cast<const uint8_t*>(buf);
    for (int i = 0; i < count; ++i) {
        if (serial_out_control(UART_THR, bytes[i]) != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to put char");
            return -11;
        }
    }
    g_port.uart_over_spi_statistics.tx_bytes_count += uint32_t(count);
    return count;
}

int uart_over_spi_close(posix_file_t*) { return 0; }   // the port stays open for the next user

// Presents the port as a character device, in line with isatty = 1 in uart_over_spi_get_file.
int uart_over_spi_fstat(posix_file_t*, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR;
    return 0;
}

void counters_clear(uint32_t time) {
    uart_over_spi_statistics_t& s = g_port.uart_over_spi_statistics;
    s = {};
    s.rx_rate_measurement_start_time = time;
}

// Adapters for the speed hooks, which carry no port number; 2 is this port's device number, and
// the functions called ignore it.
vltr_rc_t bridge_speed_set(uint32_t speed) { return uart_over_spi_speed_set(2, speed); }
vltr_rc_t bridge_speed_get(uint32_t* speed) { return uart_over_spi_speed_get(2, speed); }

}  // namespace

// The order matters: kernel objects first, since every register access uses the lock and the
// completion semaphore; then the SPI device, which start-up needs; the interrupt line is unmasked
// only after its handler is registered.
vltr_rc_t uart_over_spi_init(const uart_over_spi_config_t* config) {
    if (!config) return VLTR_ERR_INVALID_ARG;
    // A repeated call succeeds without looking at the new configuration.
    if (g_initialised) return VLTR_OK;
    g_port.rx_threshold = config->rx_fifo_threshold_cfg;
    g_port.tx_threshold = config->tx_fifo_threshold_cfg;
    g_port.tx_fifo_empty_callback = config->tx_fifo_empty_callback;
    g_port.mode = config->mode;
    g_port.gpio = config->gpio;
    g_port.cs_gpio_num = config->cs_gpio_num;
    g_port.port.write = uart_over_spi_write;
    counters_clear(0);
    vltr_rc_t rc;
    if (g_port.mode == UART_OVER_SPI_MODE_BULK) {
        rc = gpio_dir_set(g_port.cs_gpio_num, GPIO_OUTPUT);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to set SPI chip-select GPIO[%d] direction (rc=%d)", int(g_port.cs_gpio_num), int(rc));
            return rc;
        }
        // Chip select idles high; transfer pulls it low for each exchange.
        rc = gpio_data_set(g_port.cs_gpio_num, 1);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to set SPI chip-select GPIO[%d] data value (rc=%d)", int(g_port.cs_gpio_num), int(rc));
            return rc;
        }
    }
    UINT trc = tx_semaphore_create(&g_port.spi_completion_sem, const_cast<CHAR*>("uart_over_spi spi comp sem"), 0);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to initialize read semaphore (rc=%d)", int(trc));
        return VLTR_ERR_UNSPECIFIED;
    }
    trc = tx_mutex_create(&g_port.spi_transfer_lock, const_cast<CHAR*>("uart_over_spi Rx transfer mutex"), TX_INHERIT);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to initialize Rx spi transfer mutex (rc=%d)", int(trc));
        return VLTR_ERR_UNSPECIFIED;
    }
    rc = vltr_sem_create(&g_port.rx_semaphore, "UART over SPI sem", 0);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "vltr_sem_create: Failed, rc = %d", int(rc));
        return rc;
    }
    trc = tx_event_flags_create(&g_port.event_group, const_cast<CHAR*>("Received UART ISR"));
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to initialize event flags (rv=%d)", int(trc));
        return VLTR_ERR_UNSPECIFIED;
    }
    // The thread starts at once but blocks on its event flag, so it touches the chip only after
    // the interrupt handler has run.
    trc = tx_thread_create(&g_port.event_thread, const_cast<CHAR*>("UART: UART over spi event"),
                           uart_over_spi_event_thread_entry, 0, g_port.event_stack, sizeof g_port.event_stack,
                           config->event_thread_priority, config->event_thread_priority, TX_NO_TIME_SLICE, TX_AUTO_START);
    if (trc != TX_SUCCESS) {
        VLTR_LOG(LOG_ERR, "Failed to initialize thread (rc = %d)", int(trc));
        return VLTR_ERR_UNSPECIFIED;
    }
    rc = spi_device_init(&config->spi, &g_port.spi_device);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to initialize SPI %d spi_transfer (rc=%d)", int(config->spi.device_id), int(rc));
        return rc;
    }
    rc = uart_over_spi_uart_startup(kDefaultSpeed);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "uart_over_spi_uart_startup() failed (rc=%d)", int(rc));
        return rc;
    }
    const int pin = int(g_port.gpio);
    if ((rc = gpio_dir_set(g_port.gpio, GPIO_INPUT)) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to set GPIO[%d] direction (rc=%d)", pin, int(rc));
        return rc;
    }
    if ((rc = gpio_irq_sense_set(g_port.gpio, GPIO_SENSE_EDGE)) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to set GPIO[%d] sense (rc=%d)", pin, int(rc));
        return rc;
    }
    if ((rc = gpio_irq_edge_set(g_port.gpio, GPIO_EDGE_BOTH)) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to set GPIO[%d] edge (rc=%d)", pin, int(rc));
        return rc;
    }
    if ((rc = gpio_irq_handler_set(g_port.gpio, serial_uart_over_spi_irq, nullptr)) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to register GPIO[%d] interrupt (rc=%d)", pin, int(rc));
        return rc;
    }
    if ((rc = gpio_irq_mask_set(g_port.gpio, GPIO_UNMASKED)) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to unmasked GPIO[%d] (rc=%d)", pin, int(rc));
        return rc;
    }
    if (g_port.mode == UART_OVER_SPI_MODE_NORMAL) {
        // Lays down 64 command words, the command in the high byte: 0x80 reads register 0, 0x00
        // writes it. In normal mode burst_read sends these unchanged and burst_write fills in only
        // the even bytes.
        for (size_t i = 0; i < kBufferSize; i += 2) {
            g_burst_rx[i] = 0x00;
            g_burst_rx[i + 1] = kReadBit;
            g_burst_tx[i + 1] = 0x00;
        }
    }
    // Drops what start-up itself counted, since each clear_pending reads RHR once.
    counters_clear(0);
    uart_bridge_speed_ops_set(bridge_speed_set, bridge_speed_get);
    g_initialised = true;
    return VLTR_OK;
}

posix_file_t* uart_over_spi_get_file() {
    g_port.port.read = uart_over_spi_uart_read;
    g_port.port.close = uart_over_spi_close;
    g_port.port.fstat = uart_over_spi_fstat;
    g_port.port.isatty = 1;
    // uart_over_spi_init installs the burst writer, so the byte-by-byte one is chosen only when
    // this is called before it.
    if (!g_port.port.write) g_port.port.write = uart_over_spi_uart_write;
    return &g_port.port;
}

int uart_over_spi_exists() { return g_initialised ? 1 : 0; }

// A speed change is a complete chip start-up, with the losses that brings; see
// uart_over_spi_uart_startup.
vltr_rc_t uart_over_spi_speed_set(int, uint32_t speed) { return uart_over_spi_uart_startup(speed); }

vltr_rc_t uart_over_spi_speed_get(int, uint32_t* speed) {
    if (!speed) return VLTR_ERR_INVALID_ARG;
    *speed = g_port.baudrate;
    return VLTR_OK;
}

vltr_rc_t uart_over_spi_flow_control_set(int on) {
    vltr_rc_t rc = serial_out_control(UART_LCR, kLcrEnhanced);
    // Both values keep bit 4, the enhanced functions; switching off drops just the automatic CTS
    // and RTS bits, 0x80 and 0x40.
    if (rc == VLTR_OK) rc = serial_out_control(UART_EFR, on ? 0xD0 : 0x10);
    if (rc == VLTR_OK) rc = serial_out_control(UART_LCR, kLcr8N1);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to change to extended register page");
    return rc;
}

vltr_rc_t uart_over_spi_internal_loopback_set(int on) {
    uint8_t mcr = 0;
    vltr_rc_t rc = serial_in_control(UART_MCR, &mcr);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to get UART_MCR value");
        return rc;
    }
    // Bit 4 is loopback and bit 1 is RTS, switched opposite to each other: from 0x02, on gives
    // 0x10, and off gives 0x02 again. The other bits are kept.
    mcr = on ? uint8_t((mcr | 0x10) & ~0x02) : uint8_t((mcr & ~0x10) | 0x02);
    rc = serial_out_control(UART_MCR, mcr);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed writing MCR, rc = %d", int(rc));
    return rc;
}

vltr_rc_t uart_over_spi_register_get(uint8_t reg, uint8_t* value) {
    if (!value) return VLTR_ERR_INVALID_ARG;
    return serial_in_control(reg, value);
}

vltr_rc_t uart_over_spi_register_set(uint8_t reg, uint8_t value) {
    vltr_rc_t rc = serial_out_control(reg, value);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed writing register: %02x, rc = %d", unsigned(reg), int(rc));
    return rc;
}

// Tries every register even after a failure, leaves the fields of failed reads as the caller had
// them, and returns the last error. It is not free of side effects: reading LSR, MSR and IIR can
// clear conditions the event thread would have seen.
vltr_rc_t uart_over_spi_registers_snapshot_get(uart_over_spi_hw_registers_snapshot_t* out) {
    if (!out) return VLTR_ERR_INVALID_ARG;
    struct plain_reg {
        uint8_t reg;
        uint8_t* field;
        const char* name;
    };
    // RHR is left out on purpose of the data: reading it would take a byte from the receive
    // stream.
    const std::array<plain_reg, 9> plain = {{{UART_LSR, &out->LSR, "LSR"},
                                             {UART_MCR, &out->MCR, "MCR"},
                                             {UART_MSR, &out->MSR, "MSR"},
                                             {UART_IER, &out->IER, "IER"},
                                             {UART_IIR, &out->IIR, "IIR"},
                                             {UART_LCR, &out->LCR, "LCR"},
                                             {UART_TXLVL, &out->TXLVL, "TXLVL"},
                                             {UART_RXLVL, &out->RXLVL, "RXLVL"},
                                             {UART_EFCR, &out->EFCR, "EFCR"}}};
    vltr_rc_t result = VLTR_OK;
    for (const plain_reg& r : plain) {
        vltr_rc_t rc = in_logged(r.reg, r.field, r.name);
        if (rc != VLTR_OK) result = rc;
    }
    vltr_rc_t rc = uart_over_spi_enhanced_feature_register_io_rw(UART_EFR, &out->EFR, false);
    if (rc != VLTR_OK) result = rc;
    rc = uart_over_spi_DLL_DLH_io_rw(UART_DLL, &out->DLL, false);
    if (rc != VLTR_OK) result = rc;
    rc = uart_over_spi_DLL_DLH_io_rw(UART_DLH, &out->DLH, false);
    if (rc != VLTR_OK) result = rc;
    return result;
}

void uart_over_spi_change_tx_fifo_empty_callback(uart_over_spi_tx_fifo_empty_cb_t callback) {
    // Stored before the interrupt is enabled, so the event thread already finds the new callback
    // when the first transmit interrupt comes.
    g_port.tx_fifo_empty_callback = callback;
    uint8_t ier = 0;
    vltr_rc_t rc = serial_in_control(UART_IER, &ier);
    BUG_ON(rc != VLTR_OK);
    rc = serial_out_control(UART_IER, ier | 0x02);
    BUG_ON(rc != VLTR_OK);
}

unsigned uart_over_spi_hw_fifo_size_get() { return UART_OVER_SPI_HW_FIFO_SIZE; }

vltr_rc_t uart_over_spi_statistics_get(uart_over_spi_statistics_t* out) {
    if (!out) return VLTR_ERR_INVALID_ARG;
    *out = g_port.uart_over_spi_statistics;
    return VLTR_OK;
}

// Restarts only the rate measurement; the totals and error counts go on.
// uart_over_spi_uart_measurement_start_set clears all of them.
void uart_over_spi_initial_timestamp_set(uint32_t time) {
    g_port.uart_over_spi_statistics.rx_rate_measurement_start_time = time;
    g_port.uart_over_spi_statistics.rx_rate_measurement_bytes_count = 0;
}

void uart_over_spi_uart_measurement_start_set(uint32_t time) { counters_clear(time); }

vltr_rc_t uart_over_spi_uart_measurement_get(uint32_t* start, uint32_t* bytes) {
    // Either pointer may be null when the caller wants just one of the two values.
    if (start) *start = g_port.uart_over_spi_statistics.rx_rate_measurement_start_time;
    if (bytes) *bytes = g_port.uart_over_spi_statistics.rx_rate_measurement_bytes_count;
    return VLTR_OK;
}

unsigned uart_over_spi_num_rx_bytes_in_fifo_get() { return fifo_count(); }

// Gives the raw counters, without the baseline; the values are listed in the field order of
// mibstat_spi2uartMib_t. The break count has no field there.
vltr_rc_t mibstat_spi2uartMib_fill(mibstat_spi2uartMib_t* out) {
    if (!out) return VLTR_ERR_INVALID_ARG;
    const uart_over_spi_statistics_t& s = g_port.uart_over_spi_statistics;
    *out = {s.tx_bytes_count, s.rx_bytes_count, s.oe_count, s.pe_count, s.fe_count};
    return VLTR_OK;
}

// Reports the counts since the last reset. Unsigned subtraction stays right across a wrap: 0x10 -
// 0xFFFFFFF0 = 0x20.
vltr_rc_t mibstat_get_spi2uartMib(void*, mibstat_spi2uartMib_t* out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "NULL parameter");
        return VLTR_ERR_INVALID_ARG;
    }
    mibstat_spi2uartMib_t now{};
    vltr_rc_t rc = mibstat_spi2uartMib_fill(&now);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "mibstat_spi2uartMib_fill failed: %d", int(rc));
        return rc;
    }
    *out = {now.spi2uartTxFrameCnt - g_baseline.spi2uartTxFrameCnt, now.spi2uartRxFrameCnt - g_baseline.spi2uartRxFrameCnt,
            now.spi2uartRxOverrunErrorCnt - g_baseline.spi2uartRxOverrunErrorCnt,
            now.spi2uartRxParityErrorCnt - g_baseline.spi2uartRxParityErrorCnt,
            now.spi2uartRxFramingErrorCnt - g_baseline.spi2uartRxFramingErrorCnt};
    return VLTR_OK;
}

// Resets by remembering the present counters as the new baseline, so the port's own statistics are
// not disturbed.
vltr_rc_t mibstat_reset_spi2uartMib(void*) {
    vltr_rc_t rc = mibstat_spi2uartMib_fill(&g_baseline);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "mibstat_spi2uartMib_fill failed: %d", int(rc));
    return rc;
}

vltr_rc_t uart_flush() {
    const transfer_lock_hold hold;   // no received burst between the chip's reset and the drain
    vltr_rc_t rc = fifo_reset();
    if (rc != VLTR_OK) return rc;
    clear_pending();
    // 0x41 is UART_FCR_R_TRIG_16C plus the FIFO enable bit. A failure here is returned only after
    // the software FIFO has been drained as well.
    rc = out_logged(UART_FCR, 0x41, "FCR");
    while (fifo_count() > 0) {
        // Each dropped byte takes its semaphore count with it; moving read_index alone would leave
        // counts behind and let a later read return bytes that never came.
        vltr_sem_wait(&g_port.rx_semaphore);
        g_port.read_index++;
    }
    return rc;
}

void debug_print_reg(uint8_t reg) {
    uint8_t value = 0;
    if (serial_in_control(reg, &value) != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to get reg value");
        return;
    }
    VLTR_LOG(LOG_INFO, "%s: %X", reg_name(reg), unsigned(value));
}

void debug_print_all() {
    // Starts at 1 because printing register 0 would take a byte out of the receive FIFO.
    for (uint8_t reg = 1; reg <= 9; ++reg) debug_print_reg(reg);
}
