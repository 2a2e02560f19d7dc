// The kit's ports over the kernel: sleep, events, mutexes, tasks, and the clock that dates
// directory entries. Runs in the kernel's test-runner thread (priority 32).

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fat_test_support.h"
#include "fs_test_doubles.h"
#include "sim_fs.h"
#include "tarvel/fs/fs_kit_port.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timestd.h"

namespace {

// The kit's sleep sleeps what it is asked (two 500 us ticks a millisecond), at least 1 ms.
TEST(FsKitPort, SleepSleepsWhatIsAsked) {
    const std::vector<std::pair<uint32_t, ULONG>> cases = {{5, 10}, {10, 20}, {100, 200}, {0, 2}};
    for (auto [ms, ticks] : cases) {
        ULONG start = tx_time_get();
        oal_task_sleep(ms);
        EXPECT_GE(tx_time_get() - start, ticks) << ms << " ms";
    }
}

TEST(FsKitPort, EventsTakeWhatTheyGet) {
    oal_event_t event;
    ASSERT_EQ(oal_event_create(&event), OAL_SUCCESS);
    EXPECT_STREQ(event.tx_event_flags_group_name, "hcc_event");
    oal_event_flag_t got = 0x55;
    EXPECT_EQ(oal_event_get(&event, 0x1, &got, 2), OAL_ERROR);   // time-out
    EXPECT_EQ(got, 0x55u);
    EXPECT_EQ(oal_event_set_int(&event, 0x3, nullptr), OAL_SUCCESS);
    EXPECT_EQ(oal_event_get(&event, 0x1, &got, 0), OAL_SUCCESS);
    EXPECT_EQ(got, 0x3u);
    EXPECT_EQ(oal_event_get(&event, 0x1, &got, 0), OAL_ERROR);   // cleared: it was asked for
    EXPECT_EQ(oal_event_get(&event, 0x2, &got, 0), OAL_SUCCESS);  // not asked for, still set
    EXPECT_EQ(oal_event_delete(&event), OAL_SUCCESS);
}

std::vector<std::string> task_trace;
oal_mutex_t task_mutex;

void kit_task(uint32_t arg) {
    task_trace.push_back("task arg " + std::to_string(arg));
    oal_mutex_get(&task_mutex);
    task_trace.push_back("task has mutex");
    oal_mutex_put(&task_mutex);
}

// A task starts at once when more urgent than its creator, and waits on the kit's mutex.
TEST(FsKitPort, TasksAndMutexes) {
    ASSERT_EQ(oal_mutex_create(&task_mutex), OAL_SUCCESS);
    EXPECT_STREQ(task_mutex.tx_mutex_name, "hcc_mutex");
    ASSERT_EQ(oal_mutex_get(&task_mutex), OAL_SUCCESS);
    static oal_task_t task;
    alignas(16) static unsigned char stack[8192];
    oal_task_dsc_t dsc{"hcc task", kit_task, 20, sizeof stack, stack};
    oal_task_id_t id = nullptr;
    ASSERT_EQ(oal_task_create(&task, &dsc, &id), OAL_SUCCESS);
    EXPECT_EQ(id, &task);
    EXPECT_EQ(task.tx_thread_priority, 20u);
    EXPECT_EQ(task_trace, (std::vector<std::string>{"task arg 0"}));
    EXPECT_EQ(oal_mutex_put(&task_mutex), OAL_SUCCESS);   // the task takes it at once
    EXPECT_EQ(task_trace, (std::vector<std::string>{"task arg 0", "task has mutex"}));
    EXPECT_EQ(oal_task_get_id(), tx_thread_identify());
    EXPECT_EQ(oal_task_delete(&task), OAL_SUCCESS);
    EXPECT_EQ(oal_mutex_delete(&task_mutex), OAL_SUCCESS);
}

int64_t clock_seconds;
bool clock_set;
int clock_rc;

int test_clock(int64_t* seconds, bool* is_set) {
    *seconds = clock_seconds;
    *is_set = clock_set;
    return clock_rc;
}

std::vector<int> fields(const t_psp_timedate& td) { return {td.sec, td.min, td.hour, td.day, td.month, td.year}; }

// The port dates entries with the system time once it is set; before, the time of day on
// 1980-01-01; with no readable time it writes nothing.
TEST(FsKitPort, ClockDatesEntriesOnceTheTimeIsSet) {
    setenv("TZ", "UTC", 1);
    struct Case {
        bool set;
        int rc;
        t_psp_timedate expected;
    };
    const t_psp_timedate untouched{1, 2, 3, 4, 5, 2000};
    const std::vector<Case> cases = {
        {true, 0, {7, 45, 13, 4, 5, 2026}},
        {false, 0, {7, 45, 13, 1, 1, 1980}},
        {true, 1, untouched},   // the time cannot be read
    };
    clock_seconds = 1777902307;   // 2026-05-04 13:45:07
    psp_clock_install(test_clock);
    for (const Case& c : cases) {
        clock_set = c.set;
        clock_rc = c.rc;
        t_psp_timedate td = untouched;
        psp_getcurrenttimedate(&td);
        EXPECT_EQ(fields(td), fields(c.expected));
    }
    psp_getcurrenttimedate(nullptr);
    psp_clock_install(nullptr);
}

// End to end with the system's own clock: the radio's time counter set through settimeofday,
// navigation's status, a file written through the kit.
TEST(FsKitPort, FilesTakeTheSystemTime) {
    setenv("TZ", "UTC", 1);
    fat_test::StateDir state;
    ASSERT_EQ(fs_test::boot(state.path()), VLTR_OK);
    set_timeofday_tsf_mode(0);
    settimeofday_func = _settimeofday_r;
    struct timeval tv{1777902307, 0};
    ASSERT_EQ(fw::settimeofday(&tv, nullptr), 0);
    F_STAT st;
    for (auto status : {MIB_navSysTimeStatus_notSet, MIB_navSysTimeStatus_set}) {
        nav_sys_time_status_set(status);
        F_FILE* f = fm_open("B:/dated", "w");
        ASSERT_NE(f, nullptr);
        fm_close(f);
        ASSERT_EQ(fm_stat("B:/dated", &st), F_NO_ERROR);
        const uint16_t expected_date = status == MIB_navSysTimeStatus_set ? (2026 - 1980) << 9 | 5 << 5 | 4
                                                                          : 0 << 9 | 1 << 5 | 1;
        EXPECT_EQ(st.modifieddate, expected_date) << int(status);
        EXPECT_EQ(st.modifiedtime >> 5, 13 << 6 | 45) << int(status);   // hour and minute
    }
    nav_sys_time_status_set(MIB_navSysTimeStatus_notSet);
    settimeofday_func = nullptr;
}

TEST(FsKitPort, CardHooks) {
    EXPECT_EQ(mmcsd_hw_init(), 0);
    EXPECT_EQ(mmcsd_hw_card_is_present(), 1);
    EXPECT_EQ(mmcsd_hw_card_is_wp(), 0);
    mmcsd_hw_delete();
}

}  // namespace
