// The GNSS receiver model on UART 1: plays a file of NMEA sentences (one per line, CR LF) at
// the file's own pace, grouped into epochs by their UTC time and never faster than the line
// speed the driver set, pulses the PPS line (GPIO 6 and the radios' PPS input) at each whole
// second just before that second's sentences, and records what the driver sends it. It is a
// Teseo: it answers "$PSTMGETPAR,2500" with its firmware version, and GPIO 16 held low resets
// it (silent while low and for a moment after, then its epochs go on). Host code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::gnss {

enum class Pps : uint8_t {
    kOn,          // one pulse per whole second, high for 100 ms
    kOff,
    kMissOne,     // the pulse of the second whole second is left out
    kTwoInOne,    // the second whole second carries an extra pulse half a second later
    kTwoEverySecond,   // every whole second carries an extra pulse half a second later
};

struct Settings {
    // The recording; empty: the shipped 1 Hz recording. A live form instead: "pty" (its path on
    // standard error), "pty:LINK" (a symbolic link to it) or "tcp:HOST:PORT" (a server that
    // sends sentences; connected again once a second while down). Live sentences go out as they
    // come, the PPS pulse before each new whole second; what the driver sends goes back there.
    std::string file;
    uint32_t speed_bps = 230400;  // the receiver's own speed
    bool dead = false;            // sends nothing at all
    double rate = 1.0;            // test setting: plays this many times faster (the line still bounds it)
    Pps pps = Pps::kOn;
    bool loop = false;            // at the end start again; else fall silent
    std::string version = "BINIMG_4.6.8.1_ARM";   // the text of its "$PSTMSETPAR,2500,..." answer
    bool answer_version = true;
};

enum class Silence : uint8_t {
    kUntilReset,   // sends nothing until the next reset on GPIO 16
    kForGood,      // sends nothing, whatever resets come
};

// The shipped recordings.
std::string default_recording_1hz();
std::string default_recording_10hz();

// Starts the receiver (a running one is stopped first). False when the file cannot be read or
// the live source cannot be made. Each reset on GPIO 16 is reported on standard error.
bool receiver_start(const Settings& settings);
void receiver_stop();
// True once the last epoch has gone out (never with loop).
bool receiver_finished();
// Bytes the driver sent to the receiver so far; the PPS pulses given so far.
std::string receiver_written();
uint64_t receiver_pps_pulses();
// Fault injection: the running receiver falls silent.
void receiver_fall_silent(Silence silence);
// The resets seen on GPIO 16 so far: when the line rose again (clock seconds) and how long it
// was held low.
struct Reset {
    double at_s;
    double low_ms;
};
std::vector<Reset> receiver_resets();

}  // namespace sim::gnss
