// A recording as the GNSS receiver model plays it (private to the model): its lines grouped into
// epochs by the UTC time of its valid sentences, the whole seconds its PPS marks, and the shift of
// a pass's sentences by a number of seconds when the file plays over and over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::gnss {

struct Epoch {
    double offset_s;     // after the first epoch, on the file's time
    std::string bytes;   // its lines as they stand, with the other lines that followed them
};

struct Recording {
    std::vector<Epoch> epochs;
    double first_pulse_s = 0;   // the first whole second of the file's time, after the first epoch
    double pass_s = 1;          // one pass, in whole seconds: epochs and pulses lie before its end
    int64_t shift_s = 1;        // how far a pass's times lie after the one before it
};

// A line that is a sentence: "$" or "!", a body without control bytes, "*", the body's checksum in
// two hex digits, then CR LF, LF or nothing. Only such lines are read for their time.
bool valid_sentence(const std::string& line);

// The lines of `text`, each with its LF (the last one as it stands).
std::vector<std::string> lines_of(const std::string& text);

// The seconds of the day a valid sentence carries (a leap second 23:59:60 from 86400 on), or -1
// for another line or a sentence without a time.
double time_of(const std::string& line);

// The recording of `text`. Lines are kept as they stand; a valid sentence with a new UTC time
// opens an epoch, every other line goes with the epoch before it. The step from one epoch to the
// next is the step of their times: past midnight the day goes on, a leap second 23:59:60 lasts
// a second, and a step back or of more than kMaxStepS forward (a jump of the receiver's time)
// lasts the last step seen. Lines before the first epoch go out at its start.
constexpr double kMaxStepS = 60;
Recording recording_of(const std::string& text);

// The lines of `bytes` with every valid sentence's UTC time (and date, and the GPS week and time
// of week of $PSTMTG) `seconds` later, its checksum made again; other lines as they stand.
std::string shifted(const std::string& bytes, int64_t seconds);

}  // namespace sim::gnss
