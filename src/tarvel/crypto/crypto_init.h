// Start-up of the crypto services: one-time registration of the library's algorithms and the
// mapping of library error codes to vltr_rc_t.
#pragma once

#include "tarvel/platform/vltr_rc.h"

// Registers the math descriptor, SHA-224/256/384, the system PRNG and AES, once.
void crypto_init();

// LibTomCrypt error code to vltr_rc_t.
vltr_rc_t crypto_error_to_rc(int err);

// LibTomMath error code to vltr_rc_t.
vltr_rc_t mp_error_to_rc(int err);
