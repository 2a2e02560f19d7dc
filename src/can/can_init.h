// CAN start-up step and CAN watchdog. The step creates both controller drivers from the built-in
// configuration, attaches their send functions as the devices' transmit handlers and starts
// the CAN service. The watchdog (boot parameter "can_wd_enable") watches controller 0's receive
// counter and, after seven checks five seconds apart without a frame, calls the board hook and
// drives the controllers' reset lines.
#pragma once

#include <cstddef>

#include "tarvel/platform/vltr_rc.h"

vltr_rc_t sys_init_can();
vltr_rc_t can_wd_start();
// One watchdog check, as the watchdog's alarm runs it every five seconds.
void can_wd_check();
// Board hook called on expiry; the built-in one does nothing and returns 0.
vltr_rc_t can_wd_user_handler() __attribute__((weak));
