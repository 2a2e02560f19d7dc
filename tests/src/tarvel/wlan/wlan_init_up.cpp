// Both devices configured by wlan_init from the defaults and the board's values, then started
// with the tests' user: the set-up of the tests that drive the running radio.
#include <gtest/gtest.h>

#include "tarvel/crypto/rng_hw.h"
#include "tarvel/wlan/wlan_init.h"
#include "wlan_init_devices.h"

namespace wlan_init_test {

void init_and_start() {
    platform_up();
    ASSERT_EQ(rng_hw_init(), VLTR_OK);
    wlan_config_t c = wlan_config_defaults();
    wlan_config_board_values_apply(&c);
    ASSERT_EQ(wlan_init(&c), VLTR_OK);
    ASSERT_TRUE(start_devices());
}

}  // namespace wlan_init_test
