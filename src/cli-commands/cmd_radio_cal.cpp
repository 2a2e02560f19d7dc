// The RF calibration commands: TSSI power control (interval, front-end offset, status, the
// power LUT, a calibration run) and DC-offset correction (readings, calibrations, WFP timer).
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli-commands/cli_commands.h"
#include "tarvel/log/log.h"
#include "cli-commands/safe_regs.h"
#include "tarvel/rf/dcoc.h"
#include "tarvel/rf/mavrin_rx_iq.h"
#include "tarvel/rf/tssi.h"
#include "tarvel/wlan/wlan_mac.h"

namespace {

// The usage for '?', else the interface of the first word when exactly `want` words stand (at
// least one for want < 0) and its transceiver is up: the device index, kCliUsageShown, or -1.
int interface_of(cli_instance_t* cli, char** argv, int argc, const char* usage, int want, const char* count_refusal) {
    // A negative want accepts one word or more, while any other value demands that exact count.
    const bool count_ok = want < 0 ? argc >= 1 : argc == want;
    // A wrong count is passed on as a minimum of INT_MAX words, which argc does not reach in
    // practice. The refusal, with count_refusal as its text, is thus left to the same
    // cli_radio_args call that answers '?'.
    const int min_words = count_ok ? 1 : INT_MAX;
    const int dev = cli_radio_args(cli, argv, argc, usage, min_words, count_refusal);
    // The negative code goes back unchanged, because result_of must still be able to tell a shown
    // usage from a refusal.
    if (dev < 0) return dev;
    return cli_radio_rf_ready(cli, dev) ? dev : -1;
}

// Turns the negative value from interface_of into the command's exit code: a shown usage counts as
// success, everything else as failure. Callers use it only after testing dev < 0, since a valid
// index would also come out as -1.
int result_of(int dev) { return dev == kCliUsageShown ? 0 : -1; }

constexpr char kWrongCount[] = "Wrong number of parameters";

// "chan tssi interval" and "chan tssi front_end_offset": set with a value, else show.
struct tssi_setting {
    const char* usage;
    // Besides storing the value, this pointer identifies the setting: tssi_setting_run compares it
    // with tssi_cfg_interval to decide on the extra "disabled" line.
    vltr_rc_t (*set)(int dev, int value);
    vltr_rc_t (*get)(int dev, int* value);
    // A printf format that must hold exactly one %li, because tssi_setting_run passes it a single
    // long.
    const char* shown;
    // The two failure texts are printed through "%s", so they are plain text and not formats.
    const char* set_failed;
    const char* get_failed;
};

constexpr tssi_setting kInterval = {
    "Set tssi calibration interval in seconds\nusage: chan tssi interval <If(1/2)> <sec>\nnotice: sec value 0 = disable \n",
    tssi_cfg_interval, tssi_get_interval, "TSSI Interval %li seconds", "cli_tssi_interval: tssi_cfg_interval failed",
    "cli_tssi_interval: tssi_get_interval failed"};
constexpr tssi_setting kFrontEnd = {
    "Set front end offset in dBm\nusage: chan tssi front_end_offset <If(1/2)> <offset[dBm]>\nnotice: offset value 0 = "
    "disable\n",
    tssi_cfg_front_end_offset, tssi_get_front_end_offset, "TSSI front end offset %li",
    "cli_tssi_front_end_offset: tssi_cfg_front_end_offset failed", "cli_tssi_front_end_offset: tssi_get_front_end_offset failed"};

// Shared body of the two settings. argv[0] is the interface and argv[1] the optional value; with a
// value the call sets and returns, without one it reads and shows. Words after the second are
// ignored, as interface_of is asked only for a minimum.
int tssi_setting_run(const tssi_setting& s, cli_instance_t* cli, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, s.usage, -1, "Not enough parameters");
    if (dev < 0) return result_of(dev);
    if (argc >= 2) {
        long value = 0;
        // Both limits, -32767 and 32767, fit an int, so the narrowing cast in the set call below
        // loses nothing.
        if (!cli_number(argv[1], -0x7FFF, 0x7FFF, &value)) {
            cli_print(cli, "Invalid value %s", argv[1]);
            return -1;
        }
        if (s.set(dev, int(value)) != VLTR_OK) {
            cli_print(cli, "%s", s.set_failed);
            return -1;
        }
        // Only the interval reports a zero this way; a zero front-end offset is stored without a
        // message. The device index starts at 0 and the user's numbering at 1, hence dev + 1.
        if (s.set == tssi_cfg_interval && value == 0) cli_print(cli, "tssi on wlan id %d disabled", dev + 1);
        return 0;
    }
    int value = 0;
    if (s.get(dev, &value) != VLTR_OK) {
        cli_print(cli, "%s", s.get_failed);
        return -1;
    }
    // The cast to long matches the %li in both formats; passing the int itself would be a mismatch
    // in a variadic call.
    cli_print(cli, s.shown, static_cast<long>(value));
    return 0;
}

