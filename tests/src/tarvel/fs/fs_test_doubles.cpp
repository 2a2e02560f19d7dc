#include "fs_test_doubles.h"

#include <cstring>

#include "fat_api.h"
#include "fat_test_support.h"
#include <gtest/gtest.h>

#include "sim_chip.h"
#include "sim_fs.h"
#include "sim_host.h"
#include "tarvel/fs/fs_deps.h"
#include "tarvel/fs/safefat.h"

namespace fs_test {

std::map<std::string, std::string> boot_params;
int syslog_fat_init_calls = 0;
int wd_kicks = 0;
std::vector<mmcsd_spi_driver_config_t> sd_configs;

void reset() {
    boot_params.clear();
    syslog_fat_init_calls = wd_kicks = 0;
    sd_configs.clear();
}

vltr_rc_t boot(const std::string& state, std::map<std::string, std::string> params) {
    reset();
    boot_params = std::move(params);
    static bool software_up = false;
    if (!software_up) {
        // The chip the system's clock reads (the radio's time counter) and internal SRAM.
        sim::host::map_scratch_sram(true);
        sim::chip::install_models();
        vltr_rc_t rc = safeFAT_sw_init();
        if (rc != VLTR_OK) return rc;
        // Set only after success, so a failed first start is tried again by the next boot.
        software_up = true;
    } else if (fn_init() != F_NO_ERROR) {
        return VLTR_ERR_UNSPECIFIED;
    }
    // The folder and the flash must be in place before safeFAT_init() mounts from them.
    sim::fs::set_state_dir(state);
    fat_test::flash_install(state);
    return safeFAT_init();
}

}  // namespace fs_test

F_DRIVER* mmcsd_initfunc(unsigned long driver_param) {
    fs_test::sd_configs.push_back(*reinterpret_cast<const mmcsd_spi_driver_config_t*>(uintptr_t(driver_param)));
    return nullptr;
}

// The boot loader's store: 2 for an unknown name, 11 when the value does not fit.
vltr_rc_t bootparam_get(const char* name, char* value, size_t* size) {
    auto it = fs_test::boot_params.find(name);
    if (it == fs_test::boot_params.end()) return VLTR_ERR_INVALID_ARG;
    // The size counts the terminating zero: "10" needs three bytes.
    if (it->second.size() + 1 > *size) return VLTR_ERR_NO_MEMORY;
    std::memcpy(value, it->second.c_str(), it->second.size() + 1);
    *size = it->second.size() + 1;
    return VLTR_OK;
}

int syslog_fat_init() {
    ++fs_test::syslog_fat_init_calls;
    return 0;
}
void wd_hw_kick(void) { ++fs_test::wd_kicks; }

