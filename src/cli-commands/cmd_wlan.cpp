// The radio commands over the MAC, the WLAN MIB, the channel-busy monitor, the RX out-of-band
// measurement and the V2X radio service: counters, default rate and power, frequency, diversity,
// the frame generator, the MAC address and frame counter, channel-busy monitoring and the
// low-power mode.
//
// Numbers are checked whole: a word outside the command's range is refused with the command's
// line, never cut to its low byte.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli-commands/cli_commands.h"
#include "mibconf/mib_service.h"
#include "navigation/nav_mib.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/grfi.h"
#include "tarvel/rf/mavrin.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/rf/tssi.h"
#include "tarvel/wlan/wlan_dcc.h"
#include "tarvel/wlan/wlan_dot4.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tarvel/wlan/wlan_rxoob.h"
#include "tx_api.h"
#include "v2x/v2x_api.h"
#include "v2x/v2x_hw_service.h"

namespace {

// Two numberings run through these commands. The user, the MIB, dcc and V2X calls count interfaces
// from 1, while array slots and the wlan, rf, tssi and rxoob calls that take a device index count
// from 0. Check which one a call expects before passing a variable on.
constexpr int kInterfaces = 2;

// The MIB service, or null after the level-3 log line.
mib_service_t* mib_service() {
    // The failure goes to the log and not to the console, so a caller that gets null just returns
    // -1 without a text of its own.
    mib_service_t* service = nullptr;
    const vltr_rc_t rc = mib_default_service_get(&service);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Could not obtain local MIB service, error %d", rc);
        return nullptr;
    }
    return service;
}

// The usage for '?', else the interface word at argv[0] (1 or 2) once `min_words` words stand,
// else the refusal: the interface number (1 or 2), kCliUsageShown or -1.
int interface_args(cli_instance_t* cli, char** argv, int argc, const char* usage, int min_words, const char* refusal) {
    // The helper yields a device index, 0 or 1, and negative codes for the two other outcomes.
    // Only an index is shifted: the word "2" gives dev 1 and so 2, while kCliUsageShown and -1
    // pass through unchanged for done() to sort out.
    const int dev = cli_radio_args(cli, argv, argc, usage, min_words, refusal);
    return dev < 0 ? dev : dev + 1;
}

// Turns the negative result of an argument helper into the command's return value: help that was
// asked for counts as success, a refusal as -1. It is meant for negative results only, since a
// valid interface number would also come out as -1.
int done(int rc) { return rc == kCliUsageShown ? 0 : -1; }

// One of the default data rates, in 500 kb/s.
constexpr long kRates[] = {6, 9, 12, 18, 24, 36, 48, 54, 72, 96, 108};

bool rate_valid(long rate) {
    for (long r : kRates)
        if (r == rate) return true;
    return false;
}

// A value of a per-interface MIB variable: "chan power" and "chan freq".
struct mib_value_command {
    const char* usage;
    // Both accessors take the interface number counted from 1, not the device index that the
    // messages show.
    vltr_rc_t (*set)(mib_service_t*, int32_t, int32_t);
    vltr_rc_t (*get)(mib_service_t*, int32_t, int32_t*);
    // These strings are used as formats at run time, so their conversions must match what
    // mib_value passes: an int and then a long here, one int for get_failed, one long for shown.
    const char* set_failed;   // logged with the device index and the value
    const char* get_failed;   // logged with the device index
    const char* shown;
};

// One body serves both commands. With the interface alone it reads the variable; with a value it
// sets the variable first and then reads it back, so the printed number is what the getter reports
// and not an echo of the typed word.
int mib_value(cli_instance_t* cli, char** argv, int argc, const mib_value_command& c) {
    const int iface = interface_args(cli, argv, argc, c.usage, 1, "Invalid arguments");
    if (iface < 0) return done(iface);
    long value = 0;
    // The value is checked before the service is fetched, so a bad word changes nothing. The
    // 32-bit limits make the later cast to int32_t lossless.
    if (argc >= 2 && !cli_number(argv[1], INT32_MIN, INT32_MAX, &value)) {
        cli_print(cli, "Invalid arguments");
        return -1;
    }
    mib_service_t* service = mib_service();
    if (!service) return -1;
    // The longest message, a failed frequency set with the value -2147483648, needs 60 bytes with
    // its terminator. Longer formats would be cut by snprintf, not overrun the buffer.
    char text[96];
    // The argc test comes first, so the setter is not called for a plain read, when value is still
    // its initial 0.
    if (argc >= 2 && c.set(service, iface, int32_t(value)) != VLTR_OK) {
        // The log shows the device index, so a failure of "chan power 2 80" is reported for dev-id
        // 1.
        std::snprintf(text, sizeof text, c.set_failed, iface - 1, value);
        VLTR_LOG(LOG_WARNING, "%s", text);
        return -1;
    }
    int32_t now = 0;
    if (c.get(service, iface, &now) != VLTR_OK) {
        std::snprintf(text, sizeof text, c.get_failed, iface - 1);
        VLTR_LOG(LOG_WARNING, "%s", text);
        return -1;
    }
    cli_print(cli, c.shown, long(now));
    return 0;
}

constexpr mib_value_command kChanPower = {
    "Set / Get channel TX power\nusage: chan power <If(1/2)> [power]\n", mib_set_wlanDefaultTxPower,
    mib_get_wlanDefaultTxPower, "failed to set channel tx power dev-id %d pwr = %li",
    "failed to get channel tx power dev-id %d", "TX power: %li"};
constexpr mib_value_command kChanFreq = {
    "Set / Get channel frequency\nusage: chan freq <If(1/2)> [freq]\n", mib_set_wlanFrequency, mib_get_wlanFrequency,
    "failed to set channel frequency dev-id %d freq = %li", "failed to get channel frequency dev-id %d",
    "Chan freq: %li"};

