// Host time of one preset flip (rf_set_channel_with_fast_switching between the two presets of
// device 0, 5860 and 5890 MHz) on the transceiver, GRFI and PHY models, after the transceiver's
// channel start. Prints the minimum, median and maximum over the flips; the radio service counts
// on a switch within 2 ms.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tarvel/rf/rf_api.h"
#include "kernel_runner.h"
#include "rf_models.h"
#include "tx_api.h"

int wlan_get_bandwidth(int, uint32_t* bw) {
    *bw = 10;
    return 0;
}

namespace {

int flips = 200;

}  // namespace

void bench_kernel_body(ULONG) {
    bench_rf_models_up();
    static constexpr wlan_rf_gpo_config_t kNoPins{};
    mavrin_chip_count_set(1);
    rf_devices_reset();
    rf_ctrl* rf = rf_device_get(0);
    rf->gpio_id_front_end_control = RF_NO_GPIO;
    initialize_rf_chip_operations(0, RF_BAND_5GHZ, MAVRIN_DEFAULT_I2C_ADDRESS);
    rf->grfi = grfi_init(0, WLAN_RF_CHANNEL_A, GRFI_SIG_MAPPING_DEFAULT, &kNoPins, 13, 1, RF_FEM_TYPE_NONE);
    if (initialize_rf_chip(0) != 0) _exit(1);
    const vltr_channel_extended_t start{{5860, calc_phy_conversion(10, 5860), 0, 0, 0}, 10};
    if (rf_default_channels_set(0, &start) != 0 || rf_set_channel_frequency(0, 1, 5890, 1) != 0) _exit(1);
    std::vector<double> us;
    for (int i = 0; i < flips; ++i) {
        const uint32_t cf = i % 2 ? 5890 : 5860;
        const auto t0 = std::chrono::steady_clock::now();
        if (rf_set_channel_frequency(0, 0, cf, 1) != 0) _exit(1);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("flips %d min %.1f us median %.1f us max %.1f us\n", flips, us.front(), us[us.size() / 2], us.back());
    std::fflush(stdout);
    _exit(0);
}

int main(int argc, char** argv) {
    if (argc > 1) flips = std::max(2, std::atoi(argv[1]));
    tx_kernel_enter();
}
