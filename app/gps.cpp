// The GPS cache (see gps.h).
#include "app/gps.h"

#include <sys/time.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "navigation/nav_service.h"
#include "tarvel/log/log.h"
#include "tarvel/timer/time_of_day.h"
#include "tx_api.h"

namespace {

// One slot more than the ten records a reader can list, because the list walk stops at the tail
// without reading it.
constexpr int kRing = 11;
// Eleven looks with ten sleeps of 100 ms between them make the wait about one second.
constexpr int kLooks = 11;
constexpr ULONG kPollTicks = 100000 / TX_TICK_US;   // 100 ms
// Ends just after orientation_deg, so a change to the field order in gps_info_t changes what
// get_gps_info copies.
constexpr size_t kReaderPart = offsetof(gps_info_t, orientation_deg) + sizeof(double);
constexpr double kPi = 3.141592653589793;

gps_info_t gps_list[kRing];
int gps_list_head;
int gps_list_tail;
volatile uint32_t gps_is_ready;
TX_MUTEX gps_mutex;
nav_service_t* gps_service;
nav_fix_subscriber_t* gps_fix_subscriber;
TX_THREAD gps_thread;
alignas(16) unsigned char gps_thread_stack[8 * 1024];

// Runs on the GPS thread. The head advances and the record is filled under one hold of the mutex,
// so readers never see a half-written newest record.
void parse_nmea(nav_fix_t fix) {
    UINT trv = tx_mutex_get(&gps_mutex, TX_WAIT_FOREVER);
    BUG_ON_TX(trv);
    gps_list_head = (gps_list_head + 1) % kRing;
    gps_info_t& r = gps_list[gps_list_head];
    r.lat_deg = fix.position_latitude_deg;
    r.lon_deg = fix.position_longitude_deg;
    r.alt_m = fix.position_altitude_m;
    r.speed_mps = fix.movement_horizontal_speed_mps;
    r.heading_deg = fix.movement_horizontal_direction_deg;
    r.semi_major_m = fix.error_position_horizontal_semi_major_axis_length_m;
    r.semi_minor_m = fix.error_position_horizontal_semi_minor_axis_length_m;
    r.orientation_deg = fix.error_position_horizontal_major_axis_direction_deg;
    struct timeval tv = {};
    fw::gettimeofday(&tv, nullptr);
    r.time_s = static_cast<int32_t>(tv.tv_sec);
    r.time_ms = static_cast<int32_t>(tv.tv_usec / 1000);
    const gps_info_t& prev = gps_list[gps_list_head == 0 ? kRing - 1 : gps_list_head - 1];
    // The divisor takes fixes to be 100 ms apart: going from 10.0 to 10.5 m/s gives 5 m/s2.
    r.accel_mps2 = (r.speed_mps - prev.speed_mps) / 0.1;
    const double delta = (r.heading_deg - prev.heading_deg) / 180 * kPi;
    // Splits the speed change by the turn since the previous fix: with no turn, cos is 1 and sin
    // is 0, so all of it is longitudinal.
    r.accel_longitudinal_mps2 = r.accel_mps2 * std::cos(delta);
    r.accel_lateral_mps2 = r.accel_mps2 * std::sin(delta);
    r.heading_change_deg = delta * 180 / kPi;
    // When the head catches the tail, the oldest record is dropped. With the tail at 0, a head
    // wrapping from 10 to 0 moves the tail to 1, and the list walk then reads 0, 10, 9 down to 2:
    // ten records.
    if (gps_list_head == gps_list_tail) gps_list_tail = (gps_list_head + 1) % kRing;
    trv = tx_mutex_put(&gps_mutex);
    BUG_ON_TX(trv);
}

// Looks before it sleeps, so a ready cache costs no delay, and does not sleep after the last look.
bool wait_ready() {
    for (int look = 1; look <= kLooks; ++look) {
        if (gps_is_ready) return true;
        if (look < kLooks) tx_thread_sleep(kPollTicks);
    }
    return false;
}

}  // namespace

