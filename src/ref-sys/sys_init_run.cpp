// The sequence runner: progress text, start, and the step's failure policy.
#include <cstdio>

#include "ref-sys/sys_init.h"

// The failure formats come from the step table.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

// Walks a table of steps in order, skips those whose predicate says no, and prints progress text
// around the call of each step that has some. A failure is reported through the output object, and
// the step's policy decides whether the walk goes on or ends with false.
constexpr char kLogFile[] = "sys_init";
constexpr char kSequence[] = "tarvel_sys_init";

// With the flag set, 3 passes and -1 fails; without it both fail.
bool failed(const sys_init_step& step, int rc) { return step.fails_when_negative ? rc < 0 : rc != 0; }

void report_line(const sys_init_step& step, const char* format, const char* function, int rc,
                 const sys_init_output& out) {
    char text[256];
    const char* code_text = vltr_rc_to_str(static_cast<vltr_rc_t>(rc));
    // The log format takes file, function and code, the print format the code alone; the code is a
    // string or an int by code_as_text, so a table entry's format must match both settings.
    if (step.report == sys_init_report::log) {
        if (step.code_as_text)
            snprintf(text, sizeof text, format, kLogFile, function, code_text);
        else
            snprintf(text, sizeof text, format, kLogFile, function, rc);
        out.log(step.level, text);
    } else {
        if (step.code_as_text)
            snprintf(text, sizeof text, format, code_text);
        else
            snprintf(text, sizeof text, format, rc);
        out.print(text);
    }
}

}  // namespace

bool sys_init_run(std::span<const sys_init_step> steps, sys_init_state& state,
                  const sys_init_output& output) {
    for (const sys_init_step& step : steps) {
        if (step.applies && !step.applies(state)) continue;
        if (step.text) output.print(step.text);
        int rc = step.start(state);
        // An ignored step never counts as failed, so it is not reported and its OK is still
        // printed.
        bool failure = step.policy != sys_init_policy::ignored && failed(step, rc);
        if (failure) {
            if (step.failure) report_line(step, step.failure, step.function, rc, output);
            if (step.failure_then) report_line(step, step.failure_then, kSequence, rc, output);
            if (step.policy == sys_init_policy::ends) return false;
        }
        if (step.text && (!failure || step.ok_always)) output.print("OK\n");
    }
    return true;
}
