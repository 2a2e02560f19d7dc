// The board's GNSS receiver reset: GPIO 16 held low for 10 ms.
#pragma once

#include "tarvel/platform/vltr_rc.h"

vltr_rc_t user_gnss_hw_reset();
