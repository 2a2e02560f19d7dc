// The CAN start-up step, the service's sockets over both controllers on the model's bus, and the
// CAN watchdog on a silent bus.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "can/can_init.h"
#include "can/can_service.h"
#include "sim_chip.h"
#include "tarvel/alarm/periodic_alarm.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/cpu/reset.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/irq/irq.h"
#include "tx_api.h"

// The unit's settings: none, so the start-up leaves the watchdog off.
vltr_rc_t bootparam_get(const char*, char*, size_t*) { return VLTR_ERR_NOT_FOUND; }

// The board hook, counted.
std::atomic<int> g_wd_expiries{0};
vltr_rc_t can_wd_user_handler() {
    g_wd_expiries++;
    return VLTR_OK;
}

namespace {

const vltr_wait_t kSecond{VLTR_WAIT_INTERVAL, 1000000};

struct CanService : ::testing::Test {
    static void SetUpTestSuite() {
        sim::chip::install_models();
        tarvel_vic_init();
        arm_low_level_init();
        ASSERT_EQ(sys_init_can(), VLTR_OK);
        ASSERT_EQ(can_default_service_get(&service), VLTR_OK);
    }
    void TearDown() override {
        for (can_socket_t* s : sockets) can_socket_delete(s);
        sockets.clear();
    }
    can_socket_t* open(can_device_id_t device) {
        can_socket_config_t config{device, CAN_DEFAULT_FILTER_ARRAY, 1};
        can_socket_t* s = nullptr;
        EXPECT_EQ(can_socket_create(service, &s, &config), VLTR_OK);
        if (s) sockets.push_back(s);
        return s;
    }
    static can_service_t* service;
    std::vector<can_socket_t*> sockets;
};
can_service_t* CanService::service;

struct Received {
    vltr_rc_t rc;
    uint8_t data[8];
    uint32_t size;
    can_id_t id;
};

Received receive(can_socket_t* s, const vltr_wait_t* wait) {
    Received r{};
    r.rc = can_receive(s, r.data, &r.size, &r.id, wait);
    return r;
}

}  // namespace

TEST_F(CanService, FramesSentOnOneControllerReachTheOthersSockets) {
    can_socket_t* on0 = open(0);
    can_socket_t* on1 = open(1);
    can_socket_t* on_all = open(CAN_DEVICE_ID_ALL);
    struct {
        can_socket_t* from;
        can_socket_t* to;
        can_socket_t* silent;
        can_id_t id;
        uint32_t size;
    } const cases[] = {
        {on0, on1, on0, 0x123, 4},
        {on1, on0, on1, CAN_ID_EXT_FLAG | 0x1234567, 8},
        {on0, on1, on0, CAN_ID_RTR_FLAG | 0x7FF, 0},
        {on1, on0, on1, CAN_ID_EXT_FLAG | CAN_ID_RTR_FLAG | 0x55, 0},
    };
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const auto& c : cases) {
        ASSERT_EQ(can_send(c.from, data, c.size, c.id, nullptr), VLTR_OK) << std::hex << c.id;
        for (can_socket_t* s : {c.to, on_all}) {
            Received r = receive(s, &kSecond);
            ASSERT_EQ(r.rc, VLTR_OK) << std::hex << c.id;
            EXPECT_EQ(r.id, c.id);
            EXPECT_EQ(r.size, c.size);
            EXPECT_EQ(std::memcmp(r.data, data, c.size), 0);
        }
        EXPECT_EQ(receive(c.silent, nullptr).rc, VLTR_ERR_NOT_READY) << "the sender's own socket stays empty";
        EXPECT_EQ(receive(on_all, nullptr).rc, VLTR_ERR_NOT_READY);
    }
}

