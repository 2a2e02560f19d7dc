// The Ethernet PHY's reset line on a GPIO pin, pulsed by the trusted IP start-up unless the
// boot parameter "eth_phy_init_enabled" begins with '0'.

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/net/net_seams.h"
#include "tarvel/platform/bug.h"

void tarvel_ether_phy_rst(unsigned gpio_id) {
    char enabled[8];
    size_t size = sizeof enabled;
    if (bootparam_get("eth_phy_init_enabled", enabled, &size) == VLTR_OK && enabled[0] == '0') {
        fw::printf("Eth PHY init disabled!");
        return;
    }
    auto pin = gpio_num_t(gpio_id);
    vltr_rc_t rc = gpio_dir_set(pin, GPIO_OUTPUT);
    BUG_ON(vltr_error(rc));
    uint32_t level = 0;
    // High, then the level read back, then high again: the PHY leaves reset on the last edge.
    for (int step = 0; step < 3; ++step) {
        rc = gpio_data_get(pin, &level);
        BUG_ON(vltr_error(rc));
        rc = gpio_data_set(pin, step == 1 ? level : 1);
        BUG_ON(vltr_error(rc));
    }
}
