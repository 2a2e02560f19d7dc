// The one MIB service handle: every managed variable's getter (mib_get_...) and setter
// (mib_set_...) takes it as its first argument. It holds no state and lives for the whole run.
#pragma once

#include "tarvel/platform/vltr_rc.h"

struct mib_service_t {
    void* placeholder;
};

// Stores the address of the one service in *out; 2 (and a log line) for a null out.
vltr_rc_t mib_default_service_get(mib_service_t** out);
// Nothing to release: 0.
vltr_rc_t mib_service_delete(mib_service_t* service);