// The counters of "stats": a label and its element in each interface's record.
struct stat_row {
    const char* label;
    // The index is not checked when the row is printed, so it must lie inside the array that the
    // row's table is used with.
    unsigned element;
};
// Rows stand in display order, which is not the order of the counters. The element number alone
// ties a label to its drv_stats_cntrs entry, so rows can be moved freely as long as the pair stays
// together.
constexpr stat_row kSwStats[] = {
    {"Attached PDU to MAC:    ", 3}, {"V2X PDU RX DUP PKT:     ", 9}, {"RX complete IRQ:        ", 2},
    {"RX fail:                ", 13}, {"RX alloc fail:          ", 14}, {"RX queue event fail:    ", 15},
    {"TX failed:              ", 10}, {"TX alloc fail:          ", 11}, {"TX queue full:          ", 12},
};
// These indices belong to dot4_cntrs, which is numbered differently from the driver counters: "TX
// failed" is element 1 here and element 10 in kSwStats.
constexpr stat_row kDot4Stats[] = {
    {"Attached PDU to MAC:", 0}, {"TX failed:", 1}, {"TX alloc fail:", 2}, {"TX queue full:", 3},
    {"RX complete IRQ:", 8},     {"RX fail:", 4},   {"RX alloc fail:", 5}, {"RX queue event fail:", 6},
};
constexpr stat_row kMacStats[] = {
    {"802.11 frame TX:        ", 0}, {"802.11 frame RX:        ", 1}, {"802.11 frame RX CRC OK: ", 2},
    {"802.11 FCS failed RX:   ", 3},
};
// Indices into the two arrays that phy_get_statistics hands back, one array per interface.
constexpr stat_row kPhyStats[] = {
    {"PHY length error:       ", 0},  {"PHY data rate error:    ", 3},  {"PHY header error:       ", 4},
    {"PHY abort:              ", 9},  {"PHY short preamble:     ", 2},  {"PHY long preamble:      ", 1},
    {"PHY AGC F2L:            ", 6},  {"PHY CCA:                ", 10}, {"PHY LP Timeout:         ", 11},
    {"PHY header pass:        ", 12}, {"PHY RX Diversity:       ", 13}, {"PHY RX Diversity Abort: ", 14},
};

// Shared by every instance; a command prints from its own copy.
vltr_statistics_t g_stats[kInterfaces];
// The busy-symbol count of each interface at the previous "channel_busy_stats".
int g_busy_last[kInterfaces];

// The low-power mode's saved state, per interface.
struct low_power {
    // This value, tssi_interval and tx_power are meaningful only while enabled is true. They hold
    // what was in force before the mode was entered and are what leaving it writes back.
    uint32_t grfi_signals;
    // Starts false, as the array has static storage and is zeroed, so the first request to disable
    // the mode is answered as already done.
    bool enabled;
    int tssi_interval;
    int32_t tx_power;
};
low_power g_low_power[kInterfaces];

}  // namespace

// Reads both interfaces first and prints afterwards, one column per interface, so a failed read
// ends the command before a partial table appears.
int cli_cmd_stats(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Wlan statistics display, divided to three categories SW, MAC and PHY \nusage: stats\n");
        return 0;
    }
    for (int dev = 0; dev < kInterfaces; ++dev) {
        if (vltr_statistics_get_rem(dev, &g_stats[dev]) != VLTR_OK) {
            cli_print(cli, "failed reading statistics");
            return -1;
        }
    }
    // The copy is made only after both reads have succeeded. From here on, another console running
    // the same command can refill g_stats without changing the rows still to be printed.
    const vltr_statistics_t s[kInterfaces] = {g_stats[0], g_stats[1]};
    cli_print(cli, "\n--- SW ---");
    for (const stat_row& r : kSwStats)
        cli_print(cli, "%s\t%10ld\t%10ld", r.label, long(s[0].drv_stats_cntrs[r.element]),
                  long(s[1].drv_stats_cntrs[r.element]));
    // One active interface is enough to show the section, and then both columns are printed. Each
    // cell holds two counters, taken from the first index of dot4_cntrs, 0 and then 1.
    if (dot4_is_active(0) || dot4_is_active(1)) {
        cli_print(cli, "\n--- DOT4 SW ---       \t%20s\t%12s", "A/B", "A/B");
        for (const stat_row& r : kDot4Stats)
            cli_print(cli, "%s\t%10ld/%ld\t%10ld/%ld", r.label, long(s[0].dot4_cntrs[0][r.element]),
                      long(s[0].dot4_cntrs[1][r.element]), long(s[1].dot4_cntrs[0][r.element]),
                      long(s[1].dot4_cntrs[1][r.element]));
    }
    cli_print(cli, "\n--- MAC ---");
    for (const stat_row& r : kMacStats)
        cli_print(cli, "%s\t%10ld\t%10ld", r.label, long(s[0].total_mon_stats[r.element]),
                  long(s[1].total_mon_stats[r.element]));
    uint32_t *phy0 = nullptr, *phy1 = nullptr, *lagc0 = nullptr, *lagc1 = nullptr;
    cli_print(cli, "\n--- PHY ---");
    // Missing PHY counters are not an error: the heading stays without rows, the input power line
    // still follows and the command returns 0. The two lagc pointers are fetched because the call
    // takes them, but nothing is printed from them.
    if (phy_get_statistics(&phy0, &phy1, &lagc0, &lagc1) == VLTR_OK && phy0 && phy1) {
        for (const stat_row& r : kPhyStats)
            cli_print(cli, "%s\t%10ld\t%10ld", r.label, long(phy0[r.element]), long(phy1[r.element]));
    }
    // This call is given 1 and 2, unlike the statistics read above, which counts from 0.
    cli_print(cli, "PHY PIn (RSSI):         \t%10f\t%10f", double(wlan_get_rssi_input_power(1)),
              double(wlan_get_rssi_input_power(2)));
    return 0;
}