constexpr char kWfpUsage[] = "Read WFP\nusage: read_wfp <if 1/2>\n";
constexpr char kReadAllUsage[] =
    "Read average DC at WFP\nusage: chan dcoc read all <if 1/2> <Gain>\nnotice: gain must be in hex-decimal\n";

// A whole hexadecimal word that fits 32 bits.
bool hex_number(const char* word, uint32_t* out) {
    // strtoul accepts a minus sign and wraps the result. Where long has 32 bits, "-1" would become
    // 0xFFFFFFFF and pass the range check below, so the sign is refused first.
    if (!word || !word[0] || word[0] == '-') return false;
    char* end = nullptr;
    // strtoul leaves errno alone on success, so an old ERANGE would make a good word look out of
    // range.
    errno = 0;
    // Base 16 takes the digits with or without a 0x prefix: "1b" and "0x1B" both give 27.
    const unsigned long v = std::strtoul(word, &end, 16);
    // A character left at end refuses words such as "1g", and also "g", where nothing was
    // converted. ERANGE catches overflow where long has 32 bits, the comparison with UINT32_MAX
    // where it has 64. *out is written only on success.
    if (*end || errno == ERANGE || v > UINT32_MAX) return false;
    *out = uint32_t(v);
    return true;
}

// The division by 1000 drops the fraction toward zero, so 1999 prints as 1 and -999 as 0. The
// casts to long long match %lld whatever type int64_t is on the platform.
void mv_line(cli_instance_t* cli, const char* label, int64_t real, int64_t imaginary) {
    cli_print(cli, "%s: real %lld[mV] img %lld[mV]", label, static_cast<long long>(real / 1000),
              static_cast<long long>(imaginary / 1000));
}

}  // namespace

int cli_cmd_tssi_interval(cli_instance_t* cli, const char*, char** argv, int argc) {
    return tssi_setting_run(kInterval, cli, argv, argc);
}

int cli_cmd_tssi_front_end_offset(cli_instance_t* cli, const char*, char** argv, int argc) {
    return tssi_setting_run(kFrontEnd, cli, argv, argc);
}

// There is no separate enabled flag here: the state is derived from the interval, and 0 means
// disabled.
int cli_cmd_tssi_status(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, "Show current TSSI status\nusage: chan tssi status <If(1/2)>\n", 1, kWrongCount);
    if (dev < 0) return result_of(dev);
    int interval = 0;
    if (tssi_get_interval(dev, &interval) != VLTR_OK) {
        cli_print(cli, "cli_tssi_status: tssi_get_interval failed");
        return -1;
    }
    if (interval == 0) cli_print(cli, "TSSI on wlan %d is disabled", dev + 1);
    else cli_print(cli, "TSSI on wlan %d is enabled, interval %d seconds", dev + 1, interval);
    return 0;
}

int cli_cmd_tssi_pant_lut_get(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, "gets the pant_lut\nusage: chan tssi pant_lut_get <If(1/2)>\n", 1, kWrongCount);
    if (dev < 0) return result_of(dev);
    const uint32_t size = tssi_get_lut_table_size();
    // A size of zero is treated as a failed query, so the header is not printed above an empty
    // table.
    if (size == 0) {
        cli_print(cli, "cli_tssi_pant_lut_get: tssi_get_lut_table_size failed");
        return -1;
    }
    cli_print(cli, "Tssi pant lut");
    cli_print(cli, "entry\tval");
    for (uint32_t i = 0; i < size; ++i) {
        int value = 0;
        // The first entry that can't be read ends the command with -1; the rows before it are
        // already on the console.
        if (tssi_get_lut_val(dev, i, &value) != VLTR_OK) {
            cli_print(cli, "cli_tssi_pant_lut_get: tssi_get_lut_val failed");
            return -1;
        }
        cli_print(cli, "%d\t%ld", int(i), static_cast<long>(value));
    }
    return 0;
}

// Prints nothing of its own about the outcome; the caller learns it only from the return value.
int cli_cmd_tssi_calibrate(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, "performs TSSI calibration\nusage: chan tssi calibrate <If(1/2)>\n", 1, kWrongCount);
    if (dev < 0) return result_of(dev);
    return tssi_calibration(dev) == VLTR_OK ? 0 : -1;
}

