// A recording as the GNSS receiver model plays it (see gnss_recording.h).
#include "gnss_recording.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim::gnss {
namespace {

// Cuts a text of NMEA sentences into timed epochs and, for repeated passes, moves the times inside
// those sentences. recording_of and shifted both start from lines_of; a line then goes through
// split, which checks its frame and checksum, fields_of, and time_fields, whose table says where
// time, date, counter and weeks sit. time_of stops at reading the time, while shifted_line writes
// the moved fields back and makes a new checksum. A line that fails a check on the way keeps its
// bytes, and no state is held between calls.
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerWeek = 7 * kSecondsPerDay;
constexpr double kSame = 1e-6;   // two times this close are one epoch's

enum class DateForm : uint8_t { kNone, kDdMmYy, kDdMmYyyy, kZda };

// Where a sentence carries its time, and what else moves with it when a pass is shifted.
struct TimeFields {
    const char* address;   // "$PSTMUTC", or the formatter of a talker's sentence ("RMC")
    const char* subtype;   // field 1 of a $PUBX sentence, else null
    size_t time;           // hhmmss[.ss]
    size_t date;
    DateForm form;
    size_t count;          // a count of seconds ($PSTMUTC's timestamp), 0: none
    size_t week, tow;      // GPS week and time of week, 0: none
    size_t week2, tow2;
    bool timed;            // its time opens an epoch
};

// Indices count the address as field 0, so 0 is free to mean that a sentence lacks the item. The
// ZDA date index is the first of three fields: day, month and year.
constexpr TimeFields kSentences[] = {
    {"RMC", nullptr, 1, 9, DateForm::kDdMmYy, 0, 0, 0, 0, 0, true},
    {"GGA", nullptr, 1, 0, DateForm::kNone, 0, 0, 0, 0, 0, true},
    {"GNS", nullptr, 1, 0, DateForm::kNone, 0, 0, 0, 0, 0, true},
    {"GST", nullptr, 1, 0, DateForm::kNone, 0, 0, 0, 0, 0, true},
    {"GLL", nullptr, 5, 0, DateForm::kNone, 0, 0, 0, 0, 0, true},
    {"ZDA", nullptr, 1, 2, DateForm::kZda, 0, 0, 0, 0, 0, true},
    {"$PSTMUTC", nullptr, 1, 2, DateForm::kDdMmYyyy, 3, 0, 0, 0, 0, true},
    {"$PUBX", "04", 2, 3, DateForm::kDdMmYy, 0, 5, 4, 0, 0, true},
    {"$PSTMTG", nullptr, 0, 0, DateForm::kNone, 0, 1, 2, 12, 13, false},
};

// Gives one field more than there are commas: an empty body still yields one empty field, so f[0]
// exists for time_fields, and adjacent commas yield empty fields that keep later indices in place.
std::vector<std::string> fields_of(const std::string& body) {
    std::vector<std::string> out(1);
    for (char c : body) {
        if (c == ',') out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

// The body comes without its start character, so a table address with "$" is compared from its
// second character. The other rows match five-character addresses by their last three, so GPRMC
// and GNRMC both find RMC.
const TimeFields* time_fields(const std::vector<std::string>& f) {
    const std::string& address = f[0];
    for (const TimeFields& t : kSentences) {
        if (t.address[0] == '$') {
            if (address != t.address + 1) continue;
            if (t.subtype && (f.size() < 2 || f[1] != t.subtype)) continue;
        } else if (address.size() != 5 || address[0] == 'P' || address.compare(2, 3, t.address) != 0) {
            continue;
        }
        return &t;
    }
    return nullptr;
}

bool digits(const std::string& s, size_t from, size_t n) {
    if (s.size() < from + n) return false;
    for (size_t i = from; i < from + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Callers check the characters with digits first, since atoi turns text without a number into 0.
int number(const std::string& s, size_t from, size_t n) { return std::atoi(s.substr(from, n).c_str()); }

// Seconds of the day of hhmmss[.ss] (a leap second 23:59:60 is 86400 and on), or -1.
double seconds_of_day(const std::string& t) {
    if (!digits(t, 0, 6)) return -1;
    const int h = number(t, 0, 2), m = number(t, 2, 2), s = number(t, 4, 2);
    // Second 60 passes just at 23:59, where the sum reaches 86400; recording_of knows a leap
    // second by that value.
    if (h > 23 || m > 59 || s > 60 || (s == 60 && (h != 23 || m != 59))) return -1;
    double fraction = 0;
    if (t.size() > 6) {
        // A dot needs at least one digit after it: 123519.25 gives 43200 + 2100 + 19 + 0.25 =
        // 45319.25, while "123519." is refused.
        if (t[6] != '.' || t.size() == 7 || !digits(t, 7, t.size() - 7)) return -1;
        fraction = std::atof(t.c_str() + 6);
    }
    return h * 3600 + m * 60 + s + fraction;
}

// The old checksum is not kept, because shifted_line computes a new one; end holds the line ending
// so that a rebuilt line closes as it did before.
struct Split {
    char start;
    std::string body, end;
};

// A valid sentence's parts.
bool split(const std::string& line, Split* out) {
    if (line.empty() || (line[0] != '$' && line[0] != '!')) return false;
    const size_t star = line.find('*');
    // Demands a body of at least one character and two characters after the star, which the reads
    // of hex below rely on.
    if (star == std::string::npos || star < 2 || line.size() < star + 3) return false;
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c > 0x7E || c == '$' || c == '!') return false;
        sum ^= c;
    }
    char* end = nullptr;
    const std::string hex = line.substr(star + 1, 2);
    // strtoul would also accept a leading space or sign, so both characters must be hex digits
    // first.
    if (!std::isxdigit(static_cast<unsigned char>(hex[0])) || !std::isxdigit(static_cast<unsigned char>(hex[1])) ||
        std::strtoul(hex.c_str(), &end, 16) != sum)
        return false;
    const std::string tail = line.substr(star + 3);
    if (!tail.empty() && tail != "\n" && tail != "\r\n") return false;
    *out = {line[0], line.substr(1, star - 1), tail};
    return true;
}

// The days since 1970 of a sentence's date, or false when it has none.
bool date_of(const std::vector<std::string>& f, const TimeFields& t, int64_t* days) {
    int d = 0, m = 0, y = 0;
    switch (t.form) {
    case DateForm::kNone: return false;
    case DateForm::kDdMmYy:
    case DateForm::kDdMmYyyy: {
        const size_t year_digits = t.form == DateForm::kDdMmYy ? 2 : 4;
        if (f.size() <= t.date || f[t.date].size() != 4 + year_digits || !digits(f[t.date], 0, 4 + year_digits))
            return false;
        d = number(f[t.date], 0, 2), m = number(f[t.date], 2, 2), y = number(f[t.date], 4, year_digits);
        if (year_digits == 2) y += 2000;
        break;
    }
    case DateForm::kZda:
        if (f.size() <= t.date + 2 || !digits(f[t.date], 0, 2) || !digits(f[t.date + 1], 0, 2) ||
            !digits(f[t.date + 2], 0, 4))
            return false;
        d = number(f[t.date], 0, 2), m = number(f[t.date + 1], 0, 2), y = number(f[t.date + 2], 0, 4);
        break;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{unsigned(m)},
                                           std::chrono::day{unsigned(d)}};
    // Catches days that the plain range check lets through, such as 31 April or 29 February
    // outside a leap year.
    if (!date.ok()) return false;
    *days = std::chrono::sys_days{date}.time_since_epoch().count();
    return true;
}

// Needs fields from which date_of has just read a date, so the indices exist. Day 19783 becomes
// 010324 in the six-digit form, and 01, 03 and 2024 in the three ZDA fields.
void date_set(std::vector<std::string>& f, const TimeFields& t, int64_t days) {
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    const unsigned day = unsigned(date.day()), month = unsigned(date.month());
    const int year = int(date.year());
    char text[16];
    switch (t.form) {
    case DateForm::kNone: return;
    case DateForm::kDdMmYy: std::snprintf(text, sizeof text, "%02u%02u%02d", day, month, year % 100); break;
    case DateForm::kDdMmYyyy: std::snprintf(text, sizeof text, "%02u%02u%04d", day, month, year); break;
    case DateForm::kZda:
        std::snprintf(text, sizeof text, "%02u", day);
        f[t.date] = text;
        std::snprintf(text, sizeof text, "%02u", month);
        f[t.date + 1] = text;
        std::snprintf(text, sizeof text, "%04d", year);
        f[t.date + 2] = text;
        return;
    }
    f[t.date] = text;
}

// A time of week `seconds` later, in the field's own number of decimals, and its week.
void week_shift(std::string& week, std::string& tow, int64_t seconds) {
    char* end = nullptr;
    const long w = std::strtol(week.c_str(), &end, 10);
    // An empty field would parse as 0 with nothing left over, so it is tested apart. Both fields
    // must parse before either is written, which keeps the pair consistent.
    if (week.empty() || *end) return;
    const double t = std::strtod(tow.c_str(), &end);
    if (tow.empty() || *end) return;
    const size_t dot = tow.find('.');
    const int decimals = dot == std::string::npos ? 0 : int(tow.size() - dot - 1);
    const double moved = t + double(seconds);
    // Rounding down also serves shifts backwards. Week 2300 with 604799.00 moved by 2 gives
    // 604801, so one week on and 1.00; a result of -1 gives one week back and 604799.
    const int64_t weeks = int64_t(std::floor(moved / double(kSecondsPerWeek)));
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, moved - double(weeks * kSecondsPerWeek));
    tow = text;
    week = std::to_string(w + weeks);
}

std::string shifted_line(const std::string& line, int64_t seconds) {
    Split s;
    if (!split(line, &s)) return line;
    std::vector<std::string> f = fields_of(s.body);
    const TimeFields* t = time_fields(f);
    if (!t) return line;
    if (t->time && f.size() > t->time) {
        const std::string& time = f[t->time];
        // A sentence with an empty or malformed time stays whole, its date, counter and weeks
        // included.
        if (seconds_of_day(time) < 0) return line;
        // Just the whole seconds are computed; the fraction is copied as text further down, so its
        // decimals cannot change by rounding.
        const int64_t whole = number(time, 0, 2) * 3600 + number(time, 2, 2) * 60 + number(time, 4, 2);
        int64_t days = 0;
        const bool dated = date_of(f, *t, &days);
        const int64_t moved = (dated ? days * kSecondsPerDay : 0) + whole + seconds;
        // Division truncates towards zero, so a negative remainder takes off one more day: -5
        // gives day -1 and 86395 seconds, 23:59:55. Without a date the day is dropped and the time
        // simply wraps at midnight.
        const int64_t day = moved / kSecondsPerDay - (moved % kSecondsPerDay < 0);
        const int64_t of_day = moved - day * kSecondsPerDay;
        char text[16];
        std::snprintf(text, sizeof text, "%02d%02d%02d", int(of_day / 3600), int(of_day / 60 % 60), int(of_day % 60));
        f[t->time] = text + time.substr(6);
        if (dated) date_set(f, *t, day);
    }
    // An empty counter stays empty; parsed, it would count as 0 and turn into the shift itself.
    if (t->count && f.size() > t->count && !f[t->count].empty()) {
        char* end = nullptr;
        const long long n = std::strtoll(f[t->count].c_str(), &end, 10);
        if (!*end) f[t->count] = std::to_string(n + seconds);
    }
    // The larger index is tested because the order differs: $PUBX has the time of week before the
    // week, $PSTMTG after it.
    if (t->tow && f.size() > std::max(t->week, t->tow)) week_shift(f[t->week], f[t->tow], seconds);
    if (t->tow2 && f.size() > std::max(t->week2, t->tow2)) week_shift(f[t->week2], f[t->tow2], seconds);
    std::string body;
    for (size_t i = 0; i < f.size(); ++i) body += (i ? "," : "") + f[i];
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return s.start + body + tail + s.end;
}

}  // namespace

// Joined again, the pieces give exactly `text`, which lets shifted and recording_of keep bytes
// they do not change. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        const size_t lf = text.find('\n', start);
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

bool valid_sentence(const std::string& line) {
    Split s;
    return split(line, &s);
}

double time_of(const std::string& line) {
    Split s;
    if (!split(line, &s)) return -1;
    const std::vector<std::string> f = fields_of(s.body);
    const TimeFields* t = time_fields(f);
    // $PSTMTG is in the table for shifting but is not timed, so it joins the epoch already open.
    if (!t || !t->timed || f.size() <= t->time) return -1;
    return seconds_of_day(f[t->time]);
}

Recording recording_of(const std::string& text) {
    Recording r;
    std::string lead;
    // offset is the playing time, with jumps smoothed out; file_offset follows the file's own
    // times, jumps included, and file_end is the furthest it got.
    double current = -1, first = -1, offset = 0, file_offset = 0, file_end = 0, step = -1;
    for (const std::string& line : lines_of(text)) {
        const double t = time_of(line);
        if (t >= 0 && (current < 0 || std::fabs(t - current) > kSame)) {
            if (current >= 0) {
                // A day with a leap second is a second longer.
                const double day = current >= kSecondsPerDay ? kSecondsPerDay + 1 : kSecondsPerDay;
                double delta = t - current;
                // A fall of more than half a day is midnight, a smaller one a step back. From
                // 23:59:60.5 to 00:00:00 the difference is -86400.5, plus 86401 gives 0.5.
                if (delta < -day / 2) delta += day;
                file_offset += delta;
                file_end = std::max(file_end, file_offset);
                if (delta <= 0 || delta > kMaxStepS) delta = step > 0 ? step : 1.0;
                else step = delta;
                offset += delta;
            } else {
                first = t;
            }
            // The line that opens the epoch is not added here but by the append below, after any
            // lead.
            r.epochs.push_back({offset, r.epochs.empty() ? lead : std::string()});
            current = t;
        }
        if (r.epochs.empty()) lead += line;
        else r.epochs.back().bytes += line;
    }
    if (r.epochs.empty() && !lead.empty()) r.epochs.push_back({0, lead});
    const double period = step > 0 ? step : 1.0;
    const double fraction = first < 0 ? 0 : first - std::floor(first);
    // A first time ending in .25 puts the first pulse 0.75 s after the first epoch.
    r.first_pulse_s = fraction < kSame ? 0 : 1 - fraction;
    const double end = r.epochs.empty() ? 0 : r.epochs.back().offset_s;
    // The last epoch lasts one period. Taking kSame off keeps a sum like 10.0000000001 from
    // rounding up to 11.
    r.pass_s = std::max(1.0, std::ceil(end + period - kSame));
    // Ten epochs a second apart but for one jump of 3600 s play in 10 s, yet their times span 3609
    // s; shifting by the larger number keeps the next pass's times after this one's.
    r.shift_s = std::max(int64_t(r.pass_s), int64_t(std::ceil(file_end + period - kSame)));
    return r;
}

std::string shifted(const std::string& bytes, int64_t seconds) {
    // Returns early so that the first pass keeps its exact bytes; rebuilding would turn lower-case
    // checksum digits into capitals.
    if (seconds == 0) return bytes;
    std::string out;
    for (const std::string& line : lines_of(bytes)) out += shifted_line(line, seconds);
    return out;
}

}  // namespace sim::gnss