// Exactly two words set the default rate and print nothing on success; otherwise the present rate
// is read and shown. Unlike mib_value, a set is not followed by a read back.
int cli_cmd_tx_rate(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int iface = interface_args(cli, argv, argc,
                                     "set data rate to a specific channel\nusage: <If(1/2)> <#rate>\n"
                                     "rate: [6,9,12,18,24,36,48,54]\nactual bit-rate is in Mbps, is rate/2 at 10Mhz\n",
                                     1, "Not enough parameters");
    if (iface < 0) return done(iface);
    mib_service_t* service = mib_service();
    if (!service) return -1;
    if (argc == 2) {
        long rate = 0;
        // The parser is given the full range of long because membership in kRates is the real
        // test: 10 parses but is refused, 12 passes. The largest entry is 108, so the cast below
        // loses nothing.
        if (!cli_number(argv[1], LONG_MIN, LONG_MAX, &rate) || !rate_valid(rate)) {
            cli_print(cli, "invalid rate, not in [6,9,12,18,24,36,48,54,72,96,108]\ndatarate units are 500Kbps");
            return -1;
        }
        if (mib_set_wlanDefaultTxDataRate(service, iface, int32_t(rate)) != VLTR_OK) {
            cli_print(cli, "cli_tx_tfc_rate: mib_set_wlanDefaultTxDataRate failed");
            return -1;
        }
        return 0;
    }
    int32_t rate = 0;
    if (mib_get_wlanDefaultTxDataRate(service, iface, &rate) != VLTR_OK) {
        cli_print(cli, "cli_tx_tfc_rate: wlan_get_tx_rate failed");
        return -1;
    }
    // Printed in the stored unit of 500 kb/s, so 12 stands for 6 Mb/s.
    cli_print(cli, "Tx rate %lu", static_cast<unsigned long>(rate));
    return 0;
}

int cli_cmd_chan_power(cli_instance_t* cli, const char*, char** argv, int argc) {
    return mib_value(cli, argv, argc, kChanPower);
}

int cli_cmd_chan_freq(cli_instance_t* cli, const char*, char** argv, int argc) {
    return mib_value(cli, argv, argc, kChanFreq);
}

namespace {
constexpr const char* kTxDivUsage =
    "Set TX diversity mode and CSD(optional)\nusage: tx div <mode 1/0> [CSD delay]\nCSD: from 0 to 4\n";
}

// Without words the command reports the mode and the CSD; with one or two it sets them. The report
// goes through the MIB, the setting straight to the rf calls.
int cli_cmd_tx_div_mode(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s", kTxDivUsage);
        return 0;
    }
    // Fetched before the two paths part, so setting the mode also fails when the MIB service can't
    // be had, although only the report uses it.
    mib_service_t* service = mib_service();
    if (!service) return -1;
    if (argc == 0) {
        int enabled = 0;
        int32_t csd = 0;
        vltr_rc_t rc = mib_get_wlanTxDiversityEnabled(service, &enabled);
        if (rc != VLTR_OK) {
            cli_print(cli, "Failed to get WLAN TX diversity mode, error %d", rc);
            return -1;
        }
        rc = mib_get_wlanTxCsd(service, &csd);
        if (rc != VLTR_OK) {
            cli_print(cli, "Failed to get CSD, error %d", rc);
            return -1;
        }
        cli_print(cli, "WLAN TX diversity: %sabled, CSD: %li", enabled ? "En" : "Dis", long(csd));
        return 0;
    }
    long mode = 0, csd = 0;
    // The count is tested first and argv[1] is looked at only when two words stand. Both words are
    // checked before anything is applied, so "1 9" changes neither the CSD nor the mode.
    if (argc > 2 || !cli_number(argv[0], 0, 1, &mode) || (argc == 2 && !cli_number(argv[1], 0, 4, &csd))) {
        cli_print(cli, "%s", kTxDivUsage);
        return -1;
    }
    // The CSD goes in before the mode. If it fails, the mode is left as it was; if the mode fails
    // afterwards, the new CSD stays. Without a second word the CSD is not written, even though csd
    // holds 0 here.
    if (argc == 2 && rf_set_diversity_csd(uint8_t(csd)) != 0) {
        cli_print(cli, "cli_tx_diversity: rf_set_diversiry_csd failed");
        return -1;
    }
    const int rc = rf_set_tx_diversity(int(mode));
    if (rc != 0) {
        cli_print(cli, "Failed to set WLAN TX diversity mode, error %d", rc);
        return -1;
    }
    return 0;
}

// Same split as the TX command: no word reads the state through the MIB, a word sets it through
// the rf call.
int cli_cmd_rx_div_mode(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Set RX diversity mode\nusage: rx div <mode 1/0>\n");
        return 0;
    }
    mib_service_t* service = mib_service();
    if (!service) return -1;
    if (argc >= 1) {
        long mode = 0;
        if (!cli_number(argv[0], LONG_MIN, LONG_MAX, &mode)) {
            cli_print(cli, "Set RX diversity mode\nusage: rx div <mode 1/0>\n");
            return -1;
        }
        // The number is reduced to on or off: 0 switches diversity off, and another whole number
        // such as 1 or 5 switches it on.
        if (rf_set_rx_diversity(mode != 0) != 0) {
            cli_print(cli, "WLAN rx diversity set failed");
            return -1;
        }
        return 0;
    }
    int enabled = 0;
    const vltr_rc_t rc = mib_get_wlanRxDiversityEnabled(service, &enabled);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to get WLAN RX diversity mode, error %d", rc);
        return -1;
    }
    cli_print(cli, "WLAN RX diversity: %sabled", enabled ? "En" : "Dis");
    return 0;
}

