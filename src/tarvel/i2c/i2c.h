// The I2C master driver: 7-bit addresses, interrupt-driven transfers, one on the bus at a time.
// The calling thread sleeps until the interrupt handler has moved every byte, or until the
// transfer's time-out ends it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

struct i2c_driver_config_t {
    uint16_t clock_divisor;  // a multiple of 4 from 32 to 2044
};

typedef uint16_t i2c_slave_address_t;

enum acb_status {
    ACB_STATUS_IDLE = 0,
    ACB_STATUS_STDONE = 1,
    ACB_STATUS_RSDONE = 2,
    ACB_STATUS_MTADPA = 4,
    ACB_STATUS_MTADNA = 5,
    ACB_STATUS_MTDAPA = 6,
    ACB_STATUS_MTDANA = 7,
    ACB_STATUS_MRADPA = 8,
    ACB_STATUS_MRADNA = 9,
    ACB_STATUS_MRDAPA = 10,
    ACB_STATUS_MRDANA = 11,
};

enum i2c_operation_t { I2C_OPERATION_WRITE = 0, I2C_OPERATION_READ = 1 };

struct acb_state {
    i2c_operation_t operation;
    i2c_slave_address_t tr_address;
    uint8_t* tr_data;  // cursor
    size_t tr_count;   // bytes left
    vltr_rc_t status;
};

// Set on a send that precedes a read of the same slave; it does not change the bus.
#define I2C_FLAG_READ_FOLLOWS 0x1u

// Ticks a transfer may take before it is ended with VLTR_ERR_TIMEOUT and the bus freed: a
// base plus one tick per byte.
#define I2C_TRANSFER_TIMEOUT_BASE_TICKS 200u

vltr_rc_t sys_init_i2c();
vltr_rc_t i2c_driver_init(const i2c_driver_config_t* config);
vltr_rc_t i2c_pio_send(i2c_slave_address_t address, const uint8_t* data, size_t length, uint32_t flags);
vltr_rc_t i2c_pio_receive(i2c_slave_address_t address, uint8_t* data, size_t length, uint32_t flags);