TEST_F(CanService, SocketsAndSendsAreCheckedAtTheEdge) {
    can_socket_t* on0 = open(0);
    can_socket_t* on2 = open(2);
    const uint8_t data[9] = {};
    EXPECT_EQ(can_send(on0, data, 9, 0x1, nullptr), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(can_send(on0, data, 1, 0x1, &vltr_wait_forever), VLTR_ERR_INVALID_ARG);
    EXPECT_EQ(can_send(on0, data, 1, 0x800, nullptr), VLTR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(can_send(on2, data, 1, 0x1, nullptr), VLTR_ERR_INVALID_STATE);
    EXPECT_EQ(receive(on0, nullptr).rc, VLTR_ERR_NOT_READY);

    const can_id_filter_t filter[1] = {{0x100, 0x7FF}};
    can_socket_config_t filtered{0, filter, 1};
    can_socket_t* s = nullptr;
    EXPECT_EQ(can_socket_create(service, &s, &filtered), VLTR_ERR_NOT_SUPPORTED);

    while (sockets.size() < CAN_SOCKETS_MAX) ASSERT_NE(open(1), nullptr);
    can_socket_config_t config{1, CAN_DEFAULT_FILTER_ARRAY, 1};
    EXPECT_EQ(can_socket_create(service, &s, &config), VLTR_ERR_NO_MEMORY);
}

namespace {

// The watchdog alarm's first check is made: its timer expired once (it is rescheduled past its
// first expiry, a tick after `started`) and was handed over, and the alarm's thread took the
// flag and, its check made, waits for the next one.
bool first_alarm_check_done(ULONG started) {
    TX_TIMER* t = _tx_timer_created_ptr;
    for (ULONG i = 0; i < _tx_timer_created_count; ++i, t = t->tx_timer_created_next) {
        if (std::strcmp(t->tx_timer_name, "periodic_alarm.timer") != 0) continue;
        auto* alarm = reinterpret_cast<periodic_alarm_t*>(t->tx_timer_expiration_input);
        const TX_THREAD& thread = alarm->thread.thread;
        if (std::strcmp(thread.tx_thread_name, "CAN WD") != 0) continue;
        return t->tx_timer_expiry_tick > uint64_t(started) + 1 && t->tx_timer_pending == 0 &&
               alarm->event.tx_event_flags_group_current == 0 && thread.tx_thread_state == TX_EVENT_FLAG;
    }
    return false;
}

}  // namespace

TEST_F(CanService, WatchdogActsAfterSevenSilentChecksUntilAFrameArrives) {
    constexpr gpio_num_t kResetPin = 5;
    can_driver_t* d0 = nullptr;
    ASSERT_EQ(can_driver_get_device(0, &d0), VLTR_OK);
    d0->can_driver_config.can_gpio_reset = kResetPin;
    d0->can_driver_config.can_gpio_reset_polarity = 0;
    ASSERT_EQ(gpio_dir_set(kResetPin, GPIO_OUTPUT), VLTR_OK);
    ASSERT_EQ(gpio_data_set(kResetPin, 1), VLTR_OK);
    auto reset_level = [&] {
        uint32_t level = 0;
        EXPECT_EQ(gpio_data_get(kResetPin, &level), VLTR_OK);
        return level != 0;
    };

    // The alarm makes its first check a tick after its start (the runner waits until it is
    // made), the next one five seconds later; the test makes the others itself.
    ULONG started = tx_time_get();
    ASSERT_EQ(can_wd_start(), VLTR_OK);
    for (int waited = 0; waited < 60000 && !first_alarm_check_done(started); ++waited) tx_thread_sleep(1);
    ASSERT_TRUE(first_alarm_check_done(started));
    for (int check = 2; check <= 6; ++check) can_wd_check();
    EXPECT_EQ(g_wd_expiries, 0);
    EXPECT_TRUE(reset_level());
    can_wd_check();   // the seventh silent check
    EXPECT_EQ(g_wd_expiries, 1);
    EXPECT_FALSE(reset_level());
    can_wd_check();   // and every one after it
    EXPECT_EQ(g_wd_expiries, 2);

    // One frame received by controller 0 starts the count again.
    ASSERT_EQ(gpio_data_set(kResetPin, 1), VLTR_OK);
    can_socket_t* on1 = open(1);
    ASSERT_EQ(can_send(on1, "w", 1, 0x10, nullptr), VLTR_OK);
    for (int check = 1; check <= 7; ++check) can_wd_check();
    EXPECT_EQ(g_wd_expiries, 2);
    EXPECT_TRUE(reset_level());
    d0->can_driver_config.can_gpio_reset = GPIO_NUM_NONE;
}
