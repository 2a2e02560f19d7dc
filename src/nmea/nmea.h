// NMEA parsing: a checked sentence becomes a typed record, handed to the callback registered
// for its kind. Standard sentences of six talkers, the Teseo's $PSTM sentences and u-blox's
// $PUBX,04. Kinds without a callback, and unknown formatters, are accepted and ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

typedef uint8_t nmea_type_t;
enum : nmea_type_t { NMEA_TYPE_PARAMETRIC = 0, NMEA_TYPE_PROPRIETARY = 1, NMEA_TYPE_NA = 2 };

enum : uint8_t {
    NMEA_TALKER_GP = 0, NMEA_TALKER_GL, NMEA_TALKER_GN, NMEA_TALKER_GA, NMEA_TALKER_BD,
    NMEA_TALKER_QZ, NMEA_TALKER_NA,
};
enum : uint8_t {
    NMEA_FORMATTER_RMC = 0, NMEA_FORMATTER_GGA, NMEA_FORMATTER_GSA, NMEA_FORMATTER_GLL,
    NMEA_FORMATTER_GST, NMEA_FORMATTER_GSV, NMEA_FORMATTER_VTG, NMEA_FORMATTER_GNS,
    NMEA_FORMATTER_NA,
};
enum : uint8_t { NMEA_MANUFACTURER_STM = 0, NMEA_MANUFACTURER_UBX, NMEA_MANUFACTURER_NA };
enum : uint8_t {
    NMEA_FORMATTER_STM_CPU = 0, NMEA_FORMATTER_STM_KFCOV, NMEA_FORMATTER_STM_UTC, NMEA_FORMATTER_STM_TG,
    NMEA_FORMATTER_STM_FWUPGRADEOK, NMEA_FORMATTER_STM_FWUPGRADEERROR, NMEA_FORMATTER_STM_GETPARERROR,
    NMEA_FORMATTER_STM_SETPAR, NMEA_FORMATTER_STM_DRCAL, NMEA_FORMATTER_STM_DRCOV, NMEA_FORMATTER_STM_NA,
};
enum : uint8_t { NMEA_FORMATTER_UBX_TIME = 0, NMEA_FORMATTER_UBX_NA };

constexpr size_t NMEA_MANUFACTURERS = 3;
constexpr size_t NMEA_PROPRIETARY_MESSAGES = 11;

struct nmea_address_t {
    nmea_type_t type;
    uint8_t sentence_id;   // talker (parametric) or manufacturer (proprietary)
    uint8_t formatter;     // sentence or message index
};
constexpr nmea_address_t NMEA_ADDRESS_NA = {NMEA_TYPE_NA, 255, 255};

typedef vltr_rc_t (*nmea_callback_t)(const char* sentence, const nmea_address_t* address,
                                     const void* record, void* context);
struct nmea_callback_data_t {
    nmea_callback_t callback;
    void* context;
};

// Field types; each has an "absent" value for an empty or missing field.
typedef char nmea_char_t;                 // 0
typedef int32_t nmea_int_t;               // INT_MAX
typedef uint32_t nmea_hex_t;              // 0xFFFFFFFF
struct nmea_float_t { int64_t value, scale; };   // value/scale; absent: -1, 0
struct nmea_str_t { char text[76]; };     // all zero
struct nmea_time_t { int hours, minutes, seconds, microseconds; };   // all -1
struct nmea_date_t { int day, month, year; };                        // all -1

struct nmea_t {
    nmea_callback_data_t parametric;
    nmea_callback_data_t proprietary[NMEA_MANUFACTURERS][NMEA_PROPRIETARY_MESSAGES];
    // Sentences of a known kind refused for their content: a malformed address or field, or a
    // value no receiver can mean (a latitude beyond 90, a negative count); they change nothing.
    uint32_t parse_error_cnt;
    // The last date a sentence gave (day 0 before any): a second 60 of a sentence without a date
    // is a leap second only when it ends the last day of a month.
    nmea_date_t date;
};

