// The radio commands on the RF driver and the models, both transceiver interfaces started: what
// each prints and what it leaves in the PHY's and the transceiver's registers. The shell's print
// is replaced by a recorder, so handlers run as the shell would call them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "cli-commands/cli_commands.h"
#include "print_recorder.h"
#include "sim_mavrin.h"
#include "tarvel/phy/phy.h"
#include "tarvel/rf/dcoc.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tests/src/tarvel/rf/rf_start_fixture.h"

namespace {

using print_recorder::run;

// Devices count from 0 here, while the commands' words name interfaces from 1. A failed read marks
// the test as failed but does not stop it, and the caller then gets 0.
uint32_t phy(int dev, uint32_t reg) {
    uint32_t v = 0;
    EXPECT_EQ(phy_read_reg(dev, reg, &v), VLTR_OK);
    return v;
}

// This static set-up hides the base's, so it has to call it explicitly. DCOC is initialised after
// that RF start, for both devices, once for the whole suite.
struct RadioCommands : rf_test::RfStartedTest {
    static void SetUpTestSuite() {
        rf_test::RfStartedTest::SetUpTestSuite();
        for (int dev : {0, 1}) ASSERT_EQ(dcoc_init(dev), 0);
    }
};

TEST_F(RadioCommands, ChannelProfileStoresItsConversionFactor) {
    EXPECT_EQ(cli_chan_profile_conv(1, 1), 71u);   // the initial 5860 MHz, 10 MHz profile
    // With four words the command stores the profile and prints nothing; with two, as below, it
    // prints what is stored.
    EXPECT_EQ(run(cli_cmd_chan_param, "chan param", {"1", "3", "5900", "20"}), std::vector<std::string>{});
    EXPECT_EQ(cli_chan_profile_conv(1, 3), 141u);
    EXPECT_EQ(run(cli_cmd_chan_param, "chan param", {"1", "3"}),
              std::vector<std::string>{"Channel Freq: 5900, Channel BW: 20"});
    // Interface 2's profile 3 still gives the factor of the initial 5860 MHz, 10 MHz setting, so
    // the store above touched interface 1 only.
    EXPECT_EQ(cli_chan_profile_conv(2, 3), 71u);   // each interface has its own table
}

TEST_F(RadioCommands, StaticChannelOptimisationSavesAndRestores) {
    const uint32_t before365 = phy(0, 365), before394 = phy(0, 394), before341 = phy(0, 341);
    // A known value that differs from the 0x3B00 written on enabling, so the final check can tell
    // a restore from a register left alone.
    sim::board::mavrin_register_set(16, 83, 0x1111);
    EXPECT_EQ(run(cli_cmd_optimize_static_channel, "optimize_static_channel", {"0", "1"}),
              std::vector<std::string>{"Enable"});
    EXPECT_EQ(phy(0, 341), 1u);
    // Only the low 20 bits are replaced and the upper 12 stay: 0xABC12345 would become 0xABC30000.
    EXPECT_EQ(phy(0, 365), (before365 & ~0xFFFFFu) | 0x30000);
    EXPECT_EQ(phy(0, 394), (before394 & ~0xFFFFFu) | 0x30000);
    EXPECT_EQ(sim::board::mavrin_register(16, 83), 0x3B00);
    // A repeated enable must not save again: it would record the optimised values as the
    // originals, and the disable below would then restore those.
    EXPECT_EQ(run(cli_cmd_optimize_static_channel, "optimize_static_channel", {"0", "1"}),
              std::vector<std::string>{"no change"});
    EXPECT_EQ(run(cli_cmd_optimize_static_channel, "optimize_static_channel", {"0", "0"}),
              std::vector<std::string>{"Disable"});
    EXPECT_EQ(phy(0, 341), before341);
    EXPECT_EQ(phy(0, 365), before365);
    EXPECT_EQ(phy(0, 394), before394);
    EXPECT_EQ(sim::board::mavrin_register(16, 83), 0x1111);
}

TEST_F(RadioCommands, TransceiverDumpReadsEveryListedRegister) {
    // The dump prints page and register as one address, page in the high byte: page 0x10, register
    // 0x45 appears as 0x1045.
    sim::board::mavrin_register_set(0x10, 0x45, 0xBEEF);
    const std::vector<std::string> lines = run(cli_cmd_mavrin_read_all, "mavrin_read_all", {});
    size_t reads = 0;
    // rfind with position 0 matches only at the start of the line, so each register line adds 1
    // and headings such as the chip ID add 0.
    for (const std::string& l : lines) reads += l.rfind("Read register 0x", 0) == 0;
    EXPECT_EQ(reads, 394u);   // one transceiver on this board
    EXPECT_EQ(lines.front(), "\nChip ID: 0");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Read register 0x1045: 0xBEEF"), lines.end());
    // The expected text is built from the model's current value, so the check fixes which register
    // comes last without assuming its content.
    EXPECT_EQ(lines.back(), "Read register 0x2060: 0x" + [] {
        char t[8];
        std::snprintf(t, sizeof t, "%04X", sim::board::mavrin_register(0x20, 0x60));
        return std::string(t);
    }());
}

TEST_F(RadioCommands, TestModeAndCalibrationSettings) {
    // A second word sets the value and a lone interface number queries it, so each query here
    // checks the set before it. The mode goes back to 0 before the test ends.
    EXPECT_EQ(run(cli_cmd_tx_test, "tx test", {"2", "1"}), std::vector<std::string>{"Test mode changed to 1"});
    EXPECT_EQ(run(cli_cmd_tx_test, "tx test", {"2"}), std::vector<std::string>{"Test mode value is 1"});
    EXPECT_EQ(run(cli_cmd_tx_test, "tx test", {"2", "0"}), std::vector<std::string>{"Test mode changed to 0"});
    // An interval of 0 is how TSSI is switched off: the interval query then reports 0 seconds and
    // the status query reports disabled.
    EXPECT_EQ(run(cli_cmd_tssi_interval, "chan tssi interval", {"1", "0"}),
              std::vector<std::string>{"tssi on wlan id 1 disabled"});
    EXPECT_EQ(run(cli_cmd_tssi_interval, "chan tssi interval", {"1"}),
              std::vector<std::string>{"TSSI Interval 0 seconds"});
    EXPECT_EQ(run(cli_cmd_tssi_status, "chan tssi status", {"1"}),
              std::vector<std::string>{"TSSI on wlan 1 is disabled"});
    // Interface 2 is reported as channel B, and as with TSSI a time of 0 disables the timer.
    EXPECT_EQ(run(cli_cmd_dcoc_wfp_timer, "chan dcoc wfp timer", {"2", "5"}),
              std::vector<std::string>{"DCOC WFP timer at channel B is 5 seconds"});
    EXPECT_EQ(run(cli_cmd_dcoc_wfp_timer, "chan dcoc wfp timer", {"2"}),
              std::vector<std::string>{"DCOC WFP interval is 5"});
    EXPECT_EQ(run(cli_cmd_dcoc_wfp_timer, "chan dcoc wfp timer", {"2", "0"}),
              std::vector<std::string>{"DCOC WFP timer at channel B is disabled"});
}

// The RX IQ calibration needs both radios enabled: with interface 2's device disabled nothing is
// calibrated (PHY 332 keeps its value), whichever interface is named.
TEST_F(RadioCommands, RxIqImbalanceNeedsBothDevicesEnabled) {
    // Index 1 here is the same device that wlan_device_get(2) returns below.
    ASSERT_EQ(wlan_device_disabled_set(1), VLTR_OK);
    const uint32_t before = phy(0, 332);
    for (const char* iface : {"1", "2"})
        EXPECT_EQ(run(cli_cmd_rx_iq_imbalance, "rx_iq_imbalance_b0", {iface}),
                  std::vector<std::string>{"Cannot proceed with calibration since a device is disabled"});
    EXPECT_EQ(phy(0, 332), before);
    // Clears the flag so that the device is not left disabled for whatever runs next on the shared
    // RF start.
    wlan_device_get(2)->rf_disable = 0;
}

}  // namespace
