// Commands of the SPBT2632 Bluetooth module on the serial-over-SPI bridge ("/dev/uart2"): each
// puts the module into command mode, sends one configuration command and returns it to data
// (bypass) mode. Answers are checked only while host notifications are on.
#pragma once

#include "tarvel/platform/vltr_rc.h"

#define SPBT2632_NAME_MAX 20

struct spbt2632_config_t {
    int notification_enable;
    const char* dev_name;   // null: keep the module's name
};

// Start-up: notifications off and the name from boot parameter "bt_dev_name" when present.
vltr_rc_t sys_init_spbt2632();
vltr_rc_t spbt2632_at_cmd_init(const spbt2632_config_t* config);
vltr_rc_t spbt2632_host_notification_set(int enable);
vltr_rc_t spbt2632_change_dev_name(const char* name);
int spbt2632_exist();