struct nmea_data_rmc_t {
    nmea_time_t utc_time; nmea_char_t fix_status; nmea_float_t latitude; nmea_char_t latitude_direction;
    nmea_float_t longitude; nmea_char_t longitude_direction; nmea_float_t speed; nmea_float_t course;
    nmea_date_t utc_date; nmea_float_t variation; nmea_char_t variation_direction;
};
struct nmea_data_gga_t {
    nmea_time_t utc_time; nmea_float_t latitude; nmea_char_t latitude_direction; nmea_float_t longitude;
    nmea_char_t longitude_direction; nmea_int_t fix_quality; nmea_int_t satellites_in_use; nmea_float_t hdop;
    nmea_float_t altitude; nmea_char_t altitude_units; nmea_float_t geoidal_separation;
    nmea_char_t geoidal_separation_units; nmea_float_t _dgps_data_age; nmea_int_t _dgps_ref_station_id;
};
struct nmea_data_gsa_t {
    nmea_char_t fix_mode; nmea_int_t fix_type; nmea_int_t satellites[12];
    nmea_float_t pdop, hdop, vdop;
};
struct nmea_data_gll_t {
    nmea_float_t latitude; nmea_char_t latitude_direction; nmea_float_t longitude; nmea_char_t longitude_direction;
    nmea_time_t utc_time; nmea_char_t fix_status; nmea_char_t _fix_mode;
};
struct nmea_data_gst_t {
    nmea_time_t utc_time; nmea_float_t rms_deviation, semi_major_deviation, semi_minor_deviation,
        semi_major_orientation, latitude_error_deviation, longitude_error_deviation, altitude_error_deviation;
};
struct nmea_gsv_satellite_info_t { nmea_int_t number, elevation, azimuth, snr; };
struct nmea_data_gsv_t {
    nmea_int_t total_sentences, sentence_number, total_satellites;
    nmea_gsv_satellite_info_t _satellites[4];
};
struct nmea_data_vtg_t {
    nmea_float_t course_true; nmea_char_t t; nmea_float_t course_magnetic; nmea_char_t m;
    nmea_float_t speed_knots; nmea_char_t n; nmea_float_t speed_kph; nmea_char_t k; nmea_char_t _fix_mode;
};
struct nmea_data_gns_t {
    nmea_time_t utc_time; nmea_float_t latitude; nmea_char_t latitude_direction; nmea_float_t longitude;
    nmea_char_t longitude_direction; nmea_str_t fix_mode; nmea_int_t total_satellites; nmea_float_t hdop;
    nmea_float_t altitude, geoidal_separation, _dgps_data_age; nmea_int_t _dgps_ref_station_id;
};
struct nmea_data_stm_cpu_t { nmea_float_t cpu_usage; nmea_int_t pll_on_off, cpu_speed; };
struct nmea_data_stm_kfcov_t {
    nmea_float_t postd, posncov, posecov, posvcov, velstd, valncov, velecov, velvcov;
};
struct nmea_data_stm_utc_t {
    nmea_time_t utc_time; nmea_date_t utc_date; nmea_int_t utc_timestamp, utc_offset, utc_offset_validity;
};
struct nmea_data_stm_tg_t {
    nmea_int_t week; nmea_float_t tow; nmea_int_t totsat, cputime, timevalid; nmea_float_t nco;
    nmea_hex_t kf_config_status; nmea_int_t _constellation_mask, _time_best_sat_type, _time_master_sat_type,
        _time_aux_sat_type, _time_master_week_n; nmea_float_t _time_master_tow; nmea_int_t _time_master_validity,
        _time_aux_week_n; nmea_float_t _time_aux_tow; nmea_int_t _time_aux_validity;
};
struct nmea_data_stm_setpar_t { nmea_int_t config_block_id; nmea_str_t value1, _value2, _value3, _value4; };
struct nmea_data_stm_drcal_t {
    nmea_int_t dr_is_calib, odo_is_calib, gyro_gain_is_calib, gyro_offset_is_calib; nmea_hex_t _imu_flag;
    nmea_int_t _gyro_integrity_flag;
};
struct nmea_data_stm_drcov_t {
    nmea_float_t lat_std_dev, lon_std_dev, heading_std_dev, gyro_offset_std_dev, gyro_gain_std_dev,
        odo_scale_std_dev, gyro_ovst_std_dev, _acc_offset_std_dev, _height_std_dev;
};
struct nmea_data_ubx_time_t {
    nmea_int_t msg_id; nmea_time_t time; nmea_date_t date; nmea_float_t utc_tow; nmea_int_t utc_wk;
    nmea_str_t leap_sec; nmea_int_t clk_bias; nmea_float_t clk_drift; nmea_int_t tp_gran;
};
struct nmea_data_no_data_t { nmea_char_t _dummy; };

vltr_rc_t nmea_init(nmea_t* nmea);
// 0, the callback's code, 3 for an unknown address, or the code of the address, field or range
// check that refused the sentence (counted in parse_error_cnt).
vltr_rc_t nmea_sentence_process(nmea_t* nmea, const char* sentence);
vltr_rc_t nmea_address_parse(const char* sentence, nmea_address_t* address);
// The days of a date's month (1..12) in its year.
int nmea_days_in_month(const nmea_date_t* date);
// The UTC time and date a parsed record carries (absent: all -1), or null for a kind without one.
const nmea_time_t* nmea_record_time(const nmea_address_t* address, const void* record);
const nmea_date_t* nmea_record_date(const nmea_address_t* address, const void* record);
vltr_rc_t nmea_data_gns_fix_mode_parse(const nmea_str_t* mode, char* gps_mode, char* glonass_mode);
vltr_rc_t nmea_data_ubx_time_leap_sec_parse(const nmea_str_t* leap_sec, nmea_int_t* offset, int* firmware_default);

// The field parsers, each reading one field that ends at NUL, CR, LF, "*" or ",".
vltr_rc_t nmea_field_char(const char* field, nmea_char_t* out);
vltr_rc_t nmea_field_int(const char* field, nmea_int_t* out);
vltr_rc_t nmea_field_hex(const char* field, nmea_hex_t* out);
vltr_rc_t nmea_field_float(const char* field, nmea_float_t* out);
vltr_rc_t nmea_field_str(const char* field, nmea_str_t* out);
vltr_rc_t nmea_field_time(const char* field, nmea_time_t* out);
vltr_rc_t nmea_field_date(const char* field, nmea_date_t* out);
