// CPU-load profiling over the kernel's execution profile.

#include "tarvel/prof/profiling.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tx_api.h"

namespace {

// Reports where CPU time went, using ThreadX's per-thread, interrupt and idle cycle counters. A
// periodic alarm prints one line per busy thread and then resets the counters, while the query
// functions fill a table of the busiest threads and leave the counters running. Both paths share
// the same kernel counters, so a query covers only the time since the last print-out or explicit
// reset. Loads are shares of the sum of idle, interrupt and thread cycles.
struct profiling_state {
    profiling_config_t config;
    double min_load;
    bool started;
    vltr_thread_attr_t thread_attr;
    periodic_alarm_t alarm;
    // The report formats a line per thread with the host's printf, which takes about 10 KiB.
    alignas(8) uint8_t stack[16384];
};

profiling_state g_prof;

// Runs `f` on every created thread once, from `first`, with interrupts off so that the list
// holds still.
template <class F>
void for_each_thread(TX_THREAD* first, F f) {
    // The callback runs with interrupts masked, so it must be short and must not block. The saved
    // posture is put back rather than interrupts simply enabled, so a caller that had them off
    // keeps them off.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    TX_THREAD* t = first;
    // The created list is circular and has no null end, so the thread count stops the walk; any
    // starting thread therefore reaches all of them.
    for (ULONG n = _tx_thread_created_count; t && n > 0; --n, t = t->tx_thread_created_next) f(t);
    tx_interrupt_control(posture);
}

void counters_reset() {
    tx_execution_idle_time_reset();
    tx_execution_isr_time_reset();
    for_each_thread(_tx_thread_created_ptr, [](TX_THREAD* t) { tx_execution_thread_time_reset(t); });
}

// A percentage, with 0 for an empty total instead of a division by zero: 250 cycles of 1000 give
// 25.0.
double load(uint64_t cycles, uint64_t total) { return total ? double(cycles) * 100.0 / double(total) : 0.0; }

// A thread's line ends with its stack's high-water mark and its declared size, in bytes.
void report_line(const void* address, const char* name, uint64_t cycles, uint64_t total, const char* tail = "") {
    fw::debug_printf("[CPU%d] %08x\t%-35s\t%12llu\t%5.2f%%%s\n", 0, unsigned(uintptr_t(address)), name,
                     static_cast<unsigned long long>(cycles), load(cycles, total), tail);
}

void report_thread_line(TX_THREAD* t, uint64_t cycles, uint64_t total) {
    // Must run before the subtraction below, since it refreshes the highest-use pointer. Stacks
    // grow downwards, so the distance from the stack's end to that pointer is the deepest use.
    _tx_thread_stack_analyze(t);
    auto used = reinterpret_cast<uintptr_t>(t->tx_thread_stack_end) - reinterpret_cast<uintptr_t>(t->tx_thread_stack_highest_ptr);
    char tail[48];
    std::snprintf(tail, sizeof tail, "\tstack %lu/%lu", static_cast<unsigned long>(used), t->tx_thread_stack_size);
    report_line(t, t->tx_thread_name, cycles, total, tail);
}

void profile_handler(periodic_alarm_t*) { periodic_execution_profile_report(); }

void copy_name(char (&to)[PROF_THREAD_NAME_LEN], const char* from) {
    std::strncpy(to, from ? from : "", PROF_THREAD_NAME_LEN - 1);
    // strncpy leaves no terminator when the source fills the limit, so names of 31 characters or
    // more are cut to 31 and ended here.
    to[PROF_THREAD_NAME_LEN - 1] = '\0';
}

}  // namespace

vltr_rc_t profiling_init(const profiling_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    g_prof.config = *config;
    return VLTR_OK;
}

vltr_rc_t periodic_execution_profile_init(const periodic_execution_profile_config_t* config) {
    if (!config || config->period_us == 0) return VLTR_ERR_INVALID_ARG;
    // A second call succeeds but changes nothing: the period, priority and load limit of the first
    // start stay in force.
    if (g_prof.started) return VLTR_OK;
    // The attributes and stack live in g_prof rather than on this function's stack, so they remain
    // valid after it returns.
    g_prof.thread_attr = {.name = "periodic_execution_profile",
                          .stack = g_prof.stack,
                          .stack_size = sizeof g_prof.stack,
                          .priority = vltr_thread_prio_t(config->sched_params.priority),
                          .time_slice_us = uint32_t(config->sched_params.time_slice)};
    const periodic_alarm_attr_t attr = {.thread_attr = &g_prof.thread_attr, .alarm_period_us = config->period_us};
    g_prof.min_load = config->min_load;
    vltr_rc_t rc = periodic_alarm_start(&g_prof.alarm, &attr, profile_handler);
    if (rc != VLTR_OK) return rc;
    // Set only after the alarm has started, so a failed start can be tried again.
    g_prof.started = true;
    return VLTR_OK;
}

