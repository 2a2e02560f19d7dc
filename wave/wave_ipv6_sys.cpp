// The start-up's part of IPv6 over WAVE: the record and its lock. Apart from the link, so that
// the start-up links without the radio service.
#include "tarvel/libc/fw_libc.h"
#include "wave/wave_ipv6_state.h"

wave_ipv6_record wave_ipv6 = {
    nullptr,
    {0, {V2X_FRAME_TYPE_DATA, ~uint64_t{0}}},
    nullptr,
    {{}, {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, -128, {V2X_OP_CLASS_NA, 0}, V2X_DATARATE_NA, -32768, 0},
    {},
    0,
    nullptr,
    {},
};

vltr_rc_t wave_ipv6_sys_init() {
    UINT rc = tx_mutex_create(&wave_ipv6.mutex, const_cast<CHAR*>("WAVE IPv6 change params lock "), TX_NO_INHERIT);
    if (rc != TX_SUCCESS) {
        WAVE_IPV6_LOG(LOG_ERR, __func__, "WAVE IPv6 mutex creation failed, error %d", static_cast<int>(rc));
        return VLTR_ERR_UNSPECIFIED;
    }
    return VLTR_OK;
}
