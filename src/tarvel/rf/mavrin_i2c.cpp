// Transceiver register access over I2C. Registers 0..31 are 8-bit: [reg, value, 0]; 32..255 are
// 16-bit: [reg, high, low]; 64..255 are paged, the page selected first with [0, page, 0].
// Page 15 is no page: nothing is sent. A paged register of pages 0..14 reads back through page 0:
// the mask register 0x27 (low byte first) tells whether the page reads back, and the read-back
// register 0x30 then holds the value. A failed page select fails the access, so a write never
// lands on the page selected before.
#include <array>

#include "tarvel/i2c/i2c.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin.h"

namespace {

constexpr uint8_t kFirstWide = 32, kFirstPaged = 64, kFirstUnchecked = 16;
constexpr uint8_t kMaskReg = 0x27, kReadBackReg = 0x30;

TX_SEMAPHORE mavrin_i2c;
bool lock_created = false;

void log_xfer(const char* func, vltr_rc_t rc) {
    fw::syslog(LOG_ERR, "(%s) %s: i2c_xfer failed, ret=%d", vltr_basename(__FILE__), func, int(rc));
}

// Holds the semaphore for one transfer sequence.
class I2cLock {
public:
    I2cLock() {
        mavrin_i2c_lock_create();
        BUG_ON(tx_semaphore_get(&mavrin_i2c, TX_WAIT_FOREVER) != TX_SUCCESS);
    }
    ~I2cLock() { tx_semaphore_put(&mavrin_i2c); }
    I2cLock(const I2cLock&) = delete;
    I2cLock& operator=(const I2cLock&) = delete;
};

vltr_rc_t send(uint32_t address, std::array<uint8_t, 3> bytes, const char* func) {
    vltr_rc_t rc = i2c_pio_send(i2c_slave_address_t(address), bytes.data(), bytes.size(), 0);
    if (rc != VLTR_OK) log_xfer(func, rc);
    return rc;
}

// Sends the register number, then receives its two bytes.
vltr_rc_t fetch(uint32_t address, uint8_t reg, std::array<uint8_t, 2>& out) {
    vltr_rc_t rc = i2c_pio_send(i2c_slave_address_t(address), &reg, 1, I2C_FLAG_READ_FOLLOWS);
    if (rc == VLTR_OK) rc = i2c_pio_receive(i2c_slave_address_t(address), out.data(), out.size(), 0);
    if (rc != VLTR_OK) log_xfer("mavrin_i2c_read", rc);
    return rc;
}

uint16_t wide(const std::array<uint8_t, 2>& b) { return uint16_t(b[0] << 8 | b[1]); }

vltr_rc_t select_page_logged(uint32_t address, uint8_t page) {
    vltr_rc_t rc = vltr_rc_t(mavrin_select_page(address, page));
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Mavrin select page:0x%x failed", page);
    return rc;
}

vltr_rc_t read_locked(uint32_t address, uint8_t page, uint8_t reg, uint16_t* value) {
    std::array<uint8_t, 2> b{};
    vltr_rc_t rc;
    if (reg < kFirstWide) {
        if ((rc = fetch(address, reg, b)) == VLTR_OK) *value = b[0];
        return rc;
    }
    if (reg < kFirstPaged || page >= kFirstUnchecked) {
        if (reg >= kFirstPaged && (rc = select_page_logged(address, page)) != VLTR_OK) return rc;
        if ((rc = fetch(address, reg, b)) == VLTR_OK) *value = wide(b);
        return rc;
    }
    if (page == MAVRIN_NO_PAGE) {
        *value = 0;   // no register there
        return VLTR_OK;
    }
    if ((rc = select_page_logged(address, page)) != VLTR_OK) return rc;
    if ((rc = fetch(address, reg, b)) != VLTR_OK) return rc;
    if ((rc = select_page_logged(address, 0)) != VLTR_OK) return rc;
    if ((rc = fetch(address, kMaskReg, b)) != VLTR_OK) return rc;
    const uint16_t mask = uint16_t(b[0] | b[1] << 8);
    if (mask >> page & 1) return VLTR_OK;   // the page does not read back: no value
    if ((rc = fetch(address, kReadBackReg, b)) == VLTR_OK) *value = wide(b);
    return rc;
}

vltr_rc_t write_locked(uint32_t address, uint8_t page, uint8_t reg, uint16_t value) {
    if (reg < kFirstWide) return send(address, {reg, uint8_t(value), 0x00}, "mavrin_i2c_write");
    if (reg >= kFirstPaged) {
        if (page == MAVRIN_NO_PAGE) return VLTR_OK;
        vltr_rc_t rc = vltr_rc_t(mavrin_select_page(address, page));
        if (rc != VLTR_OK) return rc;
    }
    return send(address, {reg, uint8_t(value >> 8), uint8_t(value)}, "mavrin_i2c_write");
}

uint16_t bit_of(uint8_t bit) { return bit < 16 ? uint16_t(1u << bit) : 0; }

}  // namespace

