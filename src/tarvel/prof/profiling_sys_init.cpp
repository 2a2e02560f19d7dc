// The profiling start-up steps: the profiling record, and the periodic print-out when the boot
// parameters ask for it.

#include <cstddef>
#include <cstdlib>

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/prof/profiling.h"

namespace {

// Feeds the profiling module its start-up settings; the periodic print-out starts only if its
// enable parameter is 1 and an interval is given, and otherwise the step still reports success.
constexpr profiling_config_t kProfilingConfig = {nullptr, nullptr};
constexpr vltr_thread_sched_t kProfileSched = {10, 0};

bool parameter(const char* name, char (&value)[16]) {
    size_t size = sizeof value;
    return bootparam_get(name, value, &size) == VLTR_OK;
}

}  // namespace

vltr_rc_t sys_init_profiling() { return profiling_init(&kProfilingConfig); }

vltr_rc_t sys_init_execution_profile() {
    char value[16] = {};
    if (!parameter("prof_enabled_arm", value) || std::atoi(value) != 1) return VLTR_OK;
    if (!parameter("prof_interval", value)) return VLTR_OK;
    periodic_execution_profile_config_t config{};
    config.sched_params = kProfileSched;
    // "60" becomes 60000000 us. Text without a number gives 0, which the init call rejects as an
    // invalid argument.
    config.period_us = uint64_t(std::strtoull(value, nullptr, 10)) * 1000000u;
    // When absent, the limit stays 0 and no thread is hidden.
    if (parameter("prof_min_load", value)) config.min_load = double(std::atoi(value));
    return periodic_execution_profile_init(&config);
}
