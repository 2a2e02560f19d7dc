// The RF transceiver's power detector: set up (init), one conversion (start_adc) and restore
// (deinit), over the transceiver's registers of interface 0 or 1.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli-commands/cli_commands.h"
#include "tarvel/rf/rf_ops.h"
#include "tx_api.h"

namespace {

// Register numbers that differ by interface: {interface 0, interface 1}.
struct rf_pair {
    // Indexed by the device, 0 or 1. The distance is not the same for every pair: kLoop's numbers
    // lie 8 apart (16 and 24), the others 256 (834 and 1090).
    uint16_t reg[2];
};
constexpr rf_pair kBbCtrl = {{834, 1090}};
constexpr rf_pair kBbCtrl2 = {{833, 1089}};
constexpr rf_pair kGain = {{1857, 2113}};
constexpr rf_pair kGain2 = {{1861, 2117}};
constexpr rf_pair kLoop = {{16, 24}};
constexpr uint16_t kAdcMode = 71;
constexpr uint16_t kAdcConfig = 68;
constexpr uint16_t kAdcControl = 53;
constexpr uint16_t kAdcStatus = 52;
constexpr ULONG kConversionTicks = 2000;   // a conversion that never ends gives up after a second

struct ppd_state {
    // Kept between commands. start_adc and deinit are refused until init has set it, so the saved
    // values are not written back before they were read.
    bool initialised;
    uint16_t saved_gain;
    uint16_t saved_loop;
};
ppd_state g_ppd[2];

// Read, change, write back: the register's other bits keep their values.
void set_bits(int dev, uint16_t reg, uint16_t bits) { write_rf(dev, reg, uint16_t(read_rf(dev, reg) | bits)); }
void clear_bits(int dev, uint16_t reg, uint16_t bits) { write_rf(dev, reg, uint16_t(read_rf(dev, reg) & ~bits)); }

// One conversion: start, then wait for the busy bit to fall.
void conversion(int dev) {
    set_bits(dev, kAdcControl, 0x1);
    // The unsigned difference stays right when the tick counter wraps. Running out of time is not
    // reported: the function just returns.
    const ULONG start = tx_time_get();
    while ((read_rf(dev, kAdcStatus) & 0x1) && tx_time_get() - start < kConversionTicks) tx_thread_relinquish();
}

void ppd_init(int dev) {
    ppd_state& s = g_ppd[dev];
    write_rf(dev, kAdcMode, 192);
    set_bits(dev, kBbCtrl.reg[dev], 0x2000);
    // Must be read before the next line replaces it; ppd_deinit writes it back.
    s.saved_gain = read_rf(dev, kGain.reg[dev]);
    write_rf(dev, kGain.reg[dev], 5140);
    set_bits(dev, kGain2.reg[dev], 0x1404);
    write_rf(dev, kAdcConfig, 33089);
    s.saved_loop = read_rf(dev, kLoop.reg[dev]);
    write_rf(dev, kLoop.reg[dev], 8);
    write_rf(dev, kAdcMode, 204);
    write_rf(dev, kAdcControl, 566);
    write_rf(dev, kAdcControl, 534);
    s.initialised = true;
    conversion(dev);
    // The second conversion runs with this bit clear, and the bit is set again afterwards.
    clear_bits(dev, kBbCtrl2.reg[dev], 0x4);
    conversion(dev);
    set_bits(dev, kBbCtrl2.reg[dev], 0x4);
}

void ppd_deinit(int dev) {
    ppd_state& s = g_ppd[dev];
    // The loop and gain registers get their saved values back. The others are not restored but
    // zeroed or have init's bits cleared.
    write_rf(dev, kLoop.reg[dev], s.saved_loop);
    write_rf(dev, kGain.reg[dev], s.saved_gain);
    clear_bits(dev, kBbCtrl.reg[dev], 0x2000);
    write_rf(dev, kAdcConfig, 0);
    clear_bits(dev, kGain2.reg[dev], 0x1404);
    write_rf(dev, kAdcMode, 0);
    s.initialised = false;
}


}  // namespace

int cli_cmd_ppd(cli_instance_t* cli, const char* command, char** argv, int argc) {
    if (argc != 1 || argv[0][0] == '?') {
        cli_print(cli, "Usage: ppd [init | start_adc | deinit] wlan_index");
        return argc == 1 ? 0 : -1;
    }
    int dev = -1;
    char tail = 0;
    // The extra %c catches trailing characters: "1" gives one conversion and passes, "1x" gives
    // two and is refused.
    if (std::sscanf(argv[0], "%d%c", &dev, &tail) != 1 || (dev != 0 && dev != 1)) {
        cli_print(cli, "Bad wlan_index: %s", argv[0]);
        return -1;
    }
    const bool init = cli_path_is(command, "ppd init");
    if (!init && !g_ppd[dev].initialised) {
        cli_print(cli, "index %d is not initialized", dev);
        return -1;
    }
    // The transceiver answers only once the radio has started it.
    if (rf_chip_channel_get(dev, nullptr, nullptr) != 0) {
        cli_print(cli, "No RF transceiver on interface %d", dev);
        return -1;
    }
    if (init) ppd_init(dev);
    else if (cli_path_is(command, "ppd deinit")) ppd_deinit(dev);
    else conversion(dev);
    return 0;
}
