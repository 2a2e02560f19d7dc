// The shared MIB-configuration records in internal SRAM, written back from and invalidated in
// the data cache around each access so that another processor or stage reads what is stored.

#include "tarvel/mibconf_shared/mibconf_shared.h"

#include <sys/statvfs.h>

#include <cstring>

#include "tarvel/base/cpu.h"
#include "tarvel/fs/safefat_path.h"
#include "tarvel/log/log.h"

namespace {

// Clears the half, reads its file into it and marks it loaded only on success.
template <typename Half, typename Record>
vltr_rc_t half_init(Half& half, const char* path, vltr_rc_t (*load)(const char*, Record*), const char* function,
                    const char* reader) {
    std::memset(&half, 0, sizeof half);
    vltr_rc_t rc = load(path, &half.params);
    if (rc == VLTR_OK)
        half.set = 1;
    else
        fw::syslog(LOG_ERR, "(%s) %s: %s failed, rc=%d", vltr_basename(__FILE__), function, reader, static_cast<int>(rc));
    tarvel_shm_commit(&half, sizeof half);
    return rc;
}

}  // namespace

int mibconf_is_supported(void) {
    struct statvfs st;
    return safefat_statvfs("B:/", &st) == 0 ? 1 : 0;
}

vltr_rc_t mibconf_shared_wlan_data_init(void) {
    return half_init(g_shared_mibconf_params.wlan_params, "B:/wlan-mib.conf", mibconf_data_load_wlanMib, __func__,
                     "mibconf_data_load_wlanMib");
}

vltr_rc_t mibconf_shared_nav_data_init(void) {
    return half_init(g_shared_mibconf_params.nav_params, "B:/nav-mib.conf", mibconf_data_load_navMib, __func__,
                     "mibconf_data_load_navMib");
}

mibconf_shared_wlan_t* mibconf_shared_wlan_get(void) {
    tarvel_shm_update(&g_shared_mibconf_params.wlan_params, sizeof(mibconf_shared_wlan_t));
    return &g_shared_mibconf_params.wlan_params;
}

mibconf_shared_nav_t* mibconf_shared_nav_get(void) {
    tarvel_shm_update(&g_shared_mibconf_params.nav_params, sizeof(mibconf_shared_nav_t));
    return &g_shared_mibconf_params.nav_params;
}
