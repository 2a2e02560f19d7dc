// The navigation service: newest item only, a fix before a report, the result codes, and
// interval waits that last their time even when the time of day is stepped meanwhile or the
// kernel's tick count trails its clock.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "navigation/nav_service.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_host.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/irq/irq.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/timer.h"
#include "tarvel/timer/timestd.h"
#include "tx_api.h"

namespace {

nav_service_t* service() {
    static nav_service_t* s = [] {
        nav_service_t* created = nullptr;
        EXPECT_EQ(nav_local_service_create(&created), VLTR_OK);
        return created;
    }();
    return s;
}

nav_fix_t fix_at(double lat) {
    nav_fix_t f;
    nav_fix_init(&f);
    f.position_latitude_deg = lat;
    return f;
}

void publish_report(size_t satellites) {
    nav_data_t d = {};
    d.data_type = NAV_DATA_TYPE_SAT;
    d.sat.satellite_info_array_size = satellites;
    ASSERT_EQ(nav_data_publish(service(), &d), VLTR_OK);
}

struct Sub {
    explicit Sub(uint32_t mask) { EXPECT_EQ(nav_data_subscriber_create(service(), mask, &s), VLTR_OK); }
    ~Sub() { nav_data_subscriber_delete(s); }
    nav_data_subscriber_t* s = nullptr;
};

TEST(NavService, OneServiceAndArgumentCodes) {
    nav_service_t* again = nullptr;
    ASSERT_EQ(nav_local_service_create(&again), VLTR_OK);
    EXPECT_EQ(again, service());   // a second creation hands out the one service
    nav_service_t* got = nullptr;
    EXPECT_EQ(nav_default_service_get(&got), VLTR_OK);
    EXPECT_EQ(got, service());
    nav_data_subscriber_t* sub = nullptr;
    EXPECT_EQ(nav_data_subscriber_create(service(), 0, &sub), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(nav_data_subscriber_create(service(), 4, &sub), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(nav_data_subscriber_create(nullptr, 1, &sub), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(nav_data_publish(service(), nullptr), VLTR_ERR_INVALID_ARG);
    Sub s(3);
    nav_data_t d;
    const vltr_wait_t zero = {VLTR_WAIT_INTERVAL, 0};
    EXPECT_EQ(nav_data_receive(s.s, &d, &zero), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(nav_data_receive(s.s, nullptr, nullptr), VLTR_ERR_INVALID_ARG);
    nav_subscriber orphan = {0, 0, 1, nullptr};
    EXPECT_EQ(nav_data_receive(&orphan, &d, nullptr), VLTR_ERR_INVALID_STATE);
}

TEST(NavService, TheNewestItemOnlyAndAFixBeforeAReport) {
    struct Step { char op; double lat; vltr_rc_t rc; uint32_t type; } steps[] = {
        // op: f publish a fix at lat, s publish a report, r receive (no wait)
        {'f', 1, 0, 0}, {'f', 2, 0, 0}, {'f', 3, 0, 0},
        {'n', 0, 0, 0},                                   // a new subscriber (mask 3)
        {'r', 3, VLTR_OK, NAV_DATA_TYPE_FIX},             // the latest fix at once
        {'r', 0, VLTR_ERR_NOT_READY, 0},
        {'f', 4, 0, 0}, {'f', 5, 0, 0},
        {'r', 5, VLTR_OK, NAV_DATA_TYPE_FIX},             // only the second of two
        {'s', 0, 0, 0}, {'f', 6, 0, 0},
        {'r', 6, VLTR_OK, NAV_DATA_TYPE_FIX},             // the fix first
        {'r', 0, VLTR_OK, NAV_DATA_TYPE_SAT},             // then the report
        {'r', 0, VLTR_ERR_NOT_READY, 0},
    };
    nav_data_subscriber_t* sub = nullptr;
    for (const Step& st : steps) {
        nav_data_t d;
        nav_data_init(&d);
        switch (st.op) {
        case 'f': {
            nav_fix_t f = fix_at(st.lat);
            ASSERT_EQ(nav_fix_publish(service(), &f), VLTR_OK);
            break;
        }
        case 's': publish_report(7); break;
        case 'n': ASSERT_EQ(nav_data_subscriber_create(service(), 3, &sub), VLTR_OK); break;
        case 'r':
            ASSERT_EQ(nav_data_receive(sub, &d, nullptr), st.rc) << "lat " << st.lat;
            if (st.rc != VLTR_OK) break;
            EXPECT_EQ(d.data_type, st.type);
            if (st.type == NAV_DATA_TYPE_FIX) EXPECT_EQ(d.fix.position_latitude_deg, st.lat);
            if (st.type == NAV_DATA_TYPE_SAT) EXPECT_EQ(d.sat.satellite_info_array_size, 7u);
            break;
        }
    }
    nav_data_subscriber_delete(sub);
}

// Publishes a satellite report every 10 ms (each wakes the waiting fix subscriber) and, after
// 100 ms, steps the time of day by `step_s`.
struct Noise {
    static void entry(ULONG arg) {
        auto* self = reinterpret_cast<Noise*>(arg);
        for (int i = 0; !self->stop; ++i) {
            publish_report(1);
            if (i == 10) {
                struct timeval tv;
                fw::gettimeofday(&tv, nullptr);
                tv.tv_sec += self->step_s;
                fw::settimeofday(&tv, nullptr);
            }
            tx_thread_sleep(20);
        }
        self->done = true;
    }
    long step_s;
    std::atomic<bool> stop{false}, done{false};
    TX_THREAD thread;
    alignas(16) unsigned char stack[16 * 1024];
};

TEST(NavService, AnIntervalWaitLastsItsTimeWhateverTheTimeOfDayDoes) {
    static bool set_up = [] {
        sim::host::map_scratch_sram(true);
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        tarvel_timer_init();
        set_leap_seconds_since_2004(5);
        settimeofday_func = _settimeofday_r;
        struct timeval tv = {1773482400, 0};
        return fw::settimeofday(&tv, nullptr) == 0;
    }();
    ASSERT_TRUE(set_up);
    for (long step : {0L, 3600L, -3600L}) {
        Sub fixes(NAV_DATA_TYPE_FIX);
        nav_data_t d;
        while (nav_data_receive(fixes.s, &d, nullptr) == VLTR_OK) {
        }
        auto noise = std::make_unique<Noise>();
        noise->step_s = step;
        ASSERT_EQ(tx_thread_create(&noise->thread, "nav noise", Noise::entry, reinterpret_cast<ULONG>(noise.get()),
                                   noise->stack, sizeof noise->stack, 20, 20, TX_NO_TIME_SLICE, TX_AUTO_START),
                  TX_SUCCESS);
        const vltr_wait_t wait = {VLTR_WAIT_INTERVAL, 250000};
        const uint64_t t0 = sim::clock::now_ns();
        EXPECT_EQ(nav_data_receive(fixes.s, &d, &wait), VLTR_ERR_TIMEOUT);
        const double ms = double(sim::clock::now_ns() - t0) / 1e6;
        EXPECT_GE(ms, 249.0) << "step " << step;
        EXPECT_LT(ms, 2000.0) << "step " << step;   // a loaded machine may be late, never an hour
        noise->stop = true;
        while (!noise->done) tx_thread_sleep(2);
        tx_thread_terminate(&noise->thread);
        tx_thread_delete(&noise->thread);
    }
}

// The kernel's tick count may trail its clock (a model's pending work held it back; a busy CPU
// counts the held-back ticks late): a wait begun then still lasts its interval, also when wakes
// come meanwhile. A deadline reckoned from the trailing count ended it early.
TEST(NavService, AnIntervalWaitBegunWhileTheTickCountTrailsLastsItsTime) {
    static TX_SEMAPHORE answer;
    ASSERT_EQ(tx_semaphore_create(&answer, "answer", 0), TX_SUCCESS);
    Sub fixes(NAV_DATA_TYPE_FIX);
    nav_data_t d;
    while (nav_data_receive(fixes.s, &d, nullptr) == VLTR_OK) {
    }
    auto noise = std::make_unique<Noise>();
    noise->step_s = 0;
    ASSERT_EQ(tx_thread_create(&noise->thread, "nav noise", Noise::entry, reinterpret_cast<ULONG>(noise.get()),
                               noise->stack, sizeof noise->stack, 20, 20, TX_NO_TIME_SLICE, TX_AUTO_START),
              TX_SUCCESS);
    // The count falls 600 ticks behind the clock: a model's work holds it for 300 ms.
    sim::clock::PendingWork work;
    work.due_at(sim::clock::now_ns());
    std::thread model([&] {
        usleep(300000);
        tx_semaphore_put(&answer);
        work.done();
    });
    ASSERT_EQ(tx_semaphore_get(&answer, TX_WAIT_FOREVER), TX_SUCCESS);
    model.join();
    const vltr_wait_t wait = {VLTR_WAIT_INTERVAL, 250000};
    const uint64_t t0 = sim::clock::now_ns();
    EXPECT_EQ(nav_data_receive(fixes.s, &d, &wait), VLTR_ERR_TIMEOUT);
    const double ms = double(sim::clock::now_ns() - t0) / 1e6;
    EXPECT_GE(ms, 249.0);
    EXPECT_LT(ms, 2000.0);   // a loaded machine may be late
    noise->stop = true;
    while (!noise->done) tx_thread_sleep(2);
    tx_thread_terminate(&noise->thread);
    tx_thread_delete(&noise->thread);
    tx_semaphore_delete(&answer);
}

}  // namespace
