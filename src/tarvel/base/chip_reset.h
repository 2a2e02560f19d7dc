// The chip reset through the ARM watchdog: restart mode, a count of one, and wait. The fatal
// path and the watchdog both end here, so it sits below them.
#pragma once

#define WD_BASE 0x41034000u
#define WD_LOAD (WD_BASE + 0x00)
#define WD_CONTROL (WD_BASE + 0x08)
#define WD_CONTROL_RESTART 3u   // expiry resets the chip

[[noreturn]] void wd_chip_reset();
