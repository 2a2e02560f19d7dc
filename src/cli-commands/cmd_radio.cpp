// The radio commands over the radio's RF and PHY drivers: channel profiles, RF test signals
// (the PHY's cyclic sample buffer, the RF test mode), the transceiver register dump, the static
// channel optimisation, TX power control and the TX IQ and LO-leakage calibrations.
//
// Numbers are checked whole: a word that is not a number of the command's range is refused with
// the command's line, never cut to its low byte.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "cli-commands/cli_commands.h"
#include "cli-commands/safe_regs.h"
#include "tarvel/log/log.h"
#include "tarvel/phy/phy.h"
#include "tarvel/platform/bug.h"
#include "tarvel/rf/mavrin.h"
#include "tarvel/rf/mavrin_cal.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/rf/tssi.h"

namespace {

// The handlers turn their words into a device index and range-checked numbers, then write PHY or
// transceiver registers or call the RF driver. Interfaces are typed as 1 or 2 and used as 0 or 1,
// except in the static-channel command, which takes 0 or 1 directly. Two tables last between
// commands: the channel profiles, which chan_param edits and chan_set sends to the radio, and the
// registers saved by the static-channel optimisation. Commands that need the transceiver ask first
// whether the RF start has set it up.
constexpr int kInterfaces = 2;
constexpr int kProfiles = 17;
// In mV. cyclic_start scales to this limit, so the two must change together.
constexpr long kCwAmplitudeMax = 600;

// A channel profile: its extended channel record (the profile number is its index + 1).
struct profile_table {
    vltr_channel_extended_t profiles[kProfiles];
};

// Presets profiles 1 to 8 with a bandwidth of 10 and leaves 9 to 17 zeroed for chan_param to fill.
// The 70 and 71 are what conversion_factor gives for these frequencies: 5910 gives 141.19, cut to
// 141, and 142 >> 1 is 71; 5920 gives 140.95, cut to 140, and 141 >> 1 is 70.
profile_table initial_profiles() {
    profile_table t{};
    constexpr uint32_t kFreqs[8] = {5860, 5870, 5880, 5890, 5900, 5910, 5920, 5860};
    for (int i = 0; i < 8; ++i) t.profiles[i] = {{kFreqs[i], kFreqs[i] == 5920 ? 70u : 71u, 0, 0, 0}, 10};
    return t;
}
profile_table g_profiles[kInterfaces] = {initial_profiles(), initial_profiles()};

// The PHY's conversion factor of a profile: ((int)(4 bw / (2 pi cf) x 131072) + 1) >> 1.
uint32_t conversion_factor(uint32_t cf, uint32_t bw) {
    // Worked in double and cut to a whole number. The + 1 before the shift rounds an odd value up
    // when it is halved: 5860 with bandwidth 20 gives 284.79, cut to 284, and 285 >> 1 is 142.
    const double x = 4.0 * double(bw) / (double(cf) * 2.0 * M_PI) * 131072.0;
    return uint32_t((int64_t(x) + 1) >> 1);
}

// The static-channel optimisation's saved registers, per interface.
struct static_channel {
    // The saved values below mean something only while this is set.
    bool active;
    uint32_t phy341, phy365, phy394;
    uint16_t rf83;
};
static_channel g_static[kInterfaces];
constexpr uint16_t kStaticRfReg[kInterfaces] = {0x1053, 0x1353};   // register 83 of page 16 / 19

}  // namespace

// A whole decimal number in [min, max] (an optional sign), or false.
bool cli_number(const char* word, long min, long max, long* out) {
    // The empty word needs its own test: strtol gives 0 for it with `end` on the terminator, which
    // would pass as a number.
    if (!word || !word[0]) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    const long v = std::strtol(word, &end, 10);
    if (*end || errno == ERANGE || v < min || v > max) return false;
    *out = v;
    return true;
}

// Text for messages: the word as a number plus `offset`, or the word itself when it is not a whole
// number. "007" with offset 0 is shown as 7, "12x" as it stands, and a null word as nothing.
std::string cli_number_shown(const char* word, long long offset) {
    if (!word) return "";
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(word, &end, 10);
    // The room left is tested before adding, because signed overflow is undefined. With an offset
    // of 1, a word equal to LLONG_MAX is shown unchanged.
    if (!word[0] || *end || errno == ERANGE || (offset < 0 && v < LLONG_MIN - offset) ||
        (offset > 0 && v > LLONG_MAX - offset))
        return word;
    return std::to_string(v + offset);
}

