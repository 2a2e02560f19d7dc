// The navigation start-up step (see nav_startup.h).
#include "navigation/nav_startup.h"

#include <cstdlib>
#include <cstring>

#include "gnss/gnss.h"
#include "gnss/gnss_hw_reset.h"
#include "mibconf/mibconf.h"
#include "mibconf/mibconf_records.h"
#include "navigation/nav_manager.h"
#include "navigation/nav_mib.h"
#include "navigation/leap_sec_fsm.h"
#include "navigation/nav_update.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/log/log.h"
#include "tarvel/mibconf_shared/mibconf_shared.h"
#include "tarvel/uart/uart.h"

namespace {

// Brings up navigation in one pass: sys_init_nav creates the service and int_sys_init_nav does the
// rest in a fixed order. Settings go into the MIB first, from the shared configuration or, when
// that gives no usable data source, from the boot parameters through nav_boot_param_init. The UART
// is then registered, the GNSS layer set up on it, the data-source manager started with the chosen
// source, and the update thread started after that. A configuration completed from the boot
// parameters is saved near the end, so a step that returns early skips the save.
constexpr uint16_t kDefaultGpsdPort = 2947;
constexpr unsigned long kUartOpenBaud = 9600;
constexpr uart_speed_bps_t kDefaultNmeaSpeed = 230400;
constexpr gpio_num_t kPpsGpio = 6;

posix_device_t uart1_device = {"uart1", nullptr, nullptr};
int console_switch_off;
// The GNSS configuration points into these two buffers, so they are static and stay valid after
// int_sys_init_nav returns.
char ender_10hz[32] = "$XXGLL";
char ender_1hz[32] = "$PSTMCPU";

// A boot parameter's text into `value` (size counts the NUL); false when absent.
bool boot_param(const char* name, char* value, size_t size) {
    // The buffer is zeroed first, so it reads as empty if the lookup writes nothing, and an empty
    // parameter counts as an absent one. A default that the caller had put in the buffer is lost
    // here.
    size_t n = size;
    std::memset(value, 0, size);
    return bootparam_get(name, value, &n) == VLTR_OK && value[0] != '\0';
}

// The file's values that matter at start; false when the source cannot come from the file.
bool apply_file(mib_service_t* service, const mibconf_navMib_t& p, mib_navDataSource_t* source) {
    if (!p.navDataSource_set) return false;
    if (p.navDataSource == MIB_navDataSource_gpsd) {
        // Address and port are both checked before either is set, so an incomplete gpsd entry
        // leaves the MIB and the caller's source untouched and the boot parameters decide.
        if (!p.navGpsdServerIpAddressIPv4_set || !p.navGpsdServerPort_set) return false;
        BUG_ON(mib_set_navGpsdServerIpAddressIPv4(service, p.navGpsdServerIpAddressIPv4) != VLTR_OK);
        BUG_ON(mib_set_navGpsdServerPort(service, p.navGpsdServerPort) != VLTR_OK);
    }
    *source = p.navDataSource;
    return true;
}

// The values of the file applied whether or not its source is used; one its setter refuses (a
// file written by hand) is left out, with a log line.
void apply_file_values(mib_service_t* service, const mibconf_navMib_t& p) {
    struct Value {
        uint8_t set;
        const char* name;
        int32_t value;
        vltr_rc_t (*setter)(mib_service_t*, int32_t);
    };
    // Each row ties a value's set flag to its setter. The loop goes on after a refusal, so one bad
    // value does not hold back the others.
    const Value values[] = {
        {p.navGnssAntennaOffsetX_set, "navGnssAntennaOffsetX", p.navGnssAntennaOffsetX, mib_set_navGnssAntennaOffsetX},
        {p.navGnssAntennaOffsetY_set, "navGnssAntennaOffsetY", p.navGnssAntennaOffsetY, mib_set_navGnssAntennaOffsetY},
        {p.navGnssAntennaOffsetZ_set, "navGnssAntennaOffsetZ", p.navGnssAntennaOffsetZ, mib_set_navGnssAntennaOffsetZ},
        {p.navSysTimeLeapSeconds_set, "navSysTimeLeapSeconds", p.navSysTimeLeapSeconds, mib_set_navSysTimeLeapSeconds},
    };
    for (const Value& v : values)
        if (v.set && v.setter(service, v.value) != VLTR_OK)
            VLTR_LOG_AT(LOG_ERR, "nav_startup.cpp", "int_sys_init_nav", "Ignoring %s %ld of the file", v.name,
                        (long)v.value);
}

// Has to run before gnss_init, whose configuration names the device by its path "/dev/uart1". The
// driver reports failure as a negative errno, which is why rv is negated before it is converted.
// The speed for the receiver is handed to the GNSS layer separately.
vltr_rc_t uart1_attach() {
    int rv = uart_dev_init(1, kUartOpenBaud, 0, 0);
    if (rv < 0) {
        VLTR_LOG_AT(LOG_ERR, "nav_startup.cpp", "int_sys_init_nav", "uart_dev_init failed, rv=%d", rv);
        return errno_to_vltr_rc(-rv);
    }
    uart1_device.device_file = uart_dev_file(1);
    vltr_rc_t rc = posix_device_add(&uart1_device);
    if (rc != VLTR_OK) VLTR_LOG_AT(LOG_ERR, "nav_startup.cpp", "int_sys_init_nav", "posix_device_add failed, rc=%d", rc);
    return rc;
}

vltr_rc_t int_sys_init_nav(nav_service_t* service) {
    mibconf_shared_nav_t* shared = mibconf_shared_nav_get();
    mib_service_t* mib = nullptr;
    vltr_rc_t rc = mib_default_service_get(&mib);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "mib_default_service_get failed: %d", rc);
    BUG_ON(!mib || !shared);

