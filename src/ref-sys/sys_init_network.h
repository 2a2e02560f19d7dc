// The network's steps of the initialisation sequence: the trusted IP instance, the syslog
// network sinks and the FTP server.
#pragma once

#include "ref-sys/sys_init.h"

// Starts the trusted IP instance and keeps whether it is ready in the state; its result is the
// start's (a positive result is a reported failure, the sequence goes on).
int sys_init_step_trusted_ip(sys_init_state& state);
// Ends the sequence when the trusted IP start gave a negative result (already reported).
int sys_init_step_trusted_ip_negative(sys_init_state& state);
int sys_init_step_syslog_sinks(sys_init_state& state);
int sys_init_step_ftp(sys_init_state& state);
// The FTP step when the trusted IP instance is not ready: always a failure.
int sys_init_step_ftp_not_ready(sys_init_state& state);
bool sys_init_ip_ready(const sys_init_state& state);
bool sys_init_ip_not_ready(const sys_init_state& state);
