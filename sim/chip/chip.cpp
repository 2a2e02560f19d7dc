// The chip's device models, mapped onto the bus in one place.

#include "sim_chip.h"
#include "sim_nor_flash.h"

namespace sim::chip {

void sysctl_install();

void install_models() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    sysctl_install();
    nor_flash_install();
}

}  // namespace sim::chip
