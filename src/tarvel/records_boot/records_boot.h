// The records' start-up steps, run in the order the system initialisation gives them, and the
// test-only actions of the boot parameter "records_test".
#pragma once

// System information, watchdog, SRAM-log dump, console output to the SRAM log, reset-reason
// counters. false when an essential step failed (the sequence ends there).
bool records_sys_init(int console_disabled);

// Boot parameter "records_test", for program-level tests only: a comma-separated list of
//   sram_log   console output goes to the SRAM log from now on (as in console-disabled mode)
//   write      two known lines on the console ("records_test: line one", "... line two")
//   select     the boot-selection word for the flasher (0xB007DA7B at 0x4114010C)
//   panic      a fatal check
//   wd_stop    the watchdog alarm stops kicking
//   reboot     a software reset (system_reboot)
// At every boot with the parameter set, it first prints what the previous run left:
//   "records_test: reason %08x panic %d select %08x powerup %u".
// The actions run once: not on the boot that their own reset leads to (reason word SW or WD,
// or the panic flag set).
void records_boot_test_actions();
