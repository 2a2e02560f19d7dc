// Stand-ins for the modules the file-system glue calls and that these tests do not link: boot
// parameters, the descriptor layer's start-up, the syslog core and file sink, the watchdog,
// the console.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fs_test {

extern std::map<std::string, std::string> boot_params;
extern std::vector<std::string> log_lines;       // syslog lines, formatted
extern std::vector<std::string> console_lines;   // fw::printf output
extern int fs_control_init_calls;
extern int syslog_fat_init_calls;
extern int wd_kicks;

void reset();

}  // namespace fs_test
