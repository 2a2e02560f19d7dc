// The application-side GPS cache: a thread follows the default navigation service and keeps
// the newest fixes, with their arrival time and a few derived quantities, in a ring of eleven
// records. Readers (the application, the 1609.2 layer) copy the newest one.
#pragma once

#include <cstdint>

struct gps_info_t {
    uint32_t reserved_head[63];   // filled by no fix
    int32_t time_s;               // system time (POSIX seconds) when stored
    double lat_deg;
    double lon_deg;
    double speed_mps;
    double heading_deg;
    double reserved_double;
    double alt_m;
    uint32_t reserved_mid[5];
    double semi_major_m;
    double semi_minor_m;
    double orientation_deg;
    // From here on the fields stay inside the cache (readers' copies end above).
    int32_t time_ms;
    double accel_mps2;
    double accel_lateral_mps2;
    double accel_longitudinal_mps2;
    double heading_change_deg;
    uint32_t reserved_tail[6];
};

void gps_init();
// 0 with the newest record's reader part; -1 when no fix was stored within about a second.
int get_gps_info(gps_info_t* info);
// Whole records, newest first (at most 10); -1 as above.
int get_gps_info_list(gps_info_t* list);
void gps_exit();
