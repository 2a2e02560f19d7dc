// Log lines of the secure-element host: "(module) function: text" at the given level.
#pragma once

#include "tarvel/log/log.h"

#define HSM_LOG(level, module, func, fmt, ...) \
    fw::syslog(level, "(%s) %s: " fmt, module, func, ##__VA_ARGS__)
