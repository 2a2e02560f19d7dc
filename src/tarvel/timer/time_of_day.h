// The time of day: the radio's TSF counter (microseconds since 2004-01-01T00:00:00, on the TAI
// scale) or the timer-1 estimate of it, converted to POSIX time with the leap seconds.
//
// Setting the time writes the TSF of both radio interfaces and works only once the radio
// start-up has installed the setter (settimeofday_func = _settimeofday_r).
#pragma once

#include <cstdint>
#include <ctime>

struct _reent;
struct timeval;
struct timezone;

typedef int (*settimeofday_func_t)(struct _reent* reent, const struct timeval* tv, const struct timezone* tz);
extern settimeofday_func_t settimeofday_func;

// 0: read the radio TSF; non-zero: use the timer-1 estimate.
void set_timeofday_tsf_mode(int mode);

// 0, or -1 with errno 16 (EBUSY) when the TSF cannot be read.
int _gettimeofday_r(struct _reent* reent, struct timeval* tv, void* tz);
// The syslog core's clock: the time of day as gettimeofday reads it, or zero when the TSF cannot
// be read (without gettimeofday's log line, which would need the clock again).
void time_of_day_syslog_clock(struct timeval* tv);
// 0, or a negated errno value.
int _settimeofday_r(struct _reent* reent, const struct timeval* tv, const struct timezone* tz);
// True while a second set with the TSF in PPS mode waits for the pulse that loads it (up to a
// second): until then the time of day still reads the counter as it was.
bool time_of_day_set_pending();

uint64_t tai_usec_since_2004_to_posix_time(uint64_t usec);

// 1 once fw::settimeofday has set the time of day (since the start), else 0.
int time_of_day_was_set();

namespace fw {
int gettimeofday(struct timeval* tv, void* tz);
int settimeofday(const struct timeval* tv, const struct timezone* tz);
time_t time(time_t* t);
}  // namespace fw
