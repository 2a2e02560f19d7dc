// The chip's device models, mapped onto the bus in one place.

#include "sim_chip.h"

namespace sim::chip {

void sysctl_install();
void wdt_install();

void install_models() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    sysctl_install();
    wdt_install();
}

}  // namespace sim::chip
