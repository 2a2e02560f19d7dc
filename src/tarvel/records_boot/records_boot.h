// What the records need from the start-up: the fatal report behind the exit path and the SRAM
// log behind the console's debug write.
#pragma once

// Installs the hooks. Called by the system information step, before the records' other steps;
// in the test program it first lets the test hook note what the previous run left.
void records_fatal_hooks_install();

// The test hook (records_test_hook.cpp), linked only into the test program stationfw_test, never
// into the product: these are null there.
//
// Notes what the previous run left (reset reason, panic flag, boot selection, power-up reason)
// before the start-up steps clear it.
void records_test_previous_run_note() __attribute__((weak));
// Boot parameter "records_test": a comma-separated list of
//   sram_log   console output goes to the SRAM log from now on (as in console-disabled mode)
//   write      two known lines on the console ("records_test: line one", "... line two")
//   select     the boot-selection word for the flasher (0xB007DA7B at 0x4114010C)
//   panic      a fatal check
//   wd_stop    the watchdog alarm stops kicking
//   reboot     a software reset (system_reboot)
//   data_abort a write to an unmapped address
//   time       the time of day in POSIX seconds ("records_test: time %lld")
// At every boot with the parameter set, it first prints what the previous run left:
//   "records_test: reason %08x panic %d select %08x powerup %u".
// The actions run once per power-on: a flag in internal SRAM, kept across a reset, marks them
// done, and a later boot prints "records_test: done since power-on" instead.
void records_test_actions() __attribute__((weak));
