// The host's start-up: the SPI link, the key database, the chip information, the firmware's
// version against the security the board asks for, and the host's own storage keys.
#include <cstring>

#include "security/hsm/host/common/hsm_host_internal.h"
#include "security/hsm/host/common/hsm_keydb.h"
#include "security/hsm/host/common/hsm_log.h"
#include "security/hsm/host/tarvel/hsm_link.h"
#include "tarvel/platform/bug.h"

// Brings the host up in one pass; the later calls here are refused until that pass has succeeded.
// slx97_host_init takes the host lock and runs slx97_host_internal_init, which starts the link,
// prepares the key database, checks the chip's firmware version and sets init_completed last. With
// an external master key, slx97_host_sec_init must follow to supply it. All of them work on the
// global slx97_host. The configuration below is weak, so a strong definition of the same name
// replaces it at link time.
extern const slx97_host_sec_config_t tarvel_user_slx97_host_sec_config __attribute__((weak)) = {
    .sec_version_min = 1, .sec_session_key_usage_limit = 32, .sec_master_key_external = 0};

uint32_t slx97_firmware_version = 0;

// The configurations here are placeholders until a successful start-up copies the caller's over
// them.
slx97_host_t slx97_host = {
    .io_config = {255, 255, 255, 255},
    .sec_config = {.sec_version_min = 1, .sec_session_key_usage_limit = 32, .sec_master_key_external = 0},
    .init_once = {},
    .init_completed = 0,
    .lock = {},
    .host_nvm_authentication_key = {},
    .host_nvm_encryption_key = {},
};

namespace {

constexpr const char* kModule = "hsm_host";
// Versions are decimal-packed, as the error message below unpacks them: 20000001 gives 20000001 /
// 10000000 = 2, then 20000 % 10000 = 0, then 1, so 2.0.1. Plain integer comparison therefore
// orders them correctly.
constexpr uint32_t kMaxVersion = hsm_firmware_version(2, 0, 1);
constexpr uint32_t kSecurity2Version = hsm_firmware_version(2, 0, 0);
// Both bounds are inclusive: 8 and 63 pass, 7 and 64 are refused.
constexpr uint8_t kUsageLimitMin = 8, kUsageLimitMax = 63;

// Run through init_once, which has no way to return a result, so a failure goes to bug_handler
// instead of the caller.
void create_lock() {
    vltr_rc_t rc = vltr_mutex_create(&slx97_host.lock, "SLx97 host lock");
    if (rc != VLTR_OK) {
        HSM_LOG(LOG_ERR, kModule, "slx97_host_init", "Failed to create mutex (rc=%d)", int(rc));
        bug_handler("src/security/hsm/host/common/hsm_host", __LINE__, "rc != VLTR_OK");
    }
}

// Locks the one global host, so it may be built only after create_lock has run.
struct host_guard : slx97_host_guard {
    host_guard() : slx97_host_guard(&slx97_host) {}
};

vltr_rc_t not_started(const char* func) {
    HSM_LOG(LOG_ERR, kModule, func, "SLx97 host is not initialized");
    return VLTR_ERR_INVALID_STATE;
}

// Runs with the host lock held by slx97_host_init. Each failure returns before init_completed is
// set, so the host still counts as not started.
vltr_rc_t slx97_host_internal_init(const slx97_host_io_config_t* io, const slx97_host_sec_config_t* sec) {
    const char* func = "slx97_host_internal_init";
    vltr_rc_t rc = hsm_phy_init(io->spi_device_id, io->tx_dma_channel, io->rx_dma_channel, io->gpio_num);
    if (rc != VLTR_OK) return rc;
    hsm_transport_init();
    if (!sec) {
        HSM_LOG(LOG_ERR, kModule, func, "SLx97 host communication security configuration is mandatory");
        return VLTR_ERR_INVALID_ARG;
    }
    if (sec->sec_version_min != 1 && sec->sec_version_min != 2) {
        HSM_LOG(LOG_ERR, kModule, func, "Unsupported communication security version %lu",
                static_cast<unsigned long>(sec->sec_version_min));
        return VLTR_ERR_INVALID_ARG;
    }
    if (sec->sec_session_key_usage_limit < kUsageLimitMin || sec->sec_session_key_usage_limit > kUsageLimitMax) {
        HSM_LOG(LOG_ERR, kModule, func, "Invalid communication security session key usage limit %u",
                unsigned(sec->sec_session_key_usage_limit));
        return VLTR_ERR_INVALID_ARG;
    }
    // Must precede the key calls below: it creates the database lock and stores the callback that
    // derivation depends on.
    hsm_keydb_init(hsm_dsk_callback);
    // With an external master key the slot stays empty here, and reading it gives
    // VLTR_ERR_INVALID_STATE until slx97_host_sec_init fills it.
    if (!sec->sec_master_key_external && (rc = hsm_keydb_master_set(nullptr)) != VLTR_OK) return rc;
    if ((rc = hsm_keydb_session_reset()) != VLTR_OK) return rc;
    slx97_chip_info_t info;
    if ((rc = slx97_chip_info_get_unlocked(&info)) != VLTR_OK) return rc;
    const uint8_t* v = info.vltr_firmware_ver_tuple;
    // The four bytes arrive least significant first: 01 2D 31 01 becomes 0x01312D01, which is
    // 20000001, version 2.0.1.
    slx97_firmware_version = uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
    const uint32_t version = slx97_firmware_version;
    if (version > kMaxVersion) {
        HSM_LOG(LOG_ERR, kModule, func, "Unsupported firmware version %u.%u.%u (> %u.%u.%u)", unsigned(version / 10000000),
                unsigned(version / 1000 % 10000), unsigned(version % 1000), 2u, 0u, 1u);
        return VLTR_ERR_NOT_SUPPORTED;
    }
    // Firmware below 2.0.0 counts as security version 1, the rest as 2. A board asking for at
    // least 2 thus refuses 1.x firmware, while one asking for 1 accepts both.
    const uint32_t security_version = version < kSecurity2Version ? 1 : 2;
    if (security_version < sec->sec_version_min) {
        HSM_LOG(LOG_ERR, kModule, func, "Firmware communication security version %lu < minimum requested %lu",
                static_cast<unsigned long>(security_version), static_cast<unsigned long>(sec->sec_version_min));
        return VLTR_ERR_PROTOCOL_VERSION;
    }
    // Derived from a label of its own, so this pair differs from the master pair although both
    // come from the same device key.
    if ((rc = hsm_keydb_key_derive(slx97_host_nvm_label, sizeof slx97_host_nvm_label,
                                   &slx97_host.host_nvm_authentication_key, &slx97_host.host_nvm_encryption_key)) !=
        VLTR_OK)
        return rc;
    slx97_host.io_config = *io;
    slx97_host.sec_config = *sec;
    slx97_host.init_completed = 1;
    return VLTR_OK;
}

}  // namespace