int cli_cmd_dcc_monitor(cli_instance_t* cli, const char*, char** argv, int argc) {
    constexpr const char* kUsage =
        "Start dcc monitor\nusage: dcc_monitor <If(1/2)> <interval_msec> <threshold [dBm]>\n";
    // The helper knows only a minimum count. Passing INT_MAX whenever the count isn't 3 makes that
    // minimum unreachable, which turns it into an exact count: two or four words are both refused.
    const int iface = interface_args(cli, argv, argc, kUsage, argc == 3 ? 3 : INT_MAX, "Wrong parameters number");
    if (iface < 0) return done(iface);
    long interval = 0, threshold = 0;
    // A zero interval would start a timer of no period.
    if (!cli_number(argv[1], 1, UINT32_MAX / 1000, &interval) || !cli_number(argv[2], -256, 0, &threshold)) {
        cli_print(cli, "%s", kUsage);
        return -1;
    }
    dcc_monitor(iface, unsigned(interval), int(threshold));
    // The threshold is negative: printed signed, never as its unsigned wrap.
    cli_print(cli, "Interval:%lu msec, threshold:%ld dBm for interface %lu", static_cast<unsigned long>(interval),
              threshold, static_cast<unsigned long>(iface));
    return 0;
}

int cli_cmd_dcc_cbr_show(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Show DCC CBR per channel\nusage: dcc_cbr_show\n");
        return 0;
    }
    for (int iface = 1; iface <= kInterfaces; ++iface) {
        int cbr = 0;
        // An interface whose ratio can't be read is left out without a message, and the command
        // still returns 0. The label counts from 0, so interface 1 appears as CH#0.
        if (dcc_cbr_get(iface, &cbr) == VLTR_OK)
            cli_print(cli, "CH#%lu: CBR:%lu", static_cast<unsigned long>(iface - 1), static_cast<unsigned long>(cbr));
    }
    return 0;
}

int cli_cmd_get_wlan_frame_cnt(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 1) {
        cli_print(cli, "Invalid parameters number");
        return -1;
    }
    // Gives the device index counted from 0, as the counter call wants it, so nothing is
    // subtracted here.
    const int dev = cli_radio_interface(cli, argv[0]);
    if (dev < 0) return -1;
    uint32_t count = 0;
    const vltr_rc_t rc = wlan_get_mac_rx_counter(dev, &count);
    if (rc != VLTR_OK) {
        cli_print(cli, "Error getting WLAN RX frame count: %d", rc);
        return -1;
    }
    char now[32];
    // The time is taken after the counter has been read, so the stamp is never earlier than the
    // count it is printed with.
    cli_local_time(now, sizeof now);
    cli_print(cli, "[%s] Rx count is %lu", now, static_cast<unsigned long>(count));
    return 0;
}

int cli_cmd_wlan_mac(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Get WLAN MAC address for specific interface\nusage: wlan_mac <interface number>\n");
        return 0;
    }
    if (argc != 1) {
        cli_print(cli, "Invalid parameters number");
        return -1;
    }
    long iface = 0;
    if (!cli_number(argv[0], 1, kInterfaces, &iface)) {
        cli_print(cli, "Invalid WLAN interface index");
        return -1;
    }
    uint8_t a[6] = {};
    // Takes the device index, hence the subtraction: interface 1 is device 0.
    const vltr_rc_t rc = wlan_get_dev_addr(int(iface - 1), a);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to get WLAN MAC address, error %d", rc);
        return -1;
    }
    cli_print(cli, "MAC address: %02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return 0;
}

// Prints how far the busy-symbol count has moved since the command last ran for that interface,
// not the running total.
int cli_cmd_channel_busy_stats(cli_instance_t* cli, const char*, char** argv, int argc) {
    constexpr const char* kUsage =
        "Accumulated number of symbols above sensitivity threshold\nusage: channel_busy_stats <If(1/2)>\n";
    long iface = 0;
    // The count is tested before argv[0] is read, so an empty command line is handled too. The
    // wide number range separates two refusals: "x" brings the usage, while 3 parses and gets the
    // range message below.
    if (argc != 1 || cli_usage_asked(argc, argv) || !cli_number(argv[0], LONG_MIN, LONG_MAX, &iface)) {
        cli_print(cli, "%s", kUsage);
        // The same usage block serves help and refusal, and only the return value tells them
        // apart.
        return cli_usage_asked(argc, argv) ? 0 : -1;
    }
    if (iface < 1 || iface > kInterfaces) {
        cli_print(cli, "if index out of range");
        return -1;
    }
    int count = 0;
    const vltr_rc_t rc = dcc_cb_stats_get(int(iface), &count);
    if (rc != VLTR_OK) {
        cli_print(cli, "dcc_cb_stats failed: %d", rc);
        return -1;
    }
    // The baseline starts at 0, so the first call shows the full count. With readings of 500 and
    // then 800, the command prints 500 and then 300.
    cli_print(cli, "%ld", long(count) - long(g_busy_last[iface - 1]));
    // Moved only after a successful read, so a failed call doesn't lose an interval. The baseline
    // is shared by the consoles: a call on one shortens the span that the next call on another
    // reports.
    g_busy_last[iface - 1] = count;
    return 0;
}

