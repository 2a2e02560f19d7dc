// The GNSS link for navigation tests: the chip's models, the interrupt path and the tick as the
// start-up sets them, UART 1 attached as "/dev/uart1", and the receiver model on it with a
// small file of the test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim_gnss.h"

namespace gnss_link {

// Once per process: models, interrupts, timer 0 and UART 1 at `speed_bps` as "/dev/uart1".
void attach_uart1(uint32_t speed_bps);
// A file of the test's own, with `text` as its content, in a folder of the test's own in the
// temporary folder the suite gives (TMPDIR), removed with what it holds when the test ends.
std::string file(const std::string& name, const std::string& text);
// Sentences with their checksums and CR LF: each body is the text between "$" and "*".
std::string sentences(std::initializer_list<std::string> bodies);
// Waits off the CPU, in kernel sleeps, until `done` holds or `seconds` have passed.
bool wait_for(const std::function<bool()>& done, double seconds);

}  // namespace gnss_link
