// The navigation step of the system start-up: the navigation service, the values of
// "B:/nav-mib.conf" (or the boot parameters without one), the receiver's UART, the GNSS layer,
// the data-source manager and the update thread; the file is left up to date.
#pragma once

#include "mibconf/mib_service.h"
#include "mibconf/mib_types.h"
#include "navigation/nav_update.h"
#include "tarvel/platform/vltr_rc.h"

// 0, or the failing step's code. Prints "Initializing NAV service ... " and "OK".
vltr_rc_t sys_init_nav();
// The data source from the boot parameters "gpsd_remote" and "arm_user_nav_publisher_enabled".
mib_navDataSource_t nav_boot_param_init(mib_service_t* service);
// 1 once the step found navGnssInputDeviceIndex 2: the console is to be switched off.
int nav_console_switch_off_requested();

// The test hook (nav_test_hook.cpp), linked only into the test program stationfw_test, never
// into the product: the actions of the boot parameter "nav_test" on the update thread's
// configuration and the navigation MIB. Called just before the update thread starts.
void nav_test_actions(nav_update_config_t* update) __attribute__((weak));