// Starts a measurement on one device and then polls it until it is ready, times out or fails. The
// command holds its console thread for that whole time.
int cli_cmd_rxoob(cli_instance_t* cli, const char*, char** argv, int argc) {
    constexpr const char* kUsage =
        "Calculates RSSI and EVM from a set of received packets in\nusage: rxoob <ifindex> <num of samples> "
        "<timeout value>\nnum of samples: from  1 to 100\ntimeout value : seconds\n";
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s", kUsage);
        return 0;
    }
    if (argc != 3) {
        cli_print(cli, "Bad argument[%d](rxoob %s). usage: rxoob <ifindex> <num of samples> <timeout value>", argc,
                  argc > 0 ? argv[0] : "");
        return -1;
    }
    const int dev = cli_radio_interface(cli, argv[0]);
    if (dev < 0) return -1;
    // No sample at all would divide by zero: the count is checked against the usage's range.
    long samples = 0, seconds = 0;
    if (!cli_number(argv[1], 1, RXOOB_MAX_SAMPLES, &samples) || !cli_number(argv[2], 0, UINT32_MAX, &seconds)) {
        cli_print(cli, "%s", kUsage);
        return -1;
    }
    vltr_rc_t rc = rxoob_start(dev, uint32_t(samples), uint32_t(seconds));
    if (rc != VLTR_OK) {
        cli_print(cli, "RXOOB failed to start, error %d", rc);
        return -1;
    }
    for (;;) {
        // The sleep is in ThreadX timer ticks and comes before the first poll, so even a
        // measurement that ends at once is reported only after 2000 ticks.
        tx_thread_sleep(2000);
        // A fresh zeroed result for each poll, so no values are carried over from an earlier
        // round.
        rxoob_result result{};
        rc = rxoob_poll(dev, &result);
        if (rc != VLTR_OK) {
            cli_print(cli, "RXOOB polling error %d", rc);
            return -1;
        }
        switch (result.status) {
            case RXOOB_STATUS_INACTIVE:
                cli_print(cli, "Unexpected RXOOB status");
                return -1;
            case RXOOB_STATUS_ACTIVE:
                // Continues the for loop, since a switch has no continue of its own. The loop has
                // no limit here and relies on the measurement leaving the active state, by its
                // timeout at the latest.
                continue;
            case RXOOB_STATUS_TIMEOUT:
                cli_print(cli, "RXOOB timed out");
                return -1;
            case RXOOB_STATUS_READY: {
                // The statistics are on a linear scale and are converted only for printing: 0.001
                // becomes -30.
                const auto db = [](double v) { return 10.0 * std::log10(v); };
                const rxoob_statistics& r = result.rssi;
                const rxoob_statistics& e = result.evm;
                cli_print(cli, "RSSI min [dBm]:  %.2f", db(r.min));
                // The mean is formed on the linear scale, as sum over count, and converted
                // afterwards. For samples 0.1 and 0.001 that is 0.0505, or about -12.97, whereas
                // averaging the converted values would give -20.
                cli_print(cli, "RSSI avg [dBm]:  %.2f", db(r.s1 / r.s0));
                cli_print(cli, "RSSI max [dBm]:  %.2f", db(r.max));
                cli_print(cli, "EVM min [dBm]:   %.2f", db(e.min));
                cli_print(cli, "EVM avg [dBm]:   %.2f", db(e.s1 / e.s0));
                cli_print(cli, "EVM max [dBm]:   %.2f", db(e.max));
                return 0;
            }
        }
        // Each case above returns or continues, so this is reached only for a status outside the
        // four listed.
        BUG();   // no other status exists
    }
}

// Checks the words first, then opens a service and a socket, sends the same frame the requested
// number of times and closes both again. Nothing is opened until the last word has passed.
int cli_cmd_wlan_send(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s <If(1/2)> <1-byte-pattern> <len> <count> <delay-ms>", command);
        return 0;
    }
    if (argc < 5) {
        cli_print(cli, "Invalid patameters");
        return -1;
    }
    constexpr uint64_t kProtocol = 0x0102;
    // The longest frame the V2X service sends on the command's socket, so that a length the
    // command takes is one it can send.
    const long max_length = long(v2x_hw_send_size_max(kProtocol));
    long iface = 0, length = 0, count = 0, delay = 0;
    char* end = nullptr;
    // The pattern is read as hexadecimal, with or without 0x: "A5" and "0xA5" both give 165. A
    // leftover character leaves end short of the terminator and is refused, as is "1FF", which is
    // 511.
    const unsigned long pattern = std::strtoul(argv[1], &end, 16);
    if (*end || pattern > 0xFF) {
        cli_print(cli, "Invalid pattern %s", argv[1]);
        return -1;
    }
    if (!cli_number(argv[0], 1, kInterfaces, &iface)) {
        cli_print(cli, "Invalid interface %s", cli_number_shown(argv[0]).c_str());
        return -1;
    }
    // A length of 0 is accepted and gives an empty payload.
    if (!cli_number(argv[2], 0, max_length, &length)) {
        cli_print(cli, "Message length should not exceed %d bytes", int(max_length));
        return -1;
    }
    if (!cli_number(argv[4], 0, INT_MAX, &delay)) {
        cli_print(cli, "Invalid delay %s", cli_number_shown(argv[4]).c_str());
        return -1;
    }
    if (!cli_number(argv[3], 1, INT_MAX, &count)) {
        cli_print(cli, "Invalid number of packets (count=%s)", cli_number_shown(argv[3]).c_str());
        return -1;
    }
    // The interface is shown as a letter: 1 gives A and 2 gives B.
    cli_print(cli, "Will send %d frames, %d length each over channel %c, with pattern %X. Delay between packets is %d ms",
              int(count), int(length), int('A' + iface - 1), unsigned(pattern), int(delay));
    v2x_service_t* service = nullptr;
    vltr_rc_t rc = v2x_default_service_get(&service);
    if (rc != VLTR_OK) {
        cli_print(cli, "v2x_default_service_get: %s", vltr_rc_to_str(rc));
        return -1;
    }
    const v2x_socket_config_t config = {v2x_if_index_t(iface), {V2X_FRAME_TYPE_DATA, kProtocol}};
    v2x_socket_t* socket = nullptr;
    rc = v2x_socket_create(service, &socket, &config);
    if (rc != VLTR_OK) {
        cli_print(cli, "v2x_socket_create: %s", vltr_rc_to_str(rc));
        // The service is already held at this point, so it has to be given back before leaving.
        // The later exits go through the common cleanup at the end instead.
        v2x_service_delete(service);
        return -1;
    }
    // Built once and used for each send, so the loop neither allocates nor refills anything.
    const std::vector<uint8_t> payload(static_cast<size_t>(length), static_cast<uint8_t>(pattern));
    v2x_send_params_t params{};
    // All ones is the broadcast address, so the frames are not directed to a single station.
    std::memset(&params.dest_address, 0xFF, sizeof params.dest_address);
    params.user_priority = -128;
    params.datarate = V2X_DATARATE_NA;
    params.power_dbm8 = -32768;
    params.expiry_time_ms = 0;
    // A delay of 0 is meant to give 0 ticks, in which case the loop skips the sleep and sends back
    // to back.
    const ULONG pause = cli_ms_to_ticks(static_cast<unsigned long>(delay));
    int result = 0;
    for (long i = 0; i < count; ++i) {
        rc = v2x_send(socket, payload.data(), payload.size(), &params, nullptr);
        if (rc != VLTR_OK) {
            cli_print(cli, "v2x_send: %s", vltr_rc_to_str(rc));
            // The first failed send ends the run but not the command: the break leads to the
            // cleanup, and the -1 is returned after it.
            result = -1;
            break;
        }
        // The pause follows each frame, the last one included, so the closing message comes one
        // delay after the final send.
        if (pause) tx_thread_sleep(pause);
    }
    // The socket goes before the service it was created from. A failed deletion is printed but
    // doesn't change the result, which reflects only the sends.
    rc = v2x_socket_delete(socket);
    if (rc != VLTR_OK) cli_print(cli, "v2x_socket_delete: %s", vltr_rc_to_str(rc));
    rc = v2x_service_delete(service);
    if (rc != VLTR_OK) cli_print(cli, "v2x_service_delete: %s", vltr_rc_to_str(rc));
    cli_print(cli, "Done");
    return result;
}

