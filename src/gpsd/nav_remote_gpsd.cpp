// The remote gpsd source (see nav_remote_gpsd.h). The client thread reaches gpsd through the
// gpsd client's port, whose calls run off the CPU; the thread looks at the status and the
// server's address between calls, and a stop wakes it from its wait.
#include "gpsd/nav_remote_gpsd.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "gps_port.h"
#include "mibconf/mib_service.h"
#include "tarvel/log/log.h"
#include "tarvel/timer/timestd.h"

namespace {

constexpr uint16_t kDefaultPort = 2947;
constexpr unsigned kWatchFlags = gps_port::kWatchEnable | gps_port::kWatchJson;   // 17
constexpr ULONG kConnectPauseTicks = 2000;      // 1 s
constexpr ULONG kReadPauseTicks = 200;          // 100 ms
constexpr long kDataWaitUs = 50000000;          // 50 s
constexpr ULONG kEndWaitTicks = 6000;           // a stopped thread ends within 3 s, or is cancelled
constexpr double kPosixSecondsAt2004 = 1072915200.0;
constexpr uint16_t kGpsPrnLast = 63;
constexpr uint16_t kGlonassPrnLast = 96;

std::atomic<uint32_t> server_ip{0};
std::atomic<uint16_t> server_port{kDefaultPort};
std::atomic<nav_remote_gpsd_status_t> status{NAV_REMOTE_GPSD_OFF};
std::atomic<int> using_remote_gpsd{0};
// Each started thread owns one generation; a thread whose generation has passed ends and never
// publishes again (checked under the publish lock, which a new start takes to move it on).
std::atomic<uint32_t> generation{0};
nav_service_t* local_service;
vltr_mutex_t publish_lock;
vltr_thread_t thread;
alignas(8) unsigned char stack[16 * 1024];

bool running(uint32_t mine) { return status == NAV_REMOTE_GPSD_ON && generation == mine; }

// Ends the client thread, if there is one: woken from its waits, it ends at its next look at
// the status; one that does not (stuck in a connect) is cancelled.
void thread_end() {
    if (!thread.created) return;
    gps_port::wake_all();
    tx_thread_wait_abort(&thread.thread);
    ULONG actual = 0;
    if (tx_event_flags_get(&thread.end_flags, 0x1, TX_OR, &actual, kEndWaitTicks) == TX_SUCCESS)
        vltr_thread_join(&thread);
    else
        vltr_thread_cancel(&thread);
}

void close_session(gps_port::session* s) {
    if (!gps_port::close(s)) VLTR_LOG(LOG_ERR, "failed to close remote GPS");
}

void publish(uint32_t mine, const gps_port::report& report) {
    nav_fix_t fix;
    nav_fix_build(report, &fix);
    vltr_mutex_lock(&publish_lock);
    if (generation == mine) {
        vltr_rc_t rc = nav_fix_publish(local_service, &fix);
        if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "nav_fix_publish failed (rc: %u)", unsigned(rc));
    }
    vltr_mutex_unlock(&publish_lock);
}

void client_thread(void* arg) {
    const uint32_t mine = uint32_t(reinterpret_cast<uintptr_t>(arg));
    for (;;) {
        VLTR_LOG(LOG_INFO, "NAV: Connecting to remote GPSD");
        gps_port::session* session = nullptr;
        uint32_t ip = 0;
        uint16_t port = 0;
        while (!session) {
            tx_thread_sleep(kConnectPauseTicks);
            if (!running(mine)) return;
            ip = server_ip;
            port = server_port;
            if (ip == 0) continue;   // no server configured yet
            char host[16], port_text[8];
            std::snprintf(host, sizeof host, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
            std::snprintf(port_text, sizeof port_text, "%d", int(port));
            session = gps_port::open(host, port_text);
        }
        gps_port::stream(session, kWatchFlags);
        VLTR_LOG(LOG_INFO, "NAV: Connected to remote GPSD");
        for (;;) {
            if (!running(mine)) {
                close_session(session);
                return;
            }
            tx_thread_sleep(kReadPauseTicks);
            if (ip != server_ip || port != server_port) break;
            const int ready = gps_port::waiting(session, kDataWaitUs);
            if (ready == 0) continue;
            gps_port::report report;
            if (ready < 0 || gps_port::read(session, &report) < 0) break;
            if (report.position_report) publish(mine, report);
        }
        close_session(session);
    }
}

}  // namespace

