// The UART driver: two PL011-compatible controllers as posix_file devices.
#include "tarvel/uart/uart.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "chip_bus.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

constexpr uint32_t DR = 0x00, FR = 0x18, IBRD = 0x24, FBRD = 0x28, LCR_H = 0x2C, CR = 0x30,
                   IFLS = 0x34, IMSC = 0x38, MIS = 0x40, ICR = 0x44;
constexpr uint32_t FR_BUSY = 1u << 3, FR_RXFE = 1u << 4, FR_TXFF = 1u << 5;
constexpr uint32_t CR_UARTEN = 1u << 0, CR_TXE = 1u << 8, CR_CTSEN = 1u << 15;
constexpr uint32_t CR_ENABLED = 0x301;     // enable, transmit, receive
constexpr uint32_t LCR_H_8N1_FIFO = 0x70;  // 8 data bits, no parity, 1 stop bit, FIFOs on
constexpr uint32_t INT_RX = 1u << 4, INT_TX = 1u << 5, INT_RT = 1u << 6;
// The timeout interrupt is needed beside the level one: a few bytes that never reach the FIFO
// level would otherwise sit there until more came.
constexpr uint32_t IM_RX = INT_RX | INT_RT;
constexpr uint32_t DR_FE = 1u << 8, DR_PE = 1u << 9, DR_BE = 1u << 10, DR_OE = 1u << 11;
constexpr uint32_t DR_ERRORS = DR_FE | DR_PE | DR_BE | DR_OE;
// Lies above the data and error bits of DR, so a received zero byte reads as 0x10000 and differs
// from the 0 that means nothing was received.
constexpr uint32_t CHAR_VALID = 1u << 16;
constexpr uint32_t UART_CLOCK_HZ = 40000000;
constexpr uint8_t XON = 17, XOFF = 19, ESCAPE = 18;
// XOFF goes out at 768 of 1024 bytes, which leaves room for what the sender still has under way;
// XON follows only at 32 or fewer, so the two do not alternate around one level.
constexpr uint32_t XOFF_MARK = 768, XON_MARK = 32;
constexpr unsigned RX_PASSES = 257, RX_DRAIN_PER_PASS = 256;
// With the 500 us kernel tick this is half a second.
constexpr ULONG RELEASE_WAIT_TICKS = 1000;
constexpr ULONG RELEASE_DONE = 0x1;

constexpr std::array<uint32_t, 10> kSpeeds = {4800,  9600,   14400,  19200,  38400,
                                              57600, 115200, 230400, 460800, 921600};

int uart_write(posix_file_t* file, const void* buf, size_t len);
int uart_read(posix_file_t* file, void* buf, size_t len);
int uart_close(posix_file_t* file);
int uart_fstat(posix_file_t* file, struct stat* st);
// Nothing is left to flush, because uart_write returns only after FR_BUSY has cleared.
int uart_fsync(posix_file_t*) { return 0; }

uart_dev make_dev(int port, const char* name, unsigned irq, uint32_t base, int console) {
    uart_dev dev{};
    dev.file = {uart_write, uart_read, uart_close, uart_fstat, nullptr, uart_fsync, 1};
    dev.port = port;
    dev.console = console;
    dev.name = name;
    dev.irq_num = irq;
    dev.membase = base;
    return dev;
}

std::array<uart_dev, 2> devices = {
    make_dev(0, "uart-0", TARVEL_PERIPHERAL_INTR_UART0, 0x4101E000, 1),
    make_dev(1, "uart-1", TARVEL_PERIPHERAL_INTR_UART1, 0x4101F000, 0),
};

int uart_write_to_sram_log_enabled;
std::atomic<bool> fatal_output;
uart_sram_log_append_t sram_log_append;
uart_bridge_speed_set_t bridge_speed_set;
uart_bridge_speed_get_t bridge_speed_get;

// The fence after the load keeps later memory accesses from moving ahead of the register read;
// reg_write has its fence before the store, so earlier memory writes are done when the device sees
// the new value.
uint32_t reg_read(const uart_dev* dev, uint32_t offset) {
    uint32_t value = chip_read32(dev->membase + offset);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return value;
}

void reg_write(const uart_dev* dev, uint32_t offset, uint32_t value) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    chip_write32(dev->membase + offset, value);
}

