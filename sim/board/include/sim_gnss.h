// The GNSS receiver model on UART 1. By default it is a live receiver on the host's UTC: at each
// whole UTC second it pulses the PPS line (GPIO 6 and the radios' PPS input) and then sends that
// second's sentences for a fixed position, so every unit on the machine reports the same time and
// place. It may play a file of NMEA sentences instead (one per line, CR LF), at the file's own
// pace, grouped into epochs by the UTC time of its valid sentences (other lines pass as they
// stand), with a pulse at each whole second of the file's time, its seconds on the host's UTC
// seconds; or it takes sentences from a live source. Never faster than the line speed the driver
// set. It records what the driver sends it. It is a Teseo: it answers "$PSTMGETPAR,2500" with its
// firmware version, and GPIO 16 held low resets it (silent while low and for a moment after, then
// its epochs go on). Host code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::gnss {

enum class Pps : uint8_t {
    kOn,          // one pulse per whole second, high for 100 ms
    kOff,
    // These two act on the second begun by the first pulse given while the firmware has the PPS
    // input's interrupt (GPIO 6) enabled, i.e. once the navigation has started: the second
    // between the navigation's first two samples of the PPS count.
    kMissOne,     // the pulse that ends it is left out
    kTwoInOne,    // it carries an extra pulse half a second after its own
    kTwoEverySecond,   // every whole second carries an extra pulse half a second later
};

// The Teseo's boot loader: its answer to "$PSTMFWUPGRADE" and faults of its flasher protocol.
enum class FlasherStep : uint8_t {
    kNone,
    kSyncAck,        // the ACK to 0xA3
    kOptions,        // the ACK to the first 0x4A after the options record
    kReady,          // the ready ACK
    kEraseProgram,
    kEraseNvm,
    kChunk,          // the ACK of chunk `nack_chunk`
    kCrc,            // the verdict after the last chunk
};
struct BootLoaderSettings {
    bool fwupgrade_error = false;          // "$PSTMFWUPGRADEERROR" instead of "...OK"
    FlasherStep nack_at = FlasherStep::kNone;
    unsigned nack_chunk = 1;               // from 1
    bool stray_byte_in_sync = false;       // one byte of noise before the sync answer
    bool noise_after_reset = false;        // one byte of noise as the reset line rises
    unsigned bytes_after_crc = 0;          // bytes of noise right after the CRC verdict
};

// A u-blox receiver in place of the Teseo: 9600 bit/s until "$PUBX,41,1,0003,0002,115200,0*1D",
// UBX frames checked and recorded, the leap seconds of its $PUBX,04 sentences from AID-HUI.
struct UbloxSettings {
    bool enabled = false;
    int leap_seconds_default = 16;         // sent with "D" until an AID-HUI message arrives
    uint32_t rom_speed_bps = 9600;         // its speed from power-on
};

// Where the default receiver stands: degrees north and east, metres above mean sea level.
struct Position {
    double latitude_deg = 48.1173;
    double longitude_deg = 11.5167;
    double altitude_m = 465.1;
};

struct Settings {
    // The recording; empty: the default receiver, live on the host's UTC at `position`. A live form instead: "pty" (its path on
    // standard error), "pty:LINK" (a symbolic link to it) or "tcp:HOST:PORT" (a server that
    // sends sentences; connected again once a second while down). Live sentences go out as they
    // come, the PPS pulse before each new whole second; what the driver sends goes back there.
    std::string file;
    uint32_t speed_bps = 230400;  // the receiver's own speed
    bool dead = false;            // sends nothing at all
    double rate = 1.0;            // test setting: plays a file this many times faster (the line still bounds
                                  // it), its seconds then not on the host's
    Pps pps = Pps::kOn;
    bool loop = false;            // at a file's end start again, each pass's times one pass later; else
                                  // fall silent
    std::string version = "BINIMG_4.6.8.1_ARM";   // the text of its "$PSTMSETPAR,2500,..." answer
    bool answer_version = true;
    BootLoaderSettings boot_loader;
    UbloxSettings ublox;
    std::string written_file;     // test setting: what the driver sends is appended there too
    Position position;
};

// "LAT,LON[,ALT]" (degrees, metres): false when it is not that or out of range.
bool position_parse(const std::string& text, Position* at);

// A boot-loader fault by name (nack-crc, fwupgrade-error, stray-sync, noise-after-reset);
// false for another word.
bool boot_loader_fault_set(const std::string& name, BootLoaderSettings* settings);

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
// True once a file's last epoch has gone out (never with loop or the default receiver).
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

// What the boot loader took in the last (or the running) update.
struct Flash {
    bool complete = false;          // the CRC verdict went out
    bool crc_ok = false;            // its own CRC matched the options record's
    uint32_t size = 0, crc_sent = 0, crc_computed = 0;
    uint32_t download_bps = 0;
    bool erase_nvm = false;
    std::string image;              // the bytes received as image
};
Flash receiver_flash();

// UBX frames the u-blox receiver took, in order.
struct UbxFrame {
    uint8_t cls = 0, id = 0;
    std::string payload;
    bool checksum_ok = false;
};
std::vector<UbxFrame> receiver_ubx_frames();
// The NMEA lines the u-blox receiver understood (sent at its own speed), in order.
std::vector<std::string> receiver_ublox_lines();

}  // namespace sim::gnss