vltr_rc_t slx97_host_init(const slx97_host_io_config_t* io_config, const slx97_host_sec_config_t* sec_config) {
    if (!io_config) {
        HSM_LOG(LOG_ERR, kModule, "slx97_host_init", "SLx97 host I/O configuration is mandatory");
        return VLTR_ERR_INVALID_ARG;
    }
    // The mutex has to exist before the guard locks it; the run-once control keeps a repeated call
    // from creating it again.
    vltr_once_run(&slx97_host.init_once, create_lock);
    host_guard g;
    // Tested under the lock, so of two racing callers the second sees the first one's finished
    // start-up and is refused.
    if (slx97_host.init_completed) return VLTR_ERR_INVALID_STATE;
    return slx97_host_internal_init(io_config, sec_config);
}

// Completes the key setup after slx97_host_init. With an internal master key only null is accepted
// and nothing changes; with an external one the key is required.
vltr_rc_t slx97_host_sec_init(const slx97_host_sec_key_t* master_key) {
    const char* func = "slx97_host_sec_init";
    // Checked before the guard, since the mutex may not exist yet if the host was never started.
    if (!slx97_host_valid(&slx97_host)) return not_started(func);
    host_guard g;
    if (!slx97_host.sec_config.sec_master_key_external) {
        if (master_key) {
            HSM_LOG(LOG_ERR, kModule, func, "Master key should not be provided if internally generated");
            return VLTR_ERR_INVALID_ARG;
        }
        return VLTR_OK;
    }
    if (!master_key) {
        HSM_LOG(LOG_ERR, kModule, func, "External master key is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = hsm_keydb_master_set(master_key);
    // A new master key also brings a new random session pair; if storing the master fails, the old
    // session pair stays.
    return rc != VLTR_OK ? rc : hsm_keydb_session_reset();
}

// Hands out a pointer to the single global service, not a copy, and leaves *service_ptr untouched
// on failure.
vltr_rc_t slx97_host_hsm_service_get(hsm_service_t** service_ptr) {
    const char* func = "slx97_host_hsm_service_get";
    if (!service_ptr) {
        HSM_LOG(LOG_ERR, kModule, func, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!slx97_host_valid(&slx97_host)) return not_started(func);
    *service_ptr = &slx97_host_service;
    return VLTR_OK;
}