bool speed_valid(uint32_t speed) {
    for (uint32_t s : kSpeeds)
        if (s == speed) return true;
    return false;
}

// The divisor is clock / (16 * speed), in whole steps and 64ths. The speed must not be 0, which
// the callers ensure with speed_valid. The new values take effect with the next LCR_H write.
void divisors_write(const uart_dev* dev, uint32_t speed) {
    uint32_t ibrd = UART_CLOCK_HZ / (16 * speed);
    // r is the fraction in 128ths, and the next line rounds it to 64ths. For 115200: ibrd = 21,
    // remainder 1292800, r = 89, FBRD = 44 + 1 = 45, so 21.703 against the exact 21.701.
    uint32_t r = ((UART_CLOCK_HZ - 16 * speed * ibrd) * 8) / speed;
    reg_write(dev, FBRD, (r >> 1) + (r & 1));
    reg_write(dev, IBRD, ibrd);
}

uart_dev* dev_of(uint8_t id) { return id <= 1 ? &devices[id] : nullptr; }

// Spins while the FIFO is full and returns once the byte is queued, not once it is on the wire.
void tx_byte(uart_dev* dev, uint8_t byte) {
    while (reg_read(dev, FR) & FR_TXFF) {
    }
    reg_write(dev, DR, byte);
}

// A received data word: errors counted, a word with an error flag masked.
uint32_t rx_word(uart_dev* dev, uint32_t dr) {
    uint32_t word = dr | CHAR_VALID;
    dev->ucount.rx++;
    if (dr & DR_ERRORS) {
        // A break also arrives with the framing flag set, so it is tested first and counted as a
        // break only.
        if (dr & DR_BE) {
            word &= ~(DR_PE | DR_FE);
            dev->ucount.brk++;
        } else if (dr & DR_PE) {
            dev->ucount.parity++;
        } else if (dr & DR_FE) {
            dev->ucount.frame++;
        }
        // Counted apart from the chain above, since an overrun can come together with one of the
        // other errors.
        if (dr & DR_OE) dev->ucount.overrun++;
        // make_dev leaves read_status_mask at zero, and with that value the whole word becomes 0,
        // CHAR_VALID included.
        word &= dev->read_status_mask;
    }
    return word;
}

// Unsigned subtraction handles the wrap because 1024 divides 2^32: write 5 and read 1020 give 9.
// Equal indexes mean empty, so the ring holds at most 1023 bytes.
uint32_t ring_used(const uart_dev* dev) {
    return (dev->write_index - dev->read_index) % UART_RX_RING_BYTES;
}

irqreturn_t uart_int_handler(unsigned int, void* context) {
    auto* dev = static_cast<uart_dev*>(context);
    uint32_t mis = reg_read(dev, MIS);
    // The pass limit and the drain limit below bound the time spent in one interrupt even if data
    // keeps coming.
    for (unsigned pass = 0; mis && pass < RX_PASSES; ++pass) {
        // The receive bits are left out of the clear: emptying the FIFO drops them, so bytes still
        // waiting keep the interrupt pending.
        reg_write(dev, ICR, mis & ~(INT_RX | INT_TX | INT_RT));
        if (mis & (INT_RX | INT_RT)) {
            for (unsigned n = 0; n < RX_DRAIN_PER_PASS && !(reg_read(dev, FR) & FR_RXFE); ++n) {
                uint32_t word = rx_word(dev, reg_read(dev, DR));
                uint32_t next = (dev->write_index + 1) % UART_RX_RING_BYTES;
                // One slot stays free to tell full from empty. A byte that does not fit is dropped
                // without a semaphore put, so the count keeps matching the bytes in the ring.
                if (next != dev->read_index) {
                    // The order matters: byte first, then index, then semaphore, so a reader that
                    // wakes finds the byte already in the ring.
                    dev->chars_buffer[dev->write_index] = static_cast<unsigned char>(word);
                    dev->write_index = next;
                    UINT trv = tx_semaphore_put(&dev->rx_semaphore);
                    BUG_ON(trv != TX_SUCCESS);
                } else {
                    dev->ucount.overrun++;   // lost as a full FIFO loses it: counted alike
                }
                // Each word handled at or above the mark sends XOFF again, so a sender that missed
                // one gets another.
                if (dev->soft_flowctl && ring_used(dev) >= XOFF_MARK) {
                    tx_byte(dev, XOFF);
                    dev->sent_xoff = 1;
                }
            }
        }
        mis = reg_read(dev, MIS);
    }
    return IRQ_HANDLED;
}

