// Model of an SDHC card in SPI mode (sim/ only). A byte the controller shifts out is the card's
// answer so far (0xFF when it has nothing to say); the byte shifted in is parsed as a command
// frame, a data token or data. Commands: CMD0 (into SPI mode), CMD8, CMD9, CMD10, CMD12, CMD13,
// CMD16, CMD17, CMD18, CMD24, CMD25, CMD55, CMD58, CMD59, ACMD23, ACMD41. In SPI mode the card
// checks the CRC7 of CMD0 and CMD8, and of every command and data block once CMD59 turned the
// check on. Answers come one byte after a command (R1, R3, R7), a data token one byte after the
// R1, and a written block is answered with its data response and three busy bytes. An image
// that cannot be written is a write-protected card: its CSD says so (TMP_WRITE_PROTECT) and
// every block written to it is answered with a write error.

#include "sim_sd_card.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "sim_chip.h"
#include "sim_sd_crc.h"
#include "sim_spi.h"

namespace sim::board {
namespace {

using sim::sd::crc16;
using sim::sd::crc7;

constexpr unsigned kBlock = 512;
constexpr uint64_t kSizeUnit = 512 * 1024;   // CSD 2.0 counts the capacity in 512 KiB
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint8_t kCsdTempWriteProtect = 0x10;   // CSD bit 12, in its byte 14
constexpr uint8_t kR1Idle = 0x01, kR1Illegal = 0x04, kR1Crc = 0x08, kR1Param = 0x40;
constexpr uint8_t kStartBlock = 0xFE, kStartMulti = 0xFC, kStopMulti = 0xFD;
constexpr uint8_t kAccepted = 0x05, kCrcRejected = 0x0B, kWriteError = 0x0D, kErrorToken = 0x08;
constexpr unsigned kPowerUpBytes = 10;   // 80 clocks with the card deselected before CMD0

enum class Phase { command, read_stream, write_wait, write_data };

class SdCard final : public sim::spi::Peer {
public:
    SdCard(int fd, uint64_t sectors, bool read_only, std::string trace)
        : fd_(fd), sectors_(sectors), read_only_(read_only), trace_path_(std::move(trace)) {}

    uint16_t spi_exchange(uint16_t mosi) override {
        std::lock_guard<std::mutex> g(mu_);
        const uint8_t in = uint8_t(mosi);
        if (!selected_) {
            if (clocks_ < kPowerUpBytes) ++clocks_;
            return 0xFF;
        }
        uint8_t out = 0xFF;
        if (!out_.empty()) {
            out = out_.front();
            out_.pop_front();
        }
        if (phase_ == Phase::read_stream && out_.empty()) queue_stream_block();
        take(in);
        return out;
    }

    void select(bool low) {
        std::lock_guard<std::mutex> g(mu_);
        selected_ = low;
        if (low) return;
        // Deselecting ends whatever was under way; a command half sent is dropped.
        out_.clear();
        frame_len_ = 0;
        if (phase_ != Phase::command) note_run_end("deselected");
        phase_ = Phase::command;
    }

    std::vector<std::string> commands_take() {
        std::lock_guard<std::mutex> g(mu_);
        return std::exchange(commands_, {});
    }

private:
    void take(uint8_t in) {
        switch (phase_) {
            case Phase::write_wait:
                if (in == kStartBlock || in == kStartMulti) {
                    phase_ = Phase::write_data;
                    data_len_ = 0;
                } else if (in == kStopMulti && multi_) {
                    note_run_end("STOP_TRAN");
                    phase_ = Phase::command;
                    out_.assign({0xFF, 0x00, 0x00, 0x00});
                }
                return;
            case Phase::write_data:
                data_[data_len_++] = in;
                if (data_len_ == kBlock + 2) block_written();
                return;
            case Phase::command:
            case Phase::read_stream:
                break;
        }
        if (frame_len_ == 0 && (in & 0xC0) != 0x40) return;
        frame_[frame_len_++] = in;
        if (frame_len_ == 6) {
            frame_len_ = 0;
            execute();
        }
    }

    void trace(const char* name, uint32_t arg, uint8_t r1) {
        char line[64];
        std::snprintf(line, sizeof line, "%s arg=0x%08x r1=0x%02x", name, arg, r1);
        record(line);
    }

