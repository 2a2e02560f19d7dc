// Fix assembly (see nmea_nav.h).
#include "navigation/nmea_nav.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "tarvel/log/log.h"

namespace {

constexpr double kKnotsToMps = 0.514444444;
// An epoch within 50 ms of a whole second is that second's: receivers stamp theirs at .00 or .99.
constexpr int kWholeSecondMaxUs = 49999;
constexpr int kWholeSecondMinUs = 950000;
constexpr int64_t kPosix2004 = 1072915200;
constexpr int kOffsetMin = 13;   // GPS - UTC at 2004-01-01

const double kNan = std::nan("");

double to_double(const nmea_float_t& f) {
    return f.scale == 0 ? kNan : static_cast<double>(f.value) / static_cast<double>(f.scale);
}

double coordinate(const nmea_float_t& f, nmea_char_t hemisphere) {
    if (f.scale == 0) return kNan;
    int sign;
    switch (hemisphere) {
    case 'N': case 'E': sign = 1; break;
    case 'S': case 'W': sign = -1; break;
    default: return kNan;
    }
    const int64_t v = sign * f.value, unit = 100 * f.scale;
    return static_cast<double>(v / unit) + static_cast<double>(v % unit) / static_cast<double>(60 * f.scale);
}

double angle(double x) { return std::fmod(x + 360.0, 360.0); }

// "A" autonomous, "D" differential, "E" estimated; an empty letter leaves the set unchanged.
void mode_letter(nav_fix_t& fix, nmea_char_t letter) {
    if (!letter) return;
    fix.data_source = letter == 'A' ? NAV_FIX_DATA_SOURCE_GNSS
                    : letter == 'D' ? NAV_FIX_DATA_SOURCE_DIFFERENTIAL
                    : letter == 'E' ? NAV_FIX_DATA_SOURCE_ESTIMATED : uint32_t{0};
}

void set_time(nmea_nav_t* nav, const nmea_time_t& t) { nav->timestamp.utc_time = t; }

int second_of_day(const nmea_time_t& t) { return (t.hours * 60 + t.minutes) * 60 + t.seconds; }

// The whole second nearest a time (a time at .99 names the next).
int nearest_second(const nmea_time_t& t) { return second_of_day(t) + (t.microseconds >= 500000 ? 1 : 0); }

// The date a sentence gave, and the second of the day it came with: an epoch after midnight
// without a date of its own is dated the next day. An empty date keeps the last one.
void date_set(nmea_nav_t* nav, const nmea_date_t& d) {
    if (d.day < 1) return;
    nav->timestamp.utc_date = d;
    nav->date_second = second_of_day(nav->timestamp.utc_time);
}

void date_roll(nmea_nav_t* nav, const nmea_time_t& t) {
    constexpr int kHalfDay = 43200;
    nmea_date_t& d = nav->timestamp.utc_date;
    if (nav->date_second < 0 || second_of_day(t) + kHalfDay > nav->date_second) return;
    if (++d.day > nmea_days_in_month(&d)) {
        d.day = 1;
        if (++d.month > 12) {
            d.month = 1;
            ++d.year;
        }
    }
    nav->date_second = second_of_day(t);
}

void position(nav_fix_t& fix, const nmea_float_t& lat, nmea_char_t ns, const nmea_float_t& lon, nmea_char_t ew) {
    fix.position_latitude_deg = coordinate(lat, ns);
    fix.position_longitude_deg = coordinate(lon, ew);
}

void heading_memory(nmea_nav_t* nav) {
    const nav_fix_t& f = nav->fix;
    if (!std::isnan(f.movement_horizontal_direction_deg) && !std::isnan(f.movement_horizontal_speed_mps) &&
        f.movement_horizontal_speed_mps > nav->min_speed_mps)
        nav->last_heading_deg = f.movement_horizontal_direction_deg;
}

uint8_t in_use(nmea_int_t n) { return n == INT_MAX ? 0 : static_cast<uint8_t>(n); }

void apply_rmc(nmea_nav_t* nav, const nmea_data_rmc_t& r) {
    set_time(nav, r.utc_time);
    date_set(nav, r.utc_date);
    position(nav->fix, r.latitude, r.latitude_direction, r.longitude, r.longitude_direction);
    nav->fix.movement_horizontal_direction_deg = angle(to_double(r.course));
    nav->fix.movement_horizontal_speed_mps = to_double(r.speed) * kKnotsToMps;
    heading_memory(nav);
}

void apply_gga(nmea_nav_t* nav, const nmea_data_gga_t& g) {
    set_time(nav, g.utc_time);
    position(nav->fix, g.latitude, g.latitude_direction, g.longitude, g.longitude_direction);
    if (g.fix_quality != INT_MAX)
        nav->fix.data_source = g.fix_quality == 1 ? NAV_FIX_DATA_SOURCE_GNSS
                             : g.fix_quality == 2 ? NAV_FIX_DATA_SOURCE_DIFFERENTIAL
                             : g.fix_quality == 6 ? NAV_FIX_DATA_SOURCE_ESTIMATED : uint32_t{0};
    nav->fix.satellites_in_use_num = in_use(g.satellites_in_use);
    nav->fix.hdop = to_double(g.hdop);
    if (g.altitude_units == 'M' && g.geoidal_separation_units == 'M')
        nav->fix.position_altitude_m = to_double(g.altitude) + to_double(g.geoidal_separation);
    // The fix's mode when the epoch has no GSA (a receiver that sends it once a second).
    if (g.fix_quality != INT_MAX)
        nav->epoch.gga_mode = g.fix_quality == 0        ? NAV_FIX_MODE_NO_FIX
                            : g.altitude.scale != 0 ? NAV_FIX_MODE_3D : NAV_FIX_MODE_2D;
}

void apply_gsa(nmea_nav_t* nav, const nmea_data_gsa_t& g) {
    mode_letter(nav->fix, g.fix_mode);
    nav->fix.mode = g.fix_type == 1 ? NAV_FIX_MODE_NO_FIX
                  : g.fix_type == 2 ? NAV_FIX_MODE_2D
                  : (g.fix_type == 3 || g.fix_type == 6) ? NAV_FIX_MODE_3D : NAV_FIX_MODE_NA;
    nav->fix.hdop = to_double(g.hdop);
}

void apply_gll(nmea_nav_t* nav, const nmea_data_gll_t& g) {
    position(nav->fix, g.latitude, g.latitude_direction, g.longitude, g.longitude_direction);
    set_time(nav, g.utc_time);
    mode_letter(nav->fix, g._fix_mode);
}

void apply_gst(nmea_nav_t* nav, const nmea_data_gst_t& g) {
    set_time(nav, g.utc_time);
    nav->fix.error_position_horizontal_semi_major_axis_length_m = to_double(g.semi_major_deviation);
    nav->fix.error_position_horizontal_semi_minor_axis_length_m = to_double(g.semi_minor_deviation);
    nav->fix.error_position_horizontal_major_axis_direction_deg = angle(to_double(g.semi_major_orientation));
    nav->fix.error_position_altitude_m = to_double(g.altitude_error_deviation);
}

// One GSV sentence of system `system`. A sentence without a sentence number adds nothing, and
// a satellite whose fields are missing is never appended.
void apply_gsv(nmea_nav_t* nav, const nmea_data_gsv_t& g, nav_satellites_t system) {
    const int n = g.total_satellites == INT_MAX ? 0 : g.total_satellites;
    nav->fix.satellites_num[system] = static_cast<uint8_t>(n);
    if (n <= 0 || g.sentence_number == INT_MAX || g.sentence_number < 1) return;
    const int64_t left = int64_t(n) - 4 * (int64_t(g.sentence_number) - 1);
    const int carried = left < 0 ? 0 : left > 4 ? 4 : static_cast<int>(left);
    nav_satellite_report_t& rep = nav->sat;
    size_t replace_at = 0;
    for (int i = 0; i < carried; ++i) {
        const nmea_gsv_satellite_info_t& s = g._satellites[i];
        if (s.number == INT_MAX) continue;
        nav_satellite_info_t info = {static_cast<uint16_t>(s.number),
                                     static_cast<uint16_t>(s.azimuth == INT_MAX ? 65535 : s.azimuth),
                                     static_cast<uint8_t>(s.elevation == INT_MAX ? 255 : s.elevation),
                                     static_cast<uint8_t>(s.snr == INT_MAX ? 255 : s.snr), system};
        if (rep.satellite_info_array_size < NAV_SATELLITES_MAX) {
            rep.satellite_info_array[rep.satellite_info_array_size++] = info;
            continue;
        }
        if (s.snr == INT_MAX) continue;
        while (replace_at < NAV_SATELLITES_MAX && rep.satellite_info_array[replace_at].cnr_db != 255) ++replace_at;
        if (replace_at == NAV_SATELLITES_MAX) continue;
        rep.satellite_info_array[replace_at++] = info;
    }
}

void apply_vtg(nmea_nav_t* nav, const nmea_data_vtg_t& v) {
    if (v.t == 'T') nav->fix.movement_horizontal_direction_deg = angle(to_double(v.course_true));
    if (v.n == 'N') nav->fix.movement_horizontal_speed_mps = to_double(v.speed_knots) * kKnotsToMps;
    mode_letter(nav->fix, v._fix_mode);
    heading_memory(nav);
}

void apply_gns(nmea_nav_t* nav, const nmea_data_gns_t& g) {
    set_time(nav, g.utc_time);
    position(nav->fix, g.latitude, g.latitude_direction, g.longitude, g.longitude_direction);
    nav->fix.satellites_in_use_num = in_use(g.total_satellites);
    nav->fix.hdop = to_double(g.hdop);
    nav->fix.position_altitude_m = to_double(g.altitude) + to_double(g.geoidal_separation);
}

void apply_stm_utc(nmea_nav_t* nav, const nmea_data_stm_utc_t& u) {
    set_time(nav, u.utc_time);
    date_set(nav, u.utc_date);
    nmea_nav_timestamp_t& ts = nav->timestamp;
    switch (u.utc_offset_validity) {
    case 1:
        ts.utc_offset_status = NMEA_NAV_UTC_OFFSET_STATUS_READ_FROM_NVM;
        ts.utc_offset_sec = u.utc_offset;
        break;
    case 2:
        ts.utc_offset_status = NMEA_NAV_UTC_OFFSET_STATUS_VALID;
        ts.utc_offset_sec = u.utc_offset;
        break;
    case 0:
        if (ts.utc_offset_status != NMEA_NAV_UTC_OFFSET_STATUS_SET_BY_USER) {
            ts.utc_offset_status = NMEA_NAV_UTC_OFFSET_STATUS_NOT_VALID;
            ts.utc_offset_sec = u.utc_offset;
        }
        break;
    default:
        VLTR_LOG(LOG_WARNING, "Ignoring unknown UTC offset validity value: %d", u.utc_offset_validity);
        break;
    }
}

vltr_rc_t apply_ubx_time(nmea_nav_t* nav, const nmea_data_ubx_time_t& u) {
    nmea_int_t offset;
    int firmware_default;
    if (nmea_data_ubx_time_leap_sec_parse(&u.leap_sec, &offset, &firmware_default) != VLTR_OK)
        return VLTR_ERR_UNSPECIFIED;
    set_time(nav, u.time);
    date_set(nav, u.date);
    nmea_nav_timestamp_t& ts = nav->timestamp;
    if (!firmware_default) {
        ts.utc_offset_status = NMEA_NAV_UTC_OFFSET_STATUS_VALID;
        ts.utc_offset_sec = offset;
    } else if (ts.utc_offset_status != NMEA_NAV_UTC_OFFSET_STATUS_SET_BY_USER) {
        ts.utc_offset_status = NMEA_NAV_UTC_OFFSET_STATUS_FIRMWARE_DEFAULT;
        ts.utc_offset_sec = offset;
    }
    return VLTR_OK;
}

vltr_rc_t apply(nmea_nav_t* nav, const nmea_address_t& a, const void* record) {
    if (a.type == NMEA_TYPE_PARAMETRIC) {
        switch (a.formatter) {
        case NMEA_FORMATTER_RMC: apply_rmc(nav, *static_cast<const nmea_data_rmc_t*>(record)); break;
        case NMEA_FORMATTER_GGA: apply_gga(nav, *static_cast<const nmea_data_gga_t*>(record)); break;
        case NMEA_FORMATTER_GSA: apply_gsa(nav, *static_cast<const nmea_data_gsa_t*>(record)); break;
        case NMEA_FORMATTER_GLL: apply_gll(nav, *static_cast<const nmea_data_gll_t*>(record)); break;
        case NMEA_FORMATTER_GST: apply_gst(nav, *static_cast<const nmea_data_gst_t*>(record)); break;
        case NMEA_FORMATTER_GSV:
            if (a.sentence_id == NMEA_TALKER_GP)
                apply_gsv(nav, *static_cast<const nmea_data_gsv_t*>(record), NAV_SATELLITES_GPS);
            else if (a.sentence_id == NMEA_TALKER_GL)
                apply_gsv(nav, *static_cast<const nmea_data_gsv_t*>(record), NAV_SATELLITES_GLONASS);
            else if (a.sentence_id == NMEA_TALKER_GN)
                VLTR_LOG(LOG_NOTICE, "Please disable GNGSV reporting; not supported");
            break;
        case NMEA_FORMATTER_VTG: apply_vtg(nav, *static_cast<const nmea_data_vtg_t*>(record)); break;
        case NMEA_FORMATTER_GNS: apply_gns(nav, *static_cast<const nmea_data_gns_t*>(record)); break;
        default: break;
        }
        return VLTR_OK;
    }
    if (a.sentence_id == NMEA_MANUFACTURER_UBX)
        return a.formatter == NMEA_FORMATTER_UBX_TIME ? apply_ubx_time(nav, *static_cast<const nmea_data_ubx_time_t*>(record))
                                                      : VLTR_OK;
    switch (a.formatter) {
    case NMEA_FORMATTER_STM_UTC: apply_stm_utc(nav, *static_cast<const nmea_data_stm_utc_t*>(record)); break;
    case NMEA_FORMATTER_STM_TG: {
        const auto& tg = *static_cast<const nmea_data_stm_tg_t*>(record);
        nav->stm_tg_used = 1;
        nav->timestamp.utc_time_status =
            tg.timevalid > 8 ? NMEA_NAV_UTC_TIME_STATUS_VALID : NMEA_NAV_UTC_TIME_STATUS_NOT_VALID;
        break;
    }
    case NMEA_FORMATTER_STM_KFCOV:
        nav->fix.error_movement_horizontal_speed_mps = to_double(static_cast<const nmea_data_stm_kfcov_t*>(record)->velstd);
        break;
    case NMEA_FORMATTER_STM_DRCOV: {
        const auto& dr = *static_cast<const nmea_data_stm_drcov_t*>(record);
        if (dr._height_std_dev.scale != 0) nav->fix.error_position_altitude_m = to_double(dr._height_std_dev);
        nav->fix.error_movement_horizontal_direction_deg = to_double(dr.heading_std_dev);
        break;
    }
    default: break;
    }
    return VLTR_OK;
}

bool whole_second(const nmea_nav_t* nav) {
    const int us = nav->timestamp.utc_time.microseconds;
    return us <= kWholeSecondMaxUs || us >= kWholeSecondMinUs;
}

// The ender of a whole-second epoch (also one at .99) is "$PSTMCPU" by default, which has no
// callback and never arrives here: with a proprietary ender the RMC sentence of any talker ends
// the epoch.
bool is_cycle_ender(const nmea_nav_t* nav, const nmea_address_t& a) {
    const nmea_address_t& e = whole_second(nav) ? nav->cycle_ender_1hz : nav->cycle_ender_10hz;
    if (a.type == NMEA_TYPE_PARAMETRIC) {
        if (e.type == NMEA_TYPE_PROPRIETARY) return a.formatter == NMEA_FORMATTER_RMC;
        return (e.sentence_id == NMEA_TALKER_NA || a.sentence_id == e.sentence_id) && a.formatter == e.formatter;
    }
    return a.sentence_id == e.sentence_id && a.formatter == e.formatter;
}

vltr_rc_t publish(nmea_nav_t* nav, const nav_data_t& data) {
    vltr_rc_t rc = nav->handler(nav->service, &data);
    if (rc != VLTR_OK) VLTR_LOG(LOG_ERR, "Navigation data handler failed (rc=%d)", rc);
    return rc;
}

// `late`: the fix goes out only after the pulse of a later second (an epoch held until the next
// began): as a time source it is a second off, more than the system time may be set by.
vltr_rc_t cycle_ender_handle(nmea_nav_t* nav, bool late = false) {
    nmea_nav_timestamp_t& ts = nav->timestamp;
    if (nav->fix.mode == NAV_FIX_MODE_NA) nav->fix.mode = nav->epoch.gga_mode;
    if (!nav->stm_tg_used)
        ts.utc_time_status = nav->fix.mode == NAV_FIX_MODE_3D ? NMEA_NAV_UTC_TIME_STATUS_VALID
                                                              : NMEA_NAV_UTC_TIME_STATUS_NOT_VALID;
    double error;
    switch (ts.utc_offset_status) {
    case NMEA_NAV_UTC_OFFSET_STATUS_NOT_VALID:
    case NMEA_NAV_UTC_OFFSET_STATUS_FIRMWARE_DEFAULT: error = 10.0; break;
    case NMEA_NAV_UTC_OFFSET_STATUS_READ_FROM_NVM:
    case NMEA_NAV_UTC_OFFSET_STATUS_SET_BY_USER: error = 1.0; break;
    case NMEA_NAV_UTC_OFFSET_STATUS_VALID: error = 0.0005; break;
    default:
        VLTR_LOG(LOG_ERR, "Unexpected UTC offset status %d", ts.utc_offset_status);
        return VLTR_ERR_INVALID_STATE;
    }
    if (ts.utc_time_status == NMEA_NAV_UTC_TIME_STATUS_NA) {
        VLTR_LOG(LOG_ERR, "Unexpected UTC time status %d", ts.utc_time_status);
        return VLTR_ERR_INVALID_STATE;
    }
    if (ts.utc_time_status == NMEA_NAV_UTC_TIME_STATUS_NOT_VALID && error == 0.0005) error = 1.0;
    nav->fix.error_time_s = late ? error + 1.0 : error;
    vltr_rc_t rc = nmea_to_nav_fix_time(&nav->fix.time, &ts);
    if (rc != VLTR_OK) return rc;

    nav_data_t data;
    nav_data_init(&data);
    data.fix = nav->fix;
    const coord_ego_t& o = nav->ant_offset;
    if (!std::isnan(nav->last_heading_deg) &&
        (std::fabs(o.x_m) > 0.1 || std::fabs(o.y_m) > 0.1 || std::fabs(o.z_m) > 0.1)) {
        // The assembled fix keeps the antenna's position; only the published one moves.
        coord_lla_t ref = {data.fix.position_latitude_deg, data.fix.position_longitude_deg,
                           data.fix.position_altitude_m};
        coord_ego_t off = {-o.x_m, -o.y_m, o.z_m};
        coord_lla_t moved;
        if (coord_displace(&moved, &ref, nav->last_heading_deg, &off) == VLTR_OK) {
            data.fix.position_latitude_deg = moved.latitude_deg;
            data.fix.position_longitude_deg = moved.longitude_deg;
            data.fix.position_altitude_m = moved.altitude_m;
        }
    }
    rc = publish(nav, data);
    if (rc != VLTR_OK) return rc;

    if (!whole_second(nav)) {
        if (nav->gnss_model == GNSS_MODEL_UBLOX_MAX_7 || nav->gnss_model == GNSS_MODEL_UBLOX_MAX_M8)
            std::memset(&nav->sat, 0, sizeof nav->sat);
        return VLTR_OK;
    }
    if (nav->sat.satellite_info_array_size == 0) return VLTR_OK;
    nav->sat.time = nav->fix.time;
    std::memset(&data, 0, sizeof data);
    data.data_type = NAV_DATA_TYPE_SAT;
    data.sat = nav->sat;
    rc = publish(nav, data);
    if (rc == VLTR_OK) std::memset(&nav->sat, 0, sizeof nav->sat);
    return rc;
}

bool same_time(const nmea_time_t& a, const nmea_time_t& b) {
    return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds && a.microseconds == b.microseconds;
}

nmea_nav_sentence_key_t key_of(const nmea_address_t& a, const void* record) {
    const auto* gsv = static_cast<const nmea_data_gsv_t*>(record);
    const bool set_goes_on = a.type == NMEA_TYPE_PARAMETRIC && a.formatter == NMEA_FORMATTER_GSV &&
                             gsv->sentence_number < gsv->total_sentences;
    return nmea_nav_sentence_key_t(a.type) << 24 | nmea_nav_sentence_key_t(a.sentence_id) << 16 |
           nmea_nav_sentence_key_t(a.formatter) << 8 | (set_goes_on ? 1u : 0u);
}

// The epoch's time; in a leap second also the offset it began with, for the second after it.
void epoch_time_set(nmea_nav_t* nav, const nmea_time_t& t) {
    nav->epoch.time = t;
    nav->epoch.leap_offset = t.seconds == 60 ? nav->timestamp.utc_offset_sec : INT_MAX;
}

// A new epoch holds only what its own sentences give.
void epoch_start(nmea_nav_t* nav, const nmea_time_t& t) {
    nmea_nav_epoch_t& e = nav->epoch;
    epoch_time_set(nav, t);
    e.sentences = 0;
    e.after_ender = 0;
    e.published = false;
    e.ender_first = false;
    e.by_order = false;
    e.strays = false;
    e.went_on = false;
    e.gga_mode = NAV_FIX_MODE_NA;
    e.last = NMEA_NAV_SENTENCE_NONE;
    nav->pending_cnt = 0;
    nav_fix_init(&nav->fix);
}

// A sentence of the epoch arrived (taken, or waiting).
void epoch_counts(nmea_nav_t* nav, nmea_nav_sentence_key_t key) {
    nmea_nav_epoch_t& e = nav->epoch;
    if (e.sentences++ == 0) e.first = key;
    if (e.ender_first) ++e.after_ender;
    e.last = key;
}

// A sentence of time t (`key`) arrived. When t is a new epoch's, the one under assembly is
// complete: its fix goes out now unless it already went, and what waits without a time is passed
// over (it may be the end of this epoch or the start of the next). After 23:59:60 the receiver's
// GPS - UTC offset is one more, so the TAI time runs on; a receiver that reports it sets it
// again itself.
void epoch_time_seen(nmea_nav_t* nav, const nmea_time_t& t, nmea_nav_sentence_key_t key) {
    nmea_nav_epoch_t& e = nav->epoch;
    if (e.time.hours < 0) {
        epoch_time_set(nav, t);   // the sentences so far were this epoch's
        return;
    }
    if (same_time(t, e.time)) {
        e.went_on = e.by_order;   // after the sentence taken for its last
        return;
    }
    if (!e.published && e.sentences > 0) cycle_ender_handle(nav, nearest_second(t) != nearest_second(e.time));
    if (e.ender_first) {
        e.ender_followed = e.after_ender > 0;
        // An epoch that began with its ender ended where the next begins with the same sentence:
        // its last sentence ends the receiver's epochs. (When the next begins otherwise, its
        // first sentence was lost, and what came before may have been its own.)
        if (!e.by_order && key == e.first) nav->order_last = e.last;
    }
    // It went on after the sentence taken for its last (which was learned from an epoch whose
    // last was lost): its own last, a timed sentence of its own, ends the receiver's epochs.
    if (e.went_on) nav->order_last = e.last;
    // Sentences without a time came after the epoch went out on the order's last sentence, and
    // the next epoch begins as this one did (not after a lost first sentence, whose sentences
    // they would have been): they were this epoch's, and the order changed.
    if (e.by_order && e.strays && key == e.first) nav->order_last = NMEA_NAV_SENTENCE_NONE;
    nmea_int_t& offset = nav->timestamp.utc_offset_sec;
    if (e.time.seconds == 60 && t.seconds != 60 && e.leap_offset != INT_MAX && offset == e.leap_offset) ++offset;
    epoch_start(nav, t);
    date_roll(nav, t);
}

// The epoch's ender arrived: its fix goes out, unless the ender was the epoch's first sentence
// and sentences followed such an ender in the last epoch (RMC first, then GGA, GSA, GSV, GLL):
// then it goes out on the sentence that ends such epochs once that is known, else once the epoch
// is complete.
vltr_rc_t epoch_ender_seen(nmea_nav_t* nav) {
    nmea_nav_epoch_t& e = nav->epoch;
    if (e.published) return VLTR_OK;
    if (e.sentences == 1) {
        e.ender_first = true;
        if (e.ender_followed) return VLTR_OK;
    }
    e.published = true;
    return cycle_ender_handle(nav);
}

// After the sentence of `key` at `a` was taken into the epoch: the epoch ends on its ender or on
// the sentence that ends the receiver's epochs (also when its first sentence, the ender, was
// lost).
vltr_rc_t epoch_end_check(nmea_nav_t* nav, const nmea_address_t& a, nmea_nav_sentence_key_t key) {
    nmea_nav_epoch_t& e = nav->epoch;
    if (is_cycle_ender(nav, a)) return epoch_ender_seen(nav);
    if (e.published || key != nav->order_last) return VLTR_OK;
    e.published = true;
    e.by_order = true;
    return cycle_ender_handle(nav);
}

// The sentences without a time that waited, into the epoch whose time came after them.
vltr_rc_t pending_apply(nmea_nav_t* nav) {
    vltr_rc_t rc = VLTR_OK;
    for (size_t i = 0; i < nav->pending_cnt; ++i) {
        const vltr_rc_t one = apply(nav, nav->pending[i].address, &nav->pending[i].record);
        if (rc == VLTR_OK) rc = one;
    }
    nav->pending_cnt = 0;
    return rc;
}

// The waiting sentences and then this one taken into the epoch, which may end with it.
vltr_rc_t take(nmea_nav_t* nav, const nmea_address_t& a, const void* record) {
    vltr_rc_t rc = pending_apply(nav);
    const vltr_rc_t applied = apply(nav, a, record);
    if (applied != VLTR_OK) return applied;
    const nmea_nav_sentence_key_t key = key_of(a, record);
    epoch_counts(nav, key);
    const vltr_rc_t ended = epoch_end_check(nav, a, key);
    return rc == VLTR_OK ? ended : rc;
}

// The size of the record of a sentence without a time that may wait (0: another kind).
size_t untimed_size(const nmea_address_t& a) {
    if (a.type == NMEA_TYPE_PARAMETRIC) {
        switch (a.formatter) {
        case NMEA_FORMATTER_GSA: return sizeof(nmea_data_gsa_t);
        case NMEA_FORMATTER_GSV: return sizeof(nmea_data_gsv_t);
        case NMEA_FORMATTER_VTG: return sizeof(nmea_data_vtg_t);
        default: return 0;
        }
    }
    if (a.sentence_id != NMEA_MANUFACTURER_STM) return 0;
    switch (a.formatter) {
    case NMEA_FORMATTER_STM_TG: return sizeof(nmea_data_stm_tg_t);
    case NMEA_FORMATTER_STM_KFCOV: return sizeof(nmea_data_stm_kfcov_t);
    case NMEA_FORMATTER_STM_DRCOV: return sizeof(nmea_data_stm_drcov_t);
    default: return 0;
    }
}

// A sentence without a time (GSA, GSV, VTG, $PSTMTG, ...) joins the epoch under assembly once
// that epoch's timed sentences say it is still open: a sentence of the epoch's time follows it,
// or it ends the epoch (its ender, or the sentence that ends the receiver's epochs). Until then it
// waits; a sentence of a new time passes it over, as it may be the end of this epoch or the start
// of the next whose first sentence was lost. After the epoch went out it joins none. Before the
// receiver gives any time (no fix yet) it is taken at once.
vltr_rc_t untimed_seen(nmea_nav_t* nav, const nmea_address_t& a, const void* record) {
    nmea_nav_epoch_t& e = nav->epoch;
    if (e.published) {
        e.strays = e.strays || e.by_order;
        return VLTR_OK;
    }
    const nmea_nav_sentence_key_t key = key_of(a, record);
    const bool ends = is_cycle_ender(nav, a) || key == nav->order_last;
    if (e.time.hours < 0 || ends) return take(nav, a, record);
    if (const size_t size = untimed_size(a); size && nav->pending_cnt < NMEA_NAV_PENDING_MAX) {
        nmea_nav_pending_t& p = nav->pending[nav->pending_cnt++];
        p.address = a;
        std::memcpy(&p.record, record, size);
    }
    epoch_counts(nav, key);
    return VLTR_OK;
}

}  // namespace