// Wakes a reader blocked on the device: the byte semaphore is deleted (the reader wakes with
// "deleted") and made again with count 0.
void uart_read_release(uart_dev* dev, bool mask) {
    uint32_t imsc = 0;
    if (mask) {
        imsc = reg_read(dev, IMSC);
        // Between the delete and the create the handler must not run, or its put would fail and
        // hit BUG_ON.
        reg_write(dev, IMSC, 0);
    }
    // A release with no reader waiting leaves RELEASE_DONE set. It is cleared before the delete,
    // so the reader woken now cannot pass on the old flag while the semaphore does not exist yet.
    UINT trv = tx_event_flags_set(&dev->rx_event, ~RELEASE_DONE, TX_AND);
    BUG_ON(trv != TX_SUCCESS);
    trv = tx_semaphore_delete(&dev->rx_semaphore);
    BUG_ON(trv != TX_SUCCESS);
    trv = tx_semaphore_create(&dev->rx_semaphore, dev->name, 0);
    BUG_ON(trv != TX_SUCCESS);
    trv = tx_event_flags_set(&dev->rx_event, RELEASE_DONE, TX_OR);
    BUG_ON(trv != TX_SUCCESS);
    if (mask) reg_write(dev, IMSC, imsc);
}

// A writer's turn on a device: one write goes out whole, so a more urgent thread's text never
// lands inside a line that another thread is writing. The turn is a mutex with priority
// inheritance (the writer it waits for runs at the waiter's priority until its write is out), and
// the kernel gives it back when its owner is terminated. Who may not wait writes at once: an
// interrupt handler, a timer expiry function, the start-up before the device is initialised, and
// the fatal path.
class WriterTurn {
public:
    explicit WriterTurn(uart_dev* dev)
        : dev_(dev),
          held_(!fatal_output.load(std::memory_order_relaxed) &&
                tx_mutex_get(&dev->writer, TX_WAIT_FOREVER) == TX_SUCCESS) {}
    ~WriterTurn() {
        if (held_) tx_mutex_put(&dev_->writer);
    }
    // A copy would give the mutex back a second time.
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;

private:
    uart_dev* dev_;
    // False when the write goes ahead without the mutex; the destructor must then not put it.
    bool held_;
};

// Returns len and counts len in ucount.tx, without the added carriage returns: "ab\n" on a console
// puts four bytes on the wire and returns 3.
int uart_write(posix_file_t* file, const void* buf, size_t len) {
    auto* dev = reinterpret_cast<uart_dev*>(file);
    const auto* bytes = static_cast<const uint8_t*>(buf);
    // Taken before CR is read, because CR is saved here and restored at the end; two overlapping
    // writers could otherwise restore each other's temporary value.
    WriterTurn turn(dev);
    uint32_t cr = reg_read(dev, CR);
    // CTS is ignored for the write, so a peer that holds it back cannot stall the loop, and the
    // transmitter is switched on even if CR was 0.
    reg_write(dev, CR, (cr & ~CR_CTSEN) | CR_UARTEN | CR_TXE);
    for (size_t i = 0; i < len; ++i) {
        if (dev->console && bytes[i] == '\n') tx_byte(dev, '\r');
        tx_byte(dev, bytes[i]);
    }
    // The last byte must have left the shift register before CR is restored, since the old value
    // may switch the transmitter off.
    while (reg_read(dev, FR) & FR_BUSY) {
    }
    reg_write(dev, CR, cr);
    dev->ucount.tx += static_cast<unsigned>(len);
    return static_cast<int>(len);
}