// Entering the mode saves the interface's present TX signals, TSSI interval and default power and
// then lowers them; leaving it writes the saved values back.
int cli_cmd_set_low_tx_power_mode(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "usage: %s <If(1/2)> <enabled(0/1)>", command);
        return 0;
    }
    long iface = 0, state = 0;
    if (argc != 2 || !cli_number(argv[1], 0, 1, &state)) {
        cli_print(cli, "Invalid parameters number");
        cli_print(cli, "usage: %s <If(1/2)> <enabled(0/1)>", command);
        return -1;
    }
    if (!cli_number(argv[0], 1, kInterfaces, &iface)) {
        cli_print(cli, "Invalid inteface number (%s)", cli_number_shown(argv[0]).c_str());
        return -1;
    }
    const int dev = int(iface - 1);
    low_power& lp = g_low_power[dev];
    // This does more than save work. A second "enable" let through would read the already lowered
    // settings and store them over the originals, and disabling could then no longer restore them.
    if (bool(state) == lp.enabled) {
        cli_print(cli, "Channel already configured with state %sabled", state ? "en" : "dis");
        return 0;
    }
    if (!cli_radio_rf_ready(cli, dev)) return -1;
    mib_service_t* service = mib_service();
    if (!service) return -1;
    const wlan_rf_channel_t channel = wlan_rf_channel_t(dev);
    constexpr int32_t kLowPowerDbm = 29;
    if (state) {
        // The three old settings are all read before anything is changed, so a failed read leaves
        // the interface as it was.
        const uint32_t signals = grfi_tx_signals_get(channel);
        int interval = 0;
        int32_t power = 0;
        if (tssi_get_interval(dev, &interval) != VLTR_OK) {
            cli_print(cli, "Couldn't get TSSI interval");
            return -1;
        }
        if (mib_get_wlanDefaultTxPower(service, int32_t(iface), &power) != VLTR_OK) {
            cli_print(cli, "failed to get channel tx power interface %d", int(iface));
            return -1;
        }
        // An interval of 0 is set before the signals and the power are touched. If this fails, lp
        // has not been written yet and the mode still counts as disabled.
        if (tssi_cfg_interval(dev, 0) != VLTR_OK) {
            cli_print(cli, "cli_tssi_interval: tssi_cfg_interval failed");
            return -1;
        }
        // Saved before the signals and the power change. Should the power set below fail, the mode
        // is already marked enabled, and a request to disable it can still put the old values
        // back.
        lp = {signals, true, interval, power};
        // Bits 0 and 6 drive the external power amplifier: cleared, the PA is bypassed.
        grfi_tx_signals_set(channel, signals & ~((1u << 0) | (1u << 6)));
        if (mib_set_wlanDefaultTxPower(service, int32_t(iface), kLowPowerDbm) != VLTR_OK) {
            cli_print(cli, "failed to set channel tx power to %d", int(kLowPowerDbm));
            return -1;
        }
    } else {
        // The settings return in the reverse of the order used on entry: power, then signals, then
        // the TSSI interval.
        if (mib_set_wlanDefaultTxPower(service, int32_t(iface), lp.tx_power) != VLTR_OK) {
            cli_print(cli, "failed to set channel tx power to %li", long(lp.tx_power));
            return -1;
        }
        grfi_tx_signals_set(channel, lp.grfi_signals);
        if (tssi_cfg_interval(dev, lp.tssi_interval) != VLTR_OK) {
            cli_print(cli, "cli_tssi_interval: tssi_cfg_interval failed");
            return -1;
        }
        // Cleared only when the three steps have succeeded. After a failure the mode still counts
        // as enabled and the saved values remain, so the same command can be repeated.
        lp.enabled = false;
    }
    cli_print(cli, "TX low power mode is %sabled for interface %d", state ? "En" : "Dis", int(iface));
    return 0;
}

