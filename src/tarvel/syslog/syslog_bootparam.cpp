// The syslog level and sink mask from the boot parameters "syslog_level" and "syslog_sink".

#include <cstdlib>
#include <cstring>

#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/syslog/syslog_core.h"

vltr_rc_t syslog_bootparam_read(syslog_config_t* config) {
    if (!config) {
        VLTR_LOG(LOG_ERR, "Mandatory config argument is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    // Not checked here: a level out of range is refused when it is set.
    char level[5] = {};
    size_t size = sizeof level;
    vltr_rc_t rc = bootparam_get("syslog_level", level, &size);
    if (rc != VLTR_OK) {
        config->level = LOG_WARNING;
        fw::printf("\n    syslog level: error %d \n", static_cast<int>(rc));
    } else {
        config->level = static_cast<syslog_level_t>(std::atoi(level));
    }
    fw::printf("\n    syslog level: %d \n", config->level);

    char sink[5] = {};
    size = sizeof sink;
    if (bootparam_get("syslog_sink", sink, &size) != VLTR_OK) {
        config->sink_mask = SYSLOG_TO_CONSOLE_MASK;
        std::strcpy(sink, "2");
    } else {
        config->sink_mask = static_cast<syslog_sink_mask>(std::atoi(sink));
    }
    fw::printf("    syslog sink: %s\n", sink);
    return VLTR_OK;
}