// Blocks for the first byte, then takes what the ring holds, up to len: with 3 bytes waiting and
// len 10 it returns 3. One semaphore count is taken per byte. A len of 0 returns at once.
int uart_read(posix_file_t* file, void* buf, size_t len) {
    auto* dev = reinterpret_cast<uart_dev*>(file);
    auto* out = static_cast<unsigned char*>(buf);
    size_t count = 0;
    for (;;) {
        if (count == len) return static_cast<int>(count);
        UINT trv = tx_semaphore_get(&dev->rx_semaphore, TX_WAIT_FOREVER);
        if (trv == TX_DELETED) {
            ULONG actual = 0;
            // Waits until the releasing thread has made the semaphore again, so that the caller's
            // next read does not use a deleted one. Running out of time is accepted, and the bytes
            // read so far are returned.
            trv = tx_event_flags_get(&dev->rx_event, RELEASE_DONE, TX_OR_CLEAR, &actual,
                                     RELEASE_WAIT_TICKS);
            BUG_ON(trv != TX_SUCCESS && trv != TX_NO_EVENTS);
            return static_cast<int>(count);
        }
        BUG_ON(trv != TX_SUCCESS);
        uint32_t available = ring_used(dev);
        // A flush can empty the ring after this reader took its count. The release then starts the
        // semaphore again at 0, in step with the empty ring.
        if (available == 0) {
            uart_read_release(dev, true);
            return static_cast<int>(count);
        }
        out[count++] = dev->chars_buffer[dev->read_index];
        // Moved only after the byte is copied, because the handler may reuse the slot from then
        // on.
        dev->read_index = (dev->read_index + 1) % UART_RX_RING_BYTES;
        // available was taken before this byte was removed, so available - 1 is what remains.
        if (dev->soft_flowctl && dev->sent_xoff && available - 1 <= XON_MARK) {
            tx_byte(dev, XON);
            dev->sent_xoff = 0;
        }
        if (available - 1 == 0) return static_cast<int>(count);
    }
}

// The device keeps running; uart_dev_stop is what switches it off.
int uart_close(posix_file_t*) {
    VLTR_LOG(LOG_WARNING, "Closing UART device file...");
    return 0;
}

int uart_fstat(posix_file_t* file, struct stat* st) {
    if (!file || !st) return -EFAULT;
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR;
    st->st_nlink = 1;
    return 0;
}

}  // namespace

// Returns -EINVAL for a bad port, but -1 for a second initialisation or an unsupported speed.
int uart_dev_init(int port, unsigned long baud_rate, int flow_ctrl, int console) {
    if (port < 0 || port > 1) return -EINVAL;
    uart_dev* dev = &devices[port];
    if (dev->device_initialized) {
        VLTR_LOG(LOG_ERR, "UART device %d already initialized", port);
        return -1;
    }
    // The range is tested before the cast, which would otherwise turn 4294976896 into a valid 9600
    // where long has 64 bits.
    if (baud_rate > UINT32_MAX || !speed_valid(static_cast<uint32_t>(baud_rate))) {
        VLTR_LOG(LOG_ERR, "Invalid baud rate requested %lu", baud_rate);
        return -1;
    }
    dev->soft_flowctl = flow_ctrl ? 1 : 0;
    dev->port = port;
    dev->console = console;
    // If the UART was already running, for instance from an earlier boot stage, its old received
    // bytes are thrown away.
    if (reg_read(dev, CR) & CR_UARTEN)
        while (!(reg_read(dev, FR) & FR_RXFE)) reg_read(dev, DR);
    reg_write(dev, CR, 0);
    // The kernel objects must exist before the handler is bound and IMSC is opened, since the
    // first received byte puts to the semaphore.
    UINT trv = tx_semaphore_create(&dev->rx_semaphore, dev->name, 0);
    BUG_ON(trv != TX_SUCCESS);
    trv = tx_event_flags_create(&dev->rx_event, dev->name);
    BUG_ON(trv != TX_SUCCESS);
    trv = tx_mutex_create(&dev->writer, dev->name, TX_INHERIT);
    BUG_ON(trv != TX_SUCCESS);
    BUG_ON(tarvel_bind_peripheral_isr(dev->irq_num, uart_int_handler, dev) != 0);
    reg_write(dev, IFLS, 0);
    divisors_write(dev, static_cast<uint32_t>(baud_rate));
    reg_write(dev, LCR_H, LCR_H_8N1_FIFO);
    reg_write(dev, CR, CR_ENABLED);
    dev->baudrate = static_cast<int>(baud_rate);
    dev->im = IM_RX;
    reg_write(dev, IMSC, dev->im);
    // Restarts a sender that an earlier XOFF may have stopped.
    if (dev->soft_flowctl) {
        tx_byte(dev, XON);
        dev->sent_xoff = 0;
    }
    dev->device_initialized = 1;
    return 0;
}

