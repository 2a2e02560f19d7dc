// Test stand-ins for the console and syslog seen by the records code: what the firmware writes
// on the console's debug path and logs through syslog is kept for the test to read, and the
// console's input is a script. Also maps internal SRAM (noise, as at power-on) and the
// system-information section, as the launcher does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace records_test {

// Maps the memory once per process; later calls do nothing.
void memory_map();

std::string console_take();                 // debug-path output since the last take
std::vector<std::string> syslog_take();     // logged lines (formatted) since the last take
void console_input(std::vector<uint32_t> words);   // what uart_get_char_from_console returns next

}  // namespace records_test
