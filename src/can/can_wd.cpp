// The CAN watchdog: every five seconds it looks at controller 0's receive counter; when the
// counter has not moved for seven checks in a row it calls the board hook and drives the reset
// line of each controller that has one, and repeats that at every further silent check.

#include "can/can_driver.h"
#include "can/can_init.h"
#include "tarvel/alarm/periodic_alarm.h"
#include "tarvel/gpio/gpio.h"
#include "tarvel/log/log.h"
#include "tarvel/platform/bug.h"

namespace {

constexpr uint64_t kPeriodUs = 5000000;
constexpr unsigned kSilentChecks = 6;   // checks without change counted before the expiry
constexpr ULONG kHaltTicks = 500;

struct can_wd_state {
    can_driver_t* driver;
    uint64_t rx_count;
    unsigned wd_faliure_count;
    periodic_alarm_t alarm;
    alignas(8) uint8_t stack[4096];
};

can_wd_state g_wd;

void can_wd_expired() {
    VLTR_LOG(LOG_INFO, "CAN watchdog expired");
    vltr_rc_t rc = can_wd_user_handler();
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "can_wd_user_handler failed: %d", int(rc));
    VLTR_LOG(LOG_INFO, "CAN watchdog: Halting the system");
    tx_thread_sleep(kHaltTicks);
    for (uint8_t device = 0; device < CAN_DEVICES_NUM; ++device) {
        can_driver_t* d = nullptr;
        if (can_driver_get_device(device, &d) != VLTR_OK) continue;
        const can_driver_config_t& c = d->can_driver_config;
        if (c.can_gpio_reset < GPIO_NUM_NONE) gpio_data_set(c.can_gpio_reset, c.can_gpio_reset_polarity);
    }
}

void can_wd_handler(periodic_alarm_t*) { can_wd_check(); }

}  // namespace

vltr_rc_t can_wd_user_handler() __attribute__((weak));
vltr_rc_t can_wd_user_handler() { return VLTR_OK; }

void can_wd_check() {
    mibstat_canDevEntry_t stats{};
    vltr_rc_t rc = can_driver_get_statistics(g_wd.driver, &stats);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Faild to get device HS CAN statistics");
    BUG_ON(rc != VLTR_OK);
    if (stats.canRxFrameCnt != g_wd.rx_count) {
        g_wd.rx_count = stats.canRxFrameCnt;
        g_wd.wd_faliure_count = 0;
    } else if (g_wd.wd_faliure_count < kSilentChecks) {
        g_wd.wd_faliure_count++;
    } else {
        can_wd_expired();
    }
}

vltr_rc_t can_wd_start() {
    vltr_rc_t rc = can_driver_get_device(0, &g_wd.driver);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Faild to get HS CAN device, rc = %u", rc);
        return rc;
    }
    mibstat_canDevEntry_t stats{};
    rc = can_driver_get_statistics(g_wd.driver, &stats);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Faild to get device HS CAN statistics, rc = %u", rc);
        return rc;
    }
    g_wd.rx_count = stats.canRxFrameCnt;
    g_wd.wd_faliure_count = 0;
    static const vltr_thread_attr_t thread_attr = {
        .name = "CAN WD", .stack = g_wd.stack, .stack_size = sizeof g_wd.stack, .priority = 40};
    static const periodic_alarm_attr_t alarm_attr = {.thread_attr = &thread_attr, .alarm_period_us = kPeriodUs};
    rc = periodic_alarm_start(&g_wd.alarm, &alarm_attr, can_wd_handler);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to start Periodic Alarm, rc = %u", rc);
        return rc;
    }
    return VLTR_OK;
}
