// The launcher's services to the rest of sim/: the unit's state folder, internal SRAM, reset
// by re-execution, the hooks of the program's end, and a descriptor write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::host {

// The unit's state folder (absolute path).
const std::string& state_dir();

// True when this run began at power-on, false after a reset.
bool power_on();

// Holds the state folder for this run, so that no other unit runs on it at the same time: false
// when another unit holds it. A reset gives it back to the image that follows.
bool state_dir_hold(const std::string& path);

// Maps the state folder's internal-SRAM file at the chip's address (0x41140000, 128 KiB); at
// power-on it is filled with noise first.
void map_internal_sram(const std::string& path, bool fill_with_noise);
// The same for a program that never resets (tests, benchmarks): a file of its own in the
// host's temporary folder, removed at once, so that nothing is left behind.
void map_scratch_sram(bool fill_with_noise);

// Maps the system-information section at the chip's address (0x53C00000): memory of its own,
// zeroed at every boot as the reset handler's clearing leaves it.
void map_system_info();

// A chip reset: runs the reset hooks, then re-executes the program with the same options and
// state. Every descriptor of sim/ is close-on-exec, so the new image binds its ports afresh.
[[noreturn]] void reset();
// Adds a hook that reset() runs before the re-execution (the console writes out what it holds).
void reset_hook_add(void (*hook)());

// Adds a hook that runs once as the program ends by exit(), by quick_exit() (the console's
// Ctrl-] q) or by SIGTERM or SIGINT, which then end the program as they would have (also one
// the program was started with ignored). A kill runs nothing: what a hook gives back, the next
// user must be able to take over.
void end_hook_add(void (*hook)());

// Writes all of buf to a host descriptor, again after a signal; false when a write fails.
bool write_all(int fd, const void* buf, size_t size);

// Where the boot loader leaves its parameter area: the last 4 KiB of internal SRAM.
constexpr uint32_t kBootParamArea = 0x4115F000u;
constexpr uint32_t kBootParamAreaSize = 0x1000u;

// The system-information section.
constexpr uint32_t kSystemInfoArea = 0x53C00000u;
constexpr uint32_t kSystemInfoAreaSize = 0x40000u;

}  // namespace sim::host
