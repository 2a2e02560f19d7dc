// The MIB enumerations the configuration files and their callers share (one byte each).
#pragma once

#include <cstdint>

// The system-time status and accuracy are navigation's own enumerations.
#include "tarvel/timer/timestd.h"

enum mib_ConfigSaveStatus_t : uint8_t {
    MIB_ConfigSaveStatus_upToDate = 0,
    MIB_ConfigSaveStatus_notUpToDate = 1,
    MIB_ConfigSaveStatus_save = 2,
    MIB_ConfigSaveStatus_saveInProgress = 3,
    MIB_ConfigSaveStatus_saveError = 4,
    MIB_ConfigSaveStatus_notSupported = 5,
};

enum mib_wlanPhyOFDMChannelWidth_t : uint8_t {
    MIB_wlanPhyOFDMChannelWidth_width10MHz = 1,
    MIB_wlanPhyOFDMChannelWidth_width20MHz = 2,
};

enum mib_wlanRfTestMode_t : uint8_t {
    MIB_wlanRfTestMode_off = 0,
    MIB_wlanRfTestMode_random = 1,
};

enum mib_navDataSource_t : uint8_t {
    MIB_navDataSource_gnss = 0,
    MIB_navDataSource_gpsd = 1,
    MIB_navDataSource_none = 2,
};

// A MAC address, bytes in text order.
struct eui48_t {
    uint8_t octets[6];
};
