// The device-specific key: the 32 bytes of the eight fuse words that follow the first, read
// from the fuse area at run time.
#include <cstring>

#include "security/hsm/host/common/hsm_keydb.h"
#include "security/hsm/host/common/hsm_log.h"
#include "tarvel/base/io.h"
#include "tarvel/efuse/efuse.h"

vltr_rc_t hsm_dsk_callback(slx97_dsk_t* dsk) {
    if (!dsk) {
        HSM_LOG(LOG_ERR, "hsm_dsk", "hsm_dsk_callback", "Device specific key is unspecified");
        return VLTR_ERR_INVALID_ARG;
    }
    const uint32_t base = efuse_addr_get() + 4;
    for (size_t i = 0; i < sizeof dsk->value / 4; ++i) {
        const uint32_t word = tarvel_reg_read(base + uint32_t(4 * i));
        std::memcpy(dsk->value + 4 * i, &word, 4);
    }
    return VLTR_OK;
}
