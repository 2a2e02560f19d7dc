// The Teseo model's boot loader (see gnss_boot_loader.h).
#include "gnss_boot_loader.h"

#include <cstdio>
#include <cstring>

#include "gnss_sentence.h"

namespace sim::gnss {
namespace {

// Plays the receiver's end of a firmware download as a state machine fed one byte at a time, with
// replies appended to the caller's string. An upgrade command given to line(), or a sync word
// caught in the window that reset() opens, starts the dialogue; take() then carries it through
// sync, options and image, collecting the result in flash_. sent() completes the transitions that
// wait for a reply to go out, so it has to follow the replies. The settings inject refusals and
// stray bytes along the way.
constexpr uint32_t kSyncWord = 0xF4'01'D5'BC;     // as the bytes arrive: F4 01 D5 BC
constexpr char kSyncAnswer[] = "\x73\x40\x98\x83";
constexpr uint8_t kAck = 0xCC, kNack = 0xDD, kNoise = 0x5A;
constexpr uint8_t kSyncAckByte = 0xA3, kOptionsPoll = 0x4A;
constexpr size_t kOptionsBytes = 20;
constexpr size_t kChunkBytes = 16384;
constexpr uint32_t kCodeSpeeds[] = {57600, 115200, 230400, 460800, 921600, 4800, 9600, 14400, 19200, 38400};

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// The boot loader's own CRC-32 (reflected, polynomial 0xEDB88320), bit by bit.
uint32_t crc32(uint32_t crc, const std::string& bytes) {
    // No inversion at either end, so calls can be chained over several pieces; the caller supplies
    // the starting value and inverts the result.
    for (unsigned char b : bytes) {
        crc ^= b;
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied only when a one is shifted out.
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

}  // namespace

bool boot_loader_fault_set(const std::string& name, BootLoaderSettings* s) {
    struct Fault {
        const char* name;
        void (*set)(BootLoaderSettings*);
    };
    static constexpr Fault kFaults[] = {
        {"nack-crc", [](BootLoaderSettings* b) { b->nack_at = FlasherStep::kCrc; }},
        {"fwupgrade-error", [](BootLoaderSettings* b) { b->fwupgrade_error = true; }},
        {"stray-sync", [](BootLoaderSettings* b) { b->stray_byte_in_sync = true; }},
        {"noise-after-reset", [](BootLoaderSettings* b) { b->noise_after_reset = true; }},
    };
    for (const Fault& f : kFaults)
        if (name == f.name) {
            f.set(s);
            return true;
        }
    return false;
}

bool BootLoader::line(const std::string& text, std::string* replies) {
    // The five extra characters leave room for a checksum such as "*5A" and CR LF; a longer line
    // is left to the caller.
    if (text.rfind("$PSTMFWUPGRADE", 0) != 0 || text.size() > std::strlen("$PSTMFWUPGRADE") + 5) return false;
    // With a dialogue already under way the command is consumed without a reply.
    if (state_ != State::kNmea) return true;
    if (settings_.fwupgrade_error) {
        *replies += nmea_sentence("PSTMFWUPGRADEERROR");
        return true;
    }
    *replies += nmea_sentence("PSTMFWUPGRADEOK");
    state_ = State::kEntering;   // the flasher takes the line once the answer is out
    return true;
}

void BootLoader::reset(uint64_t now_ns, uint64_t window_ns, std::string* replies) {
    state_ = State::kNmea;
    speed_bps_ = 115200;
    window_ = 0;
    catch_until_ns_ = now_ns + window_ns;
    if (settings_.noise_after_reset) *replies += char(kNoise);
}

void BootLoader::sent() {
    if (state_ == State::kEntering) {
        state_ = State::kSync;
        speed_bps_ = 115200;
        window_ = 0;
    } else if (state_ == State::kLeaving) {
        state_ = State::kNmea;
        catch_until_ns_ = 0;
    }
}

bool BootLoader::active(uint64_t now_ns) const {
    return state_ != State::kNmea || now_ns < catch_until_ns_;
}

void BootLoader::answer(FlasherStep step, std::string* replies, uint8_t byte) {
    // chunk_ is incremented before its answer, so nack_chunk counts from 1.
    const bool nack = settings_.nack_at == step && (step != FlasherStep::kChunk || settings_.nack_chunk == chunk_);
    *replies += char(nack ? kNack : byte);
    // A refusal ends the dialogue, which is why callers test for kLeaving before they answer again
    // or set the next state.
    if (nack) state_ = State::kLeaving;
}

void BootLoader::image_byte(uint8_t byte, std::string* replies) {
    flash_.image.push_back(char(byte));
    ++chunk_fill_;
    const bool last = flash_.image.size() == flash_.size;
    // An answer is due at each full chunk and at the image's last byte: a size of 40000 is
    // answered after 16384, 32768 and 40000 bytes.
    if (chunk_fill_ < kChunkBytes && !last) return;
    ++chunk_;
    chunk_fill_ = 0;
    answer(FlasherStep::kChunk, replies);
    if (!last || state_ == State::kLeaving) return;
    std::string size_le(4, '\0');
    for (int i = 0; i < 4; ++i) size_le[i] = char(flash_.size >> (8 * i));
    // The CRC covers the size as four little-endian bytes and then the image, in one chained run.
    flash_.crc_computed = ~crc32(crc32(0xFFFFFFFFu, size_le), flash_.image);
    flash_.crc_ok = flash_.crc_computed == flash_.crc_sent;
    flash_.complete = true;
    std::fprintf(stderr, "[gnss model: flashed %u bytes, CRC 0x%08x, options record's 0x%08x]\n",
                 unsigned(flash_.size), unsigned(flash_.crc_computed), unsigned(flash_.crc_sent));
    answer(FlasherStep::kCrc, replies, flash_.crc_ok ? kAck : kNack);
    replies->append(settings_.bytes_after_crc, char(kNoise));
    state_ = State::kLeaving;
}

bool BootLoader::take(uint8_t byte, uint64_t now_ns, std::string* replies) {
    switch (state_) {
    case State::kNmea:
        // Once the window has closed the byte is declined and window_ stays as it was.
        if (now_ns >= catch_until_ns_) return false;
        [[fallthrough]];   // the catch window after a reset: the sync word starts the flasher
    case State::kSync:
        // The last four bytes slide through window_, so the sync word is found at any offset, even
        // after unrelated bytes.
        window_ = window_ << 8 | byte;
        if (window_ == kSyncWord) {
            if (settings_.stray_byte_in_sync) *replies += char(kNoise);
            *replies += kSyncAnswer;
            state_ = State::kSyncAck;
            catch_until_ns_ = 0;
        }
        // In the catch window, bytes before the full sync word are examined yet still reported as
        // not taken; only the one that completes it is claimed.
        return state_ != State::kNmea;
    case State::kSyncAck:
        // Sync words sent before the answer arrived are ignored; the sync is answered once.
        if (byte == kSyncAckByte) {
            answer(FlasherStep::kSyncAck, replies);
            // answer() may have moved to kLeaving, which must not be overwritten.
            if (state_ == State::kSyncAck) state_ = State::kOptions;
            options_.clear();
            flash_ = Flash{};
        }
        return true;
    case State::kOptions:
        options_.push_back(char(byte));
        if (options_.size() == kOptionsBytes) {
            flash_.erase_nvm = options_[0] != 0;
            const uint8_t code = uint8_t(options_[3]);
            // Code 1 selects 115200; a code past the table gives 0, which leaves the line speed
            // unchanged.
            flash_.download_bps = code < std::size(kCodeSpeeds) ? kCodeSpeeds[code] : 0;
            flash_.size = le32(options_, 4);
            flash_.crc_sent = le32(options_, 8);
            if (flash_.download_bps) speed_bps_ = flash_.download_bps;
            state_ = State::kOptionsPoll;
        }
        return true;
    case State::kOptionsPoll:
        if (byte != kOptionsPoll) return true;
        // One poll byte draws up to four answers in a row, cut short by the first refusal.
        answer(FlasherStep::kOptions, replies);
        if (state_ == State::kLeaving) return true;
        answer(FlasherStep::kReady, replies);
        if (state_ == State::kLeaving) return true;
        answer(FlasherStep::kEraseProgram, replies);
        if (state_ != State::kLeaving && flash_.erase_nvm) answer(FlasherStep::kEraseNvm, replies);
        if (state_ == State::kLeaving) return true;
        chunk_ = 0;
        chunk_fill_ = 0;
        // An empty image skips kImage, where the end is noticed only after a byte is stored and a
        // size of 0 could never match.
        state_ = flash_.size ? State::kImage : State::kLeaving;
        return true;
    case State::kImage:
        image_byte(byte, replies);
        return true;
    case State::kEntering:
    case State::kLeaving:
        // Bytes arriving before sent() are swallowed.
        return true;
    }
    return false;
}

}  // namespace sim::gnss