vltr_rc_t nmea_nav_init(nmea_nav_t* nav, const nmea_nav_config_t* config) {
    if (!nav || !config || !config->nmea) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    nav_fix_init(&nav->fix);
    std::memset(&nav->sat, 0, sizeof nav->sat);
    nav->timestamp.utc_time = {-1, -1, -1, -1};
    nav->timestamp.utc_date = {-1, -1, -1};
    nav->timestamp.utc_time_status = NMEA_NAV_UTC_TIME_STATUS_NA;
    nav->timestamp.utc_offset_sec = config->utc_offset_sec;
    nav->timestamp.utc_offset_status = config->utc_offset_sec == INT_MAX ? NMEA_NAV_UTC_OFFSET_STATUS_NA
                                                                         : NMEA_NAV_UTC_OFFSET_STATUS_SET_BY_USER;
    nav->ant_offset = config->ant_offset;
    nav->last_heading_deg = kNan;
    nav->min_speed_mps = config->min_speed_mps;
    nav->gnss_model = config->gnss_model;
    nav->handler = config->handler;
    nav->service = config->service;
    nav->stm_tg_used = 0;
    epoch_start(nav, {-1, -1, -1, -1});
    nav->epoch.ender_followed = true;   // until an epoch shows otherwise, an ender that comes first waits
    nav->order_last = NMEA_NAV_SENTENCE_NONE;
    nav->date_second = -1;
    nmea_t* nmea = config->nmea;
    const nmea_callback_data_t cb = {nav_data_callback, nav};
    nmea->parametric = cb;
    for (uint8_t m : {NMEA_FORMATTER_STM_KFCOV, NMEA_FORMATTER_STM_UTC, NMEA_FORMATTER_STM_TG, NMEA_FORMATTER_STM_DRCOV})
        nmea->proprietary[NMEA_MANUFACTURER_STM][m] = cb;
    nmea->proprietary[NMEA_MANUFACTURER_UBX][NMEA_FORMATTER_UBX_TIME] = cb;
    return VLTR_OK;
}

