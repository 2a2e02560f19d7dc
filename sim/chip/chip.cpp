// The chip's device models, mapped onto the bus in one place.

#include "sim_chip.h"

#include "sim/chip/memc/memc_model.h"
#include "sim/chip/uart/uart_host.h"

namespace sim::chip {

void sysctl_install();
void gmac_install();

void install_models() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    sysctl_install();
    sim::memc::memc_start();
    sim::uart::uarts_start(0, 1);   // the console on the process's own terminal or pipes
    gmac_install();
}

}  // namespace sim::chip
