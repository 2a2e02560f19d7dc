/*
 * Adapts the FAT kit's system calls to the ThreadX kernel and the platform's clock. The event,
 * mutex and task operations pass the caller's control blocks straight to the kernel and reduce its
 * many status codes to success or error. Directory-entry stamps take their time through a
 * replaceable clock function, the state these functions share. The card hooks at the end give
 * fixed answers.
 */
#include "tarvel/fs/fs_kit_port.h"

#include <sys/time.h>

#include <ctime>

#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timestd.h"

namespace {

// 1000 us divided by 500 us; a 10 ms sleep is therefore 20 ticks.
constexpr ULONG kTicksPerMs = 2;   // 500 us ticks
// The system's clock: the time of day, set once navigation has set the system time.
int system_clock(int64_t* posix_seconds, bool* time_is_set) {
    struct timeval tv;
    if (fw::gettimeofday(&tv, nullptr) != 0) return -1;
    *posix_seconds = tv.tv_sec;
    *time_is_set = nav_sys_time_status_get() == MIB_navSysTimeStatus_set;
    return 0;
}

// Starts with the system clock, so stamps work without any install call.
psp_clock_func_t g_clock = system_clock;

// The kit's entry takes one 32-bit argument; the kernel hands a ULONG.
void task_entry(ULONG arg) {
    // The entry function itself travels in the kernel's single thread argument, so a ULONG must be
    // able to hold a pointer. The kit's task always receives 0.
    auto* dsc_entry = reinterpret_cast<void (*)(uint32_t)>(arg);
    dsc_entry(0);
}

}  // namespace

int oal_event_create(oal_event_t* event) {
    return tx_event_flags_create(event, "hcc_event") == TX_SUCCESS ? OAL_SUCCESS : OAL_ERROR;
}

int oal_event_delete(oal_event_t* event) {
    return tx_event_flags_delete(event) == TX_SUCCESS ? OAL_SUCCESS : OAL_ERROR;
}

int oal_event_get(oal_event_t* event, oal_event_flag_t wanted, oal_event_flag_t* got,
                  oal_event_timeout_t timeout) {
    ULONG actual = 0;
    // TX_OR_CLEAR wakes on any wanted flag and clears those flags in the same step, so one event
    // is not taken twice. A timeout is returned as OAL_ERROR like other failures.
    if (tx_event_flags_get(event, wanted, TX_OR_CLEAR, &actual, timeout) != TX_SUCCESS) return OAL_ERROR;
    if (got) *got = actual;
    return OAL_SUCCESS;
}

int oal_event_set(oal_event_t* event, oal_event_flag_t flags, oal_task_id_t) {
    return tx_event_flags_set(event, flags, TX_OR) == TX_SUCCESS ? OAL_SUCCESS : OAL_ERROR;
}

// The kernel allows flags to be set from an interrupt handler, so the interrupt variant needs no
// code of its own.
int oal_event_set_int(oal_event_t* event, oal_event_flag_t flags, oal_task_id_t task) {
    return oal_event_set(event, flags, task);
}

int oal_mutex_create(oal_mutex_t* mutex) {
    return tx_mutex_create(mutex, "hcc_mutex", TX_NO_INHERIT) == TX_SUCCESS ? OAL_SUCCESS : OAL_ERROR;
}

int oal_mutex_delete(oal_mutex_t* mutex) {
    return tx_mutex_delete(mutex) == TX_SUCCESS ? OAL_SUCCESS : OAL_ERROR;
}

int oal_mutex_get(oal_mutex_t* mutex) {
    // Waits without limit. ThreadX mutexes can be taken again by their owner, and each get needs
    // its own put.
    return tx_mutex_get(mutex, TX_WAIT_FOREVER) == TX_SUCCESS ? OAL_SUCCESS : OAL_ERROR;
}

int oal_mutex_put(oal_mutex_t* mutex) {
    return tx_mutex_put(mutex) == TX_SUCCESS ? OAL_SUCCESS : OAL_ERROR;
}

int oal_task_create(oal_task_t* task, const oal_task_dsc_t* dsc, oal_task_id_t* task_id) {
    if (!task || !dsc || !dsc->entry) return OAL_ERROR;
    // The preemption threshold equals the priority, so any higher-priority thread can preempt the
    // task. TX_AUTO_START makes it ready at once, so it may run before *task_id is stored below.
    UINT rc = tx_thread_create(task, dsc->name, task_entry, reinterpret_cast<ULONG>(dsc->entry),
                               dsc->stack_ptr, dsc->stack_size, dsc->priority, dsc->priority,
                               TX_NO_TIME_SLICE, TX_AUTO_START);
    if (rc != TX_SUCCESS) return OAL_ERROR;
    if (task_id) *task_id = task;
    return OAL_SUCCESS;
}

int oal_task_delete(oal_task_t* task) {
    // The kernel deletes only completed or terminated threads, so the termination has to come
    // first.
    tx_thread_terminate(task);
    return tx_thread_delete(task) == TX_SUCCESS ? OAL_SUCCESS : OAL_ERROR;
}

void oal_task_yield(void) { tx_thread_relinquish(); }

oal_task_id_t oal_task_get_id(void) { return tx_thread_identify(); }

// Sleeps the milliseconds asked (at least one).
void oal_task_sleep(uint32_t ms) { tx_thread_sleep(ULONG(ms ? ms : 1) * kTicksPerMs); }

// Passing null goes back to the system clock, so g_clock is never null and is called without a
// check.
void psp_clock_install(psp_clock_func_t clock) { g_clock = clock ? clock : system_clock; }

void psp_getcurrenttimedate(t_psp_timedate* p_timedate) {
    int64_t seconds = 0;
    bool time_is_set = false;
    // Any failure leaves the caller's structure untouched, so it should hold usable values
    // beforehand.
    if (!p_timedate || g_clock(&seconds, &time_is_set) != 0) return;
    time_t t = time_t(seconds);
    struct tm local;
    if (!localtime_r(&t, &local)) return;
    p_timedate->sec = uint8_t(local.tm_sec);
    p_timedate->min = uint8_t(local.tm_min);
    p_timedate->hour = uint8_t(local.tm_hour);
    // Until the system time is set its date means nothing: entries keep the FAT epoch's date.
    bool dated = time_is_set && local.tm_year >= 80;
    // tm counts months from 0 and years from 1900, and FAT dates begin in 1980, hence the test for
    // 80. A set clock with tm_mon 0 and tm_year 124 gives month 1 of 2024; an unset one gives
    // 1980-01-01 with the time of day kept.
    p_timedate->day = dated ? uint8_t(local.tm_mday) : 1;
    p_timedate->month = dated ? uint8_t(local.tm_mon + 1) : 1;
    p_timedate->year = dated ? uint16_t(local.tm_year + 1900) : 1980;
}

int mmcsd_hw_init(void) { return 0; }
void mmcsd_hw_delete(void) {}
int mmcsd_hw_card_is_present(void) { return 1; }
int mmcsd_hw_card_is_wp(void) { return 0; }
