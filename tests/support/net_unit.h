// A unit's surroundings for network tests inside the kernel: internal SRAM with a boot
// parameter area, the chip's models, and a console that keeps what the unit prints and logs.
#pragma once

#include <string>
#include <vector>

namespace net_unit {

// Maps internal SRAM (a temporary file), writes the boot loader's area with `params`
// ("name=value" texts) and hands it over; maps the chip's models. Once per program.
void boot(const std::vector<std::string>& params);
// Replaces the boot loader's area with `params`.
void params_set(const std::vector<std::string>& params);

// Starts the syslog core with its console sink at `level` (lines reach console()).
void syslog_start(int level);

// What the unit printed and logged so far (after letting the syslog thread drain); clears it.
std::string console();

// A free port offset for this test program (ports the system names plus the offset stay
// below 65536).
int port_offset();

// Mounts the unit's FAT volumes over a new state folder and returns its path: A: on the SD card
// image (sd.img), B: on the NOR flash model (nor.bin), D: in RAM, all blank and formatted here.
// Their files are reached through the kit (fat_test_support.h). Links net_unit_volumes.
std::string volumes_mount();

// A path in the host's folder for temporary files, for mkstemp or mkdtemp.
std::string temp_name(const std::string& pattern);
// A new empty file there, named after `pattern` (ending in XXXXXX), removed once this program
// has ended (remove_at_end); its path.
std::string temp_file(const std::string& pattern);
// Removes `path` (a file, or a folder with what it holds) once this program has ended, however
// it ends: the kernel's test runner leaves with _exit, and a test may crash or be killed. A
// small process of its own waits for that.
void remove_at_end(const std::string& path);

// Runs a shell command off the CPU and returns its standard output.
std::string run(const std::string& command);

}  // namespace net_unit
