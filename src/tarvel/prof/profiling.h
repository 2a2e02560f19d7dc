// CPU-load profiling from the kernel's execution profile (CPU cycles per thread, in interrupt
// handlers and idle): a periodic print-out of the load per thread, with each thread's stack
// high-water mark, and a query of the busiest threads.
#pragma once

#include <cstdint>

#include "tarvel/alarm/periodic_alarm.h"
#include "tarvel/platform/vltr_rc.h"

#define PROF_THREAD_NAME_LEN 32u
#define PROF_MIB_THREADS 32u

struct prof_cycles_info_t {
    uint64_t total;
    uint64_t idle;
    uint64_t isrs;
};

struct prof_thread_entry_t {
    uint64_t cycles;
    char thread_name[PROF_THREAD_NAME_LEN];
};

struct mibstat_profilingThreadEntry_t {
    uint64_t profilingThreadCyclesCnt;
    char profilingThreadName[PROF_THREAD_NAME_LEN];
};

// Only the ARM part is filled on this core.
struct mibstat_profilingMib_t {
    uint64_t profilingTotalArmCnt;
    uint64_t profilingIdleArmCnt;
    uint64_t profilingIsrArmCnt;
    mibstat_profilingThreadEntry_t profilingThreadsArm[PROF_MIB_THREADS];
    uint64_t profilingTotalArc1Cnt;
    uint64_t profilingIdleArc1Cnt;
    uint64_t profilingIsrArc1Cnt;
    mibstat_profilingThreadEntry_t profilingThreadsArc1[PROF_MIB_THREADS];
    uint64_t profilingTotalArc2Cnt;
    uint64_t profilingIdleArc2Cnt;
    uint64_t profilingIsrArc2Cnt;
    mibstat_profilingThreadEntry_t profilingThreadsArc2[PROF_MIB_THREADS];
};

struct periodic_execution_profile_config_t {
    vltr_thread_sched_t sched_params;
    uint64_t period_us;
    double min_load;   // percent; threads below it are left out of the print-out
};

// The other cores' RPC clients, kept but not used on this core.
struct profiling_config_t {
    void* arc1_rpc_client;
    void* arc2_rpc_client;
};

vltr_rc_t profiling_init(const profiling_config_t* config);
vltr_rc_t periodic_execution_profile_init(const periodic_execution_profile_config_t* config);
// One report of the print-out (what the alarm runs each period): the counters since the last
// reset, then the counters are reset.
void periodic_execution_profile_report();
vltr_rc_t prof_stats_get(unsigned cpu_id, prof_cycles_info_t* info, prof_thread_entry_t* entries, unsigned* count);
vltr_rc_t prof_local_stats_get(prof_cycles_info_t* info, prof_thread_entry_t* entries, unsigned* count);
vltr_rc_t prof_stats_reset(unsigned cpu_id);
vltr_rc_t mibstat_get_profilingMib(void* service, mibstat_profilingMib_t* out);
vltr_rc_t mibstat_reset_profilingMib(void* service);

// The start-up steps: profiling_init with the built-in record, and the execution profile from
// the boot parameters "prof_enabled_arm", "prof_interval" (seconds) and "prof_min_load".
vltr_rc_t sys_init_profiling();
vltr_rc_t sys_init_execution_profile();
