// The system's own command tree on a command-line instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libcli/cli.h"
#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"

// Registers the internal command set on the instance; always 0.
vltr_rc_t cli_internal_commands_register(cli_instance_t* cli);

// Handlers: (instance, command path, words, count); a first word beginning with '?' asks for the
// usage. 0, or -1 after the refusal is printed.
int cli_cmd_hwregs(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_regs(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_version(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_board_info(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_arc_status(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_cpu_clock(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_wd_enable_set(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_wd_enable_get(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_gettimeofday(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_eth_ip(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_remote_gpsd_port(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_remote_gpsd_ip(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_prof(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_ppd(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_sram_log(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_reboot(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_dump_system_info(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_firmware_update(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_ppp_bridge(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_bootparam(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_bootparam_print(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_bootparam_save(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_bootparam_set(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_bootparam_get(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_mibconf_save(cli_instance_t* cli, const char* command, char** argv, int argc);

// Network and peripheral commands.
int cli_cmd_nxstats(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_ping(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_udp(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_udp_receive_set(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_udp_receive_stats(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_eth_phy_read(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_eth_phy_write(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_i2c_read(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_i2c_write(cli_instance_t* cli, const char* command, char** argv, int argc);
// The data bytes of i2c_write's hex text: two digits a byte, an odd text's leading digit alone;
// at most `size` bytes. The count stored.
size_t cli_i2c_data_bytes(const char* text, size_t size, uint8_t* out);

// Radio commands over the RF and PHY drivers.
int cli_cmd_chan_param(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_chan_set(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tx_test(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tx_test_cw(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tx_test_off(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_cyclic_buffer(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_phy_stat_counter(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tx_power_enable(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_mavrin_read_all(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_optimize_static_channel(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_iq_factors(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_loleakage(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tssi_interval(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tssi_front_end_offset(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tssi_status(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tssi_pant_lut_get(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tssi_calibrate(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_dcoc_read_wfp(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_read_wfp(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_dcoc_read_all(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_rx_iq_imbalance(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_dcoc_calib(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_chan_dcoc_calibrate(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_dcoc_wfp_timer(cli_instance_t* cli, const char* command, char** argv, int argc);
// Radio commands over the MAC, the WLAN MIB, the channel-busy monitor, the RX out-of-band
// measurement and the V2X radio service.
int cli_cmd_stats(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tx_rate(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_chan_power(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_chan_freq(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_tx_div_mode(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_rx_div_mode(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_dcc_monitor(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_dcc_cbr_show(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_get_wlan_frame_cnt(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_wlan_mac(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_channel_busy_stats(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_rxoob(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_wlan_send(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_set_low_tx_power_mode(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_config_all(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_ant_conn(cli_instance_t* cli, const char* command, char** argv, int argc);
int cli_cmd_pant_lut_dbm8_set(cli_instance_t* cli, const char* command, char** argv, int argc);
// For tests: the conversion factor stored in a channel profile (interface 1 or 2, profile 1 to 17).
uint32_t cli_chan_profile_conv(int iface, int profile);

// Helpers of the radio commands: a whole decimal number in [min, max]; the interface word (1 or
// 2) as the device index, or -1 after "Invalid wlan interface index ..."; whether the RF start
// has set up the device's transceiver, else the refusal line.
bool cli_number(const char* word, long min, long max, long* out);
// A number word that a command refused, for its refusal line: the whole number plus `offset`,
// or the word as typed when it is no decimal number of 64 bits (never cut to an int).
std::string cli_number_shown(const char* word, long long offset = 0);
int cli_radio_interface(cli_instance_t* cli, const char* word);
bool cli_radio_rf_ready(cli_instance_t* cli, int dev);
// The usage for a first word '?', else the interface of the first word once at least
// `min_words` words stand (else the `refusal` line): the device index, kCliUsageShown or -1.
constexpr int kCliUsageShown = -2;
int cli_radio_args(cli_instance_t* cli, char** argv, int argc, const char* usage, int min_words, const char* refusal);

// Command sets that choose their instances: syslog, gpio and fs/file on the console and Telnet1
// only; mibconf, serial_string and CAN on every instance. Each registers at most once on an
// instance.
void syslog_cli_register(cli_instance_t* cli);
void gpio_cli_register(cli_instance_t* cli);
void fs_cli_register(cli_instance_t* cli);
void can_cli_register(cli_instance_t* cli);
void mibconf_cli_register(cli_instance_t* cli);
void serial_string_cli_register(cli_instance_t* cli);
// On every instance, only when the module answered at start-up (spbt2632_exist).
void spbt2632_cli_register(cli_instance_t* cli);
// On every instance when the bridge was started (uart_over_spi_exists): 0; else 1, registering
// nothing.
int uart_over_spi_cli_register(cli_instance_t* cli);

// Whether the words ask for the usage (a first word beginning with '?').
inline bool cli_usage_asked(int argc, char** argv) { return argc > 0 && argv[0][0] == '?'; }
// Whether the typed command path is a prefix of `full` (libcli lets a word be shortened).
inline bool cli_path_is(const char* command, const char* full) {
    return __builtin_strncmp(full, command, __builtin_strlen(command)) == 0;
}
// Releases a command's background thread that has returned (or is returning) from its entry, so
// that it can be created again; nothing for a thread never created. The thread's exit
// notification may miss a thread that ends at once, so this waits for the completed state.
void cli_thread_release(vltr_thread_t* thread);
// Milliseconds as kernel ticks, rounded up.
inline ULONG cli_ms_to_ticks(unsigned long ms) { return ULONG((uint64_t(ms) * 1000 + TX_TICK_US - 1) / TX_TICK_US); }
// The local time as the commands print it ("%b %d %X %Y"); empty when the clock is unreadable.
void cli_local_time(char* text, size_t size);

// For the command sets: true the first time `cli` is seen in `seen` (room for every instance),
// which then remembers it.
bool cli_set_first_time(cli_instance_t* (&seen)[CLI_INSTANCE_TYPE_MAX + 1], cli_instance_t* cli);
// Whether `cli` is the instance of `type`.
bool cli_instance_is(cli_instance_t* cli, cli_instance_type_t type);