posix_file_t* uart_dev_file(int port) { return port >= 0 && port <= 1 ? &devices[port].file : nullptr; }

uart_dev* uart_dev_get(int port) { return port >= 0 && port <= 1 ? &devices[port] : nullptr; }

// Needs uart_dev_init first, as the flush at the end works on the semaphore and event group made
// there. A reader blocked on the device returns.
vltr_rc_t uart_dev_speed_set(uint8_t device_id, uint32_t speed_bps) {
    uart_dev* dev = dev_of(device_id);
    if (!dev) {
        VLTR_LOG(LOG_ERR, "Invalid device ID %d", device_id);
        return VLTR_ERR_INVALID_ARG;
    }
    if (!speed_valid(speed_bps)) {
        VLTR_LOG(LOG_ERR, "Invalid speed %u", speed_bps);
        return VLTR_ERR_INVALID_ARG;
    }
    uint32_t cr = reg_read(dev, CR);
    reg_write(dev, CR, 0);
    divisors_write(dev, speed_bps);
    dev->baudrate = static_cast<int>(speed_bps);
    reg_write(dev, LCR_H, LCR_H_8N1_FIFO);   // latches the divisors
    reg_write(dev, CR, cr);
    vltr_rc_t rc = uart_rx_flush(static_cast<uart_device_id_t>(device_id));
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Unable to flush device");
        return rc;
    }
    return VLTR_OK;
}

// Reports the speed last requested, not the rate the divisors really give; it is 0 before
// initialisation.
vltr_rc_t uart_dev_speed_get(uint8_t device_id, uint32_t* speed_bps) {
    uart_dev* dev = dev_of(device_id);
    if (!dev || !speed_bps) return VLTR_ERR_INVALID_ARG;
    *speed_bps = static_cast<uint32_t>(dev->baudrate);
    return VLTR_OK;
}

vltr_rc_t uart_dev_set_console_mode(uint8_t device_id, int mode) {
    uart_dev* dev = dev_of(device_id);
    if (!dev || (mode != 0 && mode != 1)) return VLTR_ERR_INVALID_ARG;
    dev->console = mode;
    return VLTR_OK;
}

vltr_rc_t uart_dev_get_console_mode(uint8_t device_id, int* mode) {
    uart_dev* dev = dev_of(device_id);
    if (!dev || !mode) return VLTR_ERR_INVALID_ARG;
    *mode = dev->console;
    return VLTR_OK;
}

// Bit 0 alone decides for console mode, so 3 turns it on, while 2 is refused.
vltr_rc_t uart_mode_set(uint8_t device_id, unsigned flags) {
    if (flags & 1u) return uart_dev_set_console_mode(device_id, 1);
    if (flags == 0) return uart_dev_set_console_mode(device_id, 0);
    return VLTR_ERR_INVALID_ARG;
}

// With a bad device id, flags is still written, as 0, beside the error code.
vltr_rc_t uart_mode_get(uint8_t device_id, unsigned* flags) {
    if (!flags) return VLTR_ERR_INVALID_ARG;
    int mode = 0;
    vltr_rc_t rc = uart_dev_get_console_mode(device_id, &mode);
    *flags = mode ? 1u : 0u;
    return rc;
}

vltr_rc_t uart_rx_flush(uart_device_id_t device_id) {
    uart_dev* dev = dev_of(device_id);
    if (!dev) {
        VLTR_LOG(LOG_ERR, "Invalid device ID %d", device_id);
        return VLTR_ERR_INVALID_ARG;
    }
    uint32_t imsc = reg_read(dev, IMSC);
    reg_write(dev, IMSC, 0);
    // Empties the ring by skipping its bytes. Interrupts are masked, so write_index cannot move
    // before the semaphore is back at 0. Bytes still in the hardware FIFO are not dropped.
    dev->read_index = dev->write_index;
    // No masking here: IMSC is already 0 and is restored by the next line.
    uart_read_release(dev, false);
    reg_write(dev, IMSC, imsc);
    return VLTR_OK;
}