int cli_cmd_pant_lut_dbm8_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (argc != 2) return -1;
    long table = 0;
    // The user counts tables from 1 to 4, and the element setter below is given 0 to 3.
    if (!cli_number(argv[0], 1, 4, &table)) {
        cli_print(cli, "invalid index %s", cli_number_shown(argv[0], -1).c_str());
        return -1;
    }
    constexpr size_t kEntries = 256;
    int16_t lut[kEntries] = {};
    // The whole text is converted into the local table first, so a parsing error applies no
    // element at all.
    if (wlan_pant_lut_ascii_2_lut(lut, kEntries, argv[1], std::strlen(argv[1])) != VLTR_OK) {
        cli_print(cli, "error parsing LUT");
        return -1;
    }
    for (size_t i = 0; i < kEntries; ++i) {
        // Elements are written one at a time and not rolled back: if element 100 fails, elements 0
        // to 99 already hold the new values.
        if (tssi_pant_lut_element_set(uint32_t(table - 1), uint32_t(i), lut[i]) != VLTR_OK) {
            cli_print(cli, "error applying LUT element #%d", int(i));
            return -1;
        }
    }
    return 0;
}

namespace {

// The field widths match the heading, so a value wider than its column pushes the rest of the row
// to the right without being cut.
void tssi_dump(cli_instance_t* cli, int dev, const tssi_cfg_info& t) {
    constexpr const char* kRule = "|-----------------------------------------------------------------------|";
    cli_print(cli, "\n%s", kRule);
    cli_print(cli, "|                                TSSI#%-1d                                 |", dev);
    cli_print(cli, "%s", kRule);
    cli_print(cli, "|INTRVL|SLOPE|INTRCPT|INIT_INTRVL|CTRL_LOW|CTRL_HIGH|FRONT_END|PWR_TOLER|");
    cli_print(cli, "%s", kRule);
    cli_print(cli, "|%-6li|%-5li|%-7li|%-11li|%-8li|%-9li|%-9li|%-9li|", long(t.interval), long(t.pslope_1000_coff),
              long(t.pintercept_1000_coff), long(t.init_interval), long(t.control_low_limit),
              long(t.control_high_limit), long(t.front_end_offset), long(t.max_tx_power_tolerance));
    cli_print(cli, "%s", kRule);
}

// The transceiver's saved tuning of the device's channel: the 5.9 GHz band's seven frequencies,
// the 700 MHz band's one; false for a transceiver of no band.
bool channel_dump(cli_instance_t* cli, const mavrin_rf_chip& chip, wlan_rf_channel_t channel) {
    // Channel 0 takes the first state; other values take the second, which keeps the index inside
    // the two entries.
    const mavrin_ch_state& state = chip.rf_ch_state[channel == 0 ? 0 : 1];
    const freq_tuning_params* rows = nullptr;
    int count = 0;
    if (chip.band == RF_BAND_5GHZ) {
        rows = state.freq_calib_params.band_5g9;
        // The count has to go with the array chosen beside it, as the loop below relies on it
        // alone.
        count = MAVRIN_5G9_FREQS;
    } else if (chip.band == RF_BAND_700MHZ) {
        rows = state.freq_calib_params.band_700m;
        count = 1;
    } else {
        cli_print(cli, "mavrin_ch_dump_db: Bad freq");
        return false;
    }
    constexpr const char* kRule = "|----------------------------------------------------------------------------------|";
    cli_print(cli, "%s", kRule);
    cli_print(cli, "|                                Mavrin CH %d Saved parameters:                     |", int(channel));
    cli_print(cli, "%s", kRule);
    cli_print(cli, "| Freq |DIV_INTG_PART|DIV_FRAC_PART|CAPACITY BANK|VCO BIAS| REF DIV |UNLOCK DET DIV|");
    cli_print(cli, "%s", kRule);
    for (int i = 0; i < count; ++i) {
        const freq_tuning_params& r = rows[i];
        cli_print(cli, "|%-6lu|%-13lu|%-13lu|%-13lu|%-8lu|%-9lu|%-14lu|", static_cast<unsigned long>(r.freq),
                  static_cast<unsigned long>(r.div_ratio.integer), static_cast<unsigned long>(r.div_ratio.fraction),
                  static_cast<unsigned long>(r.capbank), static_cast<unsigned long>(r.vco_bias),
                  static_cast<unsigned long>(r.ref_div), static_cast<unsigned long>(r.unlock_detect_div_ratio));
        cli_print(cli, "%s", kRule);
    }
    constexpr const char* kBbRule = "|------------------------------|";
    cli_print(cli, "%s", kBbRule);
    cli_print(cli, "| BANDWIDTH |  TX BB  |  RX BB |");
    cli_print(cli, "%s", kBbRule);
    // The names follow the index of bw_tune_result: entry 0 is printed as 10 and entry 1 as 20.
    constexpr const char* kWidths[2] = {"10", "20"};
    for (int w = 0; w < 2; ++w)
        cli_print(cli, "|%-11s|%-9u|%-8u|", kWidths[w], unsigned(state.bw_tune_result[w].tx_bb),
                  unsigned(state.bw_tune_result[w].rx_bb));
    cli_print(cli, "%s", kBbRule);
    return true;
}

}  // namespace

