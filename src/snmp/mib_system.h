// The accessors that answer for the unit as a whole: the system description and the MAC
// addresses of the radio and Ethernet interfaces; and the VCA variables, which an application
// provides through hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mibconf/mib_service.h"
#include "mibconf/mib_types.h"
#include "tarvel/platform/vltr_rc.h"

// What the description and the interface table read from other subsystems. Each module fills
// its own entry when it joins the build; an empty entry reads "N/A" (the description) or as an
// unknown row (the radio addresses).
struct mib_system_sources_t {
    // The secure element's firmware text ("2.0.1-17#OPEN#ISO7816").
    vltr_rc_t (*hsm_firmware_text)(char* text, size_t size);
    // The GNSS receiver's firmware version into text; *size in: room, out: length.
    vltr_rc_t (*gnss_version)(char* text, size_t* size);
    // Radio device 0 or 1's MAC address.
    vltr_rc_t (*radio_address)(int device, eui48_t* out);
    // Whether transmit diversity is on (the radio's wlanTxDiversityEnabled).
    vltr_rc_t (*tx_diversity_enabled)(mib_service_t* service, int* enabled);
};
extern mib_system_sources_t mib_system_sources;

vltr_rc_t mib_get_sysDescr(mib_service_t* service, char* value, size_t* size);
vltr_rc_t mib_get_ifPhysAddress(mib_service_t* service, int if_index, eui48_t* value);

enum mib_vcaLogMode_t : uint8_t {
    MIB_vcaLogMode_off = 0,
    MIB_vcaLogMode_ifHasNavFix = 1,
    MIB_vcaLogMode_ifHasTrueTime = 2,
};

// Each forwards to its hook; a getter without hook leaves the value and returns 0, a setter
// without hook returns 3 (nothing supports the variable).
vltr_rc_t mib_get_vcaBsmRxEnabled(mib_service_t* service, int* value);
vltr_rc_t mib_set_vcaBsmRxEnabled(mib_service_t* service, int value);
vltr_rc_t mib_get_vcaLogMode(mib_service_t* service, mib_vcaLogMode_t* value);
vltr_rc_t mib_set_vcaLogMode(mib_service_t* service, mib_vcaLogMode_t value);
vltr_rc_t mib_get_vcaTxPeriod(mib_service_t* service, int if_index, uint32_t* value);
vltr_rc_t mib_set_vcaTxPeriod(mib_service_t* service, int if_index, uint32_t value);
vltr_rc_t mib_get_vcaFrameLen(mib_service_t* service, int if_index, uint32_t* value);
vltr_rc_t mib_set_vcaFrameLen(mib_service_t* service, int if_index, uint32_t value);
vltr_rc_t mib_get_vcaTxEnabled(mib_service_t* service, int if_index, int* value);
// Enabling an interface above 1 while transmit diversity is on is refused before the hook.
vltr_rc_t mib_set_vcaTxEnabled(mib_service_t* service, int if_index, int value);
vltr_rc_t mib_get_vcaConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t* value);
vltr_rc_t mib_set_vcaConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t value);

extern vltr_rc_t (*mib_get_vcaBsmRxEnabled_ptr)(mib_service_t*, int*);
extern vltr_rc_t (*mib_set_vcaBsmRxEnabled_ptr)(mib_service_t*, int);
extern vltr_rc_t (*mib_get_vcaLogMode_ptr)(mib_service_t*, mib_vcaLogMode_t*);
extern vltr_rc_t (*mib_set_vcaLogMode_ptr)(mib_service_t*, mib_vcaLogMode_t);
extern vltr_rc_t (*mib_get_vcaTxPeriod_ptr)(mib_service_t*, int, uint32_t*);
extern vltr_rc_t (*mib_set_vcaTxPeriod_ptr)(mib_service_t*, int, uint32_t);
extern vltr_rc_t (*mib_get_vcaFrameLen_ptr)(mib_service_t*, int, uint32_t*);
extern vltr_rc_t (*mib_set_vcaFrameLen_ptr)(mib_service_t*, int, uint32_t);
extern vltr_rc_t (*mib_get_vcaTxEnabled_ptr)(mib_service_t*, int, int*);
extern vltr_rc_t (*mib_set_vcaTxEnabled_ptr)(mib_service_t*, int, int);
extern vltr_rc_t (*mib_get_vcaConfigSaveStatus_ptr)(mib_service_t*, mib_ConfigSaveStatus_t*);
extern vltr_rc_t (*mib_set_vcaConfigSaveStatus_ptr)(mib_service_t*, mib_ConfigSaveStatus_t);