vltr_rc_t nmea_nav_cycle_enders_init(nmea_nav_t* nav, const char* ender_10hz, const char* ender_1hz) {
    if (!nav || !ender_10hz || !ender_1hz) {
        VLTR_LOG(LOG_ERR, "Mandatory function argument is not specified");
        return VLTR_ERR_INVALID_ARG;
    }
    vltr_rc_t rc = nmea_address_parse(ender_10hz, &nav->cycle_ender_10hz);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to parse 10 Hz cycle ender: %d", rc);
        return rc;
    }
    rc = nmea_address_parse(ender_1hz, &nav->cycle_ender_1hz);
    if (rc != VLTR_OK) {
        VLTR_LOG(LOG_ERR, "Failed to parse 1 Hz cycle ender: %d", rc);
        return rc;
    }
    return VLTR_OK;
}

vltr_rc_t nav_data_callback(const char*, const nmea_address_t* address, const void* record, void* context) {
    auto* nav = static_cast<nmea_nav_t*>(context);
    const nmea_time_t* t = nmea_record_time(address, record);
    if (!t) return untimed_seen(nav, *address, record);
    // A sentence of a kind that carries the time but without one belongs to no epoch: once the
    // receiver gave times, it would blank the epoch's time and position.
    if (t->hours < 0) {
        if (nav->epoch.time.hours >= 0) return VLTR_OK;
    } else {
        epoch_time_seen(nav, *t, key_of(*address, record));
    }
    return take(nav, *address, record);
}