void periodic_execution_profile_report() {
    // Every count is read once, before anything is printed: printing takes the CPU and the host
    // (other threads run while the console write blocks), so counts read again for the lines would
    // have grown past the total and the report would add up to more than 100 %.
    struct sample {
        TX_THREAD* thread;
        uint64_t cycles;
    };
    // Static to keep about 4 KiB off the calling thread's stack. The array is shared between
    // calls, so two reports must not run at once.
    static std::array<sample, 256> samples;
    size_t sampled = 0;
    uint64_t idle = tx_execution_idle_time_get();
    uint64_t isrs = tx_execution_isr_time_get();
    uint64_t total = idle + isrs;
    for_each_thread(_tx_thread_created_ptr, [&](TX_THREAD* t) {
        uint64_t cycles = tx_execution_thread_time_get(t);
        total += cycles;
        // Threads past the 256th get no line, but their cycles are already in the total, so the
        // printed percentages stay right.
        if (sampled < samples.size()) samples[sampled++] = {t, cycles};
    });
    fw::debug_printf("----------------------------------------------------------------------------\n");
    report_line(nullptr, "Idle", idle, total);
    report_line(nullptr, "ISRs", isrs, total);
    for (size_t i = 0; i < sampled; ++i) {
        // The limit only hides lines. Hidden threads still count in the total, so the printed
        // loads can add up to less than 100 %.
        if (load(samples[i].cycles, total) >= g_prof.min_load) report_thread_line(samples[i].thread, samples[i].cycles, total);
    }
    // Cycles spent between the sampling above and this reset, printing included, are dropped and
    // do not show in the next report.
    counters_reset();
}

vltr_rc_t prof_stats_get(unsigned cpu_id, prof_cycles_info_t* info, prof_thread_entry_t* entries, unsigned* count) {
    if (!info || !entries || !count) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (cpu_id != 0) {
        VLTR_LOG(LOG_ERR, "invalid cpu_id %d", int(cpu_id));
        return VLTR_ERR_INVALID_ARG;
    }
    return prof_local_stats_get(info, entries, count);
}

vltr_rc_t prof_local_stats_get(prof_cycles_info_t* info, prof_thread_entry_t* entries, unsigned* count) {
    // On entry *count is the number of entries the caller has room for; on return it is the number
    // filled.
    unsigned capacity = *count;
    std::memset(entries, 0, sizeof *entries * capacity);
    info->idle = tx_execution_idle_time_get();
    info->isrs = tx_execution_isr_time_get();
    uint64_t total = info->idle + info->isrs;
    unsigned used = 0, threads = 0;
    // Starting at the calling thread puts it ahead of others with equal cycles; outside a thread
    // the walk starts at the list's first thread.
    TX_THREAD* self = tx_thread_identify();
    for_each_thread(self ? self : _tx_thread_created_ptr, [&](TX_THREAD* t) {
        uint64_t cycles = tx_execution_thread_time_get(t);
        total += cycles;
        ++threads;
        // Sorted by cycles, descending; an equal entry stays ahead of the new one.
        unsigned at = 0;
        while (at < used && entries[at].cycles >= cycles) ++at;
        // The table is full of entries at least as busy, so this thread is left out, though its
        // cycles are already in the total.
        if (at >= capacity) return;
        // A full table loses its last entry to the shift. With capacity 3 and cycles 90, 50, 20, a
        // thread with 60 gets at = 1 and last = 2: 50 moves over 20, and the result is 90, 60, 50.
        unsigned last = used < capacity ? used : capacity - 1;
        for (unsigned i = last; i > at; --i) entries[i] = entries[i - 1];
        entries[at].cycles = cycles;
        copy_name(entries[at].thread_name, t->tx_thread_name);
        if (used < capacity) ++used;
    });
    info->total = total;
    // With as many threads as room or more, the table is full and *count already holds the right
    // number.
    if (threads < capacity) *count = threads;
    return VLTR_OK;
}

vltr_rc_t prof_stats_reset(unsigned cpu_id) {
    if (cpu_id != 0) {
        VLTR_LOG(LOG_ERR, "invalid cpu_id %d", int(cpu_id));
        return VLTR_ERR_INVALID_ARG;
    }
    counters_reset();
    return VLTR_OK;
}

vltr_rc_t mibstat_get_profilingMib(void*, mibstat_profilingMib_t* out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "NULL parameter");
        return VLTR_ERR_INVALID_ARG;
    }
    // Also zeroes the Arc1 and Arc2 parts, which nothing below fills, and the thread entries
    // beyond count.
    std::memset(out, 0, sizeof *out);
    prof_cycles_info_t info{};
    prof_thread_entry_t entries[PROF_MIB_THREADS];
    unsigned count = PROF_MIB_THREADS;
    vltr_rc_t rc = prof_stats_get(0, &info, entries, &count);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "prof_stats_get(ARM) failed: %d", int(rc));
        return rc;
    }
    out->profilingTotalArmCnt = info.total;
    out->profilingIdleArmCnt = info.idle;
    out->profilingIsrArmCnt = info.isrs;
    for (unsigned i = 0; i < count; ++i) {
        out->profilingThreadsArm[i].profilingThreadCyclesCnt = entries[i].cycles;
        copy_name(out->profilingThreadsArm[i].profilingThreadName, entries[i].thread_name);
    }
    return VLTR_OK;
}

vltr_rc_t mibstat_reset_profilingMib(void*) {
    vltr_rc_t rc = prof_stats_reset(0);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "prof_stats_reset(ARM) failed: %d", int(rc));
    return rc;
}
