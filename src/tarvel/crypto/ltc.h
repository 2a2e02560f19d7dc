// The LibTomCrypt and LibTomMath interfaces as the crypto services use them (math descriptor
// bound to LibTomMath).
#pragma once

#ifndef LTM_DESC
#define LTM_DESC
#endif
#include <tomcrypt.h>
#include <tommath.h>

#include "tarvel/platform/bug.h"

// The library aliases its AES block functions under the names of the system's AES-ECB services.
#undef aes_ecb_encrypt
#undef aes_ecb_decrypt
