// The GNSS receiver model (see sim_gnss.h).
#include "sim_gnss.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "gnss_boot_loader.h"
#include "gnss_live_epoch.h"
#include "gnss_live_source.h"
#include "gnss_recording.h"
#include "gnss_sentence.h"
#include "gnss_ublox.h"
#include "sim/chip/uart/uart_host.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "sim_thread_name.h"

namespace sim::gnss {
namespace {

constexpr unsigned kPpsPin = 6;
constexpr unsigned kResetPin = 16;
constexpr uint64_t kResetQuietNs = 300000000;  // silent for this long after a reset
constexpr const char* kVersionRequest = "$PSTMGETPAR,2500";
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kPpsHighNs = 100000000;
constexpr uint64_t kPpsLeadNs = 1000000;       // the sentences come just after the edge
constexpr double kSame = 1e-6;                 // seconds of a file's time this close are one moment
constexpr uint32_t kFramingError = 1u << 8;    // DR's FE bit
constexpr double kSpeedTolerance = 0.03;
constexpr unsigned kBitsPerByte = 10;          // start, 8 data, stop
constexpr size_t kBurstBytes = 512;            // the most that goes to the UART in one go
constexpr double kWholeSecondS = 0.05;         // an epoch this close to a whole second is that second's

// The clock's reading subtracted from the host's UTC (nanoseconds, modulo 2^64): the clock at
// UTC u reads u minus this. Every unit on the machine shares both clocks, so their PPS edges meet.
uint64_t utc_minus_clock() {
    const uint64_t before = sim::clock::now_ns();
    timespec utc{};
    clock_gettime(CLOCK_REALTIME, &utc);
    const uint64_t after = sim::clock::now_ns();
    return uint64_t(utc.tv_sec) * kNsPerSecond + uint64_t(utc.tv_nsec) - (before + (after - before) / 2);
}

uint32_t line_speed_bps() {
    const uint32_t ibrd = sim::uart::uart1().ibrd(), fbrd = sim::uart::uart1().fbrd();
    const uint64_t divisor = 64ull * ibrd + fbrd;
    return divisor ? static_cast<uint32_t>(4ull * sim::uart::kUartClockHz / divisor) : 0;
}

class Receiver {
public:
    Receiver(Settings settings, Recording recording, std::unique_ptr<LiveSource> live = nullptr)
        : settings_(std::move(settings)), recording_(std::move(recording)), live_(std::move(live)), boot_(settings_.boot_loader),
          ublox_(settings_.ublox) {
        if (!settings_.written_file.empty()) written_log_.open(settings_.written_file, std::ios::binary | std::ios::app);
        sim::uart::uart1_tx_set([this](uint8_t b) { written(static_cast<char>(b)); });
        sim::chip::gpio_drive(kResetPin, true);   // the board's pull-up on the reset line
        sim::chip::gpio_watch(kResetPin, [this](bool level) { reset_line(level); });
        thread_ = std::thread([this] {
            sim::host_thread_name("gnss receiver");
            run();
        });
    }

    ~Receiver() {
        stop_ = true;
        sleeper_.wake();
        thread_.join();
        sim::chip::gpio_watch(kResetPin, nullptr);
        sim::uart::uart1_tx_set(nullptr);
        if (pps_high_) pps(false);
    }

    void fall_silent(Silence silence) {
        std::lock_guard<std::mutex> lock(mu_);
        silence_ = silence;
        silent_ = true;
    }
    std::vector<Reset> resets() {
        std::lock_guard<std::mutex> lock(mu_);
        return resets_;
    }
    Flash flash() {
        std::lock_guard<std::mutex> lock(mu_);
        return boot_.flash();
    }
    std::vector<UbxFrame> ubx_frames() {
        std::lock_guard<std::mutex> lock(mu_);
        return ublox_.frames();
    }
    std::vector<std::string> ublox_lines() {
        std::lock_guard<std::mutex> lock(mu_);
        return ublox_.lines();
    }

