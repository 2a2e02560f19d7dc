// The u-blox MAX-7 / MAX-M8 driver: the GNSS layer's slots for those models. Its start
// configures the receiver from its ROM defaults (port speed 115200, VTG off, 10 Hz navigation
// rate, the $PUBX,04 time sentence once a second) and tells it the leap-second count through
// a series of UBX AID-HUI leap-second events.
#pragma once

#include "gnss/gnss.h"

vltr_rc_t max_init(const gnss_config_t* config, gnss_nmea_t* gnss_nmea);
// Always 3: the receiver offers neither here.
vltr_rc_t max_fw_version_get(char* buf, size_t* size, const vltr_wait_t* wait, gnss_nmea_t* gnss_nmea);
vltr_rc_t max_reset(const gnss_reset_params_t* params, const vltr_wait_t* wait, gnss_nmea_t* gnss_nmea);
// The four fixed configuration messages; 1 for a short binary write.
vltr_rc_t max_rom_device_config(nmea_io_t* nmea_io);
// (offset - 16) leap-second events, the count taken modulo 256.
vltr_rc_t max_rom_utc_offset_config(nmea_nav_t* nmea_nav, nmea_io_t* nmea_io, nmea_int_t utc_offset_sec, gnss_model_t model);
// `events` AID-HUI messages, each one leap second further; 2 null link, 4 closed, 1 a failed write.
vltr_rc_t max_update_utc_offset_sec(nmea_io_t* nmea_io, uint8_t events);
