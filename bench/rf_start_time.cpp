// Host time of both radios' RF start on the transceiver, GRFI and PHY models, step by step in the
// order the MAC start runs it: the RF records, the PHYs, the channel starts, the DC-offset
// records, and rf_start (TSSI, both presets, DC-offset, LO-leakage and TX IQ calibrations) of
// each device. Prints each step's host milliseconds, the kernel ticks it took (500 us each) and
// the I2C transfers the transceiver saw. Usage: rf_start_time [runs] (each run in a child).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sim_host.h"
#include "sim_mavrin.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/phy/phy.h"
#include "tarvel/rf/dcoc.h"
#include "tarvel/rf/rf_api.h"
#include "tarvel/rf/rf_start.h"
#include "kernel_runner.h"
#include "rf_models.h"
#include "tx_api.h"

int wlan_get_bandwidth(int, uint32_t* bw) {
    *bw = 10;
    return 0;
}

namespace {

constexpr uint32_t kBootArea = 0x4115F000;   // the boot loader's parameter area, empty

wlan_rf_params params(int dev) {
    wlan_rf_params p{};
    p.tssi_pslope = 72;
    p.tssi_pintercept = -8157;
    p.gpio_id_front_end_control = RF_NO_GPIO;
    p.sig_delay = 13;
    p.bb_regulator = 1;
    p.tx_power_dbm8 = 160;
    p.band = RF_BAND_5GHZ;
    p.channel_frequency = uint16_t(dev == 0 ? 5860 : 5920);
    return p;
}

double total_ms = 0;

template <typename Step>
void step(const char* name, Step run) {
    sim::board::mavrin_log_take();
    const ULONG ticks = tx_time_get();
    const auto t0 = std::chrono::steady_clock::now();
    for (int dev : {0, 1})
        if (run(dev) != 0) {
            std::printf("%s failed on device %d\n", name, dev);
            std::fflush(stdout);
            _exit(1);
        }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    total_ms += ms;
    std::printf("%-22s %9.1f ms %7lu ticks %6zu I2C transfers\n", name, ms, tx_time_get() - ticks,
                sim::board::mavrin_log_take().size());
}

}  // namespace

void bench_kernel_body(ULONG) {
    bench_rf_models_up();
    std::memset(reinterpret_cast<void*>(uintptr_t(kBootArea)), 0, 64);
    early_bootparam_init(kBootArea, 1);
    static const wlan_pant_lut none{};
    const rf_common_init_params_t tables{&none, 0};
    rf_common_init(&tables);
    step("rf_interface_init", [](int dev) {
        const wlan_rf_params p = params(dev);
        return rf_interface_init(dev, &p, MAVRIN_DEFAULT_I2C_ADDRESS, 1);
    });
    step("initialize_phy", [](int dev) { return int(initialize_phy(dev, 0x0B)); });
    step("initialize_rf_chip", [](int dev) { return initialize_rf_chip(dev); });
    step("dcoc_init", [](int dev) { return dcoc_init(dev); });
    step("rf_start", [](int dev) { return rf_start(dev); });
    std::printf("%-22s %9.1f ms\n", "both radios", total_ms);
    std::fflush(stdout);
    _exit(0);
}

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    for (int i = 0; i < runs; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            sim::host::map_scratch_sram(false);
            tx_kernel_enter();
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    return 0;
}
