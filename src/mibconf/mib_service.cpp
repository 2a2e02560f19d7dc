// The MIB service handle.

#include "mibconf/mib_service.h"

#include "tarvel/log/log.h"

namespace {
mib_service_t mib_service;
}

vltr_rc_t mib_default_service_get(mib_service_t** out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "MIB service pointer is NULL");
        return VLTR_ERR_INVALID_ARG;
    }
    *out = &mib_service;
    return VLTR_OK;
}

// The argument is ignored, null included, and the shared handle stays usable for every other
// holder after the call.
vltr_rc_t mib_service_delete(mib_service_t*) { return VLTR_OK; }