    // A file without a source keeps its other values; only the source comes from the boot
    // parameters then.
    mib_navDataSource_t source = MIB_navDataSource_gnss;
    bool loaded = false;
    // Chooses between the two ways of saving below. A file with only antenna offsets gives true,
    // and its record is written back with the source added. A file that names gpsd but lacks the
    // port gives false, and the save goes through the MIB instead.
    const bool keep_file = shared->set && !shared->params.navDataSource_set;
    if (shared->set) {
        apply_file_values(mib, shared->params);
        loaded = apply_file(mib, shared->params, &source);
    }
    if (!loaded) {
        VLTR_LOG(LOG_WARNING, "Failed loading NAV MIB configuration file: %d", VLTR_ERR_NOT_FOUND);
        source = nav_boot_param_init(mib);
    }
    nav_mib_data_src_set(source);
    nav_remote_gpsd_config_t gpsd = {{}, {}, {5, 0}};

    char text[8];
    uart_speed_bps_t speed = kDefaultNmeaSpeed;
    // Size 7 leaves room for six characters and the NUL, which the default 230400 would fill
    // exactly.
    if (boot_param("nmea_baudrate", text, 7)) speed = uart_speed_bps_t(std::strtoul(text, nullptr, 10));
    // boot_param clears the buffer even when it returns false, so the initial text is gone by then
    // and has to be copied in again. The || serves only as "otherwise".
    boot_param("nmea_cycle_ender_10hz", ender_10hz, sizeof ender_10hz) || std::strcpy(ender_10hz, "$XXGLL");
    boot_param("nmea_cycle_ender_1hz", ender_1hz, sizeof ender_1hz) || std::strcpy(ender_1hz, "$PSTMCPU");
    gnss_config_t gnss = {GNSS_MODEL_STMICRO_TESEO_II, user_gnss_hw_reset, 1, {63, 0}, "/dev/uart1", speed,
                          ender_10hz, ender_1hz, {5, 0}, nav_data_publish, service};
    if (shared->set && shared->params.navGnssInputDeviceIndex_set) {
        // A refused index ends the start-up before the UART is opened.
        if (mib_set_navGnssInputDeviceIndex(mib, shared->params.navGnssInputDeviceIndex) != VLTR_OK) {
            VLTR_LOG(LOG_ERR, "failed to set navGnssInputDeviceIndex");
            return VLTR_ERR_INVALID_ARG;
        }
        if (shared->params.navGnssInputDeviceIndex == 2) {
            VLTR_LOG(LOG_INFO, "Switching off all output to console since UART0 is taken");
            console_switch_off = 1;
        }
    }
    rc = uart1_attach();
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to init UART device, rc=%d", rc);
        return rc;
    }
    rc = gnss_init(&gnss);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "GNSS init failed (rc=%d)", rc);
        return rc;
    }
    rc = nav_manager_init(&gpsd, source, service);
    if (rc != VLTR_OK) return rc;

    char trace[2];
    nav_update_config_t update = {{5, 0}, kPpsGpio, 10, 5, 0};
    // trace holds one character and its NUL, so "1" becomes 1 and "0" becomes 0.
    if (boot_param("nav_update_trace_enabled", trace, sizeof trace)) update.trace_enabled = trace[0] - '0';
    // Must be set before nav_update_init, because the new thread looks at this pointer before
    // anything else.
    nav_update_fs_enable = safefat_thread_enabled;
    // A weak function that is not linked in has a null address, hence the test. The hook may
    // change update, so it has to come before nav_update_init copies it.
    if (nav_test_actions) nav_test_actions(&update);
    rc = nav_update_init(&update);
    // A failure here is only logged: the start-up goes on without the update thread, and rc is
    // overwritten by the next call.
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed nav_update_init (%d)", rc);

    rc = mib_default_service_get(&mib);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "mib_default_service_get failed: %d", rc);
        return VLTR_ERR_UNSPECIFIED;
    }
    if (!loaded && keep_file) {
        // The file's own values stay as they are; only the missing source is added.
        mibconf_navMib_t record = shared->params;
        // Only this local copy is changed, so the shared record still shows that the file had no
        // source.
        record.navDataSource = source;
        record.navDataSource_set = 1;
        rc = mibconf_data_save_navMib(NAV_MIB_CONFIG_PATH, &record);
        if (rc == VLTR_OK) VLTR_LOG(LOG_INFO, "NAV configuration saved into %s", NAV_MIB_CONFIG_PATH);
        else VLTR_LOG(LOG_ERR, "mibconf_save_navMib failed, rc=%d", rc);
    } else if (!loaded) {
        rc = mib_set_navConfigSaveStatus(mib, MIB_ConfigSaveStatus_save);
        if (rc == VLTR_OK) VLTR_LOG(LOG_INFO, "NAV configuration saved into %s", NAV_MIB_CONFIG_PATH);
        else VLTR_LOG(LOG_ERR, "mibconf_save_navMib failed, rc=%d", rc);
    }
    rc = nav_mib_config_save_status_set(mib, MIB_ConfigSaveStatus_upToDate);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_WARNING,
                 "nav_mib_config_save_status_set failed updating status to MIB_ConfigSaveStatus_upToDate, rc=%d", rc);
        return rc;
    }
    return VLTR_OK;
}

}  // namespace

