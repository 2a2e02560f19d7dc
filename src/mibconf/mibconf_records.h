// The MIB configuration records: each module's file values held in a plain record, each value
// followed (per row) by a set byte that is 1 when the file gave it. The start-up reads both
// files into these before the radio and navigation services exist.
#pragma once

#include <cstdint>

#include "mibconf/mib_types.h"
#include "tarvel/platform/vltr_rc.h"

// Holds configuration values in plain structs that the attribute tables reach through member
// pointers: a table attribute goes through a sub-table row, a scalar attribute straight to a field
// of the module's record. The binding stores a value and raises its set byte together, once the
// text has parsed, and tests that byte before formatting the value again. Its row operations do
// not lower a set byte, so whatever a record holds before a load remains for attributes the file
// leaves out. A new field needs its set byte, a row in the module's table and new figures in the
// size and row count assertions.
struct mibconf_wlanMacEntry_t {
    int32_t wlanDefaultTxDataRate;
    eui48_t wlanBssid;
    int32_t wlanDefaultTxPower;
    int32_t wlanRandomBackoffEnabled;
    eui48_t wlanMacAddress;
    int32_t wlanTxSaOverrideEnabled;
    int32_t wlanRxUcastDaFilterEnabled;
    int32_t wlanShortRetryLimit;
    int32_t wlanDefaultTxPowerDbm8;
    int32_t wlanQosDataEnabled;
    uint8_t wlanDefaultTxDataRate_set;
    uint8_t wlanBssid_set;
    uint8_t wlanDefaultTxPower_set;
    uint8_t wlanRandomBackoffEnabled_set;
    uint8_t wlanMacAddress_set;
    uint8_t wlanTxSaOverrideEnabled_set;
    uint8_t wlanRxUcastDaFilterEnabled_set;
    uint8_t wlanShortRetryLimit_set;
    uint8_t wlanDefaultTxPowerDbm8_set;
    uint8_t wlanQosDataEnabled_set;
};

// Unlike the other numbers in the WLAN tables these are read as unsigned, so 0 to 4294967295 is
// accepted and a negative text is refused.
struct mibconf_wlanEdcaEntry_t {
    uint32_t wlanEdcaCWmin;
    uint32_t wlanEdcaCWmax;
    uint8_t wlanEdcaCWmin_set;
    uint8_t wlanEdcaCWmax_set;
};

struct mibconf_wlanCsEntry_t {
    int32_t wlanCsIntervalA;
    int32_t wlanCsIntervalB;
    int32_t wlanCsSyncTolerance;
    uint8_t wlanCsIntervalA_set;
    uint8_t wlanCsIntervalB_set;
    uint8_t wlanCsSyncTolerance_set;
};

struct mibconf_wlanPhyEntry_t {
    int32_t wlanChannelProbingInterval;
    int32_t wlanChannelLoadThreshold;
    uint8_t wlanChannelProbingInterval_set;
    uint8_t wlanChannelLoadThreshold_set;
};

struct mibconf_wlanRfEntry_t {
    int32_t wlanDcocEnabled;
    int32_t wlanFrequency;
    int32_t wlanRfFrontEndConnected;
    int32_t wlanRfEnabled;
    int32_t wlanRfFrontEndOffset;
    // The binding accepts 1 or 2 here; another number fails the load, and the field keeps what it
    // had.
    mib_wlanPhyOFDMChannelWidth_t wlanPhyOFDMChannelWidth;
    uint8_t wlanDcocEnabled_set;
    uint8_t wlanFrequency_set;
    uint8_t wlanRfFrontEndConnected_set;
    uint8_t wlanRfEnabled_set;
    uint8_t wlanRfFrontEndOffset_set;
    uint8_t wlanPhyOFDMChannelWidth_set;
};

struct mibconf_wlanRfTestEntry_t {
    mib_wlanRfTestMode_t wlanRfTestMode;
    uint8_t wlanRfTestMode_set;
};

struct mibconf_wlanRfCalibrationEntry_t {
    int32_t wlanTxIqImbalanceAmplitude;
    int32_t wlanTxIqImbalancePhase;
    int32_t wlanPantLutIndex;
    int32_t wlanRfCalibrationRequired;
    int32_t wlanTssiInterval;
    int32_t wlanRxSampleGainLow;
    int32_t wlanRxSampleGainMid;
    int32_t wlanRxSampleGainHigh;
    int32_t wlanGrfiSignalDelayResolution;
    int32_t wlanRxIqImbalanceAmplitude;
    int32_t wlanRxIqImbalancePhase;
    uint8_t wlanTxIqImbalanceAmplitude_set;
    uint8_t wlanTxIqImbalancePhase_set;
    uint8_t wlanPantLutIndex_set;
    uint8_t wlanRfCalibrationRequired_set;
    uint8_t wlanTssiInterval_set;
    uint8_t wlanRxSampleGainLow_set;
    uint8_t wlanRxSampleGainMid_set;
    uint8_t wlanRxSampleGainHigh_set;
    uint8_t wlanGrfiSignalDelayResolution_set;
    uint8_t wlanRxIqImbalanceAmplitude_set;
    uint8_t wlanRxIqImbalancePhase_set;
};

struct mibconf_wlanLoLeakageEntry_t {
    int32_t wlanLoLeakage;
    uint8_t wlanLoLeakage_set;
};