// The interface word (1 or 2) as the radio's device index, or -1 after the refusal line.
int cli_radio_interface(cli_instance_t* cli, const char* word) {
    long n = 0;
    // This range is what lets callers index the per-interface tables with the result unchecked.
    if (!cli_number(word, 1, kInterfaces, &n)) {
        cli_print(cli, "Invalid wlan interface index, valid indices {1,...,%d}", kInterfaces);
        return -1;
    }
    return int(n - 1);
}

// The shared opening of several commands. It returns the device index, -1 after a refusal line, or
// kCliUsageShown once the usage is printed. Callers test for a negative result first and then turn
// kCliUsageShown into success, so that constant must stay negative.
int cli_radio_args(cli_instance_t* cli, char** argv, int argc, const char* usage, int min_words, const char* refusal) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s", usage);
        return kCliUsageShown;
    }
    // The second test protects argv[0] below even if a caller passes a minimum of 0.
    if (argc < min_words || argc < 1) {
        cli_print(cli, "%s", refusal);
        return -1;
    }
    return cli_radio_interface(cli, argv[0]);
}

// Whether the radio's RF start has set up the device's transceiver; else the refusal line.
bool cli_radio_rf_ready(cli_instance_t* cli, int dev) {
    // Only the return code matters here, so both outputs are passed as null.
    if (rf_chip_channel_get(dev, nullptr, nullptr) == 0) return true;
    cli_print(cli, "No RF transceiver on interface %d", dev + 1);
    return false;
}

namespace {

// The cyclic buffer: a constant I/Q sample (in mV) played by the PHY.
void cyclic_start(int dev, long i, long q) {
    const uint32_t v = ((uint32_t((q * 511) / 600 + 512) & 0x3FF) << 10) | (uint32_t((i * 511) / 600 + 512) & 0x3FF);
    write_phy(dev, 262, v);
    write_phy(dev, 263, 0x8000);
    write_phy(dev, 262, v);
    write_phy(dev, 263, 0x8001);
    write_phy(dev, 261, 0x8001);
    write_phy(dev, 265, 0);
    write_phy(dev, 267, 1);
    write_phy(dev, 211, 192);
}

void cyclic_stop(int dev) {
    uint32_t v = 0;
    // Without the current value the other bits of register 261 could not be kept, so a failed read
    // leaves all three registers alone.
    if (phy_read_reg(dev, 261, &v) != VLTR_OK) {
        VLTR_LOG(LOG_WARNING, "phy_read_reg failed");
        return;
    }
    // Clears bit 15, which cyclic_start set, and keeps the rest.
    write_phy(dev, 261, v & ~0x8000u);
    write_phy(dev, 211, 0);
    write_phy(dev, 267, 0);
}

// The position is the counter id that goes to the PHY driver, so the order must not change.
constexpr const char* kPhyCounters[16] = {
    "PHY Length Error", "PHY Long Preamble", "PHY Short Preamble", "PHY Data Rate Error", "PHY Header Error",
    "PHY Unlock Due To RSSI Above'\\'Over Packets", "PHY AGC Fine-to-Lock Trans.", "PHY RSSI Readouts during AGC_LOCKED",
    "PHY RSSI Readouts during AGC_LOCKED (RSSI[16:12] > RSSI_THR)", "PHY AGC Abort to Init", "PHY CCA Busy",
    "PHY Long Preamble During TimeOut", "PHY Header Pass", "PHY RX diversity packets",
    "PHY Aborted RX diversity event", "PHY Aborted RX diversity due to skip'\\'repeat event"};

// The transceiver's registers in the dump's order: [first, last] runs, page in the high byte.
struct reg_run {
    // Both ends are included; a single register has the same number twice.
    uint16_t first, last;
};
// Each run stays within one page: {0x1040, 0x1053} is page 0x10, registers 0x40 to 0x53, 20 in
// all.
constexpr reg_run kRfDump[] = {
    {0x0000, 0x0003}, {0x0010, 0x002B}, {0x002D, 0x002D}, {0x002F, 0x0039}, {0x003E, 0x003F}, {0x0041, 0x0047},
    {0x0049, 0x0049}, {0x0140, 0x0144}, {0x0240, 0x0244}, {0x0340, 0x0342}, {0x0440, 0x0442}, {0x0540, 0x0543},
    {0x0640, 0x0642}, {0x0740, 0x0745}, {0x0840, 0x0845}, {0x0940, 0x0942}, {0x0A40, 0x0A42}, {0x0B40, 0x0B49},
    {0x0C42, 0x0C45}, {0x0D40, 0x0D49}, {0x0E42, 0x0E45}, {0x1040, 0x1053}, {0x1060, 0x107F}, {0x1140, 0x116F},
    {0x1240, 0x125F}, {0x1340, 0x1353}, {0x1360, 0x137F}, {0x1440, 0x146F}, {0x1540, 0x155F}, {0x2050, 0x2055},
    {0x2060, 0x2060},
};

}  // namespace

