// Stand-ins for platform modules the file-system glue calls that have no implementation yet:
// boot parameters, the syslog file sink, the hardware watchdog.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tarvel/platform/vltr_rc.h"

namespace fs_test {

extern std::map<std::string, std::string> boot_params;
extern int syslog_fat_init_calls;
extern int wd_kicks;

void reset();

// Boots the file system over a state folder with the given boot parameters: the kit's software
// once per process (its locks are made once), then the volumes.
vltr_rc_t boot(const std::string& state, std::map<std::string, std::string> params = {});

}  // namespace fs_test
