// The remote gpsd source against real gpsd servers: connects to 127.0.0.1:PORT through the MIB's
// server settings and prints each fix the navigation service receives, one line each:
//   FIX <posix time> <lat> <lon> <alt> <speed> <track> <mode> <gps used> <glonass used> <leap>
// With PORT2, after SWITCH_AFTER fixes it prints "SWITCH", sets navGpsdServerPort to PORT2 and
// goes on. It ends after FIXES fixes in all, or after 120 s without a fix.
// Usage: nav_gpsd_client FIXES PORT [SWITCH_AFTER PORT2]. The gpsd comparison test reads it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "gpsd/nav_remote_gpsd.h"
#include "mibconf/mib_service.h"
#include "navigation/nav_mib.h"
#include "navigation/nav_service.h"
#include "tarvel/timer/timestd.h"
#include "tx_api.h"

namespace {

constexpr int kLeapSeconds = 7;   // not the time base's start value, so that it shows
int fixes_wanted, switch_after = -1;
uint16_t port, port2;
TX_THREAD runner;
alignas(16) unsigned char runner_stack[64 * 1024];

void run(ULONG) {
    set_leap_seconds_since_2004(kLeapSeconds);
    mib_service_t* mib = nullptr;
    nav_service_t* service = nullptr;
    nav_fix_subscriber_t* sub = nullptr;
    if (mib_default_service_get(&mib) != VLTR_OK || nav_local_service_create(&service) != VLTR_OK ||
        nav_fix_subscriber_create(service, &sub) != VLTR_OK)
        _exit(2);
    mib_set_navGpsdServerIpAddressIPv4(mib, 0x0100007F);
    mib_set_navGpsdServerPort(mib, port);
    nav_remote_gpsd_config_t config = {{}, {}, {5, 0}};
    if (nav_remote_gpsd_init(&config, service) != VLTR_OK) _exit(3);
    const vltr_wait_t wait = {VLTR_WAIT_INTERVAL, 120000000};
    for (int n = 0; n < fixes_wanted; ++n) {
        nav_fix_t f;
        if (nav_fix_receive(sub, &f, &wait) != VLTR_OK) break;
        const nav_time_t& t = f.time;
        std::printf("FIX %.6f %.9f %.9f %.4f %.6f %.6f %d %u %u %d\n",
                    t.tai_seconds_since_2004 - t.leap_seconds_since_2004 + 1072915200, f.position_latitude_deg,
                    f.position_longitude_deg, f.position_altitude_m, f.movement_horizontal_speed_mps,
                    f.movement_horizontal_direction_deg, f.mode, f.satellites_num[0], f.satellites_num[1],
                    t.leap_seconds_since_2004);
        if (n + 1 == switch_after) {
            std::printf("SWITCH\n");
            mib_set_navGpsdServerPort(mib, port2);
        }
        std::fflush(stdout);
    }
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

void tx_application_define(void*) {
    tx_thread_create(&runner, "gpsd client", run, 0, runner_stack, sizeof runner_stack, 32, 32, TX_NO_TIME_SLICE,
                     TX_AUTO_START);
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: nav_gpsd_client FIXES PORT [SWITCH_AFTER PORT2]\n");
        return 2;
    }
    fixes_wanted = std::atoi(argv[1]);
    port = uint16_t(std::atoi(argv[2]));
    if (argc == 5) {
        switch_after = std::atoi(argv[3]);
        port2 = uint16_t(std::atoi(argv[4]));
    }
    tx_kernel_enter();
}
