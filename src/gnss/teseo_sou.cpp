// The Teseo dead-reckoning feeder (see teseo_sou.h).
#include "gnss/teseo_sou.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gnss/gnss.h"
#include "tarvel/alarm/periodic_alarm.h"
#include "tarvel/log/log.h"

namespace {

// In microseconds, so about 15 periods a second.
constexpr uint64_t kPeriodUs = 66666;
constexpr size_t kSentenceBytes = 242;
// The middle of the 16-bit range: an average rate of zero is sent as 32768, negative rates below
// it and positive ones above.
constexpr int64_t kGyroMid = 32768;

// A successful init passes through INIT to STARTED; after that, stop and start move between
// STOPPED and STARTED. Only a failed init goes back to NOT_INIT.
enum teseo_sou_state : uint8_t {
    TESEO_SOU_STATE_NOT_INIT = 0,
    TESEO_SOU_STATE_INIT = 1,
    TESEO_SOU_STATE_STOPPED = 2,
    TESEO_SOU_STATE_STARTED = 3,
};
// Indexed by the state's value, so the order must follow teseo_sou_state.
constexpr const char* kStateNames[] = {"not initialized", "initialized", "stopped", "started"};

// What the feeds gathered since the last tick. Sums are 64-bit so that many 32-bit samples can be
// added, and a count of zero means no data. data_mutex guards the whole record.
struct Accumulators {
    int reverse;
    uint64_t gyro_count;
    int64_t gyro_sum;
    uint64_t left_count;
    int64_t left_sum;
    uint64_t right_count;
    int64_t right_sum;
};

gnss_teseo_sou_config_t config = {GNSS_TESEO_SOU_OPERATING_MODE_NA, nullptr, nullptr, {64, 0}};
sensor_value_params_t gyro_params, wheels_params;
volatile teseo_sou_state state = TESEO_SOU_STATE_NOT_INIT;
vltr_mutex_t data_mutex;
Accumulators acc;
teseo_sou_stats_t stats;
periodic_alarm_t alarm;
alignas(8) uint8_t stack[4096];

void state_set(teseo_sou_state next) {
    state = next;
    VLTR_LOG_AT(LOG_INFO, "teseo_sou.cpp", "teseo_sou_state_set", "Teseo SOU state changed to: %s", kStateNames[next]);
}

// Maps -max..max linearly onto 0..65535, clamping and counting what falls outside. With max 1000,
// an average of 500 gives 32768 + 16384 = 49152. An average of -1000 gives exactly 0, but +1000
// gives 65536, which is clamped to 65535 and counted as an overflow. The range must be symmetric
// with max in 1..32768; min is widened before its sign is changed, since INT_MIN has no 32-bit
// negative.
uint16_t gyro_scale(int64_t average) {
    BUG_ON(-int64_t(gyro_params.min) != gyro_params.max || gyro_params.max > 32768 || gyro_params.max <= 0);
    int64_t scaled = kGyroMid + average * kGyroMid / gyro_params.max;
    if (scaled < 0) {
        ++stats.gyro_1axis_scaling_underflow_cnt;
        return 0;
    }
    if (scaled > 65535) {
        ++stats.gyro_1axis_scaling_overflow_cnt;
        return 65535;
    }
    return uint16_t(scaled);
}

// Only the size of the speed is sent: an average of -250 becomes 250.
uint16_t magnitude(int64_t v) { return uint16_t(v < 0 ? -v : v); }

// One period: the accumulators become one period's messages, then start again.
void feeder_tick(periodic_alarm_t*) {
    teseo_sou_data data = {};
    vltr_mutex_lock(&data_mutex);
    data.reverse_gear_status = acc.reverse;
    // Set unconditionally, so a reverse gear message goes out every period even when nothing was
    // fed.
    data.data_is_set |= 1ull << TESEO_SOU_MSG_ID_REVERSE_GEAR;
    // The division truncates towards zero. A real average cannot equal SENSOR_VALUE_NA, because
    // the feed rejects that value and all other samples are larger.
    int64_t gyro = acc.gyro_count ? acc.gyro_sum / int64_t(acc.gyro_count) : int64_t(SENSOR_VALUE_NA);
    if (gyro != SENSOR_VALUE_NA) {
        data.scaled_gyro_1axis_avg = gyro_scale(gyro);
        data.data_is_set |= 1ull << TESEO_SOU_MSG_ID_GYRO_1AXIS;
    } else {
        ++stats.gyro_1axis_data_na_cnt;
    }
    int64_t left = acc.left_count ? acc.left_sum / int64_t(acc.left_count) : int64_t(SENSOR_VALUE_NA);
    int64_t right = SENSOR_VALUE_NA;
    // The wheels are sent as a pair or not at all; the feed raises both counts together under the
    // lock.
    if (acc.right_count && left != SENSOR_VALUE_NA) right = acc.right_sum / int64_t(acc.right_count);
    if (left != SENSOR_VALUE_NA && right != SENSOR_VALUE_NA) {
        data.wheel_speed_rear_left_avg = magnitude(left);
        data.wheel_speed_rear_right_avg = magnitude(right);
        data.data_is_set |= 1ull << TESEO_SOU_MSG_ID_REAR_WHEELS_SPEED;
    } else {
        ++stats.wheels_speed_data_na_cnt;
    }
    // Cleared under the same lock that covered the reads, so no sample is lost or counted in two
    // periods. The reverse flag goes back to 0 as well and must be fed again in each period.
    acc = {};
    vltr_mutex_unlock(&data_mutex);
    // Sent from the local copy after the unlock, because the write may wait without limit and the
    // feeds would otherwise block behind it. A failed message is logged and the next one is still
    // tried.
    for (teseo_sou_msg_id_t id : {TESEO_SOU_MSG_ID_REVERSE_GEAR, TESEO_SOU_MSG_ID_GYRO_1AXIS,
                                  TESEO_SOU_MSG_ID_REAR_WHEELS_SPEED}) {
        if (!(data.data_is_set & (1ull << id))) continue;
        vltr_rc_t rc = teseo_sou_message_send(id, &data);
        if (rc != VLTR_OK)
            VLTR_LOG_AT(LOG_ERR, "teseo_sou.cpp", "teseo_sou_feeder", "Failed to send message %d (rc=%d)", id, rc);
    }
}

bool started() { return state == TESEO_SOU_STATE_STARTED; }

}  // namespace

