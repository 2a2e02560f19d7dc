// The start-up step of the syslog network sinks.

#include "syslog/syslog_sinks.h"
#include "tarvel/libc/fw_libc.h"

namespace {
// Starts the TCP sink and then the UDP sink from these settings, whose UDP address and port are
// filled in from the boot parameters before the UDP start, and stops at the first failure, so a
// TCP error leaves UDP unstarted.
syslog_tcp_config_t tcp_config = {{62, 0}, 57};
syslog_udp_config_t udp_config = {{62, 0}, "", 514};
}  // namespace

vltr_rc_t sys_init_syslog_extended(int trusted_ip_instance_is_ready) {
    if (!trusted_ip_instance_is_ready) return VLTR_OK;
    vltr_rc_t rc = syslog_tcp_init(&tcp_config);
    if (rc != VLTR_OK) {
        fw::printf("Syslog init TCP failed");
        return rc;
    }
    rc = syslog_udp_bootparam_read(&udp_config);
    if (rc != VLTR_OK) {
        fw::printf("Syslog init UDP failed to determine server IP");
        return rc;
    }
    rc = syslog_udp_init(&udp_config);
    if (rc != VLTR_OK) {
        fw::printf("Syslog init UDP failed");
        return rc;
    }
    return VLTR_OK;
}