// uart_read normally blocks only before its first byte, so a read released this way returns 0.
vltr_rc_t uart_console_read_release() {
    uart_read_release(&devices[0], true);
    return VLTR_OK;
}

// Polls the FIFO directly, past the ring and its semaphore. While receive interrupts are on, the
// handler competes for the same bytes.
uint32_t uart_get_char(uart_dev* device) {
    if (reg_read(device, FR) & FR_RXFE) return 0;
    return rx_word(device, reg_read(device, DR));
}

uint32_t uart_get_char_from_console() { return uart_get_char(&devices[0]); }

void uart_putchar(uart_dev* device, uint8_t byte) {
    // With flow control on, data bytes 17 to 19 would act as control characters. They go out as 18
    // followed by the byte minus 18: 17 as 18, 255; 18 as 18, 0; 19 as 18, 1.
    if (device->soft_flowctl && byte >= XON && byte <= XOFF) {
        tx_byte(device, ESCAPE);
        tx_byte(device, static_cast<uint8_t>(byte - ESCAPE));
        return;
    }
    tx_byte(device, byte);
}

int __uart_write(int port, const void* buf, size_t len) {
    BUG_ON(port < 0 || port > 1);
    return uart_write(&devices[port].file, buf, len);
}

int uart_dbg_write(const void* buf, size_t size) {
    if (uart_write_to_sram_log_enabled && sram_log_append) return sram_log_append(buf, size);
    return uart_write(&devices[0].file, buf, size);
}

void uart_fatal_output_enter() { fatal_output.store(true, std::memory_order_relaxed); }

// Only uart_dbg_write looks at this switch; uart_write itself goes to the wire regardless.
void uart_write_to_sram_log_enabled_set(int enabled) { uart_write_to_sram_log_enabled = enabled; }
int uart_write_to_sram_log_enabled_get() { return uart_write_to_sram_log_enabled; }
void uart_sram_log_append_set(uart_sram_log_append_t append) { sram_log_append = append; }

int uart_dev_stop(int port) {
    if (port < 0 || port > 1) return -EINVAL;
    uart_dev* dev = &devices[port];
    // The UART and its interrupts are off before the handler is unbound, so none arrives without
    // one. uart_write can still send, as it enables the transmitter for each write.
    reg_write(dev, CR, 0);
    dev->im = 0;
    reg_write(dev, IMSC, 0);
    tarvel_unbind_peripheral_isr(dev->irq_num, uart_int_handler);
    return 0;
}

void uart_bridge_speed_ops_set(uart_bridge_speed_set_t set, uart_bridge_speed_get_t get) {
    bridge_speed_set = set;
    bridge_speed_get = get;
}

namespace {

// Speed operations by device id: the on-chip UARTs here, device 2 on the bridge.
template <typename Arg>
vltr_rc_t speed_dispatch(uint8_t device_id, Arg arg, vltr_rc_t (*local)(uint8_t, Arg),
                         vltr_rc_t (*bridge)(Arg), const char* func) {
    if (device_id <= UART_DEVICE_ID_1) return local(device_id, arg);
    // The bridge operation takes no device id, and a null one means no driver has installed it.
    if (device_id == UART_DEVICE_ID_2) return bridge ? bridge(arg) : VLTR_ERR_NOT_SUPPORTED;
    fw::syslog(LOG_ERR, "(%s) %s: Wrong device ID: %u", vltr_basename(__FILE__), func, device_id);
    return VLTR_ERR_NOT_SUPPORTED;
}

}  // namespace

vltr_rc_t uart_speed_set(uint8_t device_id, uint32_t speed_bps) {
    // The bridge pointer is read at each call, so a driver installed later is picked up; __func__
    // puts this function's name in the log line.
    return speed_dispatch(device_id, speed_bps, uart_dev_speed_set, bridge_speed_set, __func__);
}

vltr_rc_t uart_speed_get(uint8_t device_id, uint32_t* speed_bps) {
    return speed_dispatch(device_id, speed_bps, uart_dev_speed_get, bridge_speed_get, __func__);
}
