// Faults the kernel model injects for tests. Firmware code never includes this header.
#pragma once

#include <string>

namespace sim::kernel {

// The nth queue receive from now (1: the next) made by the thread named `thread_name` fails as
// an aborted wait (TX_WAIT_ABORTED) before it takes a message; 0 disarms it. The launcher's
// --receive-fail NAME:N sets it at boot.
void queue_receive_fail(const std::string& thread_name, unsigned nth);

}  // namespace sim::kernel
