// The syslog core: callers format one line into a block from a pool and post it to a queue,
// without waiting; the thread "Syslog: Main" hands each line to the active sinks.
//
// A line is kept from the moment syslog_init has created the pools and the queue: lines logged
// before the syslog thread first runs wait in the queue and come out when it does.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "tarvel/platform/vltr_rc.h"

struct timeval;

typedef uint8_t syslog_level_t;

typedef enum {
    SYSLOG_TO_IMQ = 0,
    SYSLOG_TO_CONSOLE = 1,
    SYSLOG_TO_TCP = 2,
    SYSLOG_TO_UDP = 3,
    SYSLOG_TO_STORAGE = 4,
    SYSLOG_TO_LAST = 5,
} syslog_sink_t;

enum syslog_sink_mask : uint8_t {
    SYSLOG_TO_IMQ_MASK = 1,
    SYSLOG_TO_CONSOLE_MASK = 2,
    SYSLOG_TO_TCP_MASK = 4,
    SYSLOG_TO_UDP_MASK = 8,
    SYSLOG_TO_STORAGE_MASK = 16,
    SYSLOG_TO_LAST_MASK = 32,
};

struct syslog_config_t {
    vltr_thread_sched_t sched_params;
    syslog_level_t level;
    syslog_sink_mask sink_mask;
    void* info_block_pool_buffer;
    size_t info_block_pool_buffer_size;
    void* err_block_pool_buffer;
    size_t err_block_pool_buffer_size;
    void* queue_block_pool_buffer;
    size_t queue_block_pool_buffer_size;
};

struct syslog_info_param_t {
    uint32_t level_value;
    uint32_t sink_value;
    char sink_name[64];
};

typedef void (*syslog_sink_func_t)(const char* line);
typedef void (*syslog_level_update_func_t)(uint32_t level);

// Bytes of one log block: a line is at most 255 characters and its terminator.
constexpr size_t SYSLOG_BLOCK_BYTES = 256;

vltr_rc_t syslog_init(syslog_config_t* config);
vltr_rc_t syslog_console_init(syslog_config_t* config);
// Fills the record's level and sink mask from the boot parameters (defaults 4 and 2), printing
// both; 2 for a null record.
vltr_rc_t syslog_bootparam_read(syslog_config_t* config);

void syslog_trace_formatted(const char* text, size_t len);
vltr_rc_t syslog_trace_level_set(uint32_t level);
vltr_rc_t syslog_level_set(uint32_t level);
void syslog_trace_sink_set(uint32_t mask);
vltr_rc_t syslog_sink_set(uint32_t mask);
uint32_t syslog_trace_level_get();
vltr_rc_t syslog_level_get(uint8_t* level);
vltr_rc_t syslog_sink_get(uint32_t* mask);
void syslog_level_update_func_set(syslog_level_update_func_t hook);
void syslog_sink_func_set(syslog_sink_t sink, syslog_sink_func_t routine, const char* name);
void syslog_info_get(syslog_info_param_t* info);
void syslog_print_info();
int syslog_is_queue_empty();
void set_flush_required();

// The clock that stamps lines: the start-up installs the unit's time of day
// (time_of_day_syslog_clock), a test may install a fixed one. Without one (null) lines carry
// time 0.
typedef void (*syslog_clock_func_t)(struct timeval* tv);
void syslog_clock_func_set(syslog_clock_func_t clock);

// Who writes a log line (one or more whole lines) to the console: the shell's console writes it
// in one piece, after a line break when its own line stands unfinished (the prompt, keys being
// typed), so that the log line never joins it and nothing lands inside it. Null: the sink
// prints it on standard output.
typedef void (*syslog_console_write_func_t)(const char* line);
void syslog_console_writer_set(syslog_console_write_func_t write);

// Formats one complete line into block (SYSLOG_BLOCK_BYTES): the prefix with the level digit,
// number, CPU name, time and level letter, then the message and a newline, cut at 255
// characters. Returns the line's length.
size_t syslog_line_format(char* block, int level, int number, const char* cpu_name,
                          const struct timeval& tv, const char* format, va_list args);

// Ends a text of len characters in block as a line: a newline and the terminator, the newline
// at character 254 when the text is longer. Returns the line's length.
size_t syslog_line_end(char* block, size_t len);
