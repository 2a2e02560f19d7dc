// The u-blox receiver model (see gnss_ublox.h).
#include "gnss_ublox.h"

#include <cstdio>
#include <sstream>

#include "gnss_sentence.h"

namespace sim::gnss {
namespace {

// Plays the u-blox side of the serial line in both directions. Driver bytes enter through take,
// which gathers them in frame_ until frame_done checks and records the frame; whole text lines
// enter through line. Both drop what comes at a speed the receiver cannot hear. What they learn is
// shared state: line may change speed_bps_, which heard then uses, and frame_done may set
// leap_seconds_, which rewrite puts into outgoing sentences.
constexpr uint8_t kSync1 = 0xB5, kSync2 = 0x62;
constexpr uint8_t kClassAid = 0x0B, kIdHui = 0x02;
constexpr size_t kHeaderBytes = 6;               // sync, class, id, length
constexpr size_t kHuiUtcLsfOffset = 32;
constexpr char kPortConfig[] = "$PUBX,41,1,0003,0002,115200,0*1D";
constexpr uint32_t kPortSpeed = 115200;

}  // namespace

// Subtracts the smaller speed from the larger because unsigned values would wrap. At 9600, a line
// at 9800 is heard (2.1 % off) and one at 10000 is not (4.2 %).
bool Ublox::heard(uint32_t line_bps) const {
    const double mismatch = double(line_bps > speed_bps_ ? line_bps - speed_bps_ : speed_bps_ - line_bps) / speed_bps_;
    return mismatch < 0.03;
}

bool Ublox::take(uint8_t byte, uint32_t line_bps) {
    if (!enabled()) return false;
    if (!heard(line_bps)) {
        frame_.clear();
        return byte != '\n';   // garbled: no line, no frame
    }
    if (frame_.empty() && byte != kSync1) return false;
    if (frame_.size() == 1 && byte != kSync2) {
        frame_.clear();
        return false;
    }
    frame_.push_back(char(byte));
    if (frame_.size() >= kHeaderBytes) {
        // The length is little-endian, and the casts stop a signed char from extending its sign.
        // Bytes 30 00 mean 48, so the frame is complete at 6 + 48 + 2 = 56 bytes.
        const size_t length = uint8_t(frame_[4]) | size_t(uint8_t(frame_[5])) << 8;
        if (frame_.size() == kHeaderBytes + length + 2) frame_done();
    }
    return true;
}

void Ublox::frame_done() {
    const size_t length = frame_.size() - kHeaderBytes - 2;
    uint8_t a = 0, b = 0;
    // Sums class, id, length and payload without the sync bytes, modulo 256. Class 0B, id 02 and
    // length 0 give a = 0D and b = 32.
    for (size_t i = 2; i < kHeaderBytes + length; ++i) {
        a = uint8_t(a + uint8_t(frame_[i]));
        b = uint8_t(b + a);
    }
    UbxFrame f;
    f.cls = uint8_t(frame_[2]);
    f.id = uint8_t(frame_[3]);
    f.payload = frame_.substr(kHeaderBytes, length);
    f.checksum_ok = a == uint8_t(frame_[kHeaderBytes + length]) && b == uint8_t(frame_[kHeaderBytes + length + 1]);
    // A frame with a wrong checksum is still recorded but leaves the leap seconds alone; the
    // length test makes sure the byte exists.
    if (f.checksum_ok && f.cls == kClassAid && f.id == kIdHui && length > kHuiUtcLsfOffset)
        leap_seconds_ = int8_t(f.payload[kHuiUtcLsfOffset]);
    frames_.push_back(std::move(f));
    frame_.clear();
}

void Ublox::line(const std::string& text, uint32_t line_bps) {
    if (!enabled() || !heard(line_bps)) return;
    lines_.push_back(text);
    // Compares the beginning, so a line ending may follow. The switch comes after this line was
    // heard at the old speed, and later input must come at the new one.
    if (text.rfind(kPortConfig, 0) == 0) speed_bps_ = kPortSpeed;
}

std::string Ublox::rewrite(const std::string& epoch) const {
    if (!enabled()) return epoch;
    std::istringstream in(epoch);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("$PUBX,04,", 0) == 0) {
            // $PUBX,04,time,date,utcTow,utcWk,leapSec,...: field 6 carries the leap seconds.
            std::string body = line.substr(1, line.find('*') - 1);
            size_t start = 0;
            // Stops just past the sixth comma, at field 6 with the address counted as 0.
            for (int i = 0; i < 6; ++i) start = body.find(',', start) + 1;
            const size_t end = body.find(',', start);
            const std::string leap = leap_seconds_ >= 0 ? std::to_string(leap_seconds_)
                                                        : std::to_string(settings_.leap_seconds_default) + "D";
            body.replace(start, end - start, leap);
            out += nmea_sentence(body);
        } else {
            out += line + "\n";
        }
    }
    return out;
}

}  // namespace sim::gnss
