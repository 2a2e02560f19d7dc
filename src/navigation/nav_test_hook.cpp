// The test program's navigation actions (boot parameter "nav_test", a comma-separated list),
// which drive the navigation start-up's paths from program tests. Linked only into
// stationfw_test.
//   pps_gpio_none   the update thread is configured without a PPS pin (255): its start fails
//   update_toggle   once the system time is set, navSysTimeUpdateEnabled goes off, and 3 s later
//                   on again; the five published values are logged while it is off
//   accuracy_file   navSysTimeAccuracy follows the number in "B:/nav-accuracy" (read every
//                   100 ms; no file or no number leaves it alone), so that a test can make the
//                   radio's channel switching see the system time locked (41) or not; the
//                   system-time status reads set from then on, as an accuracy is only read of
//                   a set time
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "navigation/nav_mib.h"
#include "navigation/nav_startup.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/timer/timestd.h"
#include "tx_api.h"

namespace {

constexpr ULONG kTicksPerSecond = 2000;
TX_THREAD toggle_thread;
alignas(8) unsigned char toggle_stack[8 * 1024];
TX_THREAD accuracy_thread;
alignas(8) unsigned char accuracy_stack[8 * 1024];

// The accuracy the test asks for, or -1.
int requested_accuracy() {
    FILE* in = fw::fopen("B:/nav-accuracy", "r");
    if (!in) return -1;
    char line[16] = {};
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    char* end = nullptr;
    const long value = read ? std::strtol(line, &end, 10) : -1;
    return read && end != line && value >= 0 && value <= 255 ? int(value) : -1;
}

void follow_accuracy_file(ULONG) {
    mib_service_t* mib = nullptr;
    if (safefat_thread_enabled() != 0 || mib_default_service_get(&mib) != VLTR_OK) return;
    for (;;) {
        const int want = requested_accuracy();
        mib_navSysTimeAccuracy_t now = MIB_navSysTimeAccuracy_notKnown;
        if (want >= 0 && mib_get_navSysTimeAccuracy(mib, &now) == VLTR_OK && int(now) != want) {
            // An accuracy is read only of a set time: the test stands in for the lock.
            nav_mib_set_sys_time_status(MIB_navSysTimeStatus_set);
            mib_set_navSysTimeAccuracy(mib, mib_navSysTimeAccuracy_t(want));
            VLTR_LOG(LOG_NOTICE, "nav test: navSysTimeAccuracy %d", want);
        }
        tx_thread_sleep(kTicksPerSecond / 10);
    }
}


void toggle(ULONG) {
    mib_service_t* mib = nullptr;
    if (mib_default_service_get(&mib) != VLTR_OK) return;
    while (nav_sys_time_status_get() != MIB_navSysTimeStatus_set) tx_thread_sleep(kTicksPerSecond / 10);
    tx_thread_sleep(kTicksPerSecond);
    VLTR_LOG(LOG_NOTICE, "nav test: navSysTimeUpdateEnabled off");
    mib_set_navSysTimeUpdateEnabled(mib, 0);
    tx_thread_sleep(kTicksPerSecond);
    int fix = -1;
    uint32_t gps = 99, glonass = 99;
    mib_navSysTimeStatus_t status = MIB_navSysTimeStatus_set;
    mib_navSysTimeAccuracy_t accuracy = MIB_navSysTimeAccuracy_milliSec1;
    mib_get_navFixAvailable(mib, &fix);
    mib_get_navGpsSatelliteCnt(mib, &gps);
    mib_get_navGlonassSatelliteCnt(mib, &glonass);
    mib_get_navSysTimeStatus(mib, &status);
    mib_get_navSysTimeAccuracy(mib, &accuracy);
    VLTR_LOG(LOG_NOTICE, "nav test: fix %d gps %u glonass %u status %d accuracy %d", fix, unsigned(gps),
             unsigned(glonass), int(status), int(accuracy));
    tx_thread_sleep(2 * kTicksPerSecond);
    VLTR_LOG(LOG_NOTICE, "nav test: navSysTimeUpdateEnabled on");
    mib_set_navSysTimeUpdateEnabled(mib, 1);
}

}  // namespace

void nav_test_actions(nav_update_config_t* update) {
    char list[64] = {};
    size_t n = sizeof list;
    if (bootparam_get("nav_test", list, &n) != VLTR_OK) return;
    if (bootparam_list_has(list, "pps_gpio_none")) update->pps_gpio_num = GPIO_NUM_NONE;
    if (bootparam_list_has(list, "update_toggle"))
        tx_thread_create(&toggle_thread, "nav test: update toggle", toggle, 0, toggle_stack, sizeof toggle_stack, 30,
                         30, TX_NO_TIME_SLICE, TX_AUTO_START);
    if (bootparam_list_has(list, "accuracy_file"))
        tx_thread_create(&accuracy_thread, "nav test: accuracy file", follow_accuracy_file, 0, accuracy_stack,
                         sizeof accuracy_stack, 30, 30, TX_NO_TIME_SLICE, TX_AUTO_START);
}