// A non-empty "gpsd_remote" takes precedence: the publisher parameter is then not looked at, even
// if the address turns out to be bad.
mib_navDataSource_t nav_boot_param_init(mib_service_t* service) {
    // Sized for the longest address with a port: 15 characters, the colon, 5 digits and the NUL
    // make 22.
    char text[22];
    if (boot_param("gpsd_remote", text, sizeof text)) {
        uint16_t port = kDefaultGpsdPort;
        char* colon = std::strchr(text, ':');
        if (colon) {
            *colon = '\0';
            char* end = nullptr;
            unsigned long p = std::strtoul(colon + 1, &end, 10);
            // The port stays 2947 when no digits follow the colon or the number is above 65535:
            // ":3000" gives 3000, while ":" and ":70000" both give 2947.
            if (end != colon + 1 && p <= 0xFFFF) port = uint16_t(p);
        }
        uint32_t ip = 0;
        if (mibconf_parse_ipv4(text, &ip) != VLTR_OK) {
            // No source of its own follows a bad address: the receiver stays the source.
            VLTR_LOG(LOG_ERR, "GPSD IP address is incorrect");
            return MIB_navDataSource_gnss;
        }
        BUG_ON(mib_set_navGpsdServerIpAddressIPv4(service, ip) != VLTR_OK);
        BUG_ON(mib_set_navGpsdServerPort(service, port) != VLTR_OK);
        return MIB_navDataSource_gpsd;
    }
    char publisher[16];
    if (boot_param("arm_user_nav_publisher_enabled", publisher, sizeof publisher) && std::strcmp(publisher, "1") == 0)
        return MIB_navDataSource_none;
    return MIB_navDataSource_gnss;
}

int nav_console_switch_off_requested() { return console_switch_off; }

// The line opened by the first printf is completed with "OK" only on full success. Failure to
// create the service and failure of a later step share one exit, and int_sys_init_nav is not
// called without a service.
vltr_rc_t sys_init_nav() {
    fw::printf("Initializing NAV service ... ");
    nav_service_t* service = nullptr;
    vltr_rc_t rc = nav_local_service_create(&service);
    if (rc != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "nav_startup.cpp", "sys_init_nav_service", "Failed to create Navigation service");
    } else {
        rc = int_sys_init_nav(service);
    }
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "init NAV failed, rc=%d", rc);
        return rc;
    }
    fw::printf("OK\n");
    return VLTR_OK;
}