void gps_thread_entry(ULONG) {
    gps_list_head = 0;
    gps_list_tail = 0;
    // parse_nmea leaves reserved_head alone, so these values stay in each slot and reach the
    // readers with every copy.
    for (gps_info_t& r : gps_list) {
        r.reserved_head[0] = 1;
        r.reserved_head[1] = 1;
        r.reserved_head[3] = 0;
        r.reserved_head[10] = 0;
    }
    for (;;) {
        nav_fix_t fix;
        vltr_rc_t rc = nav_fix_receive(gps_fix_subscriber, &fix, nullptr);
        if (rc == VLTR_ERR_NOT_READY) {
            tx_thread_sleep(kPollTicks);
        } else if (rc == VLTR_OK) {
            parse_nmea(fix);
            // Set only after the first record is stored, so a reader that passes wait_ready finds
            // a filled head.
            gps_is_ready = 1;
        }
    }
}

// The subscriber and the mutex must exist before the thread, which uses both as soon as it starts.
// After a failed step no fix is ever stored, so readers get -1 once their wait runs out.
void gps_init() {
    vltr_rc_t rc = nav_default_service_get(&gps_service);
    if (rc != VLTR_OK) {
        fw::syslog(LOG_ERR, "nav_default_service_get: %s\n", vltr_rc_to_str(rc));
        return;
    }
    rc = nav_fix_subscriber_create(gps_service, &gps_fix_subscriber);
    if (rc != VLTR_OK) {
        fw::syslog(LOG_ERR, "nav_fix_subscriber_create: %s\n", vltr_rc_to_str(rc));
        return;
    }
    UINT trv = tx_mutex_create(&gps_mutex, "gps_mutex", TX_NO_INHERIT);
    if (trv != TX_SUCCESS) {
        fw::syslog(LOG_ERR, "tx_mutex_create failed, trv=0x%lx\n", static_cast<unsigned long>(trv));
        return;
    }
    trv = tx_thread_create(&gps_thread, "gps_thread", gps_thread_entry, 0, gps_thread_stack,
                           sizeof gps_thread_stack, 30, 30, TX_NO_TIME_SLICE, TX_AUTO_START);
    if (trv != TX_SUCCESS)
        fw::syslog(LOG_ERR, "tx_thread_create failed, trv=0x%lx\n", static_cast<unsigned long>(trv));
}

int get_gps_info(gps_info_t* info) {
    if (!info) return 0;
    if (!wait_ready()) return -1;
    UINT trv = tx_mutex_get(&gps_mutex, TX_WAIT_FOREVER);
    BUG_ON_TX(trv);
    // Copies only the leading part: time_ms and the derived fields in the caller's struct keep
    // whatever they held.
    std::memcpy(static_cast<void*>(info), &gps_list[gps_list_head], kReaderPart);
    trv = tx_mutex_put(&gps_mutex);
    BUG_ON_TX(trv);
    return 0;
}

// The caller's array needs room for ten whole records. A null list returns 0 at once, the same as
// an empty result.
int get_gps_info_list(gps_info_t* list) {
    if (!list) return 0;
    if (!wait_ready()) return -1;
    UINT trv = tx_mutex_get(&gps_mutex, TX_WAIT_FOREVER);
    BUG_ON_TX(trv);
    int count = 0;
    for (int i = gps_list_head; i != gps_list_tail; i = i == 0 ? kRing - 1 : i - 1) list[count++] = gps_list[i];
    trv = tx_mutex_put(&gps_mutex);
    BUG_ON_TX(trv);
    return count > 10 ? 10 : count;
}

// The thread goes first because it uses the subscriber and the mutex; the subscriber then goes
// before the service it was created from.
void gps_exit() {
    tx_thread_terminate(&gps_thread);
    tx_thread_delete(&gps_thread);
    nav_fix_subscriber_delete(gps_fix_subscriber);
    nav_service_delete(gps_service);
    UINT trv = tx_mutex_delete(&gps_mutex);
    if (trv == TX_SUCCESS)
        gps_is_ready = 0;
    else
        fw::syslog(LOG_ERR, "tx_mutex_delete failed, trv=0x%lx\n", static_cast<unsigned long>(trv));
}