struct mibconf_wlanPantLutDbm8Entry_t {
    int32_t wlanPantLutDbm8;
    uint8_t wlanPantLutDbm8_set;
};

struct mibconf_wlanMib_t {
    // The array lengths are also the index limits: table_attr takes the highest index from them.
    // With 2 rows, indexes 1 and 2 reach rows 0 and 1, while a line with index 3 is logged and
    // skipped.
    mibconf_wlanMacEntry_t wlanMacTable[2];
    mibconf_wlanEdcaEntry_t wlanEdcaTable[2];
    mibconf_wlanCsEntry_t wlanCsTable[2];
    mibconf_wlanPhyEntry_t wlanPhyTable[2];
    mibconf_wlanRfEntry_t wlanRfTable[2];
    mibconf_wlanRfTestEntry_t wlanRfTestTable[2];
    mibconf_wlanRfCalibrationEntry_t wlanRfCalibrationTable[2];
    // The file's index counts from 1 across the whole array, so index 18 is row 17: interface
    // index 1, entry 1.
    mibconf_wlanLoLeakageEntry_t wlanLoLeakageTable[32];      // row 16 x interface index + entry
    // Room for 4 tables of 256 entries. Index 600 is row 599, which is table 2, entry 87.
    mibconf_wlanPantLutDbm8Entry_t wlanPantLutDbm8Table[1024];  // row 256 x table + entry
    int32_t wlanRxDuplicateFrameFilteringEnabled;
    int32_t wlanEpdEnabled;
    int32_t wlanTxDiversityEnabled;
    int32_t wlanTxCsd;
    int32_t wlanRxDiversityEnabled;
    uint8_t wlanRxDuplicateFrameFilteringEnabled_set;
    uint8_t wlanEpdEnabled_set;
    uint8_t wlanTxDiversityEnabled_set;
    uint8_t wlanTxCsd_set;
    uint8_t wlanRxDiversityEnabled_set;
};
// The sub-tables take 8820 bytes, 8192 of them in wlanPantLutDbm8Table; the scalars add 20, their
// set bytes 5 and padding 3. The sum holds with one-byte enumerations and six-byte addresses, so a
// change to either type shows up here.
static_assert(sizeof(mibconf_wlanMib_t) == 8848);

// Made of scalars alone, so a line in the navigation file carries no index, or index 0; any other
// index ends the read with an error.
struct mibconf_navMib_t {
    uint32_t navGpsSatelliteCnt;
    uint32_t navGlonassSatelliteCnt;
    int32_t navGnssAntennaOffsetX;
    int32_t navGnssAntennaOffsetY;
    int32_t navGnssAntennaOffsetZ;
    int32_t navFixAvailable;
    mib_navDataSource_t navDataSource;
    uint16_t navGpsdServerPort;
    uint32_t navGpsdServerIpAddressIPv4;   // first octet in the lowest-addressed byte
    int32_t navSysTimeUpdateEnabled;
    int32_t navSysTimePpsSyncEnabled;
    mib_navSysTimeStatus_t navSysTimeStatus;
    int32_t navSysTimeLeapSeconds;
    // Accepted from 41 to 254, so the 0 of a zeroed record is not a value a file can give; check
    // the set byte before using it.
    mib_navSysTimeAccuracy_t navSysTimeAccuracy;
    uint16_t navGnssInputDeviceIndex;
    uint8_t navGpsSatelliteCnt_set;
    uint8_t navGlonassSatelliteCnt_set;
    uint8_t navGnssAntennaOffsetX_set;
    uint8_t navGnssAntennaOffsetY_set;
    uint8_t navGnssAntennaOffsetZ_set;
    uint8_t navFixAvailable_set;
    uint8_t navDataSource_set;
    uint8_t navGpsdServerPort_set;
    uint8_t navGpsdServerIpAddressIPv4_set;
    uint8_t navSysTimeUpdateEnabled_set;
    uint8_t navSysTimePpsSyncEnabled_set;
    uint8_t navSysTimeStatus_set;
    uint8_t navSysTimeLeapSeconds_set;
    uint8_t navSysTimeAccuracy_set;
    uint8_t navGnssInputDeviceIndex_set;
};
// The values with their padding take 52 bytes and the set bytes 15, and one byte of padding
// completes the multiple of 4.
static_assert(sizeof(mibconf_navMib_t) == 68);

// The record binding: a file read into a record (each value read sets its set byte), and a
// record written to a file (only values whose set byte is 1).
vltr_rc_t mibconf_data_load_wlanMib(const char* path, mibconf_wlanMib_t* record);
vltr_rc_t mibconf_data_save_wlanMib(const char* path, const mibconf_wlanMib_t* record);
vltr_rc_t mibconf_data_load_navMib(const char* path, mibconf_navMib_t* record);
vltr_rc_t mibconf_data_save_navMib(const char* path, const mibconf_navMib_t* record);

#define MIBCONF_WLAN_MODULE_NAME "VELTRANE-WLAN-MIB"
// Compared with the file's text character by character, not as a date or number, so older and
// newer revisions are treated alike.
#define MIBCONF_WLAN_MODULE_REVISION "201608160000"
#define MIBCONF_NAV_MODULE_NAME "VELTRANE-NAV-MIB"
#define MIBCONF_NAV_MODULE_REVISION "201605220000"