vltr_rc_t nmea_to_nav_fix_time(nav_time_t* time, const nmea_nav_timestamp_t* ts) {
    if (!time || !ts) return VLTR_ERR_INVALID_ARG;
    const nmea_date_t& d = ts->utc_date;
    const nmea_time_t& t = ts->utc_time;
    if (d.day < 1 || d.day > 31 || d.month < 1 || d.month > 12 || d.year < 2004 || d.year > 2099 ||
        t.hours < 0 || t.hours > 23 || t.minutes < 0 || t.minutes > 59 || t.seconds < 0 || t.seconds > 60 ||
        t.microseconds < 0 || t.microseconds > 999999 || ts->utc_offset_sec < kOffsetMin ||
        ts->utc_offset_sec == INT_MAX)
        return VLTR_ERR_INVALID_ARG;
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap_year = d.year % 4 == 0;   // 2004..2099: every fourth year
    int64_t days = kDaysBefore[d.month - 1] + 365 * int64_t(d.year - 1970) + (d.year - 1968) / 4;
    if (leap_year && d.month <= 2) days -= 1;
    const unsigned positive_leap = t.seconds == 60 ? 1 : 0;
    // 64 bits: every date up to 2099 keeps its exact second. 23:59:60 is the TAI second after
    // 23:59:59; the offset is one more from the next second on.
    const int64_t whole = (((days + d.day - 1) * 24 + t.hours) * 60 + t.minutes) * 60 + t.seconds +
                          ts->utc_offset_sec - kOffsetMin - kPosix2004;
    time->tai_seconds_since_2004 = static_cast<double>(whole) + t.microseconds / 1e6;
    time->leap_seconds_since_2004 = static_cast<int16_t>(ts->utc_offset_sec - kOffsetMin);
    time->positive_leap_second = positive_leap;
    return VLTR_OK;
}
