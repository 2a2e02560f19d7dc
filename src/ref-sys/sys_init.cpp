// The system's initialisation table. Each module adds its step here, in the system's order,
// when it joins the build; a step whose module is not built yet is absent.
#include <array>

#include "mibconf/mib_service.h"
#include "ref-sys/sys_init.h"
#include "tarvel/bootparam/bootconf.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/crypto/rng_hw.h"
#include "tarvel/crypto/sha_hw.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/mibconf_shared/mibconf_shared.h"
#include "tarvel/nvm/norfl_part.h"

namespace {

int step_memc(sys_init_state&) {
    memc_init();
    return 0;
}

int step_uart0(sys_init_state&) {
    sys_init_uart0();
    return 0;
}

int step_board_print(sys_init_state&) {
    sys_init_board_print();
    return 0;
}

int step_bootparam_handler(sys_init_state&) {
    bootparam_handler_init();
    return 0;
}

int step_mib_service(sys_init_state& state) {
    mib_service_t* service = nullptr;
    vltr_rc_t rc = mib_default_service_get(&service);
    state.mib_service = service;
    return static_cast<int>(rc);
}

int step_board_hook(sys_init_state&) {
    sys_init_start();
    return 0;
}

bool board_hook_linked(const sys_init_state&) { return sys_init_start != nullptr; }

int step_fs_sw(sys_init_state&) { return static_cast<int>(safeFAT_sw_init()); }

int step_syslog(sys_init_state&) { return static_cast<int>(sys_init_syslog_base()); }

int step_fs(sys_init_state&) { return static_cast<int>(safeFAT_init()); }

int step_bootconf(sys_init_state&) { return static_cast<int>(bootconf_load("B:/boot.conf")); }

int step_syslog_bootparam(sys_init_state&) { return static_cast<int>(sys_init_syslog_bootparam_set()); }

int step_sha(sys_init_state&) { return static_cast<int>(sha_hw_init()); }

int step_rng(sys_init_state&) { return static_cast<int>(rng_hw_init()); }

int step_mibconf_wlan(sys_init_state&) { return static_cast<int>(mibconf_shared_wlan_data_init()); }

int step_mibconf_nav(sys_init_state&) { return static_cast<int>(mibconf_shared_nav_data_init()); }

int step_partition_table(sys_init_state&) { return static_cast<int>(norfl_init()); }

int step_user_init(sys_init_state&) {
    tarvel_user_init();
    return 0;
}

bool user_init_linked(const sys_init_state&) { return tarvel_user_init != nullptr; }

using policy = sys_init_policy;

using report = sys_init_report;

// Steps of the system's order whose modules are not built yet are absent; the comments name
// what each waits for.
const std::array kSteps = std::to_array<sys_init_step>({
    {.start = step_memc, .policy = policy::ignored},
    {.start = step_uart0, .policy = policy::ignored},
    {.start = step_board_print, .policy = policy::ignored},
    {.start = step_bootparam_handler, .policy = policy::ignored},
    // Radio interface 1 as the time base: waits for the WLAN driver's TSF helpers.
    {.start = step_mib_service, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: mib_default_service_get failed: %d"},
    {.start = step_board_hook, .policy = policy::ignored, .applies = board_hook_linked},
    // Time of day in plain TSF mode, system information, profiling: wait for their modules.
    {.text = "Initializing filesystem SW ... ", .start = step_fs_sw, .failure = "safeFAT_sw_init failed, rc=%d\n"},
    {.text = "Initializing syslog ... ", .start = step_syslog, .failure = "syslog init failed, rv=%d\n"},
    // IO multiplexing, antenna, DMA, SPI, DMA software: wait for their drivers' steps.
    {.text = "Initializing filesystem ... ", .start = step_fs, .report = report::log,
     .failure = "(%s) %s: safeFAT_init failed, rc=%d"},
    {.text = "Initializing boot params ... ", .start = step_bootconf, .policy = policy::goes_on,
     .report = report::log, .failure = "(%s) %s: bootconf_load failed, rc=%d"},
    {.text = "Initializing syslog level and sink ... ", .start = step_syslog_bootparam, .policy = policy::goes_on,
     .report = report::log, .failure = "(%s) %s: syslog boot parametrs set failed, rc=%d"},
    // The MIB save statuses as notSupported when B: is missing: waits for the WLAN and
    // navigation MIB adapters (wlan_mib_config_save_status_set, nav_mib_config_save_status_set).
    {.start = step_mibconf_wlan, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: Shared mibconf WLAN data Initialization failed\n"},
    {.start = step_mibconf_nav, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: Shared mibconf NAV data Initialization failed\n"},
    // Watchdog, I2C, trusted IP, syslog sinks, CAN: wait for their modules.
    {.text = "Initializing SHA ... ", .start = step_sha, .report = report::log, .function = "sys_init_sha",
     .failure = "(%s) %s: Failed to initialize SHA (rc=%d)"},
    {.text = "Initializing RNG ... ", .start = step_rng, .report = report::log, .function = "sys_init_rng",
     .failure = "(%s) %s: Failed to initialize RNG (rc=%d)"},
    {.text = "Initializing partition table ... ", .start = step_partition_table, .policy = policy::goes_on,
     .report = report::log, .level = 4, .failure = "(%s) %s: Failed to initialize partition table, rc=%d\n",
     .ok_always = true},
    {.start = step_user_init, .policy = policy::ignored, .applies = user_init_linked},
});

void console_print(const char* text) { fw::printf("%s", text); }
void syslog_line(int level, const char* text) { fw::syslog(level, "%s", text); }

}  // namespace

std::span<const sys_init_step> sys_init_steps() { return kSteps; }

void tarvel_sys_init() {
    sys_init_state state{};
    sys_init_run(sys_init_steps(), state, sys_init_output{console_print, syslog_line});
}
