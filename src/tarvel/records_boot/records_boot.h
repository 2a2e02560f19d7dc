// What the records need from the start-up: the fatal report behind the exit path and the SRAM
// log behind the console's debug write, what the previous run left, and the test-only actions
// of the boot parameter "records_test".
#pragma once

// Installs the hooks and notes what the previous run left (reset reason, panic flag, boot
// selection, power-up reason) before the start-up steps clear it. Called by the system
// information step, before the records' other steps.
void records_fatal_hooks_install();

// Boot parameter "records_test", for program-level tests only: a comma-separated list of
//   sram_log   console output goes to the SRAM log from now on (as in console-disabled mode)
//   write      two known lines on the console ("records_test: line one", "... line two")
//   select     the boot-selection word for the flasher (0xB007DA7B at 0x4114010C)
//   panic      a fatal check
//   wd_stop    the watchdog alarm stops kicking
//   reboot     a software reset (system_reboot)
//   data_abort a write to an unmapped address
// At every boot with the parameter set, it first prints what the previous run left:
//   "records_test: reason %08x panic %d select %08x powerup %u".
// The actions run once: not on the boot that their own reset leads to (reason word SW or WD,
// or the panic flag set).
void records_boot_test_actions();
