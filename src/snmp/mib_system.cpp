// The system description and the interface addresses.

#include "snmp/mib_system.h"

#include <cstdio>
#include <cstring>

#include "nx_api.h"
#include "ref-sys/sys_init.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/log/log.h"
#include "tarvel/net/net_ip.h"

// Builds the system description and looks up interface MAC addresses, drawing on hooks that other
// modules fill in here. Each description request rebuilds the whole text in one static buffer,
// entry by entry, and then copies as much as fits to the caller. A source that is absent or fails
// reads "N/A" and does not fail the request. The hooks start out null, so each is tested before
// its call.
mib_system_sources_t mib_system_sources = {};

namespace {

constexpr size_t kDescrSize = 2048;
// Shared by append, rebuild and mib_get_sysDescr without a lock, so calls must not overlap.
char sysDescr[kDescrSize];

// Appends "key: value" (after ", " unless first); false, with a log line, when it does not fit.
bool append(int level, const char* key, const char* value) {
    size_t used = std::strlen(sysDescr);
    const char* sep = used ? ", " : "";
    // The 2 is for ": " and the 1 for the terminator. With 10 characters used, adding HSM: N/A
    // needs 10 + 2 + 3 + 2 + 3 + 1 = 21 bytes.
    if (used + std::strlen(sep) + std::strlen(key) + 2 + std::strlen(value) + 1 > kDescrSize) {
        VLTR_LOG_AT(level, "mib_system.cpp", "mib_get_sysDescr", "Can't append to sysDescr: %s: %s", key, value);
        return false;
    }
    std::snprintf(sysDescr + used, kDescrSize - used, "%s%s: %s", sep, key, value);
    return true;
}

void rebuild() {
    // append finds its place with strlen, so the old text must go first; otherwise the entries
    // would pile up from call to call.
    std::memset(sysDescr, 0, sizeof sysDescr);
    // Only the first entry ends the build when it does not fit; a later one is left out and the
    // next is still tried.
    if (!append(LOG_ERR, "SDK", tarvel_sdk_name)) return;
    char hsm[30] = "N/A";
    if (mib_system_sources.hsm_firmware_text) {
        vltr_rc_t rc = mib_system_sources.hsm_firmware_text(hsm, sizeof hsm);
        if (rc != VLTR_OK) {
            VLTR_LOG_AT(LOG_WARNING, "mib_system.cpp", "fill_hsm_fw_name",
                        "Failed to get SLx97 firmware information with slx97_firmware_info_str_get (rc=%d)", int(rc));
            // Written again because the failed hook may have left partial text.
            std::strcpy(hsm, "N/A");
        }
    }
    append(LOG_WARNING, "HSM", hsm);
    char uboot[150] = {};
    size_t size = sizeof uboot;
    if (bootparam_get("uboot_version", uboot, &size) != VLTR_OK || uboot[0] == '\0') std::strcpy(uboot, "N/A");
    append(LOG_WARNING, "U-BOOT", uboot);
    char gnss[64] = {};
    size = sizeof gnss;
    // The null test must come first, as the call follows in the same condition; size is read after
    // the hook has updated it.
    if (!mib_system_sources.gnss_version || mib_system_sources.gnss_version(gnss, &size) != VLTR_OK || size == 0 ||
        gnss[0] == '\0')
        std::strcpy(gnss, "N/A");
    append(LOG_WARNING, "GNSS", gnss);
}

}  // namespace

vltr_rc_t mib_get_sysDescr(mib_service_t* service, char* value, size_t* size) {
    if (!value) {
        VLTR_LOG(LOG_ERR, "Mandatory argument 'value' is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!size) {
        VLTR_LOG(LOG_ERR, "Mandatory argument 'size' is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // Below 2 there is no room for even one character and its terminator.
    if (*size < 2) {
        VLTR_LOG(LOG_ERR, "Argument 'size' is too small");
        return VLTR_ERR_BUFFER_TOO_SMALL;
    }
    if (!service) {
        VLTR_LOG(LOG_ERR, "Invalid MIB service");
        return VLTR_ERR_INVALID_ARG;
    }
    rebuild();
    // The count includes the terminator. With room for 256, a text of 300 characters gives
    // min(301, 256) = 256, and the cut is still reported as VLTR_OK.
    size_t n = std::min(std::strlen(sysDescr) + 1, *size);
    std::memcpy(value, sysDescr, n);
    value[n - 1] = '\0';
    *size = n;
    return VLTR_OK;
}

vltr_rc_t mib_get_ifPhysAddress(mib_service_t* service, int if_index, eui48_t* value) {
    if (!value) {
        VLTR_LOG(LOG_ERR, "Mandatory argument 'value' is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    NX_IP* ip = nullptr;
    // Fetched before the index is looked at, so a failure here also fails the radio interfaces.
    vltr_rc_t rc = net_ip_trusted_instance_get(&ip);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Could not get trusted IP instance");
        return rc;
    }
    if (!service) {
        VLTR_LOG(LOG_ERR, "Invalid MIB service");
        return VLTR_ERR_INVALID_ARG;
    }
    if (if_index == 20) {
        ULONG msw = 0, lsw = 0;
        UINT status = nx_ip_interface_physical_address_get(ip, 0, &msw, &lsw);
        if (status != NX_SUCCESS) {
            VLTR_LOG(LOG_ERR, "Failed to get NetX interface information. Error %lu", static_cast<unsigned long>(status));
            return VLTR_ERR_INVALID_STATE;
        }
        // The upper two octets come in msw, the other four in lsw: 0x0011 and 0x22334455 give 00
        // 11 22 33 44 55.
        const uint8_t bytes[6] = {uint8_t(msw >> 8), uint8_t(msw), uint8_t(lsw >> 24),
                                  uint8_t(lsw >> 16), uint8_t(lsw >> 8), uint8_t(lsw)};
        std::memcpy(value->octets, bytes, sizeof bytes);
        return VLTR_OK;
    }
    if (if_index == 1 || if_index == 2) {
        if (!mib_system_sources.radio_address) return VLTR_ERR_NOT_SUPPORTED;
        // Interfaces 1 and 2 are the hook's devices 0 and 1.
        return mib_system_sources.radio_address(if_index - 1, value);
    }
    return VLTR_ERR_NOT_SUPPORTED;
}
