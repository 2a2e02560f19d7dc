// A MAC of an older version and a disabled device: the start warns once and leaves the newer
// version's registers alone; a device with rf_disable set is attached with no register touched.
// A process of its own, since each device starts once.

#include <gtest/gtest.h>

#include <algorithm>

#include "sim_chip.h"
#include "sim_mac.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tests/src/tarvel/wlan/mac_test_user.h"
#include "tests/support/console_capture.h"

namespace {

TEST(MacStart, AnOldVersionWarnsAndADisabledDeviceIsOnlyAttached) {
    mac_test::platform_up();
    sim::chip::mac_version_set(0x0401FFFF);
    for (unsigned dev : {0u, 1u}) sim::mac::writes_take(dev);
    test_console::clear();
    mac_test::StartOptions o;
    o.address = {{{0x02, 0, 0, 0, 0, 1}, {0x02, 0, 0, 0, 0, 2}}};
    o.rf_disable = {false, true};
    const auto rc = mac_test::start(o);
    EXPECT_EQ(rc[0], VLTR_OK);
    EXPECT_EQ(rc[1], VLTR_OK);

    const auto writes = sim::mac::writes_take(0);
    for (uint32_t reg : {0x0A0u, 0x0A8u, 0x030u, 0x034u})
        EXPECT_TRUE(std::none_of(writes.begin(), writes.end(), [reg](const auto& w) { return w.first == reg; }))
            << std::hex << reg;
    size_t warned = 0;
    for (const std::string& line : test_console::syslog_lines())
        warned += line == "4 (wlan_mac_dev) initialize_machw: This firmware is not compatible with MAC HW ver 401ffff";
    EXPECT_EQ(warned, 1u);

    EXPECT_TRUE(sim::mac::writes_take(1).empty()) << "the disabled device's MAC is never programmed";
    v2x_mac_dev* disabled = v2x_mac_devtab_get(nullptr, 2);
    EXPECT_TRUE(v2x_mac_dev_started(disabled));
    EXPECT_EQ(v2x_mac_is_enable(2), 0);
    EXPECT_EQ(v2x_mac_is_enable(1), 1);
    EXPECT_EQ(v2x_mac_dev_start(disabled, &mac_test::kUser, mac_test::context()), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(v2x_mac_dev_start(nullptr, &mac_test::kUser, mac_test::context()), VLTR_ERR_INVALID_ARG);
}

}  // namespace
