// The CAN start-up step.

#include <array>
#include <cstdlib>

#include "can/can_init.h"
#include "can/can_service.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"

namespace {

// Brings CAN up in one pass over the controllers: each driver is created from the one
// configuration below, its send function is attached, and its bit group joins the supported mask.
// The collected drivers and mask then go to the service in a single call. The first failure ends
// the start-up and its code travels back to the caller.
constexpr can_driver_config_t kDriverConfig = {
    .speed = CAN_SPEED_500_KBPS,
    .can_gpio_enable = GPIO_NUM_NONE,
    .can_gpio_enable_polarity = 1,
    .can_gpio_stbn = GPIO_NUM_NONE,
    .can_gpio_stbn_polarity = 1,
    .can_gpio_reset = GPIO_NUM_NONE,
    .can_gpio_reset_polarity = 0,
};
// Device 0 contributes bit 0 and device 1 contributes bits 1 and 2, so the finished mask is 1 | 6
// = 7 and sockets may name device ids 0 to 2.
constexpr std::array<uint32_t, CAN_DEVICES_NUM> kSupportedBit = {1, 6};

uint32_t wd_enable_parameter() {
    char value[16] = {};
    size_t size = sizeof value;
    // An unreadable parameter counts as 0, as does text without a leading number, and 0 leaves the
    // watchdog off.
    if (bootparam_get("can_wd_enable", value, &size) != VLTR_OK) return 0;
    return uint32_t(std::strtoul(value, nullptr, 10));
}

vltr_rc_t int_sys_init_can() {
    can_hw_service_config_t config{};
    for (uint8_t device = 0; device < CAN_DEVICES_NUM; ++device) {
        vltr_rc_t rc = can_driver_init(device, &kDriverConfig, &config.driver[device]);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "can_driver_init failed, device_id: %d rc = %d", int(device), int(rc));
            return rc;
        }
        // A local is enough here because can_device_attach copies the structure.
        const can_device_t handler = {can_driver_send, config.driver[device]};
        rc = can_device_attach(nullptr, device, &handler);
        if (rc != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "can_device_attach failed, device_id: %d rc = %d", int(device), int(rc));
            return rc;
        }
        config.supported_devices |= kSupportedBit[device];
    }
    config.sched_params = {1, 0};
    config.led_gpio = GPIO_NUM_NONE;
    config.can_wd_enable = wd_enable_parameter();
    vltr_rc_t rc = can_hw_service_init(&config);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "can_hw_service_init failed, rc = %d", int(rc));
    return rc;
}

}  // namespace

vltr_rc_t sys_init_can() {
    fw::printf("Initializing CAN ... ");
    vltr_rc_t rc = int_sys_init_can();
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to initialize CAN (rc=%d)", int(rc));
        return rc;
    }
    fw::printf("OK\n");
    return VLTR_OK;
}
