// The remote gpsd source's settings and switch. The client thread over libgps is not part of
// this image yet: the source can be chosen (polling and PPS then stop), but it publishes
// nothing, and says so.
#include "gpsd/nav_remote_gpsd.h"

#include <atomic>

#include "tarvel/log/log.h"

namespace {
constexpr uint16_t kDefaultPort = 2947;
std::atomic<uint32_t> server_ip{0};
std::atomic<uint16_t> server_port{kDefaultPort};
std::atomic<nav_remote_gpsd_status_t> status{NAV_REMOTE_GPSD_OFF};
std::atomic<int> using_remote_gpsd{0};
}  // namespace

vltr_rc_t nav_remote_gpsd_init(const nav_remote_gpsd_config_t* config, nav_service_t* service) {
    if (!config || !service) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    status = NAV_REMOTE_GPSD_ON;
    using_remote_gpsd = 1;
    VLTR_LOG(LOG_WARNING, "Remote GPSD client is not part of this image: no fixes will be published");
    return VLTR_OK;
}

vltr_rc_t nav_remote_gpsd_switch(nav_remote_gpsd_status_t s) {
    if (s > NAV_REMOTE_GPSD_ON) return VLTR_ERR_INVALID_ARG;
    status = s;
    if (s == NAV_REMOTE_GPSD_OFF) using_remote_gpsd = 0;
    return VLTR_OK;
}

uint32_t nav_remote_gpsd_get_ip() { return server_ip; }
vltr_rc_t nav_remote_gpsd_set_ip(uint32_t ip) {
    server_ip = ip;
    return VLTR_OK;
}
uint16_t nav_remote_gpsd_get_port() { return server_port; }
vltr_rc_t nav_remote_gpsd_set_port(uint16_t port) {
    server_port = port;
    return VLTR_OK;
}
int nav_remote_gpsd_is_data_source() { return using_remote_gpsd; }
