// Weak stand-ins for the neighbouring services of neighbours.h, enough for the records and the
// watchdogs to run until the owning modules are linked in.

#include "tarvel/neighbours/neighbours.h"

#include <cstdio>
#include <cstring>

#include "chip_bus.h"
#include "tarvel/bootparam/bootparam_shm.h"
#include "tarvel/platform/bug.h"

// The boot loader's area only: consecutive "name=value" texts.
__attribute__((weak)) vltr_rc_t bootparam_get(const char* name, char* value, size_t* size) {
    if (!name || !value || !size) return VLTR_ERR_INVALID_ARG;
    const char* p = static_cast<const char*>(bus_ptr(g_shared_boot_params.addr));
    if (!g_shared_boot_params.addr) return VLTR_ERR_INVALID_ARG;
    size_t name_len = std::strlen(name);
    for (uint32_t i = 0; i < g_shared_boot_params.entries; i++, p += std::strlen(p) + 1) {
        if (std::strncmp(p, name, name_len) != 0 || p[name_len] != '=') continue;
        const char* v = p + name_len + 1;
        size_t n = std::strlen(v);
        if (n + 1 > *size) return VLTR_ERR_NO_MEMORY;
        std::memcpy(value, v, n + 1);
        *size = n + 1;
        return VLTR_OK;
    }
    return VLTR_ERR_INVALID_ARG;
}

namespace {

constexpr ULONG kElapsed = 0x1;
constexpr ULONG kStop = 0x2;

void alarm_expired(ULONG arg) {
    auto* alarm = reinterpret_cast<periodic_alarm_t*>(arg);
    UINT rc = tx_event_flags_set(&alarm->event, kElapsed, TX_OR);
    BUG_ON(rc != TX_SUCCESS);
}

void alarm_loop(void* arg) {
    auto* alarm = static_cast<periodic_alarm_t*>(arg);
    for (;;) {
        ULONG bits = 0;
        UINT rc = tx_event_flags_get(&alarm->event, kElapsed | kStop, TX_OR_CLEAR, &bits, TX_WAIT_FOREVER);
        BUG_ON(rc != TX_SUCCESS);
        if (bits & kStop) return;
        alarm->handler(alarm);
    }
}

}  // namespace

__attribute__((weak)) vltr_rc_t periodic_alarm_start(periodic_alarm_t* alarm, const periodic_alarm_attr_t* attr,
                                                    periodic_alarm_handler_t handler) {
    if (!alarm || !attr || !handler) return VLTR_ERR_INVALID_ARG;
    alarm->handler = handler;
    alarm->period_us = attr->alarm_period_us;
    UINT trv = tx_event_flags_create(&alarm->event, const_cast<char*>("period_alarm.event"));
    BUG_ON(trv != TX_SUCCESS);
    vltr_rc_t rc = vltr_thread_create(&alarm->thread, attr->thread_attr, alarm_loop, alarm);
    if (rc != VLTR_OK) return rc;
    ULONG ticks = ULONG((attr->alarm_period_us + 499) / 500);
    trv = tx_timer_create(&alarm->timer, const_cast<char*>("periodic_alarm.timer"), alarm_expired,
                          reinterpret_cast<ULONG>(alarm), 1, ticks ? ticks : 1, TX_AUTO_ACTIVATE);
    BUG_ON(trv != TX_SUCCESS);
    return VLTR_OK;
}

__attribute__((weak)) void periodic_alarm_stop(periodic_alarm_t* alarm) {
    UINT rc = tx_timer_deactivate(&alarm->timer);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_timer_delete(&alarm->timer);
    BUG_ON(rc != TX_SUCCESS);
    rc = tx_event_flags_set(&alarm->event, kStop, TX_OR);
    BUG_ON(rc != TX_SUCCESS);
    vltr_thread_join(&alarm->thread);
    rc = tx_event_flags_delete(&alarm->event);
    BUG_ON(rc != TX_SUCCESS);
}


// GPIO pins as plain levels: an output holds what was written.
namespace {
constexpr unsigned kPins = 32;
uint32_t pin_levels;
uint32_t pin_outputs;
}  // namespace

__attribute__((weak)) vltr_rc_t gpio_dir_set(gpio_num_t pin, gpio_dir_t direction) {
    if (pin >= kPins) return VLTR_ERR_INVALID_ARG;
    if (direction > GPIO_OUTPUT) return VLTR_ERR_NOT_SUPPORTED;
    pin_outputs = direction == GPIO_OUTPUT ? pin_outputs | (1u << pin) : pin_outputs & ~(1u << pin);
    return VLTR_OK;
}

__attribute__((weak)) vltr_rc_t gpio_data_set(gpio_num_t pin, int level) {
    if (pin >= kPins) return VLTR_ERR_INVALID_ARG;
    pin_levels = level ? pin_levels | (1u << pin) : pin_levels & ~(1u << pin);
    return VLTR_OK;
}

__attribute__((weak)) vltr_rc_t gpio_data_get(gpio_num_t pin, uint32_t* level) {
    if (pin >= kPins || !level) return VLTR_ERR_INVALID_ARG;
    *level = pin_levels & (1u << pin);
    return VLTR_OK;
}
