// The file-system kit as the launcher (sim/host) sees it. Firmware code never includes this header.
#pragma once

#include <string>

namespace sim::fs {

// The unit's state folder (set before the first mount): where an earlier version kept the flash
// volumes B: and D: (its folders B/ and D/, copied into the new volumes once), and the kit's
// notes of that copy.
void set_state_dir(const std::string& path);

}  // namespace sim::fs
