// The link's and the message layer's counters, and their summary for management.
#include <cstring>

#include "mibconf/mib_service.h"
#include "security/hsm/host/common/hsm_log.h"
#include "security/hsm/host/tarvel/hsm_link.h"

namespace {

// Holds one set of counters for the whole host, raised by index through hsm_stats_inc from the
// transport and security layers. Management reads a condensed view, in which mibstat_get_slx97Mib
// adds related counters together, while slx97_host_stats_get copies the full set.
slx97_host_stats_t stats;

}  // namespace

void hsm_stats_inc(unsigned index) {
    // An index of 52 or more is ignored, so it cannot write past the array.
    if (index < SLx97_HOST_STATS_NUM) stats.count[index]++;
}

void slx97_host_stats_clear() { stats = slx97_host_stats_t{}; }

void slx97_host_stats_get(slx97_host_stats_t* out) {
    if (out) *out = stats;
}

vltr_rc_t mibstat_get_slx97Mib(mib_service_t* service, mibstat_slx97Mib_t* value) {
    if (!service || !value) {
        HSM_LOG(LOG_ERR, "hsm_stats", "mibstat_get_slx97Mib", "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    const uint32_t* c = stats.count;
    value->slx97CmdWriteCnt = c[SLx97_HOST_STATS_TRANS_CMD_WRITE];
    value->slx97CmdExeCnt = c[SLx97_HOST_STATS_TRANS_CMD_EXE];
    value->slx97RspReadCnt = c[SLx97_HOST_STATS_TRANS_RSP_READ];
    // Value and length errors are counted separately, so one bad transfer that fails both checks
    // adds 2 here.
    value->slx97CmdCrcErrorCnt = c[SLx97_HOST_STATS_TRANS_CMD_CRC_VALUE_ERROR] + c[SLx97_HOST_STATS_TRANS_CMD_CRC_LENGTH_ERROR];
    value->slx97RspCrcErrorCnt = c[SLx97_HOST_STATS_TRANS_RSP_CRC_VALUE_ERROR] + c[SLx97_HOST_STATS_TRANS_RSP_CRC_LENGTH_ERROR];
    value->slx97CmdNoSecCnt = c[SLx97_HOST_STATS_TRANS_CMD_NONE];
    // Authenticated and encrypted commands share one figure; the NONE counter above covers the
    // rest.
    value->slx97CmdSecCnt = c[SLx97_HOST_STATS_TRANS_CMD_AUTH] + c[SLx97_HOST_STATS_TRANS_CMD_ENCRYPT_AUTH] +
                            c[SLx97_HOST_STATS_TRANS_CMD_ENCRYPT_AUTH_MASTER];
    value->slx97RspNoSecCnt = c[SLx97_HOST_STATS_TRANS_RSP_NONE];
    value->slx97RspSecCnt = c[SLx97_HOST_STATS_TRANS_RSP_ENCRYPT] + c[SLx97_HOST_STATS_TRANS_RSP_ENCRYPT_AUTH];
    value->slx97RspErrorCnt = c[SLx97_HOST_STATS_APP_ERROR_RSP];
    return VLTR_OK;
}

vltr_rc_t mibstat_reset_slx97Mib(mib_service_t* service) {
    if (!service) {
        HSM_LOG(LOG_ERR, "hsm_stats", "mibstat_reset_slx97Mib", "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Clears the whole set, including per-message-type counters that the summary does not show.
    slx97_host_stats_clear();
    return VLTR_OK;
}