    void record(const std::string& line) {
        commands_.push_back(line);
        if (commands_.size() > 100000) commands_.erase(commands_.begin(), commands_.begin() + 50000);
        if (trace_path_.empty()) return;
        if (FILE* f = std::fopen(trace_path_.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }

    void note_run_end(const char* how) {
        if (phase_ == Phase::command) return;
        if (!multi_ && phase_ != Phase::read_stream) return;
        record(std::string("  ") + how + " blocks=" + std::to_string(run_blocks_));
    }

    void respond(std::initializer_list<uint8_t> bytes) {
        out_.clear();
        out_.push_back(0xFF);   // one byte before the answer
        out_.insert(out_.end(), bytes);
    }

    void queue_data(const uint8_t* data, size_t n) {
        out_.push_back(0xFF);
        out_.push_back(kStartBlock);
        out_.insert(out_.end(), data, data + n);
        const uint16_t crc = crc16(data, n);
        out_.push_back(uint8_t(crc >> 8));
        out_.push_back(uint8_t(crc));
    }

    bool read_block(uint64_t block, uint8_t* data) {
        return ::pread(fd_, data, kBlock, off_t(block * kBlock)) == ssize_t(kBlock);
    }

    void queue_stream_block() {
        std::array<uint8_t, kBlock> data;
        if (next_block_ >= sectors_ || !read_block(next_block_, data.data())) {
            out_.push_back(0xFF);
            out_.push_back(kErrorToken);
            phase_ = Phase::command;
            return;
        }
        ++next_block_;
        ++run_blocks_;
        queue_data(data.data(), kBlock);
    }

    void block_written() {
        const uint16_t crc = uint16_t(data_[kBlock] << 8 | data_[kBlock + 1]);
        uint8_t response = kAccepted;
        if (crc_on_ && crc != crc16(data_.data(), kBlock)) {
            response = kCrcRejected;
        } else if (read_only_ || next_block_ >= sectors_ ||
                   ::pwrite(fd_, data_.data(), kBlock, off_t(next_block_ * kBlock)) != ssize_t(kBlock)) {
            response = kWriteError;
        } else {
            ++next_block_;
            ++run_blocks_;
        }
        out_.assign({response, 0x00, 0x00, 0x00});
        phase_ = multi_ && response == kAccepted ? Phase::write_wait : Phase::command;
    }

    void execute() {
        const uint8_t index = frame_[0] & 0x3F;
        const uint32_t arg = uint32_t(frame_[1]) << 24 | uint32_t(frame_[2]) << 16 | uint32_t(frame_[3]) << 8 | frame_[4];
        const bool crc_ok = (frame_[5] >> 1) == crc7(frame_.data(), 5) && (frame_[5] & 1);
        const bool app = app_;
        app_ = false;
        char name[8];
        std::snprintf(name, sizeof name, "%s%u", app ? "ACMD" : "CMD", index);
        if (!spi_mode_) {
            // Out of SPI mode only CMD0 with its CRC (and the card selected) is heard.
            if (index != 0 || !crc_ok || clocks_ < kPowerUpBytes) return;
            spi_mode_ = true;
        }
        if ((crc_on_ || index == 0 || index == 8) && !crc_ok) {
            const uint8_t r1 = uint8_t(kR1Crc | (idle_ ? kR1Idle : 0));
            trace(name, arg, r1);
            respond({r1});
            return;
        }
        const uint8_t idle = idle_ ? kR1Idle : 0;
        auto plain = [&](uint8_t r1) {
            trace(name, arg, r1);
            respond({r1});
        };
        if (index == 12 && phase_ == Phase::read_stream) {
            if (!out_.empty()) --run_blocks_;   // the block under way when the stop came is not read
            note_run_end("CMD12");
            phase_ = Phase::command;
            trace(name, arg, 0);
            out_.assign({0xFF, 0x00, 0x00, 0x00, 0xFF});
            return;
        }
        if (phase_ == Phase::read_stream) return;   // only CMD12 stops a read run
        const bool needs_ready = !app && index != 0 && index != 8 && index != 55 && index != 58 && index != 59;
        if (needs_ready && idle_) return plain(kR1Idle | kR1Illegal);
        if (app) {
            if (index == 41) {
                // The card leaves idle at its second ACMD41.
                if (++acmd41_ >= 2) idle_ = false;
                return plain(idle_ ? kR1Idle : 0);
            }
            if (index == 23) return plain(idle);
            return plain(idle | kR1Illegal);
        }
        switch (index) {
            case 0:
                idle_ = true;
                crc_on_ = false;
                acmd41_ = 0;
                return plain(kR1Idle);
            case 8: {
                const uint8_t r1 = idle;
                trace(name, arg, r1);
                respond({r1, 0x00, 0x00, uint8_t((arg >> 8) & 0x0F), uint8_t(arg)});
                return;
            }
            case 55:
                app_ = true;
                return plain(idle);
            case 58: {
                const uint8_t top = idle_ ? 0x40 : 0xC0;   // power-up done, CCS (block addressing)
                trace(name, arg, idle);
                respond({idle, top, 0xFF, 0x80, 0x00});
                return;
            }
            case 59:
                crc_on_ = arg & 1;
                return plain(idle);
            case 9:
            case 10: {
                std::array<uint8_t, 16> reg = index == 9 ? csd() : cid();
                trace(name, arg, 0);
                respond({0x00});
                queue_data(reg.data(), reg.size());
                return;
            }
            case 13:
                trace(name, arg, 0);
                respond({0x00, 0x00});
                return;
            case 16:
                return plain(arg == kBlock ? 0x00 : kR1Param);
            case 17:
            case 18: {
                if (arg >= sectors_) return plain(kR1Param);
                trace(name, arg, 0);
                respond({0x00});
                next_block_ = arg;
                run_blocks_ = 0;
                if (index == 18) {
                    phase_ = Phase::read_stream;
                    queue_stream_block();
                    return;
                }
                std::array<uint8_t, kBlock> data;
                if (!read_block(arg, data.data())) {
                    out_.push_back(0xFF);
                    out_.push_back(kErrorToken);
                    return;
                }
                queue_data(data.data(), kBlock);
                return;
            }
            case 24:
            case 25:
                if (arg >= sectors_) return plain(kR1Param);
                plain(0x00);
                next_block_ = arg;
                run_blocks_ = 0;
                multi_ = index == 25;
                phase_ = Phase::write_wait;
                return;
            case 12:
                return plain(0x00);
            default:
                return plain(idle | kR1Illegal);
        }
    }

    std::array<uint8_t, 16> csd() const {
        const uint32_t c_size = uint32_t(sectors_ / 1024 - 1);
        std::array<uint8_t, 16> r = {0x40, 0x0E, 0x00, 0x32, 0x5B, 0x59, 0x00, uint8_t(c_size >> 16 & 0x3F),
                                     uint8_t(c_size >> 8), uint8_t(c_size), 0x7F, 0x80, 0x0A, 0x40,
                                     uint8_t(read_only_ ? kCsdTempWriteProtect : 0), 0x00};
        r[15] = uint8_t(crc7(r.data(), 15) << 1 | 1);
        return r;
    }

    static std::array<uint8_t, 16> cid() {
        std::array<uint8_t, 16> r = {0x1D, 'S', 'F', 'S', 'T', 'N', 'S', 'D', 0x10, 0x00, 0x00, 0x00, 0x01, 0x01, 0x5C, 0};
        r[15] = uint8_t(crc7(r.data(), 15) << 1 | 1);
        return r;
    }

    std::mutex mu_;
    int fd_;
    uint64_t sectors_;
    bool read_only_;   // the image cannot be written: the card says it is write-protected
    std::string trace_path_;
    bool selected_ = false;
    unsigned clocks_ = 0;
    bool spi_mode_ = false, idle_ = true, app_ = false, crc_on_ = false, multi_ = false;
    unsigned acmd41_ = 0;
    Phase phase_ = Phase::command;
    std::array<uint8_t, 6> frame_{};
    size_t frame_len_ = 0;
    std::array<uint8_t, kBlock + 2> data_{};
    size_t data_len_ = 0;
    uint64_t next_block_ = 0;
    uint64_t run_blocks_ = 0;
    std::deque<uint8_t> out_;
    std::vector<std::string> commands_;
};

SdCard* g_card = nullptr;

}  // namespace

bool sd_card_install(unsigned spi_device, unsigned cs_pin, const SdCardSettings& settings, std::string* why) {
    auto say = [&](const std::string& text) {
        if (why) *why = text;
    };
    auto fail = [&](int fd, const std::string& text) {
        if (fd >= 0) ::close(fd);
        say("no SD card: " + text);
        return false;
    };
    const std::string& image = settings.image;
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    bool read_only = false;
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        read_only = fd >= 0;
    }
    if (fd < 0 && errno == ENOENT && settings.create_bytes) {
        fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 && ::ftruncate(fd, off_t(settings.create_bytes)) != 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(image.c_str());
            say("cannot make the SD card image " + image + ": " + std::strerror(err));
            return false;
        }
    }
    if (fd < 0) return fail(fd, "cannot open " + image + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(fd, image + " is no image file");
    // A file without write permission is a write-protected card, also for a user the host lets
    // write it anyway.
    read_only = read_only || !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
    const uint64_t bytes = uint64_t(st.st_size);
    if (bytes < kMiB) return fail(fd, image + " is " + std::to_string(bytes) + " bytes: a card image holds 1 MiB or more");
    if (bytes % kMiB)
        return fail(fd, image + " is " + std::to_string(bytes) + " bytes, not a whole number of MiB");
    // Two running units never share a card: each holds its image locked while it runs.
    if (::flock(fd, (read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
        return fail(fd, errno == EWOULDBLOCK ? image + " is in use by another running unit"
                                             : "cannot lock " + image + ": " + std::strerror(errno));
    if (read_only) say("the SD card image " + image + " is read-only: the card is write-protected");
    static SdCard card(fd, bytes / kBlock, read_only, settings.trace);   // one card per process
    g_card = &card;
    sim::chip::gpio_watch(cs_pin, [](bool level) { g_card->select(!level); });
    sim::spi::attach(spi_device, g_card);
    return true;
}

std::vector<std::string> sd_card_commands_take() { return g_card ? g_card->commands_take() : std::vector<std::string>{}; }

}  // namespace sim::board
