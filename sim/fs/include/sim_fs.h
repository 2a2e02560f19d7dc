// The file-system kit as the launcher (sim/host) sees it. Firmware code never includes this header.
#pragma once

#include <string>

namespace sim::fs {

// The unit's state folder; volume X: lives in its sub-folder X/. Set before the first mount.
void set_state_dir(const std::string& path);

}  // namespace sim::fs
