// Host half of the gpsd client's port (gps_port.h): libgps on a session of its own, every call
// that may block made off the CPU, and a wake channel per session so that a client that must
// stop leaves its wait at once.
#include "gps_port.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <gps.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "sim_cpu.h"
#include "sim_gpsd.h"
#include "sim_socket.h"

// Callers hold the bare address of a session, so the object must stay where it was made until
// close. The record lives as long as the session: a read overwrites just the fields its message
// brings, and the rest keep their earlier values.
struct gps_port::session {
    gps_data_t data{};
    int wake_near = -1, wake_far = -1;
    report record{};
    char message[8192];
};

namespace {

namespace host = sim::ip::host;

std::mutex sessions_mutex;
std::vector<std::unique_ptr<gps_port::session>> sessions;
std::atomic<uint64_t> attempts{0};

// Value initialisation zeroes the counts, times and flags; the measurements then become NaN,
// because zero is a real reading (latitude 0 is the equator).
void report_clear(gps_port::report* r) {
    *r = gps_port::report{};
    for (double* v : {&r->latitude, &r->longitude, &r->altitude_hae, &r->altitude_msl, &r->geoid_separation,
                      &r->track, &r->speed, &r->climb, &r->ept, &r->epd, &r->eps, &r->epc,
                      &r->gst_smajor_orientation, &r->gst_smajor_deviation, &r->gst_sminor_deviation,
                      &r->gst_alt_deviation})
        *v = NAN;
}

// The marker text is 9 characters long, so the name starts at p + 9. The quote required after it
// keeps a longer name with the same beginning from matching.
bool is_class(const char* message, const char* name) {
    const char* p = std::strstr(message, "\"class\":\"");
    return p && std::strncmp(p + 9, name, std::strlen(name)) == 0 && p[9 + std::strlen(name)] == '"';
}

// The report's fields from libgps's record after a read of `message`.
void take(gps_port::session* s) {
    const gps_data_t& d = s->data;
    gps_port::report& r = s->record;
    // Set anew on each read, unlike the fields below, so that a caller can tell a fresh position
    // from one kept from an earlier message.
    r.position_report = is_class(s->message, "TPV");
    if (r.position_report) {
        const gps_fix_t& f = d.fix;
        r.time_s = f.time.tv_sec;
        r.time_ns = int32_t(f.time.tv_nsec);
        r.status = f.status;
        r.mode = f.mode;
        r.latitude = f.latitude;
        r.longitude = f.longitude;
        r.altitude_hae = f.altHAE;
        r.altitude_msl = f.altMSL;
        r.geoid_separation = f.geoid_sep;
        r.track = f.track;
        r.speed = f.speed;
        r.climb = f.climb;
        r.ept = f.ept;
        r.epd = f.epd;
        r.eps = f.eps;
        r.epc = f.epc;
    }
    if (is_class(s->message, "GST")) {
        r.gst_smajor_orientation = d.gst.smajor_orientation;
        r.gst_smajor_deviation = d.gst.smajor_deviation;
        r.gst_sminor_deviation = d.gst.sminor_deviation;
        r.gst_alt_deviation = d.gst.alt_err_deviation;
    }
    // A sky message without satellites leaves the earlier list in place; one that brings them
    // replaces the list from its start.
    if (is_class(s->message, "SKY") && (d.set & SATELLITE_SET)) {
        r.used_count = 0;
        // Two bounds apply: the clamp keeps the index inside libgps's array, the loop's second
        // test keeps the count inside the report's.
        const int visible = std::clamp(d.satellites_visible, 0, MAXCHANNELS);
        for (int i = 0; i < visible && r.used_count < gps_port::kSatellitesMax; ++i)
            if (d.skyview[i].used && d.skyview[i].PRN > 0) r.used_prn[r.used_count++] = uint16_t(d.skyview[i].PRN);
    }
}

}  // namespace

namespace gps_port {

session* open(const char* host_name, const char* port) {
    auto s = std::make_unique<session>();
    report_clear(&s->record);
    ++attempts;
    int rc;
    {
        sim::cpu::OffCpu off;
        rc = gps_open(host_name, port, &s->data);
    }
    if (rc != 0) return nullptr;
    // The library's socket is not close-on-exec: a reset re-executes the program.
    fcntl(s->data.gps_fd, F_SETFD, fcntl(s->data.gps_fd, F_GETFD) | FD_CLOEXEC);
    // The server connection is already open here, so a failure has to close it before the session
    // is freed.
    if (!host::socket_pair(&s->wake_near, &s->wake_far)) {
        sim::cpu::OffCpu off;
        gps_close(&s->data);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(sessions_mutex);
    sessions.push_back(std::move(s));
    // The vector may move its pointers as it grows, but the session itself stays put, so this
    // address remains valid.
    return sessions.back().get();
}

bool stream(session* s, unsigned flags) {
    sim::cpu::OffCpu off;
    return gps_stream(&s->data, flags, nullptr) == 0;
}

int waiting(session* s, long timeout_us) {
    {
        sim::cpu::OffCpu off;
        // Data libgps has already buffered would not show in a poll of the socket.
        if (gps_waiting(&s->data, 0)) return 1;   // already read from the socket
    }
    pollfd p[2] = {{s->data.gps_fd, POLLIN, 0}, {s->wake_near, POLLIN, 0}};
    // Microseconds are cut down to whole milliseconds: 1500 becomes 1 and 999 becomes 0.
    const int r = host::wait_for(p, 2, int(std::min<long>(timeout_us / 1000, 0x7fffffff)));
    if (r < 0) return -1;
    // A wake wins over data that came with it. Draining it keeps an old wake from ending a later
    // wait.
    if (p[1].revents) {
        char drain[16];
        host::receive(s->wake_near, drain, sizeof drain, MSG_DONTWAIT);
        return 0;
    }
    if (p[0].revents & (POLLERR | POLLNVAL)) return -1;
    return p[0].revents ? 1 : 0;
}

int read(session* s, report* out) {
    int n;
    {
        sim::cpu::OffCpu off;
        // Emptied first, so that a read that brings no text is not classified by the previous
        // message.
        s->message[0] = '\0';
        n = gps_read(&s->data, s->message, sizeof s->message);
    }
    if (n < 0) return -1;
    take(s);
    *out = s->record;
    return n;
}

bool close(session* s) {
    std::unique_ptr<session> owned;
    {
        // The lock covers the search and removal, not the blocking close. An address not in the
        // list gives false without being followed.
        std::lock_guard<std::mutex> lock(sessions_mutex);
        auto it = std::find_if(sessions.begin(), sessions.end(), [s](const auto& p) { return p.get() == s; });
        if (it == sessions.end()) return false;
        owned = std::move(*it);
        sessions.erase(it);
    }
    host::close_fd(owned->wake_near);
    host::close_fd(owned->wake_far);
    sim::cpu::OffCpu off;
    return gps_close(&owned->data) == 0;
}

void wake_all() {
    std::lock_guard<std::mutex> lock(sessions_mutex);
    // The lock keeps close from taking a session out of the list and freeing it during this walk.
    for (const auto& s : sessions) host::wake(s->wake_far);
}

}  // namespace gps_port

namespace sim::gpsd {

uint64_t open_attempts() { return attempts; }

unsigned sessions_open() {
    std::lock_guard<std::mutex> lock(sessions_mutex);
    return unsigned(sessions.size());
}

}  // namespace sim::gpsd
