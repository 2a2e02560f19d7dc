// Names the calling host thread, so that top -H, perf and a debugger show what runs on it: a
// kernel thread takes its firmware thread's name, a device model's thread the model's. The host
// keeps 15 characters; a longer name is cut there. Host code only.
#pragma once

namespace sim {

void host_thread_name(const char* name);

}  // namespace sim