// Two words show a profile and four change it; three, or more than four, are refused. A change
// stays in the table until chan_set sends it to the radio.
int cli_cmd_chan_param(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Set a channel profile including frequency and bandwidth\nusage: chan_param <If(1/2)> <profile index> "
                       "<freq> <bw>\nprofile index: between 1 to 17\n");
        return 0;
    }
    if (argc < 2) {
        cli_print(cli, "Not enough parameters");
        return -1;
    }
    const int dev = cli_radio_interface(cli, argv[0]);
    if (dev < 0) return -1;
    long profile = 0;
    if (!cli_number(argv[1], 1, kProfiles, &profile)) {
        cli_print(cli, "channel #%s not in range, skipped: (cf:%d,bw:%d)", cli_number_shown(argv[1]).c_str(), 0, 0);
        return -1;
    }
    // A reference, so the assignments at the end change the stored profile.
    vltr_channel_extended_t& p = g_profiles[dev].profiles[profile - 1];
    if (argc == 2) {
        cli_print(cli, "Channel Freq: %d, Channel BW: %d", int(p.channel.cf), int(p.bw));
        return 0;
    }
    if (argc != 4) {
        cli_print(cli, "Invalid parameters");
        return -1;
    }
    long cf = 0, bw = 0;
    // Parsed outside the condition below, so one refusal line can cover a bad frequency and a bad
    // bandwidth alike.
    const bool cf_ok = cli_number(argv[2], 1, 0xFFFF, &cf);
    // The range lets 11 to 19 through, so the two permitted values are tested as well.
    if (!cli_number(argv[3], 10, 20, &bw) || (bw != 10 && bw != 20) || !cf_ok) {
        cli_print(cli, "channel #%d BW not in range (10/20), skipped: (cf:%s,bw:%s)", int(profile - 1),
                  cli_number_shown(argv[2]).c_str(), cli_number_shown(argv[3]).c_str());
        return -1;
    }
    // Stored only after both numbers passed, so a refused command leaves the profile whole.
    p.channel.cf = uint32_t(cf);
    p.bw = uint32_t(bw);
    // Derived from the two fields just set, so it must come after them and be redone whenever
    // either changes.
    p.channel.conv = conversion_factor(p.channel.cf, p.bw);
    return 0;
}

// For tests: the conversion factor stored in a profile (interface 1 or 2, profile 1 to 17).
uint32_t cli_chan_profile_conv(int iface, int profile) { return g_profiles[iface - 1].profiles[profile - 1].channel.conv; }

int cli_cmd_chan_set(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Set channel with predefined profile\nusage: chan_set <If(1/2)> <profile index>\n"
                       "profile index: between 0 to 17\n");
        return 0;
    }
    if (argc != 2) {
        cli_print(cli, "Wrong number of parameters");
        return -1;
    }
    const int dev = cli_radio_interface(cli, argv[0]);
    if (dev < 0) return -1;
    long profile = 0;
    if (!cli_number(argv[1], 1, kProfiles, &profile)) {
        cli_print(cli, "channel ID must be in [1..%d]", kProfiles);
        return -1;
    }
    // Asked after the words are checked, so a bad profile number is reported even with no
    // transceiver.
    if (!cli_radio_rf_ready(cli, dev)) return -1;
    if (rf_set_channel(dev, &g_profiles[dev].profiles[profile - 1]) != 0) {
        cli_print(cli, "rf_set_channel failed");
        return -1;
    }
    return 0;
}