    bool finished() const { return finished_; }
    uint64_t pulses() const { return pulses_; }
    std::string written() {
        std::lock_guard<std::mutex> lock(mu_);
        return written_;
    }

private:
    // What the driver writes: recorded; a whole version request is answered when the
    // receiver is talking.
    void written(char c) {
        if (live_) live_->write(c);
        std::lock_guard<std::mutex> lock(mu_);
        written_.push_back(c);
        if (written_log_.is_open()) {
            written_log_.put(c);
            if (c == '\n') written_log_.flush();
        }
        if (boot_.take(uint8_t(c), sim::clock::now_ns(), &replies_) || ublox_.take(uint8_t(c), line_speed_bps())) {
            if (!replies_.empty()) sleeper_.wake();
            line_.clear();
            return;
        }
        line_.push_back(c);
        if (c != '\n') return;
        ublox_.line(line_, line_speed_bps());
        if (!ublox_.enabled() && boot_.line(line_, &replies_)) {
            sleeper_.wake();
        } else if (line_.rfind(kVersionRequest, 0) == 0 && line_.size() <= std::string(kVersionRequest).size() + 5 &&
            settings_.answer_version) {
            replies_ += nmea_sentence("PSTMSETPAR,2500," + settings_.version);
            sleeper_.wake();
        }
        line_.clear();
    }

    void reset_line(bool level) {
        std::lock_guard<std::mutex> lock(mu_);
        const uint64_t now = sim::clock::now_ns();
        if (!level) {
            if (!reset_low_since_) reset_low_since_ = now;
            return;
        }
        if (!reset_low_since_) return;
        resets_.push_back({double(now) / 1e9, double(now - reset_low_since_) / 1e6});
        std::fprintf(stderr, "stationfw: GNSS receiver reset at %.3f s (GPIO 16 low for %.1f ms)\n", resets_.back().at_s,
                     resets_.back().low_ms);
        reset_low_since_ = 0;
        quiet_until_ = now + kResetQuietNs;
        replies_.clear();
        if (!ublox_.enabled()) boot_.reset(now, kResetQuietNs, &replies_);
        if (!replies_.empty()) sleeper_.wake();
        if (silence_ == Silence::kUntilReset) silent_ = false;
    }

    // Talking: not silenced, not held in reset, not just out of one.
    bool talking() {
        std::lock_guard<std::mutex> lock(mu_);
        const uint64_t now = sim::clock::now_ns();
        return !silent_ && !reset_low_since_ && now >= quiet_until_ && !boot_.active(now);
    }

    uint64_t scaled(double seconds) const { return static_cast<uint64_t>(seconds * kNsPerSecond / settings_.rate); }

    // The line's level; a rising edge marks `edge_ns` on the clock for the TSF.
    void pps(bool level, uint64_t edge_ns = 0) {
        pps_high_ = level;
        sim::chip::gpio_drive(kPpsPin, level);
        if (level) {
            sim::chip::tsf_pps_edge(edge_ns);
            ++pulses_;
        }
    }

    // Sleeps until `until` on the clock, lowering the PPS line on its way and, between
    // sentences, sending the answers due. False on stop.
    bool wait_until(uint64_t until, bool between_sentences = true) {
        for (;;) {
            if (stop_) return false;
            if (between_sentences && !answering_) {
                std::string out;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    out.swap(replies_);
                }
                answering_ = true;
                send_all(out);
                answering_ = false;
                if (!out.empty()) {
                    std::lock_guard<std::mutex> lock(mu_);
                    boot_.sent();
                }
                if (stop_) return false;
            }
            uint64_t now = sim::clock::now_ns();
            if (pps_high_ && pps_fall_ <= now) pps(false);
            if (extra_pulse_ && extra_pulse_ <= now) {
                pps(true, extra_pulse_);
                pps_fall_ = extra_pulse_ + scaled(kPpsHighNs / 1e9 / 2);
                extra_pulse_ = 0;
            }
            if (pulse_due_ && pulse_due_ <= now) {
                const uint64_t due = pulse_due_;
                pulse_due_ = 0;
                pulse(due);
            }
            if (now >= until) return true;
            uint64_t next = until;
            if (pps_high_ && pps_fall_ < next) next = pps_fall_;
            if (extra_pulse_ && extra_pulse_ < next) next = extra_pulse_;
            if (pulse_due_ && pulse_due_ < next) next = pulse_due_;
            sleeper_.sleep_until(next);
        }
    }

