// The SPI port of the file-system kit: the SD card's traffic on SPI device 1 by DMA, in chunks
// of up to 512 bytes through fixed buffers, its chip select on a GPIO pin. The operations are
// declared with the kit (fat_api.h); this header gives the configuration the volumes fill.
#pragma once

#include "fat_api.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/spi/spi.h"

struct mmcsd_spi_driver_config_t {
    gpio_num_t cs_gpio;
    spi_config_t spi_config;
};
