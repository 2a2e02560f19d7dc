// Stand-ins for platform modules the file-system glue calls that have no implementation yet:
// boot parameters, the syslog file sink, the hardware watchdog; and for the SD card's media
// driver, which records the SPI port configuration it is handed (no card answers: A: stays
// unmounted; the card itself is tested with the unit).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tarvel/fs/fs_spi_port.h"
#include "tarvel/platform/vltr_rc.h"

namespace fs_test {

extern std::map<std::string, std::string> boot_params;
extern int syslog_fat_init_calls;
extern int wd_kicks;
extern std::vector<mmcsd_spi_driver_config_t> sd_configs;

void reset();

// Boots the file system over a state folder with the given boot parameters: the kit's software
// once per process (its locks are made once), then the volumes.
vltr_rc_t boot(const std::string& state, std::map<std::string, std::string> params = {});

}  // namespace fs_test
