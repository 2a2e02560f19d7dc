// Test stand-ins for the firmware console and syslog: every line is kept for inspection.
#pragma once

#include <string>
#include <vector>

namespace test_console {

// Console output (printf/puts) since the last clear, as one text.
const std::string& output();
// Syslog lines since the last clear, each as "<level> text".
const std::vector<std::string>& syslog_lines();
void clear();

}  // namespace test_console
