// The system's initialisation table. Each module adds its step here, in the system's order,
// when it joins the build; a step whose module is not built yet is absent.
#include <array>
#include <cstring>

#include "can/can_init.h"
#include "mibconf/mib_service.h"
#include "security/hsm/host/slx97_host.h"
#include "ref-sys/sys_init.h"
#include "ref-sys/sys_init_network.h"
#include "snmp/mib_system.h"
#include "snmp/snmp_agent.h"
#include "tarvel/bootparam/bootconf.h"
#include "tarvel/bootparam/bootparam.h"
#include "tarvel/crypto/ecc_driver.h"
#include "tarvel/crypto/ecc_hw_service.h"
#include "tarvel/crypto/rng_hw.h"
#include "tarvel/crypto/sha_hw.h"
#include "tarvel/fs/safefat.h"
#include "tarvel/gpio_uart_bridge/gpio_uart_bridge_cli.h"
#include "tarvel/antenna/ant.h"
#include "tarvel/antenna/phantom_power.h"
#include "tarvel/dma/hdmac.h"
#include "tarvel/i2c/i2c.h"
#include "tarvel/iomux/iomux.h"
#include "tarvel/spi/spi.h"
#include "tarvel/spbt2632/spbt2632.h"
#include "tarvel/uart_over_spi/uart_over_spi.h"
#include "tarvel/libc/posix_file.h"
#include "tarvel/libc/fw_libc.h"
#include "tarvel/log/log.h"
#include "tarvel/mibconf_shared/mibconf_shared.h"
#include "gnss/gnss.h"
#include "navigation/nav_mib.h"
#include "navigation/nav_startup.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/nvm/norfl_part.h"
#include "rsvc/rsvc_transport.h"
#include "tarvel/prof/profiling.h"
#include "tarvel/records_boot/records_boot.h"
#include "tarvel/sram_log/reset_reason.h"
#include "tarvel/sram_log/sram_log.h"
#include "tarvel/sysinfo/system_info.h"
#include "v2x/v2x_sample.h"
#include "tarvel/syslog/syslog_core.h"
#include "tarvel/timer/time_of_day.h"
#include "tarvel/rf/rf_ops.h"
#include "tarvel/wlan/wlan_config.h"
#include "tarvel/wlan/wlan_mac.h"
#include "tarvel/wlan/wlan_mib.h"
#include "tarvel/wlan/wlan_tsf.h"
#include "v2x/v2x_hw_service.h"
#include "tarvel/uart/uart.h"
#include "tarvel/wd/wd.h"
#include "zwb/zorvek_wave_bridge.h"
#include "wave/wave_ipv6.h"