    // The pulse due at `due`. miss-one and two-in-one act on the second that the first pulse given
    // while the firmware has the PPS input's interrupt enabled begins: before the navigation starts
    // none is seen.
    void pulse(uint64_t due) {
        const unsigned armed = sim::chip::gpio_interrupt_enabled(kPpsPin) ? ++armed_pulses_ : 0;
        if (settings_.pps == Pps::kOff || (settings_.pps == Pps::kMissOne && armed == 2)) return;
        pps(true, due);
        pps_fall_ = due + scaled(kPpsHighNs / 1e9);
        if ((settings_.pps == Pps::kTwoInOne && armed == 1) || settings_.pps == Pps::kTwoEverySecond)
            extra_pulse_ = due + scaled(0.5);
    }

    // Bytes onto the line at the driver's speed: noise while the speeds differ, nothing while the
    // driver has not set the line up. They go to the UART a sentence (a line, at most
    // kBurstBytes) at a time, each once the line has carried the one before it: the firmware
    // never reads a sentence before the line could have brought the ones ahead of it, and the
    // thread wakes once a sentence, not once a FIFO's worth.
    bool send_all(const std::string& bytes) {
        for (size_t at = 0, n = 0; at < bytes.size() && !stop_; at += n) {
            const uint32_t line = line_speed_bps();
            if (line == 0) return true;
            const uint64_t byte_ns = kBitsPerByte * kNsPerSecond / line;
            if (line_free_ > sim::clock::now_ns() && !wait_until(line_free_, false)) return false;
            line_free_ = std::max(line_free_, sim::clock::now_ns());
            const size_t lf = bytes.find('\n', at);
            n = std::min(kBurstBytes, (lf == std::string::npos ? bytes.size() : lf + 1) - at);
            line_free_ += n * byte_ns;
            const double own = own_speed_bps();
            const bool noise = std::fabs(double(line) - own) / own > kSpeedTolerance;
            std::vector<uint32_t> words(n);
            for (size_t i = 0; i < n; ++i)
                words[i] = noise ? (static_cast<uint8_t>(noise_()) | kFramingError) : static_cast<uint8_t>(bytes[at + i]);
            if (!sim::uart::uart1().receive(std::move(words))) return false;
        }
        return !stop_;
    }

    // A live source: each line goes out as it comes (bounded by the line). A new epoch within
    // 50 ms of a whole second has that second's pulse as a file's has it: before its sentences
    // by kPpsLeadNs, or, for an epoch just before the second (.99), that long after them.
    void run_live() {
        constexpr int kPollMs = 20;
        double current = -1;
        std::string line;
        while (wait_until(sim::clock::now_ns())) {
            if (!live_->next_line(&line, kPollMs)) continue;
            const double t = time_of(line);
            if (t >= 0 && std::fabs(t - current) > kSame) {
                current = t;
                const double ahead = std::round(t) - t;   // until the whole second
                const uint64_t now = sim::clock::now_ns();
                if (pulse_due_) {   // the stream moved on before the second came
                    pulse_due_ = 0;
                    pulse(now);
                }
                if (ahead > kSame && ahead < kWholeSecondS) {
                    pulse_due_ = now + uint64_t(ahead * kNsPerSecond);
                } else if (std::fabs(ahead) < kWholeSecondS) {
                    pulse(now);
                    if (!wait_until(now + kPpsLeadNs)) return;
                }
            }
            if (settings_.dead || !talking()) continue;
            if (!send_all(line)) return;
        }
    }

    void run() {
        if (live_) run_live();
        else if (settings_.file.empty()) run_default();
        else run_file();
    }