void mavrin_i2c_lock_create() {
    if (lock_created) return;
    BUG_ON(tx_semaphore_create(&mavrin_i2c, const_cast<CHAR*>("mavrin_i2c"), 1) != TX_SUCCESS);
    lock_created = true;
}

int mavrin_select_page(uint32_t i2c_address, uint8_t page) {
    return send(i2c_address, {0x00, page, 0x00}, "mavrin_i2c_write") == VLTR_OK ? 0 : -1;
}

int mavrin_i2c_write_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint16_t value) {
    vltr_rc_t rc;
    {
        I2cLock lock;
        rc = write_locked(chip->i2c_slave_addr, page, reg, value);
    }
    if (rc == VLTR_OK) return 0;
    VLTR_LOG(LOG_ERR, "failed, page=0x%x reg_addr=%x data=%x rc=%d", page, reg, value, int(rc));
    return -1;
}

int mavrin_i2c_read_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint16_t* value) {
    vltr_rc_t rc;
    {
        I2cLock lock;
        rc = read_locked(chip->i2c_slave_addr, page, reg, value);
    }
    if (rc == VLTR_OK) return 0;
    VLTR_LOG(LOG_ERR, "failed, page=0x%x reg_addr=%x rc=%d", page, reg, int(rc));
    return -1;
}

namespace {

// Read, change, write; the failing code, logged by the caller's text.
template <typename Change>
int modify(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, Change change) {
    uint16_t v = 0;
    int rc = mavrin_i2c_read_reg(chip, page, reg, &v);
    if (rc == 0) rc = mavrin_i2c_write_reg(chip, page, reg, change(v));
    return rc;
}

}  // namespace

int mavrin_i2c_set_bit_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t bit) {
    int rc = modify(chip, page, reg, [bit](uint16_t v) { return uint16_t(v | bit_of(bit)); });
    if (rc != 0) VLTR_LOG(LOG_ERR, "failed, page=0x%x reg_addr=%x bit=%d", page, reg, bit);
    return rc;
}

int mavrin_i2c_clear_bit_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t bit) {
    int rc = modify(chip, page, reg, [bit](uint16_t v) { return uint16_t(v & ~bit_of(bit)); });
    if (rc != 0) VLTR_LOG(LOG_ERR, "failed, page=0x%x reg_addr=%x bit=%d", page, reg, bit);
    return rc;
}

int mavrin_i2c_write_field_reg(mavrin_rf_chip* chip, uint8_t page, uint8_t reg, uint8_t shift, uint8_t bits,
                               uint16_t value) {
    const uint16_t mask = uint16_t(((1u << bits) - 1) << shift);
    int rc = modify(chip, page, reg, [&](uint16_t v) { return uint16_t((v & ~mask) | (uint32_t(value) << shift & mask)); });
    if (rc != 0) VLTR_LOG(LOG_ERR, "failed, page=0x%x reg_addr=%x field_shift=%d field_bits=%d", page, reg, shift, bits);
    return rc;
}