vltr_rc_t nav_fix_build(const gps_port::report& report, nav_fix_t* fix) {
    nav_fix_init(fix);
    const int leap = get_leap_seconds_since_2004();
    // A report without a time (gpsd's first reports of a cycle may lack the date) keeps the
    // empty fix's time, never one of 1970.
    if (report.time_s != 0 || report.time_ns != 0)
        fix->time.tai_seconds_since_2004 = double(report.time_s) + report.time_ns / 1e9 - kPosixSecondsAt2004 + leap;
    fix->time.leap_seconds_since_2004 = int16_t(leap);
    fix->time.positive_leap_second = 0;
    // gpsd leaves a plain fix's status out of its report, and the library reads it as 0.
    int state = report.status;
    if (state == 0 && report.mode >= 2) state = 1;
    if (state > 2) state = 0;
    if (state == 0) return VLTR_OK;

    fix->position_latitude_deg = report.latitude;
    fix->position_longitude_deg = report.longitude;
    fix->position_altitude_m = !std::isnan(report.altitude_hae) ? report.altitude_hae
                                                                : report.altitude_msl + report.geoid_separation;
    fix->movement_horizontal_direction_deg = report.track;
    fix->movement_horizontal_speed_mps = report.speed;
    fix->movement_vertical_speed_mps = report.climb;
    fix->error_time_s = report.ept;
    fix->error_position_horizontal_major_axis_direction_deg = report.gst_smajor_orientation;
    fix->error_position_horizontal_semi_major_axis_length_m = report.gst_smajor_deviation;
    fix->error_position_horizontal_semi_minor_axis_length_m = report.gst_sminor_deviation;
    fix->error_position_altitude_m = report.gst_alt_deviation;
    fix->error_movement_horizontal_direction_deg = report.epd;
    fix->error_movement_horizontal_speed_mps = report.eps;
    fix->error_movement_vertical_speed_mps = report.epc;
    static constexpr nav_fix_mode_t kModes[] = {NAV_FIX_MODE_NA, NAV_FIX_MODE_NO_FIX, NAV_FIX_MODE_2D,
                                                NAV_FIX_MODE_3D};
    if (report.mode >= 0 && report.mode <= 3) fix->mode = kModes[report.mode];
    fix->data_source = uint32_t(state);
    for (size_t i = 0; i < report.used_count && i < gps_port::kSatellitesMax; ++i) {
        const uint16_t prn = report.used_prn[i];
        if (prn >= 1 && prn <= kGpsPrnLast) ++fix->satellites_num[NAV_SATELLITES_GPS];
        else if (prn > kGpsPrnLast && prn <= kGlonassPrnLast) ++fix->satellites_num[NAV_SATELLITES_GLONASS];
    }
    return VLTR_OK;
}

vltr_rc_t nav_remote_gpsd_init(const nav_remote_gpsd_config_t* config, nav_service_t* service) {
    if (!config || !service) {
        VLTR_LOG(LOG_ERR, "nav_remote_gpsd_init: NULL parameter");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!publish_lock.created) BUG_ON(vltr_mutex_create(&publish_lock, "NAV: Remote GPSD publish") != VLTR_OK);
    mib_service_t* mib = nullptr;
    vltr_rc_t rc = mib_default_service_get(&mib);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "mib_default_service_get failed: %d", rc);

    vltr_mutex_lock(&publish_lock);
    const uint32_t mine = ++generation;
    vltr_mutex_unlock(&publish_lock);
    thread_end();
    status = NAV_REMOTE_GPSD_ON;
    local_service = service;
    using_remote_gpsd = 1;
    vltr_thread_attr_t attr = {"NAV: Remote GPSD", stack, sizeof stack,
                               vltr_thread_prio_t(config->sched_params.priority),
                               uint32_t(config->sched_params.time_slice), 0};
    rc = vltr_thread_create(&thread, &attr, client_thread, reinterpret_cast<void*>(uintptr_t(mine)));
    BUG_ON(rc != VLTR_OK);
    return VLTR_OK;
}

vltr_rc_t nav_remote_gpsd_switch(nav_remote_gpsd_status_t s) {
    if (s > NAV_REMOTE_GPSD_ON) return VLTR_ERR_INVALID_ARG;
    status = s;
    if (s == NAV_REMOTE_GPSD_OFF) {
        using_remote_gpsd = 0;
        gps_port::wake_all();   // a waiting thread looks at the status at once
    }
    return VLTR_OK;
}

uint32_t nav_remote_gpsd_get_ip() { return server_ip; }
vltr_rc_t nav_remote_gpsd_set_ip(uint32_t ip) {
    if (server_ip.exchange(ip) != ip) gps_port::wake_all();   // reconnect without waiting out the data wait
    return VLTR_OK;
}
uint16_t nav_remote_gpsd_get_port() { return server_port; }
vltr_rc_t nav_remote_gpsd_set_port(uint16_t port) {
    if (server_port.exchange(port) != port) gps_port::wake_all();
    return VLTR_OK;
}
int nav_remote_gpsd_is_data_source() { return using_remote_gpsd; }
