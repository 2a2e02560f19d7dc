// The syslog core's network sinks (a TCP listener and a UDP syslog server, both on the trusted
// IP instance) and the rotating-file sink, which this system does not activate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

struct syslog_tcp_config_t {
    vltr_thread_sched_t sched_params;
    int port;
};

struct syslog_udp_config_t {
    vltr_thread_sched_t sched_params;
    char ip_addr_string[17];
    int port;
};

vltr_rc_t syslog_tcp_init(const syslog_tcp_config_t* config);
void syslog_tcp_send(const char* line);

vltr_rc_t syslog_udp_bootparam_read(syslog_udp_config_t* config);
vltr_rc_t syslog_udp_init(const syslog_udp_config_t* config);
void syslog_udp_send(const char* line);

// The start-up step: starts the TCP sink and, when a server address is configured, the UDP
// sink, on a ready trusted IP instance (0 at once when it is not ready). The first failing
// code.
vltr_rc_t sys_init_syslog_extended(int trusted_ip_instance_is_ready);

// Rotating trace files.
struct rot_log_conf {
    unsigned long max_size_per_file;
    unsigned long max_log_files;
    const char* log_perfix_name;
    const char* log_postfix_name;
    const char* log_dir_name;
};

struct rot_log_context {
    uint32_t magic_number;   // 0x526B38E6 when valid
    int is_used;
    rot_log_conf conf;
    void* fp;                // the open stream (FILE*)
    char file_name[33];
    int current_size;        // negative: unknown
};

int syslog_fat_init();
int rot_log_check_conf(const rot_log_conf* conf);
rot_log_context* rot_log_get_instance(const rot_log_conf* conf);
void rot_log_init();
int rot_log_write(rot_log_context* context, const char* text);
void rot_log_flush(rot_log_context* context);
void syslog_flush();
