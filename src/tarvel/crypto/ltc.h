// The LibTomCrypt and LibTomMath interfaces as the crypto services use them (math descriptor
// bound to LibTomMath).
#pragma once

#ifndef LTM_DESC
#define LTM_DESC
#endif
#include <tomcrypt.h>
#include <tommath.h>

#include "tarvel/platform/bug.h"