// Builds and writes one sentence: reverse gear 1 becomes "$PSTMDRSENMSG,2,0,1*", then two hex
// checksum digits and CR LF. The longest wheel sentence is 35 characters, so n stays well below
// the buffer size and the remaining-space subtraction cannot wrap.
vltr_rc_t teseo_sou_message_send(teseo_sou_msg_id_t id, const teseo_sou_data* data) {
    if (!data) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    char sentence[kSentenceBytes];
    int n = std::snprintf(sentence, sizeof sentence, "$PSTMDRSENMSG,%u,0,", unsigned(id));
    switch (id) {
    case TESEO_SOU_MSG_ID_REVERSE_GEAR:
        n += std::snprintf(sentence + n, sizeof sentence - n, "%d*", data->reverse_gear_status);
        break;
    case TESEO_SOU_MSG_ID_GYRO_1AXIS:
        n += std::snprintf(sentence + n, sizeof sentence - n, "%u*", unsigned(data->scaled_gyro_1axis_avg));
        break;
    case TESEO_SOU_MSG_ID_REAR_WHEELS_SPEED:
        n += std::snprintf(sentence + n, sizeof sentence - n, "%u,%u*", unsigned(data->wheel_speed_rear_left_avg),
                           unsigned(data->wheel_speed_rear_right_avg));
        break;
    default: BUG_ON(true);
    }
    // The checksum is an argument, so it is computed before snprintf appends to the same buffer
    // and sees the text only up to the "*".
    n += std::snprintf(sentence + n, sizeof sentence - n, "%02X\r\n", unsigned(nmea_checksum(sentence, nullptr)));
    // The length includes the terminating NUL.
    vltr_rc_t rc = nmea_io_write_sentence(gnss_nmea_io_get(), sentence, size_t(n) + 1, &vltr_wait_forever);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Failed to write message: %s", sentence);
    return rc;
}

