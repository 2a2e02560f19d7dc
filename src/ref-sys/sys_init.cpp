// The system's initialisation table. Each module adds its step here, in the system's order,
// when it joins the build; a step whose module is not built yet is absent.
#include <array>

#include "ref-sys/sys_init.h"
#include "tarvel/can/can_init.h"
#include "tarvel/crypto/rng_hw.h"
#include "tarvel/crypto/sha_hw.h"
#include "tarvel/iomux/iomux.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/prof/profiling.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/timer/wlan_tsf.h"

namespace {

int step_memc(sys_init_state&) {
    memc_init();
    return 0;
}

int step_board_print(sys_init_state&) {
    sys_init_board_print();
    return 0;
}

// Radio interface 1 is the time base.
int step_tsf_interface(sys_init_state&) { return static_cast<int>(wlan_tsf_interface_used_set(1)); }

int step_board_hook(sys_init_state&) {
    sys_init_start();
    return 0;
}

bool board_hook_linked(const sys_init_state&) { return sys_init_start != nullptr; }

// Time of day from the radio counter, plain mode.
int step_tod_mode(sys_init_state&) {
    set_timeofday_tsf_mode(0);
    return 0;
}

int step_profiling(sys_init_state&) { return static_cast<int>(sys_init_profiling()); }

int step_syslog(sys_init_state&) { return static_cast<int>(sys_init_syslog_base()); }

int step_iomux(sys_init_state&) { return static_cast<int>(iomux_init()); }

int step_can(sys_init_state&) { return static_cast<int>(sys_init_can()); }

int step_sha(sys_init_state&) { return static_cast<int>(sha_hw_init()); }

int step_rng(sys_init_state&) { return static_cast<int>(rng_hw_init()); }

int step_execution_profile(sys_init_state&) { return static_cast<int>(sys_init_execution_profile()); }

int step_user_init(sys_init_state&) {
    tarvel_user_init();
    return 0;
}

bool user_init_linked(const sys_init_state&) { return tarvel_user_init != nullptr; }

using policy = sys_init_policy;

// In the system's order; the table's length follows from its entries.
const sys_init_step kSteps[] = {
    {.start = step_memc, .policy = policy::ignored},
    {.start = step_board_print, .policy = policy::ignored},
    {.start = step_tsf_interface, .policy = policy::ignored},
    {.start = step_board_hook, .policy = policy::ignored, .applies = board_hook_linked},
    {.start = step_tod_mode, .policy = policy::ignored},
    {.start = step_profiling, .policy = policy::goes_on, .failure = "ARM: Failed profiling init"},
    {.text = "Initializing syslog ... ", .start = step_syslog, .failure = "syslog init failed, rv=%d\n"},
    {.start = step_iomux, .policy = policy::ignored},
    {.start = step_can},   // prints its own progress and logs its own failure
    {.text = "Initializing SHA ... ", .start = step_sha, .report = sys_init_report::log, .function = "sys_init_sha",
     .failure = "(%s) %s: Failed to initialize SHA (rc=%d)"},
    {.text = "Initializing RNG ... ", .start = step_rng, .report = sys_init_report::log, .function = "sys_init_rng",
     .failure = "(%s) %s: Failed to initialize RNG (rc=%d)"},
    {.start = step_execution_profile, .policy = policy::ignored},   // from the boot parameters, no console text
    {.start = step_user_init, .policy = policy::ignored, .applies = user_init_linked},
};

void console_print(const char* text) { fw::printf("%s", text); }
void syslog_line(int level, const char* text) { fw::syslog(level, "%s", text); }

}  // namespace

std::span<const sys_init_step> sys_init_steps() { return kSteps; }

void tarvel_sys_init() {
    sys_init_state state{};
    sys_init_run(sys_init_steps(), state, sys_init_output{console_print, syslog_line});
}
