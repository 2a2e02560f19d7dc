// The gpsd client's port: the calls of the gpsd client library (libgps) that the remote gpsd
// source makes, over a plain report record of its own. libgps blocks in its own reads and
// waits, so every call here runs outside the kernel's CPU, as a peripheral would; the calling
// thread gets the CPU back on return. The host half is sim/gpsd.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gps_port {

// Watch flags of `stream`: reports as they come, as JSON.
constexpr unsigned kWatchEnable = 0x01;
constexpr unsigned kWatchJson = 0x10;

constexpr size_t kSatellitesMax = 72;

// What the client knows after a read. Values the server has not sent are NaN.
struct report {
    bool position_report;    // this read brought a time-position-velocity report
    int64_t time_s;          // UTC seconds since 1970 and the fraction's nanoseconds
    int32_t time_ns;
    int status;              // 0 no fix, 1 fix, 2 differential fix, higher: other kinds
    int mode;                // 0 not seen, 1 no fix, 2 2D, 3 3D
    double latitude, longitude;
    double altitude_hae;     // above the ellipsoid
    double altitude_msl;     // above mean sea level
    double geoid_separation; // the server's own, mean sea level above the ellipsoid
    double track, speed, climb;
    double ept, epd, eps, epc;
    // The last pseudorange error report (GST) seen on this connection.
    double gst_smajor_orientation, gst_smajor_deviation, gst_sminor_deviation, gst_alt_deviation;
    // PRNs of the satellites the last sky report marked as used.
    uint16_t used_prn[kSatellitesMax];
    size_t used_count;
};

struct session;

// Connects to the server (host and port as texts); nullptr on failure.
session* open(const char* host, const char* port);
// Sends the watch request with `flags`; false on failure.
bool stream(session* s, unsigned flags);
// 1 when data is there, 0 when none came within timeout_us or `wake_all` was called, -1 on error.
int waiting(session* s, long timeout_us);
// Reads what is there into `out` (the record is kept across reads on the session); -1 on error.
int read(session* s, report* out);
// Closes the connection and frees the session; false when the close failed.
bool close(session* s);
// Makes every session's current and next `waiting` return 0 at once (a client that must stop
// need not wait out its time-out). Callable on the CPU.
void wake_all();

}  // namespace gps_port
