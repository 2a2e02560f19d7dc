// Reading and setting the time of day.

#include "tarvel/timer/time_of_day.h"

#include <sys/time.h>

#include <cerrno>
#include <initializer_list>

#include "tarvel/log/log.h"
#include "tarvel/timer/timer.h"
#include "tarvel/timer/timestd.h"
#include "tarvel/wlan/wlan_tsf.h"
#include "tx_api.h"

namespace {

// Converts between the TSF, a microsecond counter running from 2004 without leap seconds, and
// POSIX time. Reads take the counter or its estimate and subtract the leap seconds; sets do the
// reverse and write both MAC blocks. The fw functions wrap this in the usual errno convention, and
// setting goes through the settimeofday_func hook, which must be installed first.
constexpr uint64_t kUsPerSecond = 1000000;
constexpr uint64_t kPosix2004 = 1072915200;   // 2004-01-01T00:00:00Z

int timeofday_tsf_mode;
// A second written in PPS mode: the tick of the write, until the pulse has surely loaded it.
bool pps_set_pending;
ULONG pps_set_tick;
// A pulse comes every second; the margin covers a tick counted late.
constexpr ULONG kPpsLoadTicks = (1100 * 1000 + TX_TICK_US - 1) / TX_TICK_US;
bool time_set;

bool pps_mode(uint32_t mac_block) {
    return get_machw_regs(mac_block, WLAN_TSF_CONFIG) & WLAN_TSF_CONFIG_PPS_MODE;
}

}  // namespace

settimeofday_func_t settimeofday_func;

void set_timeofday_tsf_mode(int mode) { timeofday_tsf_mode = mode; }

int time_of_day_was_set() { return time_set ? 1 : 0; }

// With a leap count of 5, 5000000 microseconds gives 5 + 1072915200 - 5 = 1072915200. The fraction
// of a second is dropped here; callers take it from the counter.
uint64_t tai_usec_since_2004_to_posix_time(uint64_t usec) {
    return uint64_t(int64_t(usec / kUsPerSecond + kPosix2004) - get_leap_seconds_since_2004());
}

namespace {

// The time of day from the TSF or its timer-1 estimate; false when the TSF cannot be read.
bool time_of_day_read(struct timeval* tv) {
    uint64_t tsf = 0;
    if (timeofday_tsf_mode) {
        tsf = get_calculated_tsf();
    } else if (wlan_get_tsf_value(&tsf) != VLTR_OK) {
        return false;
    }
    tv->tv_sec = time_t(tai_usec_since_2004_to_posix_time(tsf));
    tv->tv_usec = suseconds_t(tsf % kUsPerSecond);
    return true;
}

}  // namespace

int _gettimeofday_r(struct _reent*, struct timeval* tv, void*) {
    if (!time_of_day_read(tv)) {
        // No counter, no time: a made-up 2004 time would pass for a real one.
        errno = EBUSY;
        VLTR_LOG(LOG_ERR, "unable to get time of day.");
        return -1;
    }
    return 0;
}

void time_of_day_syslog_clock(struct timeval* tv) {
    // Fails silently, as it runs while a log line is being stamped. The zero time makes line_stamp
    // repeat the last stamp.
    if (!time_of_day_read(tv)) *tv = timeval{};
}

int _settimeofday_r(struct _reent*, const struct timeval* tv, const struct timezone* tz) {
    if (!tv) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return -EINVAL;
    }
    if (tz) {
        VLTR_LOG(LOG_ERR, "Argument value for tz not supported");
        return -EINVAL;
    }
    uint64_t base = tai_usec_since_2004_to_posix_time(0);
    // The sign test is needed as well: a negative second cast to unsigned is huge and would pass
    // the first comparison.
    if (uint64_t(tv->tv_sec) < base || tv->tv_sec < 0) {
        VLTR_LOG(LOG_ERR, "Time set (%lu.%lu) must be after 2004-01-01T00:00:00Z (UTC)(%llu.0)",
                 (unsigned long)tv->tv_sec, (unsigned long)tv->tv_usec, (unsigned long long)base);
        return -EINVAL;
    }
    if (pps_mode(WLAN_MAC_BLOCK_1) && tv->tv_usec != 0) {
        VLTR_LOG(LOG_ERR, "Values different than zero not supported when TSF is in PPS mode");
        return -EINVAL;
    }
    // The inverse of the read conversion, as base already has the leap seconds taken off: with 5
    // of them, second 1072915200 lies 5 after base and gives 5000000.
    uint64_t tsf = uint64_t(tv->tv_usec) + kUsPerSecond * (uint64_t(tv->tv_sec) - base);
    for (uint32_t block : {WLAN_MAC_BLOCK_1, WLAN_MAC_BLOCK_2}) {
        // In PPS mode the value is loaded at the next pulse, so it must name the second that
        // begins then.
        uint64_t value = pps_mode(block) ? tsf + kUsPerSecond : tsf;
        set_machw_regs(block, WLAN_TSF_HIGH, uint32_t(value >> 32));
        set_machw_regs(block, WLAN_TSF_LOW, uint32_t(value));
        set_machw_tsf_and_timer_offset(uint32_t(value >> 32), uint32_t(value));
    }
    if (pps_mode(WLAN_MAC_BLOCK_1)) {
        pps_set_tick = tx_time_get();
        pps_set_pending = true;
    }
    return 0;
}

bool time_of_day_set_pending() {
    // The unsigned difference stays right when the tick counter wraps. The flag is cleared only by
    // this query, once enough ticks have passed.
    if (pps_set_pending && tx_time_get() - pps_set_tick >= kPpsLoadTicks) pps_set_pending = false;
    return pps_set_pending;
}

namespace fw {

int gettimeofday(struct timeval* tv, void* tz) { return _gettimeofday_r(nullptr, tv, tz); }

int settimeofday(const struct timeval* tv, const struct timezone* tz) {
    if (!settimeofday_func) {
        errno = EPERM;
        return -1;
    }
    int rc = settimeofday_func(nullptr, tv, tz);
    // The hook reports failure as a negative errno value: -EINVAL becomes errno EINVAL and a
    // result of -1. Only a successful set marks the time as set.
    if (rc < 0) {
        errno = -rc;
        return -1;
    }
    time_set = true;
    return rc;
}

time_t time(time_t* t) {
    struct timeval tv {};
    // On failure *t is left untouched.
    if (fw::gettimeofday(&tv, nullptr) != 0) return time_t(-1);
    if (t) *t = tv.tv_sec;
    return tv.tv_sec;
}

}  // namespace fw
