// The serial-over-SPI bridge started on its chip model (SPI device 3, interrupt on GPIO 20) and
// registered as "/dev/uart2", as a board that fits the bridge would do.
#pragma once

#include <gtest/gtest.h>

#include "sim_chip.h"
#include "sim_serial_bridge.h"
#include "tarvel/base/cpu.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/dma/hdmac.h"
#include "tarvel/irq/irq.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/spi/spi.h"
#include "tarvel/uart_over_spi/uart_over_spi.h"

// Builds up the simulated chip from the bottom, with models, interrupt controller, clock, DMA and
// SPI first, then attaches the bridge model and starts its driver. Device 3 and GPIO 20 are given
// to both the model and the driver's config, and the two must agree. Failures are recorded with
// EXPECT, so the function still returns the model, which tests use as the far end.
inline sim::board::SerialBridge* bridge_start() {
    sim::chip::install_models();
    tarvel_vic_init();
    arm_low_level_init();
    tarvel_cpu_clock_init();
    posix_file_system_init();
    EXPECT_EQ(hdmac_init(), VLTR_OK);
    EXPECT_EQ(hdmac_sw_init(), VLTR_OK);
    EXPECT_EQ(spi_driver_init(), VLTR_OK);
    sim::board::SerialBridge* bridge = sim::board::serial_bridge_install(3, 20);
    uart_over_spi_config_t config{};
    config.rx_fifo_threshold_cfg = UART_FCR_R_TRIG_8C;
    config.tx_fifo_threshold_cfg = UART_FCR_T_TRIG_8S;
    config.mode = UART_OVER_SPI_MODE_NORMAL;
    config.cs_gpio_num = 255;
    config.spi = {3, SPI_MODE_MASTER, 16, SPI_CLOCK_POLARITY_IDLE_LOW, SPI_CLOCK_PHASE_1ST_EDGE, 4, 2, 6, 7};
    config.event_thread_priority = 20;
    config.gpio = 20;
    EXPECT_EQ(uart_over_spi_init(&config), VLTR_OK);
    // Static because the device list is handed its address, which must outlive this call; the file
    // is filled in before registration.
    static posix_device_t device = {"uart2", nullptr, nullptr};
    device.device_file = uart_over_spi_get_file();
    EXPECT_EQ(posix_device_add(&device), VLTR_OK);
    return bridge;
}
