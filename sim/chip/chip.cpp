// The chip's device models, mapped onto the bus in one place.

#include "sim_chip.h"
#include "sim_mavrin.h"
#include "sim_nor_flash.h"

#include "sim/chip/crypto/crypto_models.h"
#include "sim/chip/memc/memc_model.h"
#include "sim/chip/uart/uart_host.h"

namespace sim::chip {

void sysctl_install();
void wdt_install();
void intc_install();
void gpio_install();
void iomux_install();
void timer_install();
void mac_install();
void mac_common_install();
void grfi_install();
void phy_install();
void efuse_install();
void hdmac_install();
void spi_install();
void i2c_install();
void i2s_install();
void adc_install();
void gmac_install();
void can_install();

void install_models() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    sysctl_install();
    intc_install();
    gpio_install();
    iomux_install();
    timer_install();
    mac_install();
    mac_common_install();
    grfi_install();
    phy_install();
    efuse_install();
    hdmac_install();
    spi_install();
    i2c_install();
    sim::board::mavrin_install();
    i2s_install();
    adc_install();
    can_install();
    sim::memc::memc_start();
    // The console without input and writing to standard error (where death tests read a fatal
    // report), unless the launcher has put it on the terminal first.
    sim::uart::uarts_start(-1, 2);
    sim::crypto::rng_start();
    sim::crypto::hash_engine_start();
    wdt_install();
    nor_flash_install();
    sim::crypto::ecc_cores_start();
    gmac_install();
}

}  // namespace sim::chip
