// The WLAN MIB variable wlanEpdEnabled: the V2X hardware service's EPD switch. With 1 every V2X
// frame carries only the EtherType in place of the LLC/SNAP header; read at every send and
// receive. Takes the MIB service first; 0 or an error.
#pragma once

#include "mibconf/mib_service.h"

vltr_rc_t mib_get_wlanEpdEnabled(mib_service_t* service, int* value);
vltr_rc_t mib_set_wlanEpdEnabled(mib_service_t* service, int value);