// One word reads the test mode and two set it.
int cli_cmd_tx_test(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = cli_radio_args(cli, argv, argc, "set/get RF test mode\nusage: <If(1/2)> [0-off, 1-random]\n", 1,
                                   "Invalid parameters");
    if (dev < 0) return dev == kCliUsageShown ? 0 : -1;
    long mode = 0;
    // `argc >= 2` keeps argv[1] from being read in the reading form.
    if (argc >= 2 && !cli_number(argv[1], 0, 1, &mode)) {
        cli_print(cli, "Invalid test mode %s (0-off, 1-random)", argv[1]);
        return -1;
    }
    if (!cli_radio_rf_ready(cli, dev)) return -1;
    if (argc >= 2) {
        const int rc = rf_set_test_mode(dev, uint8_t(mode));
        if (rc != 0) cli_print(cli, "Could not set test mode, error %d", rc);
        else cli_print(cli, "Test mode changed to %d", int(mode));
        return rc ? -1 : 0;
    }
    uint8_t current = 0;
    const int rc = rf_get_test_mode(dev, &current);
    if (rc != 0) cli_print(cli, "Could not get test mode, error %u", unsigned(rc));
    else cli_print(cli, "Test mode value is %d", current);
    return rc ? -1 : 0;
}

int cli_cmd_tx_test_cw(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = cli_radio_args(cli, argv, argc, "Carrier wave test\nusage: <If(1/2)> <Amplitude (mV)>\n", 2,
                                   "Invalid parameters");
    if (dev < 0) return dev == kCliUsageShown ? 0 : -1;
    // Compares four characters, so any word that begins with "stop" matches. It comes before the
    // number check, which would refuse it.
    if (std::strncmp(argv[1], "stop", 4) == 0) {
        cyclic_stop(dev);
        return 0;
    }
    long amplitude = 0;
    if (!cli_number(argv[1], 0, kCwAmplitudeMax, &amplitude)) {
        cli_print(cli, "Invalid amplitude value (must be between [%d..%d])", 0, int(kCwAmplitudeMax));
        return -1;
    }
    cyclic_start(dev, amplitude, amplitude);
    return 0;
}

int cli_cmd_tx_test_off(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = cli_radio_args(cli, argv, argc, "Stop TX test on specific interface\nusage: <If(1/2)>\n", 1,
                                   "Invalid parameters");
    if (dev < 0) return dev == kCliUsageShown ? 0 : -1;
    // Ends a signal from tx_test_cw or from the cyclic buffer command, as both start it through
    // cyclic_start. The RF test mode is not touched.
    cyclic_stop(dev);
    return 0;
}

int cli_cmd_cyclic_buffer(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Activate/Stop cyclic buffer\nusage: <If(1/2)> <I> <Q> or <If(1/2)> stop\n");
        return 0;
    }
    // Compares only as many characters as were typed, so "s" or "st" also stops, while "stopx"
    // does not. An empty word would compare nothing and match, hence the test of its first
    // character.
    const bool stop = argc == 2 && argv[1][0] && std::strncmp("stop", argv[1], std::strlen(argv[1])) == 0;
    long i = 0, q = 0;
    // Two words must be the stop form. With three or more, the second and third must be amplitudes
    // within ±600, and further words are ignored.
    if (argc < 2 || (argc == 2 && !stop) ||
        (argc >= 3 && (!cli_number(argv[1], -kCwAmplitudeMax, kCwAmplitudeMax, &i) ||
                       !cli_number(argv[2], -kCwAmplitudeMax, kCwAmplitudeMax, &q)))) {
        cli_print(cli, "Invalid parameters");
        return -1;
    }
    const int dev = cli_radio_interface(cli, argv[0]);
    if (dev < 0) return -1;
    if (stop) cyclic_stop(dev);
    else cyclic_start(dev, i, q);
    return 0;
}