int cli_cmd_dcoc_read_wfp(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, kWfpUsage, 1, kWrongCount);
    if (dev < 0) return result_of(dev);
    dc_parameter dc{};
    // The dcoc calls report success as 0 and are compared with 0, unlike the tssi calls, which
    // return a vltr_rc_t.
    if (dcoc_read_average_wfp(dev, 0, &dc) != 0) {
        cli_print(cli, "cli_dcoc_read_wfp: dcoc_read_average_wfp failed");
        return -1;
    }
    mv_line(cli, "WFP", dc.real, dc.imaginary);
    return 0;
}

// Shares its usage text with cli_cmd_dcoc_read_wfp but reads something else: the table entry for
// DCOC_GAIN_LOW instead of the WFP average.
int cli_cmd_read_wfp(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, kWfpUsage, 1, kWrongCount);
    if (dev < 0) return result_of(dev);
    dc_hw_entry entry{};
    if (dcoc_wfp_to_user(dev, &entry, DCOC_GAIN_LOW) != 0) {
        cli_print(cli, "cli_dcoc_wfp_print: dcoc_wfp_to_user failed");
        return -1;
    }
    cli_print(cli, "LOW/0: entry(%lu) real(%lld[mV]) img(%lld[mV])", 27ul, static_cast<long long>(entry.real),
              static_cast<long long>(entry.img));
    return 0;
}

// The WFP average (the LNA-on, mixer-on state), then the hardware table's entry for the typed
// gain (the HIGH gain's, LNA off and mixer off, at the calibration gain 1b) and the MID gain's
// entry (LNA on, mixer off).
int cli_cmd_dcoc_read_all(cli_instance_t* cli, const char*, char** argv, int argc) {
    // Answered before the count check below; otherwise a lone '?' would be refused for having one
    // word instead of two.
    if (cli_usage_asked(argc, argv)) {
        cli_print(cli, "%s", kReadAllUsage);
        return 0;
    }
    // This check comes before interface_of so that the refusal can name the count received. Once
    // past it, the exact count of 2 asked for below is already met.
    if (argc != 2) {
        cli_print(cli, "argc fail %d", argc);
        return -1;
    }
    const int dev = interface_of(cli, argv, argc, kReadAllUsage, 2, kWrongCount);
    if (dev < 0) return result_of(dev);
    uint32_t gain = 0;
    // The gain is parsed after the interface has been accepted, so with both words wrong the
    // interface is the one refused.
    if (!hex_number(argv[1], &gain)) {
        cli_print(cli, "Invalid gain %s", argv[1]);
        return -1;
    }
    dc_parameter dc{};
    if (dcoc_read_average_wfp(dev, 0, &dc) != 0) {
        cli_print(cli, "cli_dcoc_read_all: dcoc_read_average_wfp failed");
        return -1;
    }
    mv_line(cli, "WFP", dc.real, dc.imaginary);
    // Written in decimal, while the gain on the command line is hexadecimal: 34 here corresponds
    // to typing 22.
    constexpr uint32_t kMidEntry = 34;
    struct {
        const char* label;
        uint32_t gain2read;
    } const reads[] = {{"LNA_OFF_MIXER_OFF", gain}, {"LNA_ON_MIXER_OFF", kMidEntry}};
    // The typed gain is read first, then the fixed MID entry. A failure on the second read returns
    // -1 with the WFP line and the first entry already printed.
    for (const auto& read : reads) {
        dc_hw_entry entry{};
        if (dcoc_high_mid_table_to_user(dev, read.gain2read, &entry) != 0) {
            cli_print(cli, "cli_dcoc_read_all: dcoc_high_mid_table_to_user failed");
            return -1;
        }
        mv_line(cli, read.label, entry.real, entry.img);
    }
    return 0;
}