    // The default receiver: the pulse at each whole second of the host's UTC, then that second's
    // sentences. A thread held up for more than a second goes on at the next second.
    void run_default() {
        int64_t second = 0;
        for (;;) {
            const uint64_t offset = utc_minus_clock();
            const int64_t utc_now = int64_t(sim::clock::now_ns() + offset);
            if (second == 0 || (second + 1) * int64_t(kNsPerSecond) < utc_now) second = utc_now / int64_t(kNsPerSecond) + 1;
            const uint64_t edge = uint64_t(second) * kNsPerSecond - offset;
            if (!wait_until(edge)) return;
            pulse(edge);
            if (!wait_until(edge + kPpsLeadNs)) return;
            const int64_t now_second = second++;
            if (settings_.dead || !talking()) continue;
            if (!send_all(ublox_.rewrite(live_epoch(now_second, settings_.position)))) return;
        }
    }

    // Where a file's first epoch falls on the clock: at rate 1 its whole seconds fall on the host's
    // UTC seconds, so that units playing files pulse together.
    uint64_t file_start() const {
        const uint64_t now = sim::clock::now_ns();
        if (settings_.rate != 1.0) return now;
        const uint64_t offset = utc_minus_clock();
        const uint64_t first_pulse = scaled(recording_.first_pulse_s);
        const uint64_t utc_pulse = (now + offset + first_pulse) / kNsPerSecond * kNsPerSecond + kNsPerSecond;
        return utc_pulse - offset - first_pulse;
    }

    // A file: each epoch at its time, a pulse at each whole second of the file's time (also where
    // no epoch is), every pass of a loop one pass later with its times shifted by as much.
    void run_file() {
        const Recording& r = recording_;
        uint64_t base = file_start();
        int64_t shift = 0;
        for (;;) {
            double next_pulse = r.first_pulse_s;
            auto pulses_until = [&](double until) {
                for (; next_pulse < until; next_pulse += 1.0) {
                    const uint64_t at = base + scaled(next_pulse);
                    if (!wait_until(at)) return false;
                    pulse(at);
                }
                return true;
            };
            for (size_t i = 0; i < r.epochs.size(); ++i) {
                const Epoch& e = r.epochs[i];
                if (!pulses_until(e.offset_s + kSame) || !wait_until(base + scaled(e.offset_s) + kPpsLeadNs)) return;
                // A pulse due before the next epoch (after one at .99) comes on time, also while
                // this epoch's sentences are still on the line.
                const double next = i + 1 < r.epochs.size() ? r.epochs[i + 1].offset_s : r.pass_s;
                if (next_pulse < next - kSame) {
                    pulse_due_ = base + scaled(next_pulse);
                    next_pulse += 1.0;
                }
                if (settings_.dead || !talking()) continue;
                if (!send_all(ublox_.rewrite(shifted(e.bytes, shift)))) return;
            }
            if (r.epochs.empty() || !pulses_until(r.pass_s - kSame)) break;
            if (!settings_.loop) break;
            base += scaled(r.pass_s);
            shift += r.shift_s;
        }
        // The file is done once its last pulse is: one due during the last epoch's sentences may
        // still be ahead when a slow host has just sent them.
        if (pulse_due_ && !wait_until(pulse_due_)) return;
        finished_ = true;
        wait_until(sim::clock::kForever);   // answers still go out until the receiver stops
    }

    // The line speed of whoever talks: the boot loader, the u-blox port or the recording's.
    double own_speed_bps() {
        std::lock_guard<std::mutex> lock(mu_);
        if (boot_.active(sim::clock::now_ns()) && boot_.speed_bps()) return boot_.speed_bps();
        return ublox_.enabled() ? ublox_.speed_bps() : settings_.speed_bps;
    }