// Prints each item as soon as it has been read and stops at the first one that fails, so the lines
// above an error message are still valid output.
int cli_cmd_config_all(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = cli_radio_args(cli, argv, argc, "Show current configuration of WLAN\nusage: config_all <If(1/2)>\n",
                                   argc == 1 ? 1 : INT_MAX, "Wrong number of parameters");
    if (dev < 0) return done(dev);
    if (!cli_radio_rf_ready(cli, dev)) return -1;
    mib_service_t* service = mib_service();
    if (!service) return -1;
    // Prints the reason and yields -1, so that each step below can fail in a single return
    // statement.
    const auto fail = [cli](const char* text) {
        cli_print(cli, "%s", text);
        return -1;
    };
    uint32_t cf = 0;
    int32_t power = 0;
    if (rf_get_current_cf(dev, &cf) != 0) return fail("cli_config: rf_get_current_cf failed");
    if (wlan_get_tx_power_dbm8(dev, &power) != VLTR_OK) return fail("cli_config: wlan_get_tx_power failed");
    // The bandwidth is a fixed 10 in this line and is not read from the radio; the frequency and
    // the power are.
    cli_print(cli, "\nCH: cf=%d bw=%d pa=%ld", int(cf), 10, long(power));
    uint8_t mode = 0;
    if (rf_get_test_mode(dev, &mode) != 0) return fail("cli_config: rf_get_test_mode failed");
    // Only mode 1 is shown as random, and other values appear as off.
    cli_print(cli, "TX Test Mode: %s", mode == 1 ? "random" : "off");
    int fix = 0;
    if (mib_get_navFixAvailable(service, &fix) != VLTR_OK) return fail("cli_config: mib_get_navFixAvailable failed");
    cli_print(cli, "Navigation fix status: %s", fix ? "Locked" : "Unavailable");
    int rx_div = 0;
    int32_t tx_div = 0;
    if (rf_get_rx_diversity(&rx_div) != 0) return fail("cli_config: rf_get_rx_diversity failed");
    cli_print(cli, "Rx diversity status: %s", rx_div ? "Enable" : "disable");
    if (rf_get_tx_diversity(&tx_div) != 0) return fail("cli_config: rf_get_tx_diversity failed");
    cli_print(cli, "Tx diversity status: %s", tx_div ? "Enable" : "disable");
    int32_t rate = 0;
    if (wlan_get_tx_rate(dev, &rate) != VLTR_OK) return fail("cli_config: wlan_get_tx_rate failed");
    // The rate is in units of 500 kb/s, so 12 is shown as 6.000000.
    cli_print(cli, "Default data rate(Mbps): %f", double(rate) * 0.5);
    char version[65] = {};
    // One byte less than the buffer is offered. As the buffer is zeroed, a value that fills the 64
    // bytes is still followed by a terminator.
    size_t size = sizeof version - 1;
    cli_print(cli, "\n== software package summary ==");
    // A missing version parameter is not an error: a fixed text takes its place and the dump goes
    // on.
    if (bootparam_get("version", version, &size) == VLTR_OK) cli_print(cli, "Revision: %s", version);
    else cli_print(cli, "Revision: %s", "Unknown debug version");
    tssi_cfg_info tssi{};
    if (tssi_get_info(dev, &tssi) != VLTR_OK) {
        cli_print(cli, "tssi_dump: tssi_get_info failed");
        return fail("cli_config: tssi_dump failed");
    }
    tssi_dump(cli, dev, tssi);
    mavrin_rf_chip* chip = nullptr;
    wlan_rf_channel_t channel{};
    // The order of the tests matters: chip is dereferenced only after the call has succeeded and
    // the pointer is known not to be null.
    if (rf_chip_channel_get(dev, &chip, &channel) != 0 || !chip || !channel_dump(cli, *chip, channel))
        return fail("cli_config: mavrin_ch_dump_db failed");
    return 0;
}

int cli_cmd_ant_conn(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Check antenna connection for specific antenna type\nusage: ant_con <ant_id> \n"
                       "ant_id: 0 - DSRC_1, 1 - DSRC_2, 2 - GNSS\n");
        return 0;
    }
    if (argc != 1) {
        cli_print(cli, "Invalid parameters number");
        return -1;
    }
    long antenna = 0;
    if (!cli_number(argv[0], 0, 2, &antenna)) {
        cli_print(cli, "Invalid antenna id");
        return -1;
    }
    mib_service_t* service = nullptr;
    vltr_rc_t rc = mib_default_service_get(&service);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "mib_default_service_get failed: %d", rc);
        return -1;
    }
    mib_AntennaStatus_t status{};
    // The GNSS antenna has a getter of its own without an interface. The other two ids are shifted
    // by one, so antenna 0 is asked for as interface 1.
    if (antenna == 2) rc = mib_get_navGnssAntennaStatus(service, &status);
    else rc = mib_get_wlanAntennaStatus(service, int32_t(antenna + 1), &status);
    if (rc != VLTR_OK) {
        cli_print(cli, "Failed to get antenna info: %d", rc);
        return -1;
    }
    constexpr const char* kNames[3] = {"DSRC_1", "DSRC_2", "GNSS"};
    // Indexed by the numeric status, so the order must follow the values of mib_AntennaStatus_t.
    constexpr const char* kStates[5] = {"unsupported", "connected", "disconnected", "shorted", "in invalid state"};
    const int s = int(status);
    // Guards the index into kStates: a status of 5 or -1 is printed as a number instead of reading
    // outside the five names.
    if (s < 0 || s > 4) {
        cli_print(cli, "Invalid state was returned: %d", s);
        return -1;
    }
    cli_print(cli, "Antenna type %s is %s", kNames[antenna], kStates[s]);
    return 0;
}
