// The WLAN MIB adapter: the radio's getters and setters of the managed WLAN variables, each
// taking the MIB service first and, for per-interface variables, the interface index (1 or 2);
// the WLAN configuration save status; the data-rate conversions for the channel width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mibconf/mib_service.h"
#include "mibconf/mib_types.h"
#include "tarvel/antenna/ant.h"
#include "tarvel/platform/vltr_rc.h"

// Rates in 500 kb/s: a 20 MHz channel carries half the number a 10 MHz channel does.
vltr_rc_t wlan_correct_input_datarate_for_bandwidth(int32_t if_index, int32_t rate, int32_t* out);
vltr_rc_t wlan_correct_output_datarate_for_bandwidth(int32_t if_index, int32_t rate, int32_t* out);

vltr_rc_t mib_get_wlanConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t* value);
vltr_rc_t mib_set_wlanConfigSaveStatus(mib_service_t* service, mib_ConfigSaveStatus_t value);
vltr_rc_t wlan_mib_config_save_status_set(mib_service_t* service, mib_ConfigSaveStatus_t value);
// Writes "B:/wlan-mib.conf" from the live MIB when status is save; any other status gives 2.
vltr_rc_t rf_config_save_status_set(mib_ConfigSaveStatus_t status);

vltr_rc_t mib_get_wlanPresetFrequency0(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanPresetFrequency0(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanPresetFrequency1(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanPresetFrequency1(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanDcocEnabled(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_set_wlanDcocEnabled(mib_service_t* service, int32_t if_index, int value);
vltr_rc_t mib_get_wlanRfFrontEndConnected(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_get_wlanRfCalibrationRequired(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_set_wlanRfCalibrationRequired(mib_service_t* service, int32_t if_index, int value);

// MAC, data path and channel access (interface 1..2 unless said).
vltr_rc_t mib_get_wlanDefaultTxDataRate(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanDefaultTxDataRate(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanDefaultTxPowerDbm8(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanDefaultTxPowerDbm8(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanDefaultTxPower(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanDefaultTxPower(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanRandomBackoffEnabled(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_set_wlanRandomBackoffEnabled(mib_service_t* service, int32_t if_index, int value);
vltr_rc_t mib_get_wlanMacAddress(mib_service_t* service, int32_t if_index, eui48_t* value);
vltr_rc_t mib_set_wlanMacAddress(mib_service_t* service, int32_t if_index, const eui48_t* value);
vltr_rc_t mib_get_wlanFrameTxCnt(mib_service_t* service, int32_t if_index, uint32_t* value);
vltr_rc_t mib_get_wlanFrameRxCnt(mib_service_t* service, int32_t if_index, uint32_t* value);
vltr_rc_t mib_get_wlanTxFailCnt(mib_service_t* service, int32_t if_index, uint32_t* value);
vltr_rc_t mib_get_wlanTxAllocFailCnt(mib_service_t* service, int32_t if_index, uint32_t* value);
vltr_rc_t mib_get_wlanTxQueueFailCnt(mib_service_t* service, int32_t if_index, uint32_t* value);
vltr_rc_t mib_get_wlanRxFailCnt(mib_service_t* service, int32_t if_index, uint32_t* value);
vltr_rc_t mib_get_wlanRxAllocFailCnt(mib_service_t* service, int32_t if_index, uint32_t* value);
vltr_rc_t mib_get_wlanRxQueueFailCnt(mib_service_t* service, int32_t if_index, uint32_t* value);
vltr_rc_t mib_get_wlanRxCrcFailCnt(mib_service_t* service, int32_t if_index, uint32_t* value);
vltr_rc_t mib_get_wlanRxDuplicateFrameFilteringEnabled(mib_service_t* service, int* value);
vltr_rc_t mib_set_wlanRxDuplicateFrameFilteringEnabled(mib_service_t* service, int value);
vltr_rc_t mib_get_wlanTxSaOverrideEnabled(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_set_wlanTxSaOverrideEnabled(mib_service_t* service, int32_t if_index, int value);
vltr_rc_t mib_get_wlanRxUcastDaFilterEnabled(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_set_wlanRxUcastDaFilterEnabled(mib_service_t* service, int32_t if_index, int value);
vltr_rc_t mib_get_wlanShortRetryLimit(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanShortRetryLimit(mib_service_t* service, int32_t if_index, int32_t value);
// EDCA key 1..8 = 4 x (interface - 1) + access category + 1.
vltr_rc_t edca_mib_key_unpack(int32_t key, int32_t* if_index, int32_t* aci);
vltr_rc_t mib_get_wlanEdcaCWmin(mib_service_t* service, int32_t key, uint32_t* value);
vltr_rc_t mib_set_wlanEdcaCWmin(mib_service_t* service, int32_t key, uint32_t value);
vltr_rc_t mib_get_wlanEdcaCWmax(mib_service_t* service, int32_t key, uint32_t* value);
vltr_rc_t mib_set_wlanEdcaCWmax(mib_service_t* service, int32_t key, uint32_t value);
vltr_rc_t mib_get_wlanQosDataEnabled(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_set_wlanQosDataEnabled(mib_service_t* service, int32_t if_index, int value);
vltr_rc_t mib_get_wlanBssid(mib_service_t* service, int32_t if_index, eui48_t* value);
vltr_rc_t mib_set_wlanBssid(mib_service_t* service, int32_t if_index, const eui48_t* value);
// Channel switching's slot intervals and sync tolerance, ms 0..255; served on a disabled
// interface too.
vltr_rc_t mib_get_wlanCsIntervalA(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanCsIntervalA(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanCsIntervalB(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanCsIntervalB(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanCsSyncTolerance(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanCsSyncTolerance(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanChannelProbingInterval(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanChannelProbingInterval(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanChannelLoadThreshold(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanChannelLoadThreshold(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanChannelBusyRatio(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_get_wlanPhyHeaderErrCnt(mib_service_t* service, int32_t if_index, uint32_t* value);

// RF: frequencies, width, received power, diversity, DC offset, antennas, front end, enable,
// test mode, calibration values, TSSI and its PA look-up tables, temperature.
vltr_rc_t mib_get_wlanFrequency(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanFrequency(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanPhyOFDMChannelWidth(mib_service_t* service, int32_t if_index,
                                          mib_wlanPhyOFDMChannelWidth_t* value);
vltr_rc_t mib_set_wlanPhyOFDMChannelWidth(mib_service_t* service, int32_t if_index,
                                          mib_wlanPhyOFDMChannelWidth_t value);
vltr_rc_t mib_get_wlanRssiLatestFrame(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_get_wlanRcpiLatestFrame(mib_service_t* service, int32_t if_index, int32_t* value);
// The IEEE 802.11 RCPI of an input power in dBm: 0..220.
int32_t wlan_rcpi_from_dbm(float dbm);
vltr_rc_t mib_get_wlanTxDiversityEnabled(mib_service_t* service, int* value);
vltr_rc_t mib_set_wlanTxDiversityEnabled(mib_service_t* service, int value);
vltr_rc_t mib_get_wlanTxCsd(mib_service_t* service, int32_t* value);
vltr_rc_t mib_set_wlanTxCsd(mib_service_t* service, int32_t value);
vltr_rc_t mib_get_wlanRxDiversityEnabled(mib_service_t* service, int* value);
vltr_rc_t mib_set_wlanRxDiversityEnabled(mib_service_t* service, int value);
vltr_rc_t mib_get_wlanRxDiversityCnt(mib_service_t* service, uint32_t* value);
vltr_rc_t mib_get_wlanDcocStatus(mib_service_t* service, int32_t if_index, uint8_t* value);
// Antenna 1..3 (DSRC 1, DSRC 2, GNSS): an error reading is taken again, three readings at most.
vltr_rc_t mib_get_wlanAntennaStatus(mib_service_t* service, int32_t index, mib_AntennaStatus_t* value);
vltr_rc_t mib_set_wlanRfFrontEndConnected(mib_service_t* service, int32_t if_index, int value);
vltr_rc_t mib_get_wlanRfEnabled(mib_service_t* service, int32_t if_index, int* value);
vltr_rc_t mib_set_wlanRfEnabled(mib_service_t* service, int32_t if_index, int value);
vltr_rc_t mib_get_wlanRfTestMode(mib_service_t* service, int32_t if_index, mib_wlanRfTestMode_t* value);
vltr_rc_t mib_set_wlanRfTestMode(mib_service_t* service, int32_t if_index, mib_wlanRfTestMode_t value);
vltr_rc_t mib_get_wlanTssiInterval(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanTssiInterval(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanRfFrontEndOffset(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanRfFrontEndOffset(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanRxSampleGainLow(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanRxSampleGainLow(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanRxSampleGainMid(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanRxSampleGainMid(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanRxSampleGainHigh(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanRxSampleGainHigh(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanGrfiSignalDelayResolution(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanGrfiSignalDelayResolution(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanRxIqImbalanceAmplitude(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanRxIqImbalanceAmplitude(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanRxIqImbalancePhase(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanRxIqImbalancePhase(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanTxIqImbalanceAmplitude(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanTxIqImbalanceAmplitude(mib_service_t* service, int32_t if_index, int32_t value);
vltr_rc_t mib_get_wlanTxIqImbalancePhase(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanTxIqImbalancePhase(mib_service_t* service, int32_t if_index, int32_t value);
// PA look-up table entries 1..1024: table (index - 1) / 256, entry (index - 1) % 256.
vltr_rc_t mib_get_wlanPantLutDbm8(mib_service_t* service, int32_t index, int32_t* value);
vltr_rc_t mib_set_wlanPantLutDbm8(mib_service_t* service, int32_t index, int32_t value);
// A whole table 1..4 as text ("%d," per entry, whole dBm); the size excludes the last comma.
vltr_rc_t mib_get_wlanPantLut(mib_service_t* service, int32_t table, char* text, size_t* size);
vltr_rc_t mib_set_wlanPantLut(mib_service_t* service, int32_t table, const char* text, size_t size);
vltr_rc_t mib_get_wlanPantLutIndex(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_set_wlanPantLutIndex(mib_service_t* service, int32_t if_index, int32_t value);
// The TSSI detector's latest sample: -1 when none waits, else 0..1023.
vltr_rc_t mib_get_wlanTssiDetectorReading(mib_service_t* service, int32_t if_index, int32_t* value);
vltr_rc_t mib_get_wlanRficTemperature(mib_service_t* service, int32_t if_index, int32_t* value);
// LO leakage entries 1..32: interface (index - 1) / 16 + 1, entry (index - 1) % 16.
vltr_rc_t mib_get_wlanLoLeakage(mib_service_t* service, int32_t index, int32_t* value);
vltr_rc_t mib_set_wlanLoLeakage(mib_service_t* service, int32_t index, int32_t value);

// The PHY's reading of wlanRfFrontEndConnected at every MAC start (interface 1 or 2).
vltr_rc_t wlan_mib_rf_front_end_connected_get(int if_index, int* connected);

// A PA look-up table's text form ("%d," per entry, whole dBm) decoded into lut_size (256)
// entries: 0, or 2 after a line naming the entry that does not decode or the missing entries.
vltr_rc_t wlan_pant_lut_ascii_2_lut(int16_t* lut, size_t lut_size, const char* ascii, size_t ascii_size);

// The WLAN MIB configuration file over the live MIB. The load applies the file's values of the
// variables the adapter serves; the save writes their live values and keeps every other value
// the file holds as it is.
#define WLAN_MIB_CONFIG_PATH "B:/wlan-mib.conf"
vltr_rc_t mibconf_load_wlanMib(const char* path, mib_service_t* service);
vltr_rc_t mibconf_save_wlanMib(const char* path, mib_service_t* service);

// wlanEpdEnabled belongs to the V2X radio service, a library above this one: the service hands
// its accessors to the file when it is set up. Until then the file's row is neither read nor set.
using wlan_mib_epd_get_t = vltr_rc_t (*)(mib_service_t* service, int* value);
using wlan_mib_epd_set_t = vltr_rc_t (*)(mib_service_t* service, int value);
void wlan_mib_file_epd_accessors_set(wlan_mib_epd_get_t get, wlan_mib_epd_set_t set);
