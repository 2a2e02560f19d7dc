// The shared MIB-configuration records: both MIB configuration files, read once at start-up
// into internal SRAM, from which the radio and navigation start-ups take their configuration.
// Each half carries whether its file was read without error.
#pragma once

#include <cstdint>

#include "mibconf/mibconf_records.h"
#include "tarvel/platform/vltr_rc.h"

struct mibconf_shared_wlan_t {
    mibconf_wlanMib_t params;
    uint8_t set;   // 1: read from the file
    uint8_t padding[47];
};

struct mibconf_shared_nav_t {
    mibconf_navMib_t params;
    uint8_t set;
    uint8_t padding[59];
};

// In internal SRAM (0x41142840, 64-byte aligned), never cleared at reset.
struct alignas(64) mibconf_shared_t {
    mibconf_shared_wlan_t wlan_params;
    mibconf_shared_nav_t nav_params;
};
static_assert(sizeof(mibconf_shared_t) == 9024);

#define G_SHARED_MIBCONF_PARAMS_ADDR 0x41142840u

static inline mibconf_shared_t* shared_mibconf_params() {
    return reinterpret_cast<mibconf_shared_t*>(uintptr_t(G_SHARED_MIBCONF_PARAMS_ADDR));
}
#define g_shared_mibconf_params (*shared_mibconf_params())

// 1 when the flash volume B: is mounted, else 0.
int mibconf_is_supported(void);

// Each rebuilds its half from its file ("B:/wlan-mib.conf", "B:/nav-mib.conf"): cleared, read,
// marked loaded only when the whole file was read; the reader's code.
vltr_rc_t mibconf_shared_wlan_data_init(void);
vltr_rc_t mibconf_shared_nav_data_init(void);

// The halves as stored (never null).
mibconf_shared_wlan_t* mibconf_shared_wlan_get(void);
mibconf_shared_nav_t* mibconf_shared_nav_get(void);