    const Settings settings_;
    const Recording recording_;
    const std::unique_ptr<LiveSource> live_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> pulses_{0};
    sim::clock::Sleeper sleeper_;
    std::mutex mu_;
    std::string written_, line_, replies_;
    Silence silence_ = Silence::kUntilReset;
    bool silent_ = false, answering_ = false;
    uint64_t reset_low_since_ = 0, quiet_until_ = 0;
    std::vector<Reset> resets_;
    BootLoader boot_;
    Ublox ublox_;
    std::ofstream written_log_;
    bool pps_high_ = false;
    uint64_t pps_fall_ = 0, extra_pulse_ = 0, pulse_due_ = 0, line_free_ = 0;
    unsigned armed_pulses_ = 0;
    std::minstd_rand noise_{7};
    std::thread thread_;
};

std::mutex receiver_mutex;
std::unique_ptr<Receiver> receiver;

bool read_file(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

}  // namespace

std::string default_recording_1hz() { return STATIONFW_GNSS_RECORDINGS "/default-1hz.nmea"; }
std::string default_recording_10hz() { return STATIONFW_GNSS_RECORDINGS "/default-10hz.nmea"; }

namespace {
// Ends the running receiver outside the lock. A kernel thread steps off the CPU meanwhile: the
// receiver's thread may wait for FIFO room that only the UART's interrupt, which needs the CPU,
// makes.
void replace(std::unique_ptr<Receiver> next) {
    std::unique_ptr<Receiver> old;
    {
        std::lock_guard<std::mutex> lock(receiver_mutex);
        old = std::move(receiver);
    }
    {
        sim::cpu::OffCpu off;
        old.reset();
    }
    std::lock_guard<std::mutex> lock(receiver_mutex);
    receiver = std::move(next);
}
}  // namespace

bool receiver_start(const Settings& settings) {
    if (live_form(settings.file)) {
        std::string error;
        std::unique_ptr<LiveSource> live = LiveSource::open(settings.file, &error);
        if (!live) {
            std::fprintf(stderr, "stationfw: %s\n", error.c_str());
            return false;
        }
        replace(nullptr);
        replace(std::make_unique<Receiver>(settings, Recording{}, std::move(live)));
        return true;
    }
    std::string text;
    if (!settings.file.empty() && !read_file(settings.file, &text)) return false;
    Settings s = settings;
    if (!(s.rate > 0)) s.rate = 1.0;
    replace(nullptr);
    replace(std::make_unique<Receiver>(s, recording_of(text)));
    return true;
}

void receiver_stop() { replace(nullptr); }

bool position_parse(const std::string& text, Position* at) {
    double v[3] = {0, 0, Position{}.altitude_m};
    const char* p = text.c_str();
    size_t n = 0;
    for (; n < 3; ++n) {
        char* end = nullptr;
        v[n] = std::strtod(p, &end);
        if (end == p || !std::isfinite(v[n])) return false;
        p = end;
        if (*p != ',') break;
        ++p;
    }
    if (*p || n < 1 || n > 2 || std::fabs(v[0]) > 90 || std::fabs(v[1]) > 180 || std::fabs(v[2]) > 100000) return false;
    *at = {v[0], v[1], v[2]};
    return true;
}

bool receiver_finished() {
    std::lock_guard<std::mutex> lock(receiver_mutex);
    return receiver && receiver->finished();
}

std::string receiver_written() {
    std::lock_guard<std::mutex> lock(receiver_mutex);
    return receiver ? receiver->written() : std::string();
}

void receiver_fall_silent(Silence silence) {
    std::lock_guard<std::mutex> lock(receiver_mutex);
    if (receiver) receiver->fall_silent(silence);
}

std::vector<Reset> receiver_resets() {
    std::lock_guard<std::mutex> lock(receiver_mutex);
    return receiver ? receiver->resets() : std::vector<Reset>();
}

Flash receiver_flash() {
    std::lock_guard<std::mutex> lock(receiver_mutex);
    return receiver ? receiver->flash() : Flash();
}

std::vector<UbxFrame> receiver_ubx_frames() {
    std::lock_guard<std::mutex> lock(receiver_mutex);
    return receiver ? receiver->ubx_frames() : std::vector<UbxFrame>();
}

std::vector<std::string> receiver_ublox_lines() {
    std::lock_guard<std::mutex> lock(receiver_mutex);
    return receiver ? receiver->ublox_lines() : std::vector<std::string>();
}

uint64_t receiver_pps_pulses() {
    std::lock_guard<std::mutex> lock(receiver_mutex);
    return receiver ? receiver->pulses() : 0;
}

}  // namespace sim::gnss
