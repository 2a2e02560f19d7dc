// I2C master driver: the transfer state, the write and read handlers stepped by the
// controller's state codes, and the caller's wait with its time-out.

#include "tarvel/i2c/i2c.h"

#include "chip_bus.h"
#include "tarvel/irq/irq.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tx_api.h"

namespace {

// Runs one I2C transfer at a time from interrupts while the calling thread sleeps. A call checks
// its arguments, takes the bus semaphore, fills the shared driver state, installs a write or read
// handler and raises a start condition. Each interrupt then passes the controller's state code to
// that handler, which moves one byte or ends the transfer and wakes the caller. If the wait runs
// out first, the caller settles the outcome itself with interrupts off. Initialization must
// succeed before a transfer is accepted.
constexpr uint32_t kBase = 0x41031C00;
constexpr uint32_t kData = kBase + 0x00, kStatus = kBase + 0x04, kCtrl1 = kBase + 0x0C, kCtrl2 = kBase + 0x14,
                   kCtrl3 = kBase + 0x1C;
constexpr uint32_t kStart = 0x01, kStop = 0x02, kIntEnable = 0x04, kNak = 0x10, kContinue = 0x80;
constexpr uint32_t kStatusMask = 0x1F;

constexpr uint16_t kDivisorMin = 32, kDivisorMax = 2044;
constexpr uint16_t kSysInitDivisor = 400;
constexpr i2c_slave_address_t kMaxAddress = 127;

using handler_t = void (*)(uint32_t code);

// State shared by the calling threads and the interrupt handler. A caller fills it only while
// holding sync_sem, and from the start condition on the handlers advance it.
struct Driver {
    bool initialized = false;
    acb_state state{};
    volatile uint32_t last_code = ACB_STATUS_IDLE;
    volatile handler_t handler = nullptr;  // null between transfers
    volatile bool done = false;
    TX_SEMAPHORE sync_sem{};   // one transfer on the bus at a time
    TX_SEMAPHORE block_sem{};  // the caller waits here
};

Driver d;

void ctrl1_update(uint32_t clear, uint32_t set) { chip_write32(kCtrl1, (chip_read32(kCtrl1) & ~clear) | set); }

// Ends a transfer from the interrupt: clearing the handler makes later interrupts take the stop
// branch of acb_isr, and done tells a caller whose wait has just expired that a result exists.
void complete() {
    d.handler = nullptr;
    d.done = true;
    UINT rc = tx_semaphore_put(&d.sync_sem);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_semaphore_put(&d.block_sem);
    BUG_ON(rc != TX_SUCCESS);
}

// Only a failure is stored, as transfer() has already set the status to VLTR_OK.
void stop_and_complete(vltr_rc_t status) {
    if (status != VLTR_OK) d.state.status = status;
    ctrl1_update(0, kContinue | kStop);
    complete();
}

void send_next_byte() {
    chip_write32(kData, *d.state.tr_data++);
    d.state.tr_count--;
    ctrl1_update(0, kContinue);
}

// Steps a write: start, address, then one data byte for each acknowledged state.
void write_handler(uint32_t code) {
    switch (code) {
        case ACB_STATUS_STDONE:
            // The address sits above a direction bit of 0 for a write: slave 0x50 goes out as
            // 0xA0.
            chip_write32(kData, uint32_t(d.state.tr_address) << 1);
            ctrl1_update(0, kContinue | kIntEnable);
            break;
        case ACB_STATUS_MTADPA:
        case ACB_STATUS_MTDAPA:
            // The count is tested before sending, so a write of length 0 ends with VLTR_OK once
            // the address is acknowledged and can serve to probe for a slave.
            if (d.state.tr_count) send_next_byte();
            else stop_and_complete(VLTR_OK);
            break;
        case ACB_STATUS_MTADNA: stop_and_complete(VLTR_ERR_NOT_FOUND); break;
        case ACB_STATUS_MRADPA:
        case ACB_STATUS_MRADNA:
        case ACB_STATUS_MRDAPA:
        case ACB_STATUS_MRDANA:
            d.state.status = VLTR_ERR_INVALID_STATE;
            ctrl1_update(kNak, kContinue | kStop);
            complete();
            break;
        // ACB_STATUS_MTDANA has no case of its own and ends here, so a data byte that is not
        // acknowledged fails the write, even the last one.
        default: stop_and_complete(VLTR_ERR_INVALID_STATE); break;
    }
}

void read_handler(uint32_t code) {
    switch (code) {
        case ACB_STATUS_STDONE:
        case ACB_STATUS_RSDONE:
            // Direction bit 1 marks a read: slave 0x50 goes out as 0xA1.
            chip_write32(kData, (uint32_t(d.state.tr_address) << 1) | 1u);
            ctrl1_update(0, kContinue);
            break;
        case ACB_STATUS_MRADPA: ctrl1_update(0, kContinue); break;
        case ACB_STATUS_MRDAPA:
        case ACB_STATUS_MRDANA:
            *d.state.tr_data++ = uint8_t(chip_read32(kData));
            d.state.tr_count--;
            // For three bytes, the first leaves a count of 2 and keeps acknowledging, the second
            // leaves 1 and sets kNak for the byte to come, and the third leaves 0 and stops the
            // bus.
            if (d.state.tr_count == 0) {
                ctrl1_update(kNak, kContinue | kStop);
                complete();
            } else if (d.state.tr_count == 1) {
                ctrl1_update(0, kNak | kContinue);  // the last wanted byte is not acknowledged
            } else {
                ctrl1_update(kNak, kContinue);
            }
            break;
        default: stop_and_complete(VLTR_ERR_INVALID_STATE); break;
    }
}

irqreturn_t acb_isr(unsigned int irq, void* dev) {
    uint32_t code = chip_read32(kStatus) & kStatusMask;
    d.last_code = code;
    // The volatile pointer is read once, so the value tested is the value called.
    handler_t h = d.handler;
    if (h) h(code);
    else ctrl1_update(0, kContinue | kStop);  // a transfer that timed out: keep the bus stopped
    return IRQ_HANDLED;
}

// A transfer that did not complete in time: with interrupts off, either it completed just now
// (then its result stands) or it is abandoned, the bus stopped and released.
vltr_rc_t end_timed_out() {
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    uint32_t code = chip_read32(kStatus) & kStatusMask;
    vltr_rc_t status;
    if (d.done) {
        // The completion came after the wait had expired, so its put is still in block_sem. Taking
        // it returns the count to 0; left there, it would wake the next transfer's caller before
        // its transfer was done.
        UINT rc = tx_semaphore_get(&d.block_sem, TX_NO_WAIT);
        BUG_ON(rc != TX_SUCCESS);
        status = d.state.status;
    } else {
        // With the handler gone, a late interrupt no longer touches the caller's buffer, which the
        // caller may reuse after the return.
        d.handler = nullptr;
        ctrl1_update(kNak, kContinue | kStop);
        UINT rc = tx_semaphore_put(&d.sync_sem);
        BUG_ON(rc != TX_SUCCESS);
        status = VLTR_ERR_TIMEOUT;
    }
    tx_interrupt_control(posture);
    if (status == VLTR_ERR_TIMEOUT)
        VLTR_LOG(LOG_ERR, "Transfer with slave 0x%x timed out in state %u", unsigned(d.state.tr_address),
                 unsigned(code));
    return status;
}

// Common path of send and receive. It can block without limit on sync_sem, so it belongs in a
// thread, and data must stay valid until it returns because the interrupt handler works directly
// on it.
vltr_rc_t transfer(i2c_operation_t op, i2c_slave_address_t address, uint8_t* data, size_t length) {
    // A null pointer is refused even for a write of length 0.
    if (!data) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    if (address > kMaxAddress) {
        VLTR_LOG(LOG_ERR, "Only 7 bit address is supported, requested address is %u", unsigned(address));
        return VLTR_ERR_NOT_SUPPORTED;
    }
    if (op == I2C_OPERATION_READ && length == 0) {
        VLTR_LOG(LOG_ERR, "Cannot receive 0 bytes");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!d.initialized) {
        VLTR_LOG(LOG_ERR, "I2C driver is not initialized");
        return VLTR_ERR_INVALID_STATE;
    }
    UINT rc = tx_semaphore_get(&d.sync_sem, TX_WAIT_FOREVER);
    BUG_ON(rc != TX_SUCCESS);
    // State, done flag and handler must all be in place before kStart is written, since the first
    // interrupt uses them.
    d.state = acb_state{op, address, data, length, VLTR_OK};
    d.done = false;
    d.handler = op == I2C_OPERATION_WRITE ? write_handler : read_handler;
    chip_write32(kCtrl1, 0);
    chip_write32(kCtrl1, kStart | kIntEnable);
    // The limit grows by one tick per byte: 16 bytes may take 216 ticks.
    rc = tx_semaphore_get(&d.block_sem, I2C_TRANSFER_TIMEOUT_BASE_TICKS + length);
    if (rc == TX_NO_INSTANCE) return end_timed_out();
    BUG_ON(rc != TX_SUCCESS);
    return d.state.status;
}

}  // namespace

