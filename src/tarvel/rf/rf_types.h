// Types the RF driver's modules share.
#pragma once

#include <cstdint>

enum rf_band { RF_BAND_700MHZ = 0, RF_BAND_5GHZ = 1, RF_BAND_UNDEF = 2 };
#define RF_MAX_BAND RF_BAND_UNDEF

enum mavrin_revision_t { MAVRIN_REV_A0 = 0, MAVRIN_REV_B0 = 1, MAVRIN_REV_MAX = 2 };

enum rf_fem_type_t { RF_FEM_TYPE_NONE = 0, RF_FEM_TYPE_SKYWORKS = 1 };

// The transceiver's RF channels: A serves device 0 (and each 700 MHz device), B device 1.
enum wlan_rf_channel_t { WLAN_RF_CHANNEL_A = 0, WLAN_RF_CHANNEL_B = 1 };
