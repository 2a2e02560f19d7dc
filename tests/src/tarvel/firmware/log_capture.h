// For tests of modules that only log: the firmware's syslog and fatal handler, captured.
#pragma once

#include <string>
#include <vector>

namespace log_capture {
extern std::vector<std::string> lines;   // "<level> <message>"
}
