// The chip's device models, mapped onto the bus in one place.

#include "sim_chip.h"

namespace sim::chip {

void sysctl_install();
void hdmac_install();
void spi_install();
void i2c_install();
void i2s_install();
void adc_install();

void install_models() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    sysctl_install();
    hdmac_install();
    spi_install();
    i2c_install();
    i2s_install();
    adc_install();
}

}  // namespace sim::chip