vltr_rc_t i2c_driver_init(const i2c_driver_config_t* config) {
    if (d.initialized) {
        VLTR_LOG(LOG_WARNING, "I2C driver already initialized.");
        return VLTR_ERR_INVALID_STATE;
    }
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory argument is missing");
        return VLTR_ERR_INVALID_ARG;
    }
    uint16_t div = config->clock_divisor;
    // A multiple of 4 leaves bit 0 of div >> 1 clear for the 1 that is combined with it below: 400
    // gives 200, then 201.
    if (div % 4 || div < kDivisorMin || div > kDivisorMax) {
        VLTR_LOG(LOG_ERR, "Invalid I2C clock divisor %u", unsigned(div));
        return VLTR_ERR_INVALID_ARG;
    }
    if (tarvel_bind_peripheral_isr(TARVEL_PERIPHERAL_INTR_I2C, acb_isr, bus_ptr(kBase)) != 0) {
        VLTR_LOG(LOG_ERR, "failed to bin I2C peripheral ISR");
        return VLTR_ERR_UNSPECIFIED;
    }
    // The counts differ on purpose: 1 lets the first transfer take the bus at once, while 0 makes
    // its caller sleep until complete() runs.
    UINT rc = tx_semaphore_create(&d.sync_sem, "I2C sync_sem", 1);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_semaphore_create(&d.block_sem, "I2C block_sem", 0);
    BUG_ON(rc != TX_SUCCESS);
    chip_modify32(kCtrl2, 0, 1u | (uint32_t(div) >> 1));
    chip_write32(kCtrl3, uint32_t(div) >> 9);
    chip_modify32(kCtrl1, 0, kIntEnable);
    // Set last, so transfers are refused until the interrupt, semaphores and clock are ready, and
    // a failed call can be repeated.
    d.initialized = true;
    return VLTR_OK;
}

vltr_rc_t sys_init_i2c() {
    i2c_driver_config_t config{kSysInitDivisor};
    return i2c_driver_init(&config);
}

vltr_rc_t i2c_pio_send(i2c_slave_address_t address, const uint8_t* data, size_t length, uint32_t flags) {
    // The handler only reads through the cursor.
    return transfer(I2C_OPERATION_WRITE, address, const_cast<uint8_t*>(data), length);
}

vltr_rc_t i2c_pio_receive(i2c_slave_address_t address, uint8_t* data, size_t length, uint32_t flags) {
    return transfer(I2C_OPERATION_READ, address, data, length);
}