int cli_cmd_rx_iq_imbalance(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, "Perform RX IQ imbalance calibration\nusage: rx_iq_imbalance <If(1/2)>", 1,
                                 "Invalid parameters number");
    if (dev < 0) return result_of(dev);
    // Both devices are checked, not just the one named: "rx_iq_imbalance 1" is refused when device
    // index 1 is disabled. This has to precede the calibration, which is then not started at all.
    for (int other : {0, 1}) {
        int32_t disabled = 0;
        const vltr_rc_t rc = wlan_device_disabled_get(other, &disabled);
        if (rc != VLTR_OK) {
            cli_print(cli, "Get wlan device status failed, error %d", int(rc));
            return -1;
        }
        if (disabled) {
            cli_print(cli, "Cannot proceed with calibration since a device is disabled");
            return -1;
        }
    }
    const int rc = mavrin_rx_iq_calibrate(dev);
    if (rc != 0) {
        cli_print(cli, "RX IQ calibration failed, error %d", rc);
        return -1;
    }
    // Decimal register numbers; the output shows them in hexadecimal, as 0x14C and 0x14D.
    constexpr uint32_t kPhase = 332, kAmplitude = 333;
    uint32_t phase = 0, amplitude = 0;
    // Each pair ties a register to the variable that receives it. The loop copies the pairs, but
    // the copied pointers still lead to phase and amplitude, which are printed after the loop.
    for (auto [reg, value] : {std::pair{kPhase, &phase}, std::pair{kAmplitude, &amplitude}}) {
        const int read = safe_read_phy(dev, reg, value);
        if (read != 0) {
            cli_print(cli, "cannot read PHY register %X, error %d", unsigned(reg), read);
            return -1;
        }
    }
    cli_print(cli, "Phy regs: 0x%X=0x%X, 0x%X=0x%X", unsigned(kPhase), unsigned(phase), unsigned(kAmplitude),
              unsigned(amplitude));
    return 0;
}

// Runs dcoc_calibrate_low alone, whereas cli_cmd_chan_dcoc_calibrate calls dcoc_calibrate. Neither
// prints a message when the calibration fails.
int cli_cmd_dcoc_calib(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, "DCOC calibrate\nusage: chan calibrate <if 1/2>\n", 1, kWrongCount);
    if (dev < 0) return result_of(dev);
    return dcoc_calibrate_low(dev, 0) == 0 ? 0 : -1;
}

int cli_cmd_chan_dcoc_calibrate(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, "DCOC calibrate\nusage: chan dcoc calibrate <if 1/2>\n", 1, kWrongCount);
    if (dev < 0) return result_of(dev);
    return dcoc_calibrate(dev) == 0 ? 0 : -1;
}

// With the interface alone it shows the interval; with a second word it stores the interval and
// then switches DCOC to match. Further words are ignored.
int cli_cmd_dcoc_wfp_timer(cli_instance_t* cli, const char*, char** argv, int argc) {
    const int dev = interface_of(cli, argv, argc, "Get/Set DCOC WFP interval for mavrin\nusage: chan dcoc wfp timer <If(1/2)> [<interval>]\n"
                       "Set interval to 0 to disable WFP timer\n", -1, "Invalid parameters");
    if (dev < 0) return result_of(dev);
    // Device index 0 is reported as channel A and index 1 as channel B.
    const char channel = char('A' + dev);
    if (argc < 2) {
        uint32_t seconds = 0;
        const int rc = dcoc_get_wfp_interval(dev, &seconds);
        if (rc != 0) cli_print(cli, "Could not get DCOC WFP interval, error %d", rc);
        else cli_print(cli, "DCOC WFP interval is %lu", static_cast<unsigned long>(seconds));
        return rc ? -1 : 0;
    }
    long seconds = 0;
    // The upper limit is the largest value of a 32-bit signed long, so it also converts to
    // uint32_t unchanged.
    if (!cli_number(argv[1], 0, 0x7FFFFFFF, &seconds)) {
        cli_print(cli, "Invalid interval %s", argv[1]);
        return -1;
    }
    int rc = dcoc_set_wfp_interval(dev, uint32_t(seconds));
    if (rc != 0) {
        cli_print(cli, "Could not set DCOC WFP interval, error %d", rc);
        return -1;
    }
    // The interval is stored first, so DCOC is enabled with the new value already in place. Zero
    // disables it and any other value enables it, even if it was off before. When this call fails
    // the new interval is not rolled back.
    rc = dcoc_set_enabled(dev, seconds ? 1 : 0);
    if (rc != 0) {
        // A failure of the switch goes to the log, while a failure to store the interval goes to
        // the console.
        if (seconds) VLTR_LOG(LOG_ERR, "Could not enable DCOC, error %d", rc);
        else VLTR_LOG(LOG_ERR, "Could not disable DCOC, error %d", rc);
        return -1;
    }
    if (seconds) cli_print(cli, "DCOC WFP timer at channel %c is %lu seconds", channel, static_cast<unsigned long>(seconds));
    else cli_print(cli, "DCOC WFP timer at channel %c is disabled", channel);
    return 0;
}