namespace {

int step_memc(sys_init_state&) {
    memc_init();
    return 0;
}

int step_uart0(sys_init_state&) {
    sys_init_uart0();
    return 0;
}

int step_board_print(sys_init_state&) {
    sys_init_board_print();
    return 0;
}

// Radio interface 1 is the time base.
int step_tsf_interface(sys_init_state&) { return static_cast<int>(wlan_tsf_interface_used_set(1)); }

int step_bootparam_handler(sys_init_state&) {
    bootparam_handler_init();
    return 0;
}

int step_mib_service(sys_init_state& state) {
    mib_service_t* service = nullptr;
    vltr_rc_t rc = mib_default_service_get(&service);
    state.mib_service = service;
    return static_cast<int>(rc);
}

int step_board_hook(sys_init_state&) {
    sys_init_start();
    return 0;
}

bool board_hook_linked(const sys_init_state&) { return sys_init_start != nullptr; }

// Time of day from the radio counter, plain mode; syslog lines carry it, as files do.
int step_tod_mode(sys_init_state&) {
    set_timeofday_tsf_mode(0);
    syslog_clock_func_set(time_of_day_syslog_clock);
    return 0;
}

system_info_config_t system_info_config{nullptr, nullptr};

// The fatal report's hooks go in with the system information, before the records' other steps.
int step_system_info(sys_init_state&) {
    records_fatal_hooks_install();
    return static_cast<int>(system_info_init(&system_info_config));
}

int step_profiling(sys_init_state&) { return static_cast<int>(sys_init_profiling()); }

int step_fs_sw(sys_init_state&) { return static_cast<int>(safeFAT_sw_init()); }

int step_syslog(sys_init_state&) { return static_cast<int>(sys_init_syslog_base()); }

int step_fs(sys_init_state&) { return static_cast<int>(safeFAT_init()); }

int step_bootconf(sys_init_state&) { return static_cast<int>(bootconf_load("B:/boot.conf")); }

int step_syslog_bootparam(sys_init_state&) { return static_cast<int>(sys_init_syslog_bootparam_set()); }

// What the boot parameters' load had to say, now that every sink takes it.
int step_bootconf_report(sys_init_state&) {
    bootconf_load_report();
    return 0;
}

int step_mibconf_wlan(sys_init_state&) { return static_cast<int>(mibconf_shared_wlan_data_init()); }

int step_mibconf_nav(sys_init_state&) { return static_cast<int>(mibconf_shared_nav_data_init()); }

// Without the flash volume neither MIB can be saved: their statuses say so for good (the
// navigation start-up's later upToDate leaves notSupported as it is).
int step_wlan_save_status(sys_init_state& state) {
    return static_cast<int>(wlan_mib_config_save_status_set(static_cast<mib_service_t*>(state.mib_service),
                                                            MIB_ConfigSaveStatus_notSupported));
}

int step_nav_save_status(sys_init_state& state) {
    return static_cast<int>(nav_mib_config_save_status_set(static_cast<mib_service_t*>(state.mib_service),
                                                           MIB_ConfigSaveStatus_notSupported));
}

bool mibconf_unsupported(const sys_init_state&) { return !mibconf_is_supported(); }

// Both interfaces configured from the shared MIB record or the boot parameters; wlan_init also
// installs the time base's writer.
int step_wlan(sys_init_state& state) { return static_cast<int>(wlan_sys_init(&state.wlan_config_from_mib)); }

// The channel busy ratio's publishers, before the radio starts measuring.
int step_v2x_sample(sys_init_state&) {
    static constexpr v2x_sample_config_t config{{20, 0}};
    return static_cast<int>(v2x_sample_init(&config));
}

int step_v2x(sys_init_state&) { return static_cast<int>(v2x_hw_service_init(nullptr)); }

// Both radios calibrate RX IQ against each other when the stored values did not cover them; the
// finishing step then saves what they found. Failures are only logged.
int step_rx_iq(sys_init_state&) {
    int done = 0;
    if (wlan_rx_iq_calibrate_status_get(&done) != VLTR_OK) {
        VLTR_LOG_AT(LOG_ERR, "sys_init", "sys_init_rx_iq", "failed to retrieve RX IQ calibration status");
        return 0;
    }
    if (done) return 0;
    if (const int rc = rf_rx_iq_imbalance_calibrate(); rc != 0)
        VLTR_LOG_AT(LOG_ERR, "sys_init", "sys_init_rx_iq", "Failed to perform RX IQ Imbalance (rc = %d)", rc);
    return 0;
}

// The WLAN MIB file applied to the running radio, and written when the configuration did not
// come from it or a calibration request was cleared.
int step_wlan_finalize(sys_init_state& state) { return static_cast<int>(wlan_mibconf_finalize(state.wlan_config_from_mib)); }

// The system description's GNSS item: the receiver's firmware version, asked with the default
// wait once and kept, whatever the answer, until the receiver is reset or updated, so that
// requests for the description wait for a silent receiver at most once (an SNMP request may
// name it many times).
struct gnss_version_kept {
    bool asked = false;
    uint32_t epoch = 0;
    vltr_rc_t rc = VLTR_OK;
    std::array<char, 64> text{};
};
gnss_version_kept g_gnss_version;

vltr_rc_t gnss_version(char* text, size_t* size) {
    const uint32_t epoch = gnss_receiver_epoch();
    if (!g_gnss_version.asked || g_gnss_version.epoch != epoch) {
        gnss_version_kept fresh{true, epoch, VLTR_OK, {}};
        size_t n = fresh.text.size();
        fresh.rc = gnss_fw_version_get(fresh.text.data(), &n, &gnss_default_wait);
        g_gnss_version = fresh;
    }
    if (g_gnss_version.rc != VLTR_OK) return g_gnss_version.rc;
    const size_t length = std::strlen(g_gnss_version.text.data());
    if (*size < length + 1) return VLTR_ERR_BUFFER_TOO_SMALL;
    std::memcpy(text, g_gnss_version.text.data(), length + 1);
    *size = length + 1;
    return VLTR_OK;
}

int step_nav(sys_init_state&) {
    mib_system_sources.gnss_version = gnss_version;
    int rc = static_cast<int>(sys_init_nav());
    if (nav_console_switch_off_requested()) console_disabled = 1;
    return rc;
}

int step_wd(sys_init_state&) { return static_cast<int>(sys_init_wd()); }

int step_iomux(sys_init_state&) { return static_cast<int>(iomux_init()); }

int step_can(sys_init_state&) { return static_cast<int>(sys_init_can()); }
// No antenna multiplexers on this board.
const ant_config_t ant_config = {255, 255};

int step_antenna(sys_init_state&) { return static_cast<int>(ant_init(&ant_config)); }

int step_dma(sys_init_state&) { return static_cast<int>(hdmac_init()); }

int step_spi(sys_init_state&) { return static_cast<int>(spi_driver_init()); }

int step_dma_sw(sys_init_state&) { return static_cast<int>(hdmac_sw_init()); }

int step_i2c(sys_init_state&) { return static_cast<int>(sys_init_i2c()); }

// No GNSS antenna supply switch or fault input on this board.
const phantom_power_config_t phantom_power_config = {255, 255};

int step_gnss_antenna_power(sys_init_state&) { return static_cast<int>(phantom_power_init(&phantom_power_config)); }

int step_sha(sys_init_state&) { return static_cast<int>(sha_hw_init()); }

int step_rng(sys_init_state&) { return static_cast<int>(rng_hw_init()); }

// The ECC driver thread: priority 10, no time slice.
const ecc_driver_config_t ecc_driver_config = {.sched_params = {.priority = 10, .time_slice = 0}};

int step_ecc_driver(sys_init_state&) { return static_cast<int>(ecc_driver_init(&ecc_driver_config)); }

int step_ecc_service(sys_init_state&) { return static_cast<int>(ecc_hw_service_init(nullptr)); }

int step_cli(sys_init_state&) { return static_cast<int>(sys_init_libc()); }
int step_execution_profile(sys_init_state&) { return static_cast<int>(sys_init_execution_profile()); }

int step_sram_log_dump(sys_init_state&) { return static_cast<int>(sram_log_dump_and_clear()); }

// The console instance stops; console output goes to the SRAM log from now on.
int step_console_disable(sys_init_state&) { return static_cast<int>(sys_init_console_disable()); }

bool console_is_disabled(const sys_init_state&) { return console_disabled != 0; }

int step_reset_reason(sys_init_state&) { return static_cast<int>(reset_reason_update(RESET_REASON_STATS_PATH)); }

int step_partition_table(sys_init_state&) { return static_cast<int>(norfl_init()); }

int step_wave_ipv6(sys_init_state&) { return static_cast<int>(wave_ipv6_sys_init()); }

// Only in the test program, which links the test hook.
int step_records_test(sys_init_state&) {
    records_test_actions();
    return 0;
}

bool records_test_linked(const sys_init_state&) { return records_test_actions != nullptr; }

int step_ppp_test_line(sys_init_state&) {
    ppp_test_line_start();
    return 0;
}

bool ppp_test_line_linked(const sys_init_state&) { return ppp_test_line_start != nullptr; }

// The remote-service daemon and the WAVE bridge stay dormant unless a test asks for them.
int step_rsvc(sys_init_state&) { return rsvc_start_from_bootparams(); }
bool rsvc_asked(const sys_init_state&) { return rsvc_bootparam_set(); }
int step_zwb(sys_init_state&) { return static_cast<int>(sys_init_zorvek_wave_bridge()); }
bool zwb_asked(const sys_init_state&) { return zwb_test_bootparam_set(); }

// The board's pins for the GNSS receiver's firmware update through the console port.
const gpio_uart_bridge_config_t gpio_uart_bridge_config = {
    .anti_wd_gpio = 255,
    .gnss_rst_gpio = 16,
    .gnss_rst_gpio_polarity = 0,
    .gnss_program_gpio = 255,
    .gnss_program_gpio_polarity = 1,
    .gps_tx_gpio = 9,
    .gps_rx_gpio = 12,
    .console_tx_gpio = 8,
    .console_rx_gpio = 11,
    .gps_tx_iomux_control = IOMUX_TXD_1,
    .gps_rx_iomux_control = IOMUX_RXD_1,
    .console_tx_iomux_control = IOMUX_TXD_0,
    .console_rx_iomux_control = IOMUX_RXD_0,
    .gnss_rst_iomux_control = IOMUX_SOR_6,
    .gnss_program_iomux_control = IOMUX_SOR_7,
};

int step_gpio_uart_bridge(sys_init_state&) { return static_cast<int>(gpio_uart_bridge_init(&gpio_uart_bridge_config)); }

// The secure element on SPI device 2 (DMA 4 out, 5 in), its ready line on GPIO 27.
const slx97_host_io_config_t slx97_host_io_config = {
    .spi_device_id = 2, .tx_dma_channel = 4, .rx_dma_channel = 5, .gpio_num = 27};

// The system description's HSM item: the secure element's firmware text. The start-up asks the
// element once and keeps the text (the unit never changes the element's firmware while it
// runs), so that a read of the description costs no exchange with the element; when that ask
// failed, each read asks again.
char hsm_firmware_kept[30];

vltr_rc_t hsm_firmware_ask(char* text, size_t size) {
    slx97_chip_info_t info;
    vltr_rc_t rc = slx97_chip_info_get(&info);
    return rc != VLTR_OK ? rc : slx97_firmware_info_str_get(&info, text, size);
}

vltr_rc_t hsm_firmware_text(char* text, size_t size) {
    if (!hsm_firmware_kept[0]) return hsm_firmware_ask(text, size);
    const size_t n = std::strlen(hsm_firmware_kept) + 1;
    if (n > size) return VLTR_ERR_BUFFER_TOO_SMALL;
    std::memcpy(text, hsm_firmware_kept, n);
    return VLTR_OK;
}

int step_hsm(sys_init_state&) {
    vltr_rc_t rc = slx97_host_init(&slx97_host_io_config, &tarvel_user_slx97_host_sec_config);
    if (rc == VLTR_OK) {
        if (hsm_firmware_ask(hsm_firmware_kept, sizeof hsm_firmware_kept) != VLTR_OK) hsm_firmware_kept[0] = '\0';
        mib_system_sources.hsm_firmware_text = hsm_firmware_text;
    }
    return static_cast<int>(rc);
}

// A board fitted with the serial-over-SPI bridge and the Bluetooth module behind it says so
// with the boot parameter "board_serial_bridge=1".
bool serial_bridge_fitted(const sys_init_state&) {
    char value[4];
    size_t size = sizeof value;
    return bootparam_get("board_serial_bridge", value, &size) == VLTR_OK && value[0] == '1' && value[1] == '\0';
}

// The bridge on SPI device 3 (16-bit words, one register access each; DMA 6 out, 7 in), its
// interrupt on GPIO 20.
const uart_over_spi_config_t serial_bridge_config = {
    .rx_fifo_threshold_cfg = UART_FCR_R_TRIG_8C,
    .tx_fifo_threshold_cfg = UART_FCR_T_TRIG_8S,
    .mode = UART_OVER_SPI_MODE_NORMAL,
    .cs_gpio_num = 255,
    .spi = {3, SPI_MODE_MASTER, 16, SPI_CLOCK_POLARITY_IDLE_LOW, SPI_CLOCK_PHASE_1ST_EDGE, 4, 2, 6, 7},
    .tx_fifo_empty_callback = nullptr,
    .event_thread_priority = 20,
    .gpio = 20,
};

// The bridge's port becomes the device "uart2".
int step_serial_bridge(sys_init_state&) {
    if (vltr_rc_t rc = uart_over_spi_init(&serial_bridge_config); rc != VLTR_OK) return static_cast<int>(rc);
    static posix_device_t device = {"uart2", nullptr, nullptr};
    device.device_file = uart_over_spi_get_file();
    return static_cast<int>(posix_device_add(&device));
}

bool serial_bridge_started(const sys_init_state& state) { return serial_bridge_fitted(state) && uart_over_spi_exists(); }

int step_bluetooth(sys_init_state&) { return static_cast<int>(sys_init_spbt2632()); }

int step_posix(sys_init_state&) { return static_cast<int>(sys_init_posix()); }

int step_user_init(sys_init_state&) {
    tarvel_user_init();
    return 0;
}

bool user_init_linked(const sys_init_state&) { return tarvel_user_init != nullptr; }

// The interface table's radio rows: device 0 is interface 1.
vltr_rc_t radio_address(int device, eui48_t* out) { return wlan_get_dev_addr(device, out->octets); }

// The agent's set-up thread: priority 2, no time slice, started at once. The radio's addresses
// and its transmit diversity (the VCA group's rule) come from the WLAN driver and MIB adapter.
int step_snmp(sys_init_state&) {
    snmp_agent_fs_enable = safefat_thread_enabled;
    mib_system_sources.radio_address = radio_address;
    mib_system_sources.tx_diversity_enabled = mib_get_wlanTxDiversityEnabled;
    const snmp_agent_config_t config{{2, 0}, 1};
    return static_cast<int>(snmp_agent_init(&config));
}

using policy = sys_init_policy;
using report = sys_init_report;

// In the system's order; the table's length follows from its entries.
const sys_init_step kSteps[] = {
    {.start = step_memc, .policy = policy::ignored},
    {.start = step_uart0, .policy = policy::ignored},
    {.start = step_board_print, .policy = policy::ignored},
    {.start = step_bootparam_handler, .policy = policy::ignored},
    {.start = step_tsf_interface, .policy = policy::ignored},
    {.start = step_mib_service, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: mib_default_service_get failed: %d"},
    {.start = step_board_hook, .policy = policy::ignored, .applies = board_hook_linked},
    {.start = step_tod_mode, .policy = policy::ignored},
    {.start = step_system_info, .policy = policy::goes_on, .failure = "ARM: Failed system info init"},
    {.start = step_profiling, .policy = policy::goes_on, .failure = "ARM: Failed profiling init"},
    {.text = "Initializing filesystem SW ... ", .start = step_fs_sw, .failure = "safeFAT_sw_init failed, rc=%d\n"},
    {.text = "Initializing syslog ... ", .start = step_syslog, .failure = "syslog init failed, rv=%d\n"},
    {.start = step_iomux, .policy = policy::ignored},
    {.start = step_antenna},
    {.text = "Initializing DMA ... ", .start = step_dma, .failure = "hdmac_init failed, rc=%d\n"},
    {.text = "Initializing SPI ... ", .start = step_spi},
    {.text = "Initializing DMA SW ... ", .start = step_dma_sw, .report = sys_init_report::log,
     .failure = "(%s) %s: hdmac_sw_init failed, rc=%d"},
    {.text = "Initializing filesystem ... ", .start = step_fs, .report = sys_init_report::log,
     .failure = "(%s) %s: safeFAT_init failed, rc=%d"},
    {.text = "Initializing boot params ... ", .start = step_bootconf, .policy = policy::goes_on,
     .report = report::log, .failure = "(%s) %s: bootconf_load failed, rc=%d"},
    {.text = "Initializing syslog level and sink ... ", .start = step_syslog_bootparam, .policy = policy::goes_on,
     .report = report::log, .failure = "(%s) %s: syslog boot parametrs set failed, rc=%d"},
    {.start = step_wlan_save_status, .policy = policy::goes_on, .report = report::log, .level = 4,
     .failure = "(%s) %s: wlan_mib_config_save_status_set failed.", .applies = mibconf_unsupported},
    {.start = step_nav_save_status, .policy = policy::goes_on, .report = report::log, .level = 4,
     .failure = "(%s) %s: nav_mib_config_save_status_set failed.", .applies = mibconf_unsupported},
    {.start = step_mibconf_wlan, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: Shared mibconf WLAN data Initialization failed\n"},
    {.start = step_mibconf_nav, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: Shared mibconf NAV data Initialization failed\n"},
    {.text = "Initializing WD ... ", .start = step_wd, .report = sys_init_report::log,
     .failure = "(%s) %s: sys_init_wd failed: %s", .code_as_text = true},
    {.text = "Initializing I2C ... ", .start = step_i2c, .report = sys_init_report::log,
     .failure = "(%s) %s: sys_init_i2c failed, rc = %d"},
    // A positive result is reported and the sequence goes on; a negative one ends it.
    {.text = "Initializing trusted TCP/IP stack ... ", .start = sys_init_step_trusted_ip, .policy = policy::goes_on,
     .report = sys_init_report::log, .failure = "(%s) %s: tarvel_netx_init failed, rv=%d"},
    {.start = sys_init_step_trusted_ip_negative},
    {.text = "Initializing syslog sinks ...", .start = sys_init_step_syslog_sinks, .policy = policy::goes_on,
     .report = sys_init_report::log, .failure = "(%s) %s: sys_init_syslog_extended failed, rc=%d"},
    {.start = step_bootconf_report, .policy = policy::ignored},
    {.start = step_can},   // prints its own progress and logs its own failure
    {.text = "Initializing SHA ... ", .start = step_sha, .report = sys_init_report::log, .function = "sys_init_sha",
     .failure = "(%s) %s: Failed to initialize SHA (rc=%d)"},
    {.text = "Initializing RNG ... ", .start = step_rng, .report = sys_init_report::log, .function = "sys_init_rng",
     .failure = "(%s) %s: Failed to initialize RNG (rc=%d)"},
    {.text = "Initializing ECC driver ... ", .start = step_ecc_driver, .report = sys_init_report::log,
     .function = "sys_init_ecc_driver", .failure = "(%s) %s: Failed to initialize ECC device (rc=%d)"},
    {.text = "Initializing ECC service ... ", .start = step_ecc_service, .report = sys_init_report::log,
     .function = "sys_init_ecc_hw_service", .failure = "(%s) %s: Failed to create ECC HW service (rc=%d)"},
    {.text = "Initializing V2X sample ... ", .start = step_v2x_sample, .report = report::log,
     .function = "sys_init_v2x_sample", .failure = "(%s) %s: sys_init_v2x_sample failed, rc=%d"},
    // A failing wlan_init is printed in place of "OK" and the sequence goes on.
    {.text = "Initializing WLAN ... ", .start = step_wlan, .policy = policy::goes_on,
     .failure = "wlan_init failed, rc=%d\n"},
    {.text = "Initializing V2X stack ... ", .start = step_v2x, .report = report::log, .function = "sys_init_v2x",
     .failure = "(%s) %s: v2x_hw_service_init failed, rc=%d", .failure_then = "(%s) %s: v2x_sys_init failed, rc=%d"},
    {.start = step_rx_iq},   // logs its own failures and goes on
    {.start = step_wlan_finalize, .report = report::log, .failure = "(%s) %s: failed to finalize mibconf. rc = %d"},
    {.start = step_nav},   // prints its own progress and logs its own failure
    {.text = "Initializing SNMP agent ... ", .start = step_snmp, .report = sys_init_report::log, .function = "sys_init_snmp",
     .failure = "(%s) %s: failed to initailze SNMP agent rc = %d", .failure_then = "(%s) %s: snmp_init failed, rc=%d",
     .applies = sys_init_ip_ready},
    {.start = step_execution_profile, .policy = policy::ignored},   // from the boot parameters, no console text
    // Without a secure element the unit goes on; the failure is reported with its code.
    {.text = "Initializing HSM ... ", .start = step_hsm, .policy = policy::goes_on,
     .failure = "slx97_host_init failed, rc=%d\n"},
    {.start = step_posix},
    {.text = "Initializing FTP server ... ", .start = sys_init_step_ftp, .report = sys_init_report::log,
     .failure = "(%s) %s: ftpsrv_init failed: %d", .applies = sys_init_ip_ready},
    {.text = "Initializing FTP server ... ", .start = sys_init_step_ftp_not_ready, .report = sys_init_report::log,
     .failure = "(%s) %s: ftpsrv failed, trusted_ip_instance not ready", .applies = sys_init_ip_not_ready},
    // The shell registers the spi2uart and bt sets only when these found their devices.
    {.start = step_serial_bridge, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: uart_over_spi_init failed, rc=%d", .applies = serial_bridge_fitted},
    {.start = step_bluetooth, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: sys_init_spbt2632 failed, rc=%d", .applies = serial_bridge_started},
    {.text = "Initializing CLI ... ", .start = step_cli, .report = sys_init_report::log,
     .failure = "(%s) %s: libc_sys_init failed, rc=%d"},
    {.start = step_sram_log_dump, .report = sys_init_report::log,
     .failure = "(%s) %s: sram_log_dump_and_clear failed: %d"},
    {.start = step_console_disable, .report = sys_init_report::log,
     .failure = "(%s) %s: Failed to disable UART interface for CLI, rc=%d", .applies = console_is_disabled},
    {.start = step_gnss_antenna_power, .report = sys_init_report::log, .function = "sys_init_external_gps_antenna",
     .failure = "(%s) %s: phantom_power_init failed, rc = %d",
     .failure_then = "(%s) %s: External GPS antenna power init failed, rc=%d"},
    {.start = step_reset_reason, .policy = policy::goes_on, .report = sys_init_report::log,
     .failure = "(%s) %s: Failed to save reset reason to NOR: %d"},
    {.start = step_gpio_uart_bridge, .report = sys_init_report::log,
     .failure = "(%s) %s: Failed to init GPIO UART bridge CLI, rc=%d"},
    {.text = "Initializing partition table ... ", .start = step_partition_table, .policy = policy::goes_on,
     .report = report::log, .level = 4, .failure = "(%s) %s: Failed to initialize partition table, rc=%d\n",
     .ok_always = true},
    {.text = "Initializing WAVE IPv6 ... ", .start = step_wave_ipv6, .policy = policy::goes_on,
     .report = report::log, .level = 4, .failure = "(%s) %s: Failed to init WAVE IPv6, rc=%d\n"},
    {.start = step_records_test, .policy = policy::ignored, .applies = records_test_linked},
    {.start = step_rsvc, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: Remote service daemon start failed, rc=%d", .applies = rsvc_asked},
    {.start = step_zwb, .policy = policy::goes_on, .report = report::log,
     .failure = "(%s) %s: Zorvek WAVE Bridge init failed, rc=%d", .applies = zwb_asked},
    {.start = step_ppp_test_line, .policy = policy::ignored, .applies = ppp_test_line_linked},
    {.start = step_user_init, .policy = policy::ignored, .applies = user_init_linked},
};

void console_print(const char* text) { fw::printf("%s", text); }
void syslog_line(int level, const char* text) { fw::syslog(level, "%s", text); }

}  // namespace

std::span<const sys_init_step> sys_init_steps() { return kSteps; }

void tarvel_sys_init() {
    sys_init_state state{};
    sys_init_run(sys_init_steps(), state, sys_init_output{console_print, syslog_line});
}
