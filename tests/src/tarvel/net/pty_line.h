// A pty as the PPP bridge's serial line in tests: the firmware descriptor over the pty's master,
// and the path of its far end, where a peer opens the line. The line carries bytes at its speed
// (8N1 characters) both ways; like a serial line without flow control, a write never waits for
// the far end: what it does not read in time is lost.
#pragma once

#include <cstdint>
#include <string>

// The descriptor (from fd_alloc), or -1. The far end is held open too, raw, so the line neither
// echoes nor hangs up while no peer has it open.
int pty_line_open(std::string* far_end, uint32_t baud);
