// The WLAN configuration record of both interfaces, with its built-in defaults, the three
// readers that fill it (the shared WLAN MIB record, boot-parameter groups A and B), wlan_init
// that turns it into two configured MAC devices, the calibration-required flags and the
// finishing step that clears them and saves the WLAN MIB configuration file.
// Interfaces are 1 and 2 (if_index) towards users, devices 0 and 1 (dev_id) in the driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mibconf/mibconf_records.h"
#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"
#include "tarvel/rf/rf_start.h"
#include "tarvel/wlan/wlan_calibration.h"
#include "tarvel/wlan/wlan_dot4.h"

#define WLAN_PANT_LUT_COUNT 4u
#define WLAN_I2C_ADDRESS 0x48u

typedef uint16_t i2c_slave_address_t;

struct wlan_if_config {
    eui48_t wlan_mac;   // all zero: a random address at wlan_init
    vltr_thread_prio_t priority;
    uint32_t time_slice_us;
    wlan_rf_params rf_params;
    int32_t tx_rate;   // 500 kb/s
    i2c_slave_address_t i2c_addr;
};

struct wlan_config_t {
    wlan_if_config if_config[2];
    wlan_pant_lut pant_lut[WLAN_PANT_LUT_COUNT];   // 1/8 dBm
    uint32_t pant_lut_count;
    uint32_t mavrin_count;
    uint32_t if_count;
    struct dot4_config dot4_config;
    int is_arib_t109;
};

// The built-in defaults (the record before any reader), and the fixed board values that the
// start-up step applies after the readers.
wlan_config_t wlan_config_defaults();
void wlan_config_board_values_apply(wlan_config_t* config);

vltr_rc_t wlan_get_mibconf_data(const mibconf_wlanMib_t* mibconf, wlan_config_t* config);
vltr_rc_t wlan_boot_param_group_a_read(wlan_config_t* config);
vltr_rc_t wlan_boot_param_group_b_read(wlan_config_t* config);
vltr_rc_t wlan_get_pant_lut_param(wlan_config_t* config);
vltr_rc_t wlan_get_channel_boot_param(const char* format, size_t format_length, unsigned long index, uint32_t* out,
                                      int base);
int gain_format_correction(uint32_t raw);
void wlan_print(unsigned long if_index, const wlan_config_t* config);

vltr_rc_t wlan_init(const wlan_config_t* config);

// The start-up's WLAN step: the configuration from the shared MIB record or the boot
// parameters, then wlan_init (its code). *from_mib tells whether the MIB record was applied.
vltr_rc_t wlan_sys_init(int* from_mib);

vltr_rc_t wlan_mibconf_finalize(uint32_t loaded_wlan_mibconf);
// The RF driver's RX IQ calibration status: 1 when nothing is left to calibrate, else 0.
vltr_rc_t wlan_rx_iq_calibrate_status_get(int* status);