vltr_rc_t gnss_teseo_sou_init(const gnss_teseo_sou_config_t* c) {
    if (!c) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // A repeated init keeps the first configuration and still returns success, even when the
    // feeder is stopped.
    if (state != TESEO_SOU_STATE_NOT_INIT) {
        VLTR_LOG(LOG_WARNING, "Teseo SOU is already initialized");
        return VLTR_OK;
    }
    if (c->operating_mode != GNSS_TESEO_SOU_OPERATING_MODE_20) {
        VLTR_LOG(LOG_ERR, "Unsupported operating mode");
        return VLTR_ERR_NOT_SUPPORTED;
    }
    if (!c->gyro_1axis_params_ptr) {
        VLTR_LOG(LOG_ERR, "Gyro 1-axis params are not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!c->wheels_speed_params_ptr) {
        VLTR_LOG(LOG_ERR, "Wheels speed params are not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    // The parameters are copied: the caller's records need not outlive the feeder.
    gyro_params = *c->gyro_1axis_params_ptr;
    wheels_params = *c->wheels_speed_params_ptr;
    config = *c;
    // The struct copy brought the caller's pointers along; they are redirected to the local
    // copies.
    config.gyro_1axis_params_ptr = &gyro_params;
    config.wheels_speed_params_ptr = &wheels_params;
    vltr_rc_t rc = vltr_mutex_create(&data_mutex, "Teseo: SOU sensor data");
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to create sensor data mutex (rc=%d)", rc);
        return rc;
    }
    // Must come before the start, which does nothing and returns success while the state is
    // NOT_INIT.
    state_set(TESEO_SOU_STATE_INIT);
    rc = teseo_sou_start();
    if (rc != VLTR_OK) {
        // Undone completely, so that a later init can try again.
        vltr_mutex_destroy(&data_mutex);
        state_set(TESEO_SOU_STATE_NOT_INIT);
    }
    return rc;
}

vltr_rc_t teseo_sou_start() {
    if (state == TESEO_SOU_STATE_NOT_INIT) return VLTR_OK;
    if (state == TESEO_SOU_STATE_STARTED) {
        VLTR_LOG(LOG_WARNING, "Teseo SOU is already started");
        return VLTR_OK;
    }
    vltr_mutex_lock(&data_mutex);
    // Drops samples left from before a stop, which would otherwise enter the first new average.
    acc = {};
    vltr_mutex_unlock(&data_mutex);
    // Static because the alarm's attributes hold a pointer to it, so it stays valid after this
    // function returns.
    static vltr_thread_attr_t attr;
    attr = vltr_thread_attr_t{"Teseo: SOU data feeder", stack, sizeof stack,
                              vltr_thread_prio_t(config.sched_params.priority),
                              uint32_t(config.sched_params.time_slice), 0};
    periodic_alarm_attr_t alarm_attr{&attr, kPeriodUs};
    vltr_rc_t rc = periodic_alarm_start(&alarm, &alarm_attr, feeder_tick);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to start SOU feeder periodic alarm (rc=%d)", rc);
        return rc;
    }
    state_set(TESEO_SOU_STATE_STARTED);
    return VLTR_OK;
}

// The mutex and the configuration are kept, so teseo_sou_start can resume without another init.
vltr_rc_t teseo_sou_stop() {
    if (state == TESEO_SOU_STATE_NOT_INIT) return VLTR_OK;
    if (state != TESEO_SOU_STATE_STARTED) {
        VLTR_LOG(LOG_WARNING, "Teseo SOU is not started");
        return VLTR_OK;
    }
    periodic_alarm_stop(&alarm);
    state_set(TESEO_SOU_STATE_STOPPED);
    return VLTR_OK;
}

vltr_rc_t gnss_teseo_sou_reverse_gear_data_feed(int value) {
    if (!started()) return VLTR_OK;
    vltr_mutex_lock(&data_mutex);
    // Not averaged: the last value fed in a period wins, and any nonzero value counts as 1.
    acc.reverse = value != 0;
    vltr_mutex_unlock(&data_mutex);
    return VLTR_OK;
}

vltr_rc_t gnss_teseo_sou_gyro_1axis_data_feed(sensor_value_t value) {
    if (!started()) return VLTR_OK;
    // Adding the marker would pull the average far down, as it is INT_MIN.
    if (value == SENSOR_VALUE_NA) return VLTR_ERR_DOMAIN;
    vltr_mutex_lock(&data_mutex);
    ++acc.gyro_count;
    acc.gyro_sum += value;
    vltr_mutex_unlock(&data_mutex);
    return VLTR_OK;
}

vltr_rc_t gnss_teseo_sou_wheels_speed_data_feed(const sensor_wheels_speed_t* speed) {
    if (!speed) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    if (!started()) return VLTR_OK;
    // One missing rear wheel rejects the whole sample, which keeps the two counts equal. The front
    // wheels are not looked at.
    if (speed->rear_left == SENSOR_VALUE_NA || speed->rear_right == SENSOR_VALUE_NA) return VLTR_ERR_DOMAIN;
    vltr_mutex_lock(&data_mutex);
    ++acc.left_count;
    acc.left_sum += speed->rear_left;
    ++acc.right_count;
    acc.right_sum += speed->rear_right;
    vltr_mutex_unlock(&data_mutex);
    return VLTR_OK;
}

// The counters run on across stop and start; only teseo_sou_stats_reset clears them.
vltr_rc_t teseo_sou_stats_get(teseo_sou_stats_t* out) {
    if (!out) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    *out = stats;
    return VLTR_OK;
}

vltr_rc_t teseo_sou_stats_reset() {
    stats = {};
    return VLTR_OK;
}