int cli_cmd_phy_stat_counter(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Wlan get value of a specific PHY statistic counter (without reset it!)\n"
                       "usage: phy_stat_cntr <If(1/2)> <counter_id> \n");
        // The usage lists the ids with their names, straight from the table that also labels the
        // result.
        for (int i = 0; i < 16; ++i) cli_print(cli, "%d - %s", i, kPhyCounters[i]);
        return 0;
    }
    if (argc >= 3) {
        cli_print(cli, "Too Many Arguments");
        return -1;
    }
    if (argc < 2) {
        cli_print(cli, "Not enough parameters");
        return -1;
    }
    const int dev = cli_radio_interface(cli, argv[0]);
    if (dev < 0) return -1;
    long counter = 0;
    // The range matches the 16 names, so the id can index the table below.
    if (!cli_number(argv[1], 0, 15, &counter)) {
        cli_print(cli, "Invalid counter id %s, valid ids {0,...,15}", argv[1]);
        return -1;
    }
    uint32_t value = 0;
    if (phy_get_statistic_counter(dev, uint32_t(counter), &value) != VLTR_OK) {
        cli_print(cli, "failed reading PHY '%s' statistic counter", kPhyCounters[counter]);
        return -1;
    }
    cli_print(cli, "%s: \t%4ld", kPhyCounters[counter], static_cast<long>(value));
    return 0;
}

int cli_cmd_tx_power_enable(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s <If(1/2)> <1/0>", command);
        return 0;
    }
    if (argc < 2) {
        cli_print(cli, "Invalid patameters");
        return -1;
    }
    const int dev = cli_radio_interface(cli, argv[0]);
    if (dev < 0) return -1;
    long enable = 0;
    if (!cli_number(argv[1], 0, 1, &enable)) {
        cli_print(cli, "Invalid value %s (1/0)", argv[1]);
        return -1;
    }
    // The words are checked before the transceiver is asked for, so a bad value is refused without
    // touching the radio.
    if (!cli_radio_rf_ready(cli, dev)) return -1;
    vltr_rc_t rc = tssi_tx_power_enable_set(dev, int(enable));
    if (rc != VLTR_OK) {
        cli_print(cli, "%s failed (rc=%d)", argv[0], rc);
        return -1;
    }
    // Interface 1 is shown as channel A and interface 2 as B.
    cli_print(cli, "TX power %sabled for channel %c", enable ? "en" : "dis", 'A' + dev);
    return 0;
}

int cli_cmd_mavrin_read_all(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "Read state of all Mavrin registers\nusage: mavrin_read_all\n");
        return 0;
    }
    const int chips = mavrin_chip_count_get();
    // No transceiver before the RF start: said, not fatal, since the command may come first.
    if (chips == 0 || !mavrin_chip_get(0) || !mavrin_chip_get(0)->ops) {
        cli_print(cli, "No RF transceiver is set up");
        return -1;
    }
    for (int c = 0; c < chips; ++c) {
        mavrin_rf_chip* chip = mavrin_chip_get(c);
        // Only chip 0 was tested above. A later chip missing within the driver's own count is
        // treated as a program error.
        BUG_ON(!chip || !chip->ops);
        cli_print(cli, "\nChip ID: %lx", static_cast<unsigned long>(chip->id));
        cli_print(cli, "==========");
        for (const reg_run& run : kRfDump) {
            for (unsigned reg = run.first; reg <= run.last; ++reg) {
                uint16_t value = 0;
                // The run's number is split for the driver: 0x1053 is read as page 0x10, register
                // 0x53.
                if (chip->ops->read(chip, uint8_t(reg >> 8), uint8_t(reg), &value) != 0) {
                    VLTR_LOG(LOG_ERR, "read page=%x reg=%x failed", reg >> 8, reg & 0xFF);
                    // One failed read ends the whole dump, including the chips still to come.
                    return -1;
                }
                cli_print(cli, "Read register 0x%04lX: 0x%04X", static_cast<unsigned long>(reg), value);
            }
        }
    }
    return 0;
}

