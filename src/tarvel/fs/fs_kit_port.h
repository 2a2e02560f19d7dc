// The ports the FAT kit and its NOR flash driver reach the system through: OS abstraction
// (event groups, mutexes, tasks, sleep) over the kernel, the clock stamped on directory
// entries, and the SD card's hardware hooks. Port operations return OAL_SUCCESS (0) or
// OAL_ERROR (1).
#pragma once

#include <cstdint>

#include "fat_api.h"
#include "tx_api.h"

#define OAL_SUCCESS 0
#define OAL_ERROR 1

typedef TX_EVENT_FLAGS_GROUP oal_event_t;
typedef TX_MUTEX oal_mutex_t;
typedef TX_THREAD oal_task_t;
typedef TX_THREAD* oal_task_id_t;
typedef ULONG oal_event_flag_t;
typedef ULONG oal_event_timeout_t;   // kernel ticks

struct oal_task_dsc_t {
    const char* name;
    void (*entry)(uint32_t arg);
    unsigned priority;
    unsigned long stack_size;
    void* stack_ptr;
};

int oal_event_create(oal_event_t* event);
int oal_event_delete(oal_event_t* event);
// Waits for any of `wanted`, takes (clears) what it got and stores it in *got.
int oal_event_get(oal_event_t* event, oal_event_flag_t wanted, oal_event_flag_t* got,
                  oal_event_timeout_t timeout);
int oal_event_set(oal_event_t* event, oal_event_flag_t flags, oal_task_id_t task);
int oal_event_set_int(oal_event_t* event, oal_event_flag_t flags, oal_task_id_t task);

int oal_mutex_create(oal_mutex_t* mutex);
int oal_mutex_delete(oal_mutex_t* mutex);
int oal_mutex_get(oal_mutex_t* mutex);
int oal_mutex_put(oal_mutex_t* mutex);

int oal_task_create(oal_task_t* task, const oal_task_dsc_t* dsc, oal_task_id_t* task_id);
int oal_task_delete(oal_task_t* task);
void oal_task_yield(void);
oal_task_id_t oal_task_get_id(void);
void oal_task_sleep(uint32_t ms);

// The clock the entry stamps come from: fills the POSIX time of day and tells whether the system
// time has been set. By default the time of day (gettimeofday) and navigation's system-time
// status; a test may install another (null restores the default). When the time cannot be read
// (non-zero result) the port writes nothing.
typedef int (*psp_clock_func_t)(int64_t* posix_seconds, bool* time_is_set);
void psp_clock_install(psp_clock_func_t clock);

// Local date and time once the system time is set; before that the time of day on 1980-01-01.
// (void psp_getcurrenttimedate(t_psp_timedate*) is declared with the kit.)

// SD card hardware hooks: a card is always present and never write-protected.
// (mmcsd_hw_init, mmcsd_hw_delete, mmcsd_hw_card_is_present, mmcsd_hw_card_is_wp are declared
// with the kit, whose card driver calls them.)
