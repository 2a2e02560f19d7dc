// NMEA input and output: the serial link to the GNSS receiver. A polling thread reads whole
// sentences, checks framing and checksum, counts them and hands good ones to a handler; writers
// send checked sentences through the same descriptor. Speed sensing tries the receiver's
// usual speeds until sentences arrive. One instance in the system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nmea/nmea.h"
#include "tarvel/platform/vltr_os.h"
#include "tarvel/platform/vltr_rc.h"

typedef uint32_t uart_speed_bps_t;
typedef vltr_rc_t (*nmea_sentence_handler_t)(nmea_t* nmea, const char* sentence);

typedef uint8_t nmea_io_direction_t;
enum : nmea_io_direction_t { NMEA_IO_DIRECTION_INPUT = 0, NMEA_IO_DIRECTION_OUTPUT = 1 };
typedef void (*nmea_io_data_callback_t)(const void* data, size_t size, nmea_io_direction_t direction);

struct nmea_io_stats_t {
    uint32_t rx_bytes_cnt;
    uint32_t rx_nmea_sentence_cnt;
    uint32_t rx_nmea_sentence_error_cnt;
    uint32_t tx_bytes_cnt;
    uint32_t tx_nmea_sentence_cnt;
    uint32_t tx_nmea_sentence_error_cnt;
};

struct nmea_io_t {
    int fd;   // -1 while closed; a record starts so (NMEA_IO_INIT)
    char dev_name[32];
    nmea_sentence_handler_t handler;
    nmea_t* nmea;
    nmea_io_data_callback_t input_callback;
    nmea_io_data_callback_t output_callback;
    nmea_io_stats_t stats;
};
#define NMEA_IO_INIT {-1, {}, nullptr, nullptr, nullptr, nullptr, {}}

struct nmea_io_config_t {
    const char* dev_name;
    uart_speed_bps_t speed_bps;
    vltr_thread_sched_t sched_params;
    nmea_sentence_handler_t handler;
    nmea_t* nmea;
};

constexpr size_t NMEA_IO_READ_BUFFER_BYTES = 242;

vltr_rc_t nmea_io_open(nmea_io_t* nmea_io, const nmea_io_config_t* config);
vltr_rc_t nmea_io_close(nmea_io_t* nmea_io);
vltr_rc_t nmea_io_input_poll_start(nmea_io_t* nmea_io);
vltr_rc_t nmea_io_input_poll_stop(nmea_io_t* nmea_io);
int nmea_io_input_poll_enabled(nmea_io_t* nmea_io);
vltr_rc_t nmea_io_read_sentence(nmea_io_t* nmea_io, char* buffer, size_t size, const vltr_wait_t* wait);
// size counts the terminating NUL.
vltr_rc_t nmea_io_write_sentence(nmea_io_t* nmea_io, const char* sentence, size_t size, const vltr_wait_t* wait);
vltr_rc_t nmea_io_stats_get(nmea_io_t* nmea_io, nmea_io_stats_t* stats);
vltr_rc_t nmea_io_stats_reset(nmea_io_t* nmea_io);
vltr_rc_t nmea_io_input_callback_set(nmea_io_t* nmea_io, nmea_io_data_callback_t callback);
vltr_rc_t nmea_io_output_callback_set(nmea_io_t* nmea_io, nmea_io_data_callback_t callback);
vltr_rc_t nmea_io_speed_set(nmea_io_t* nmea_io, uart_speed_bps_t speed);
vltr_rc_t nmea_io_nmea_speed_sense(nmea_io_t* nmea_io, uart_speed_bps_t* speed);
vltr_rc_t nmea_io_dev_change(nmea_io_t* nmea_io, const char* dev_name, const uart_speed_bps_t* speed);

// 0, 15 (framing or checksum) or 17 (size); size counts the NUL.
vltr_rc_t nmea_sentence_check(const char* sentence, size_t size);
// XOR of the characters after "$" up to NUL, CR, LF, "*" or a non-printable one.
uint8_t nmea_checksum(const char* sentence, const char** end);