int cli_cmd_optimize_static_channel(cli_instance_t* cli, const char*, char** argv, int argc) {
    long dev = 0, status = 0;
    // The word count comes first, so neither word is read unless both are there.
    if (argc != 2 || !cli_number(argv[0], 0, kInterfaces - 1, &dev) || !cli_number(argv[1], 0, 1, &status)) {
        cli_print(cli, "Support 27Mbps reception\nusage: Optimize_static_channel <dev_id(0/1)> <status(0/1)>");
        return cli_usage_asked(argc, argv) ? 0 : -1;
    }
    static_channel& s = g_static[dev];
    // Enabling twice would save the changed registers as if they were the originals, so a repeated
    // state ends here.
    if (bool(status) == s.active) {
        cli_print(cli, "no change");
        return 0;
    }
    if (!cli_radio_rf_ready(cli, int(dev))) return -1;
    const int d = int(dev);
    if (status) {
        cli_print(cli, "Enable");
        vltr_rc_t rc = VLTR_OK;
        // The reads stop at the first failure, and nothing is written until all three have
        // succeeded.
        for (auto [reg, out] : {std::pair{341u, &s.phy341}, std::pair{365u, &s.phy365}, std::pair{394u, &s.phy394}})
            if (rc == VLTR_OK) rc = phy_read_reg(d, reg, out);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "Failed to read Backoff Upscale register, rc = %d", rc);
            return -1;
        }
        // Saved before the write below replaces it; disabling writes it back.
        s.rf83 = read_rf(d, kStaticRfReg[d]);
        phy_write_reg(d, 341, 1);
        // Keeps the upper 12 bits and sets the lower 20 to 0x30000: 0x12345678 would become
        // 0x12330000. Register 394 is treated the same way.
        phy_write_reg(d, 365, (s.phy365 & ~0xFFFFFu) | 0x30000);
        phy_write_reg(d, 394, (s.phy394 & ~0xFFFFFu) | 0x30000);
        write_rf(d, kStaticRfReg[d], 0x3B00);
        // Set last, once the saved values are complete and the new ones are written.
        s.active = true;
    } else {
        cli_print(cli, "Disable");
        // Puts back the values read when it was enabled, whole and not just the changed bits.
        phy_write_reg(d, 341, s.phy341);
        phy_write_reg(d, 365, s.phy365);
        phy_write_reg(d, 394, s.phy394);
        write_rf(d, kStaticRfReg[d], s.rf83);
        s.active = false;
    }
    return 0;
}

int cli_cmd_iq_factors(cli_instance_t* cli, const char*, char** argv, int argc) {
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "TX IQ imbalance calibration\nusage: chan iqimbalance set factors <interface number> <phase number> "
                       "<RX gain>\n");
        return 0;
    }
    if (argc != 3) {
        cli_print(cli, "Invalid parameters number");
        return -1;
    }
    const int dev = cli_radio_interface(cli, argv[0]);
    if (dev < 0) return -1;
    long phase = 0, gain = 0;
    // The limits match the types used below: the phase fits an int and the gain 16 bits, so
    // neither cast cuts anything.
    if (!cli_number(argv[1], 0, 0x7FFFFFFF, &phase) || !cli_number(argv[2], 0, 0xFFFF, &gain)) {
        cli_print(cli, "Invalid parameters");
        return -1;
    }
    if (!cli_radio_rf_ready(cli, dev) || !mavrin_chip_get(0)) return -1;
    // Chip 0 serves both interfaces; the channel argument picks the one to calibrate.
    mavrin_iq_tx(mavrin_chip_get(0), wlan_rf_channel_t(dev), int(phase), uint16_t(gain));
    return 0;
}

int cli_cmd_loleakage(cli_instance_t* cli, const char*, char** argv, int argc) {
    // The command takes exactly one word. For any other count the minimum becomes INT_MAX, which
    // no count reaches, so the helper prints the refusal unless the usage was asked for.
    const int dev = cli_radio_args(cli, argv, argc, "LO leakage calibration\nusage: loleakage <interface number>\n",
                                   argc == 1 ? 1 : INT_MAX, "Invalid parameters number");
    if (dev < 0) return dev == kCliUsageShown ? 0 : -1;
    if (!cli_radio_rf_ready(cli, dev)) return -1;
    return rf_lo_leakage(dev, 6, 15) == 0 ? 0 : -1;
}
