// The network's steps of the initialisation sequence.

#include "ref-sys/sys_init_network.h"

#include "syslog/syslog_sinks.h"
#include "tarvel/net/ftpsrv.h"
#include "tarvel/net/net_ip.h"

namespace {

// Brings up the trusted IP instance and the services that depend on it. The trusted IP step must
// run first: it saves its result here for the negative-result step, and the readiness in the state
// for the sinks step and the two predicates.
int trusted_ip_result = 0;

}  // namespace

int sys_init_step_trusted_ip(sys_init_state& s) {
    trusted_ip_result = sys_init_trusted_ip();
    s.trusted_ip_instance_is_ready = trusted_ip_status_get();
    return trusted_ip_result;
}

// A positive result becomes 0, so 5 gives 0, while -2 is passed on as -2.
int sys_init_step_trusted_ip_negative(sys_init_state&) { return trusted_ip_result < 0 ? trusted_ip_result : 0; }

int sys_init_step_syslog_sinks(sys_init_state& s) {
    return int(sys_init_syslog_extended(s.trusted_ip_instance_is_ready));
}

int sys_init_step_ftp(sys_init_state&) {
    ftpsrv_config_t config{get_trusted_ip_instance(), get_trusted_ip_pool(), 1};
    return int(ftpsrv_init(&config));
}

int sys_init_step_ftp_not_ready(sys_init_state&) { return 1; }

bool sys_init_ip_ready(const sys_init_state& s) { return s.trusted_ip_instance_is_ready != 0; }

bool sys_init_ip_not_ready(const sys_init_state& s) { return s.trusted_ip_instance_is_ready == 0; }
