// Model of the radios' MAC register blocks (device 0 at 0x41000000, device 1 at 0x41180000).
// Registers:
// - 0x000, the MAC version (0x04020000; a test may set an older one);
// - 0x008, the status, computed on read: bit 6 (TX suspended) follows control bit 12 (TX
//   suspend request) of 0x004 once no frame is on the air or waiting for its completion (a read
//   past a frame's end writes the completion the engine's wake has not yet), and the queue lock
//   bits 7..11 read 0;
// - 0x024, the 16-bit wrapping frame counts (sent in bits 15..0, received in 31..16), and the
//   counts 0x870 (good CRC) and 0x08C (FCS failures);
// - the TSF, a 64-bit microsecond counter of the unit's time (sim_clock.h: units without a
//   clock origin of their own agree, as GNSS-locked units do), which counts whatever the TSF
//   control 0x200 holds. Frame times on the air are the clock's; a frame's TSF, as sent and as
//   received, is this unit's own. The words 0x204
//   (upper) and 0x208 (lower) read as a pair in either order: the first read of a pair latches
//   the counter, the other word then reads from the latch. A pair belongs to the host thread
//   (the kernel thread) and the context (thread or interrupt handler) that opened it, so a
//   thread that loses the CPU or takes an interrupt between its two reads still reads one
//   value. Writing the upper word and then the lower loads the counter: at once, or at the next
//   PPS edge while bit 12 of 0x87C is set;
// - 0x580 the interrupt status (write 1 to clear), 0x584 the mask: VIC line 30 (device 0) or 31
//   (device 1) is high while a status bit is unmasked.
// Engines:
// - transmit: a non-zero write to a queue register (0x13C, 0x134, 0x12C, 0x124, 0x11C for
//   queues 0..4) starts the queue's chain of descriptors while control bit 0 is set and bit 12
//   is clear. A frame whose stamp has expired completes with status 3 and error 18; any other
//   waits AIFS and a random backoff up to its queue's CWmin, deferring while the medium is busy,
//   and holds the air for its air time; one that finds the channel taken as it is to start (the
//   medium's claim) backs off again, and one whose wait ends while TX is suspended (control bit
//   12) or the MAC is off does not start. Completion: status 2, 0x588 = the descriptor, bit 1; the
//   next waits until the handler has cleared bit 1; at a chain's end the queue register reads 0
//   before the completion is raised. A frame taken while the GRFI's TX signals are silenced
//   completes as sent without being radiated. While the other device's channel page register
//   0x40 holds 0x191F (the RX IQ calibration's loop-back), that device hears the frame at its end
//   inside the unit, silenced or not; nothing of it reaches the medium for being looped back.
// - receive: a frame heard goes into a receive FIFO of 16 frames (counted in 0x024 and 0x870);
//   the FIFO's oldest fills the buffer of the list element at 0x088 ({buffer, next}, two 32-bit
//   addresses): RX descriptor, header, pad to a word, body, FCS. Then 0x58C = the element,
//   0x088 = its next, bit 0. The next fill waits until the handler has cleared bit 0 and 0x088
//   (or the last element's next) names an element, as the transmit side waits for bit 1. A frame
//   heard with the FIFO full is lost and counted as a receive failure in 0x08C.
// A radiated frame also pushes a TSSI FIFO word: its power code and the board's detector reading
// of its power (sim_mac.h; tests may change the detector or turn the feed off).
// Every register write is logged for tests.

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "chip_bus.h"
#include "sim_board.h"
#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"
#include "sim_cpu.h"
#include "sim_adc.h"
#include "sim_intc.h"
#include "sim_mac.h"
#include "sim_mac_descriptor.h"
#include "sim_mavrin.h"
#include "sim_thread_name.h"

namespace sim::chip {

namespace {

constexpr std::array<uint32_t, 2> kBase = {0x41000000, 0x41180000};
constexpr uint32_t kSize = 0x5000;
constexpr std::array<unsigned, 2> kVicLine = {30, 31};
// How long ago the medium may have gone idle for a wait to count from then: about the host time
// the engine takes between two frames. A frame queued to a radio idle for longer waits AIFS and
// its backoff from when the engine takes it, as before.
constexpr uint64_t kIdleCreditNs = 1'000'000;
// How long after its backoff ended a frame may still start as of then: about the host's wake-up
// jitter, which would otherwise bring the backoffs of several radios into one slot.
constexpr uint64_t kLateStartNs = 500'000;

constexpr uint32_t kVersion = 0x000, kControl = 0x004, kStatus = 0x008, kFrameCounts = 0x024;
constexpr uint32_t kRxQueue = 0x088, kAifsn = 0x100, kIntStatus = 0x580, kIntMask = 0x584, kTxDone = 0x588;
constexpr uint32_t kRxDone = 0x58C, kErrorCode = 0x590;
constexpr uint32_t kTsfHigh = 0x204, kTsfLow = 0x208, kCrcOk = 0x870, kFcsFail = 0x08C, kTsfConfig = 0x87C;
constexpr uint32_t kPpsMode = 1u << 12, kTxSuspendRequest = 1u << 12, kTxSuspended = 1u << 6;
constexpr uint32_t kMacEnable = 1u << 0;
constexpr uint32_t kQueueLocks = 0x1Fu << 7;
constexpr uint32_t kDefaultVersion = 0x04020000;
constexpr std::array<uint32_t, 5> kQueueReg = {0x13C, 0x134, 0x12C, 0x124, 0x11C};
// The contention window register of each queue's access category (queue 0 shares voice's).
constexpr std::array<uint32_t, 5> kQueueCw = {0x110, 0x110, 0x10C, 0x108, 0x104};
constexpr uint32_t kIntRx = 1u << 0, kIntTx = 1u << 1, kIntError = 1u << 6;
constexpr uint32_t kTxStatusSent = 2, kTxStatusExpired = 3, kErrorTtl = 18;
constexpr uint64_t kSifsNs = 32000, kSlotNs = sim::mac::kSlotTimeNs;
constexpr uint32_t kMsCounter = 0x41015138;
constexpr std::array<uint32_t, 2> kWidthReg = {0x410150D4, 0x410150D8};
constexpr uint32_t kWidth20 = 1u << 30;
constexpr std::array<uint8_t, 2> kModePage = {0x10, 0x13};
constexpr uint16_t kModeMask0 = 0x105, kModeMask1 = 0x11B;
// The RX IQ calibration's set-up of a device's channel page: frames the other device sends
// reach this device's receiver inside the unit.
constexpr uint8_t kLoopbackReg = 0x40;
constexpr uint16_t kLoopbackSetup = 0x191F;
constexpr int kLoopbackRssiDbm = -50;
constexpr size_t kRxRoom = 2364 - 24;
// Frames the receive FIFO holds while the handler has not taken the last element or the list has
// none; one more is lost.
constexpr size_t kRxFifoFrames = 16;   // a receive buffer's room behind its descriptor
constexpr size_t kWriteLogMax = 200000;
// A pair left open this long (one word read alone) no longer latches the other word.
constexpr uint64_t kPairLifetimeNs = 10'000'000'000ull;

// The unit's microseconds at clock time `ns`: what the TSF counts.
uint64_t unit_us(uint64_t ns) { return sim::clock::unit_counts(ns, 1'000'000); }
uint64_t clock_us() { return unit_us(sim::clock::now_ns()); }

std::mutex& medium_mu() {
    static std::mutex m;
    return m;
}
sim::mac::Medium*& medium() {
    static sim::mac::Medium* m = nullptr;
    return m;
}
std::atomic<uint32_t> g_unit{0};
struct TssiFeed {
    bool on = true;
    int slope = sim::mac::kBoardTssiSlope, intercept = sim::mac::kBoardTssiIntercept;
};
std::mutex feed_mu;
TssiFeed g_feed;

// The TSSI FIFO word of a radiated frame, or 0 with the feed off.
uint32_t tssi_word(uint32_t power_code, int power_dbm8) {
    std::lock_guard<std::mutex> g(feed_mu);
    if (!g_feed.on || g_feed.slope == 0) return 0;
    const double reading = (double(power_dbm8) * 1000.0 - g_feed.intercept) / (4.0 * g_feed.slope);
    const long r = std::lround(std::clamp(reading, 0.0, 255.0));
    return (power_code & 0xFF) << 10 | uint32_t(r) << 2;
}
std::function<void(unsigned, const sim::mac::Frame&)>& radiated_watcher() {
    static std::function<void(unsigned, const sim::mac::Frame&)> w;
    return w;
}

uint32_t mem_read(uint32_t addr) { return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(bus_ptr(addr))).load(); }
void mem_write(uint32_t addr, uint32_t v) { std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(bus_ptr(addr))).store(v); }

struct Pair {
    uint32_t first_word;   // the offset read first
    uint64_t value;
    uint64_t opened_ns;
};

class Mac;
std::array<Mac, 2>& macs();

bool loopback_to(unsigned dev) { return sim::board::mavrin_register(kModePage[dev], kLoopbackReg) == kLoopbackSetup; }

class Mac final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        if (offset == kStatus) finish_sent(sim::clock::now_ns());
        std::lock_guard<std::mutex> g(mu_);
        switch (offset) {
            case kVersion: return version_;
            // A suspend is reported once no frame is on the air or waiting for its completion.
            case kStatus: return (regs_[kStatus / 4] & ~(kQueueLocks | kTxSuspended)) |
                                 ((regs_[kControl / 4] & kTxSuspendRequest) && !sending_.active ? kTxSuspended : 0);
            case kFrameCounts: return uint32_t(sent_) | uint32_t(received_) << 16;
            case kTsfHigh:
            case kTsfLow: return tsf_word(offset);
            default: return regs_[offset / 4];
        }
    }

    void write32(uint32_t offset, uint32_t value) override {
        // The engine waits for the transmit cause's clear only with a chain to go on with (an
        // empty queue's next frame comes with a queue write, which wakes it).
        bool tx_cleared = false;
        const auto queue = std::find(kQueueReg.begin(), kQueueReg.end(), offset);
        const bool queue_write = queue != kQueueReg.end();
        {
            std::lock_guard<std::mutex> g(mu_);
            if (writes_.size() < kWriteLogMax) writes_.push_back({offset, value});
            if (offset == kControl || queue_write) tx_changed_ns_ = sim::clock::now_ns();
            switch (offset) {
                case kVersion: return;
                case kFrameCounts:
                    sent_ = uint16_t(value);
                    received_ = uint16_t(value >> 16);
                    return;
                case kTsfHigh: high_written_ = value; return;
                case kTsfLow: load((uint64_t(high_written_) << 32) | value); return;
                case kIntStatus:
                    tx_cleared = (regs_[kIntStatus / 4] & value & kIntTx) != 0 &&
                                 std::any_of(chain_.begin(), chain_.end(), [](uint32_t c) { return c != 0; });
                    regs_[kIntStatus / 4] &= ~value;
                    break;
                default: regs_[offset / 4] = value;
            }
            if (queue_write) {
                chain_[size_t(queue - kQueueReg.begin())] = value;   // 0 abandons the chain
                start_engine();
            }
        }
        if (offset == kIntStatus || offset == kIntMask) update_line();
        if (offset == kIntStatus || offset == kRxQueue) rx_drain();
        if (tx_cleared || offset == kControl || queue_write) sleeper_.wake();
    }

    void set_dev(unsigned dev) { dev_ = dev; }

    void pps_edge(uint64_t edge_ns) {
        std::lock_guard<std::mutex> g(mu_);
        if (!pps_pending_) return;
        offset_us_ = pps_value_ - unit_us(edge_ns);
        pps_pending_ = false;
    }

    void set_version(uint32_t v) {
        std::lock_guard<std::mutex> g(mu_);
        version_ = v;
    }

    void count(MacCount what, uint32_t n) {
        std::lock_guard<std::mutex> g(mu_);
        count_locked(what, n);
    }

    uint32_t total(MacCount what) {
        std::lock_guard<std::mutex> g(mu_);
        return what == MacCount::sent ? sent_total_ : what == MacCount::ttl_discard ? ttl_discards_ : 0;
    }

    uint64_t tsf_at_ns(uint64_t ns) {
        std::lock_guard<std::mutex> g(mu_);
        return unit_us(ns) + offset_us_;
    }

    sim::mac::RadioState state() {
        sim::mac::RadioState s{};
        {
            std::lock_guard<std::mutex> g(mu_);
            s.enabled = regs_[kControl / 4] & kMacEnable;
            s.transmitting = air_end_ns_ > sim::clock::now_ns();
        }
        const uint8_t page = kModePage[dev_];
        s.enabled = s.enabled && (sim::board::mavrin_register(page, 0x40) & kModeMask0) == kModeMask0 &&
                    (sim::board::mavrin_register(page, 0x41) & kModeMask1) == kModeMask1;
        s.freq_mhz = uint16_t(sim::board::mavrin_frequency_mhz(int(dev_)) + 0.5);
        s.width_mhz = width();
        return s;
    }

    bool transmitted_between(uint64_t from, uint64_t to) {
        std::lock_guard<std::mutex> g(mu_);
        return air_start_ns_ < to && air_end_ns_ > from;
    }

    // A frame heard whole, into the receive FIFO; false when the FIFO was full (the frame is
    // lost and counted as a receive failure) or a test held the receiver back.
    bool hear(const std::vector<uint8_t>& mpdu, uint8_t rate, int rssi_dbm, uint64_t first_bit_ns) {
        if (!phy_evm_receive(dev_)) return false;   // held back by a test
        {
            std::lock_guard<std::mutex> g(mu_);
            count_locked(MacCount::received, 1);
            if (rx_fifo_.size() >= kRxFifoFrames) {
                ++rx_lost_;
                count_locked(MacCount::fcs_fail, 1);
                return false;
            }
            count_locked(MacCount::crc_ok, 1);
            rx_fifo_.push_back({mpdu, rate, rssi_dbm, first_bit_ns});
        }
        rx_drain();
        return true;
    }

    // Moves the FIFO's oldest frame into the next receive element, as the chip does: only once
    // the handler has taken the last one (bit 0 cleared) and while the list has an element.
    void rx_drain() {
        int rssi_dbm = 0;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (rx_fifo_.empty() || (regs_[kIntStatus / 4] & kIntRx)) return;
            uint32_t element = regs_[kRxQueue / 4];
            if (element == 0 && last_filled_) {
                // The driver linked an element behind the last one filled after the MAC had read its end.
                element = mem_read(last_filled_ + 4);
                regs_[kRxQueue / 4] = element;
            }
            if (element == 0) return;   // the frame waits in the FIFO for the driver's next element
            const RxHeld f = std::move(rx_fifo_.front());
            rx_fifo_.pop_front();
            const uint32_t buffer = mem_read(element);
            auto* p = static_cast<uint8_t*>(bus_ptr(buffer));
            const size_t hl = std::min(sim::mac::header_length(f.mpdu.data(), f.mpdu.size()), f.mpdu.size());
            const size_t pad = (4 - hl % 4) % 4;
            std::vector<uint8_t> laid(f.mpdu.begin(), f.mpdu.begin() + long(hl));
            laid.insert(laid.end(), pad, 0);
            laid.insert(laid.end(), f.mpdu.begin() + long(hl), f.mpdu.end());
            std::memcpy(p + 24, laid.data(), std::min(laid.size(), kRxRoom));
            const int code = int(phy_register(dev_, 341) & 3);
            sim::mac::RxDescriptor d{1, f.rate, uint32_t(f.mpdu.size()), 0, int8_t(f.rssi_dbm + 6 * code),
                                     unit_us(f.first_bit_ns) + offset_us_};
            uint32_t words[6];
            sim::mac::rx_write(words, d);
            for (int i = 0; i < 6; ++i) mem_write(buffer + 4 * uint32_t(i), words[i]);
            regs_[kRxDone / 4] = element;
            regs_[kRxQueue / 4] = mem_read(element + 4);
            last_filled_ = element;
            regs_[kIntStatus / 4] |= kIntRx;
            rssi_dbm = f.rssi_dbm;
        }
        phy_rssi_set(dev_, rssi_dbm);
        update_line();
    }

    void inject_error(uint32_t code) {
        {
            std::lock_guard<std::mutex> g(mu_);
            regs_[kErrorCode / 4] = code;
            regs_[kIntStatus / 4] |= kIntError;
        }
        update_line();
    }
    void rx_list_drop() {
        std::lock_guard<std::mutex> g(mu_);
        regs_[kRxQueue / 4] = 0;
        last_filled_ = 0;
    }
    uint32_t rx_lost() {
        std::lock_guard<std::mutex> g(mu_);
        return rx_lost_;
    }
    std::vector<std::pair<uint32_t, uint32_t>> writes_take() {
        std::lock_guard<std::mutex> g(mu_);
        return std::exchange(writes_, {});
    }
    void status_fault(uint32_t status) {
        std::lock_guard<std::mutex> g(mu_);
        status_fault_ = status;
    }
    void power_error(int dbm8) {
        std::lock_guard<std::mutex> g(mu_);
        power_error_ = dbm8;
    }

private:
    uint32_t take_status_fault() {
        std::lock_guard<std::mutex> g(mu_);
        return std::exchange(status_fault_, kTxStatusSent);
    }

    uint8_t width() { return (chip_read32(kWidthReg[dev_]) & kWidth20) ? 20 : 10; }

    void count_locked(MacCount what, uint32_t n) {
        switch (what) {
            case MacCount::sent:
                sent_ = uint16_t(sent_ + n);
                sent_total_ += n;
                break;
            case MacCount::received: received_ = uint16_t(received_ + n); break;
            case MacCount::crc_ok: regs_[kCrcOk / 4] += n; break;
            case MacCount::fcs_fail: regs_[kFcsFail / 4] += n; break;
            case MacCount::ttl_discard: ttl_discards_ += n; break;
        }
    }

    // The level is set under the lock that guards the status it follows: set after the lock
    // was released, a handler's clear and a new cause on another thread could leave it up with
    // nothing pending, and the handler would run again and again with nothing to clear.
    void update_line() {
        bool level;
        {
            std::lock_guard<std::mutex> g(mu_);
            level = (regs_[kIntStatus / 4] & ~regs_[kIntMask / 4]) != 0;
            intc_set_level(Intc::Vic, kVicLine[dev_], level);
        }
        if (level) intc_deliver();
    }

    void start_engine() {
        if (engine_started_) return;
        engine_started_ = true;
        std::thread([this] {
            sim::host_thread_name(dev_ == 0 ? "mac 0 engine" : "mac 1 engine");
            engine();
        }).detach();
    }

    // The queue whose chain goes next (the lowest number first), or -1 while none may go.
    int ready_queue() {
        const uint32_t control = regs_[kControl / 4];
        if (!(control & kMacEnable) || (control & kTxSuspendRequest) || (regs_[kIntStatus / 4] & kIntTx) ||
            sending_.active)
            return -1;
        for (size_t q = 0; q < chain_.size(); ++q)
            if (chain_[q]) return int(q);
        return -1;
    }

    bool expired(uint32_t expiry) {
        if (!(expiry & 0x8000)) return false;
        const uint32_t now = chip_read32(kMsCounter) & 0x7FFF;
        return ((now - (expiry & 0x7FFF)) & 0x7FFF) < 0x4000;
    }

    // Waits AIFS and `slots` backoff slots of idle medium; false when the chain was abandoned or
    // transmission was suspended meanwhile. `*due_ns` is when the wait ended on the air.
    // The wait counts from when the medium went idle (the end of the last frame heard or sent),
    // as a radio's backoff does, so that the host time the engine takes between two frames (the
    // completion's hand-over, a late wake-up) is not added to the air's own spacing.
    bool contend(int q, uint32_t dscr, unsigned slots, uint64_t* due_ns) {
        const uint64_t aifs = kSifsNs + uint64_t(aifsn_) * kSlotNs;
        for (;;) {
            uint64_t busy = 0;
            {
                std::lock_guard<std::mutex> mg(medium_mu());
                if (medium()) busy = medium()->busy_until_ns(dev_);
            }
            const uint64_t now = sim::clock::now_ns();
            if (busy > now) {
                std::this_thread::sleep_for(std::chrono::nanoseconds(busy - now));
                continue;
            }
            uint64_t idle_since = busy;
            {
                std::lock_guard<std::mutex> g(mu_);
                idle_since = std::max(idle_since, air_end_ns_);
            }
            const uint64_t from = now - idle_since <= kIdleCreditNs ? idle_since : now;
            const uint64_t until = from + aifs + uint64_t(slots) * kSlotNs;
            while (sim::clock::now_ns() < until) sleeper_.sleep_until(until);
            {
                // A suspend (the guard before a channel switch) or a disable that came during the
                // wait keeps the frame from starting: it stays at its chain's head, for when
                // transmission resumes or for its channel's next slot.
                std::lock_guard<std::mutex> g(mu_);
                const uint32_t control = regs_[kControl / 4];
                if (chain_[size_t(q)] != dscr || (control & kTxSuspendRequest) || !(control & kMacEnable)) return false;
            }
            uint64_t busy_after = 0, taken_at = 0;
            {
                std::lock_guard<std::mutex> mg(medium_mu());
                if (medium()) busy_after = medium()->busy_until_ns(dev_);
                if (medium() && busy_after > now) taken_at = medium()->taken_at_ns(dev_, from);
            }
            // A frame heard during the wait defers it: the slots counted down before its first
            // bit stay counted, the rest count down after it.
            if (busy_after <= now) {
                *due_ns = until;
                return true;
            }
            // None begun since the wait began: the frame that took the channel began before it.
            const uint64_t heard_at = taken_at ? std::min(taken_at, until) : from;
            slots = heard_at > from + aifs ? unsigned(slots - std::min<uint64_t>(slots, (heard_at - from - aifs) / kSlotNs)) : slots;
        }
    }

    void engine() {
        std::mt19937 rng(std::random_device{}() ^ dev_);
        for (;;) {
            int q;
            uint32_t dscr;
            {
                std::unique_lock<std::mutex> g(mu_);
                q = ready_queue();
                dscr = q >= 0 ? chain_[size_t(q)] : 0;
                aifsn_ = regs_[kAifsn / 4] & 0xF;
                cw_ = (1u << (regs_[kQueueCw[size_t(q < 0 ? 0 : q)] / 4] & 0xF)) - 1;
            }
            if (q < 0) {
                sleeper_.sleep_until(sim::clock::kForever);
                continue;
            }
            std::array<uint32_t, 31> w{};
            for (size_t i = 0; i < w.size(); ++i) w[i] = mem_read(dscr + 4 * uint32_t(i));
            const sim::mac::TxDescriptor d = sim::mac::tx_read(w.data());
            if (d.status != 1) {
                advance(size_t(q), dscr, w[2], false);   // not a frame to send: the chain goes on
                continue;
            }
            if (expired(d.expiry)) {
                complete(size_t(q), dscr, w, kTxStatusExpired);
                continue;
            }
            // A frame that finds the channel taken when it is to start backs off again.
            bool sent = false;
            bool abandoned = false;
            while (!sent && !abandoned) {
                const unsigned slots = std::uniform_int_distribution<unsigned>(0, cw_)(rng);
                uint64_t due = 0;
                abandoned = !contend(q, dscr, slots, &due);
                if (!abandoned) sent = transmit(d, q, dscr, w, due);
            }
            if (abandoned) continue;
            uint64_t end;
            {
                std::lock_guard<std::mutex> g(mu_);
                end = sending_.end_ns;
            }
            while (sim::clock::now_ns() < end) sleeper_.sleep_until(end);
            finish_sent(std::max(end, sim::clock::now_ns()));
        }
    }

    // The frame's completion: its status written, the chain moved on and the transmit cause
    // raised, unless the driver flushed the queue while the frame was on the air.
    void complete(size_t q, uint32_t dscr, std::array<uint32_t, 31>& w, uint32_t status) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (chain_[q] != dscr) return;
        }
        sim::mac::tx_complete(w.data(), status);
        mem_write(dscr, w[0]);
        advance(q, dscr, mem_read(dscr + 8), true, status);
    }

    // Completes the frame on the air once it has ended, on whichever thread comes first: the
    // engine after its wake, or the driver reading the status (a late wake of the engine on a
    // busy host must not leave a sent frame pending when the driver, its suspend reported,
    // moves the queues to the next channel: it would go out again there).
    void finish_sent(uint64_t now) {
        Sending s;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!sending_.active || sending_.claimed || now < sending_.end_ns) return;
            sending_.claimed = true;
            s = sending_;
        }
        complete(s.q, s.dscr, s.words, take_status_fault());
        {
            std::lock_guard<std::mutex> g(mu_);
            sending_.active = false;
        }
        sleeper_.wake();   // the engine goes on with the chain
    }

    // Radiates a frame (queue `q`'s chain at `dscr`, its words `w`) without waiting for its end;
    // false when it did not start: the channel was taken as it was to start, or transmission was
    // suspended or disabled since the backoff's check. Its first bit is when its backoff ended
    // (`due_ns`) if the engine woke up late, by up to kLateStartNs and not before the transmit
    // state last changed (a resume after a channel switch, a queue's new chain).
    bool transmit(const sim::mac::TxDescriptor& d, int q, uint32_t dscr, const std::array<uint32_t, 31>& w,
                  uint64_t due_ns) {
        sim::mac::Frame f;
        f.unit = g_unit.load();
        f.radio = uint8_t(dev_);
        const auto* buf = static_cast<const uint8_t*>(bus_ptr(d.buffer));
        const uint32_t hl = d.header_length;
        const uint32_t body = d.length >= hl + 4 ? d.length - hl - 4 : 0;
        f.mpdu.assign(buf + d.header_offset, buf + d.header_offset + hl);
        f.mpdu.insert(f.mpdu.end(), buf + d.frag_offset, buf + d.frag_offset + body);
        if (f.mpdu.size() >= 24) {
            const bool group = f.mpdu[4] & 1;
            f.rate_code = uint8_t(d.rate);
            const unsigned width = width_now();
            const uint32_t ack_us = 40 + 8 * uint32_t((16 + 8 * 14 + 6 + 23) / 24);
            const uint16_t duration = group ? 0 : uint16_t(32 + ack_us);
            f.mpdu[2] = uint8_t(duration);
            f.mpdu[3] = uint8_t(duration >> 8);
            const uint16_t sc = uint16_t(seq_ << 4);
            seq_ = (seq_ + 1) & 0xFFF;
            f.mpdu[22] = uint8_t(sc);
            f.mpdu[23] = uint8_t(sc >> 8);
            f.width_mhz = uint8_t(width);
        }
        const uint32_t fcs = sim::mac::fcs32(f.mpdu.data(), f.mpdu.size());
        for (int i = 0; i < 4; ++i) f.mpdu.push_back(uint8_t(fcs >> (8 * i)));
        int k = 0;
        for (; k < 96; ++k)
            if (8 * (k / 6) + k % 6 + 2 == int(d.power_code)) break;
        f.freq_mhz = uint16_t(sim::board::mavrin_frequency_mhz(int(dev_)) + 0.5);
        f.air_ns = sim::mac::air_time_ns(f.mpdu.size(), f.rate_code, f.width_mhz);
        const bool silenced = grfi_tx_silenced(dev_);
        uint64_t earliest;
        {
            // From here the frame is on its way: a suspend asked for from now on is reported
            // once its completion is written.
            std::lock_guard<std::mutex> g(mu_);
            const uint32_t control = regs_[kControl / 4];
            if ((control & kTxSuspendRequest) || !(control & kMacEnable)) return false;
            f.power_dbm8 = int16_t((k - 27) * 4 + power_error_);
            sending_ = Sending{true, false, size_t(q), dscr, w, sim::clock::kForever};
            earliest = tx_changed_ns_;
        }
        const uint64_t now = sim::clock::now_ns();
        earliest = std::max(earliest, now > kLateStartNs ? now - kLateStartNs : 0);
        f.first_bit_ns = silenced ? now : std::clamp(due_ns, std::min(earliest, now), now);
        if (!silenced) {
            std::lock_guard<std::mutex> mg(medium_mu());
            if (medium() && !medium()->claim(dev_, &f)) {
                std::lock_guard<std::mutex> g(mu_);
                sending_.active = false;
                return false;
            }
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            sending_.end_ns = silenced ? f.first_bit_ns : f.first_bit_ns + f.air_ns;
            f.tsf_us = unit_us(f.first_bit_ns) + offset_us_;
            if (!silenced) {
                air_start_ns_ = f.first_bit_ns;
                air_end_ns_ = f.first_bit_ns + f.air_ns;
            }
            count_locked(MacCount::sent, 1);
        }
        if (radiated_watcher()) radiated_watcher()(dev_, f);
        const unsigned other = 1 - dev_;
        if (loopback_to(other)) {
            // Inside the unit only: the other device hears the frame at its end, whatever the
            // TX-signals word and the presets say.
            const uint64_t end = f.first_bit_ns + f.air_ns;
            while (sim::clock::now_ns() < end) sleeper_.sleep_until(end);
            macs().at(other).hear(f.mpdu, f.rate_code, kLoopbackRssiDbm, f.first_bit_ns);
        }
        if (silenced) return true;
        if (const uint32_t word = tssi_word(d.power_code, f.power_dbm8)) adc_tssi_push(dev_, word);
        {
            std::lock_guard<std::mutex> mg(medium_mu());
            if (medium()) medium()->radiate(f);
        }
        return true;
    }

    unsigned width_now() { return width(); }

    // Moves the queue's chain past `dscr`; with `complete`, raises its completion (status in
    // word 0 already written), the queue register reading 0 first at the chain's end.
    void advance(size_t q, uint32_t dscr, uint32_t next, bool complete, uint32_t status = kTxStatusSent) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (chain_[q] != dscr) return;
            chain_[q] = next;
            if (!next) regs_[kQueueReg[q] / 4] = 0;
            if (complete) {
                regs_[kTxDone / 4] = dscr;
                if (status == kTxStatusExpired) {
                    regs_[kErrorCode / 4] = kErrorTtl;
                    regs_[kIntStatus / 4] |= kIntError;
                    ttl_discards_++;
                }
                regs_[kIntStatus / 4] |= kIntTx;
            }
        }
        if (complete) update_line();
    }

    uint64_t tsf_now() const { return clock_us() + offset_us_; }
    void set_tsf(uint64_t v) { offset_us_ = v - clock_us(); }

    void load(uint64_t v) {
        if (regs_[kTsfConfig / 4] & kPpsMode) {
            pps_pending_ = true;
            pps_value_ = v;
        } else {
            set_tsf(v);
        }
    }

    // An interrupt handler runs on the host thread of the thread it interrupts, so its pairs are
    // kept apart from the thread's: a handler's pair between the thread's two reads would replace
    // the thread's, and the thread's second read would open a pair whose other half the
    // thread's next read (within the pair's lifetime) took.
    uint32_t tsf_word(uint32_t offset) {
        const PairOwner me{std::this_thread::get_id(), sim::cpu::in_interrupt()};
        const uint64_t now_ns = sim::clock::now_ns();
        auto it = pairs_.find(me);
        uint64_t value;
        if (it != pairs_.end() && it->second.first_word != offset && now_ns - it->second.opened_ns < kPairLifetimeNs) {
            value = it->second.value;   // the pair's second read
            pairs_.erase(it);
        } else {
            value = tsf_now();
            pairs_[me] = Pair{offset, value, now_ns};
        }
        return offset == kTsfHigh ? uint32_t(value >> 32) : uint32_t(value);
    }

    std::mutex mu_;
    unsigned dev_ = 0;
    std::array<uint32_t, kSize / 4> regs_{};
    uint32_t version_ = kDefaultVersion;
    uint16_t sent_ = 0, received_ = 0;
    uint32_t sent_total_ = 0, ttl_discards_ = 0;
    uint64_t offset_us_ = 0;   // TSF = clock microseconds + offset, modulo 2^64 as the counter wraps
    uint32_t high_written_ = 0;
    bool pps_pending_ = false;
    uint64_t pps_value_ = 0;
    using PairOwner = std::pair<std::thread::id, bool>;   // host thread, in a handler
    std::map<PairOwner, Pair> pairs_;
    std::vector<std::pair<uint32_t, uint32_t>> writes_;
    std::array<uint32_t, 5> chain_{};   // the descriptor each queue's chain is at (0: idle)
    bool engine_started_ = false;
    sim::clock::Sleeper sleeper_;
    uint32_t aifsn_ = 2, cw_ = 15;
    uint16_t seq_ = 0;
    uint64_t air_start_ns_ = 0, air_end_ns_ = 0;
    uint64_t tx_changed_ns_ = 0;   // the last write of the control or a queue register
    // The frame on the air or at its end, until its completion is written (`claimed` once a
    // thread has begun writing it).
    struct Sending {
        bool active = false;
        bool claimed = false;
        size_t q = 0;
        uint32_t dscr = 0;
        std::array<uint32_t, 31> words{};
        uint64_t end_ns = 0;
    };
    Sending sending_;
    uint32_t last_filled_ = 0, rx_lost_ = 0;
    struct RxHeld {
        std::vector<uint8_t> mpdu;
        uint8_t rate;
        int rssi_dbm;
        uint64_t first_bit_ns;
    };
    std::deque<RxHeld> rx_fifo_;   // frames heard, not yet in a receive element
    int power_error_ = 0;
    uint32_t status_fault_ = kTxStatusSent;
};

std::array<Mac, 2>& macs() {
    static std::array<Mac, 2> m;
    static const bool numbered = [] {
        m[1].set_dev(1);
        return true;
    }();
    (void)numbered;
    return m;
}

}  // namespace

void mac_install() {
    for (unsigned i = 0; i < kBase.size(); ++i) sim::bus::map(kBase[i], kSize, &macs()[i], "MAC " + std::to_string(i));
}

void tsf_pps_edge(uint64_t edge_ns) {
    for (Mac& m : macs()) m.pps_edge(edge_ns);
}

void tsf_pps_edge() { tsf_pps_edge(sim::clock::now_ns()); }

void mac_version_set(uint32_t version) {
    for (Mac& m : macs()) m.set_version(version);
}

void mac_count(unsigned dev, MacCount what, uint32_t n) { macs().at(dev).count(what, n); }

uint32_t mac_count_total(unsigned dev, MacCount what) { return macs().at(dev).total(what); }

}  // namespace sim::chip

namespace sim::mac {

void medium_set(Medium* m) {
    std::lock_guard<std::mutex> g(sim::chip::medium_mu());
    sim::chip::medium() = m;
}
RadioState radio_state(unsigned dev) { return sim::chip::macs().at(dev).state(); }
bool radio_transmitted_between(unsigned dev, uint64_t from_ns, uint64_t to_ns) {
    return sim::chip::macs().at(dev).transmitted_between(from_ns, to_ns);
}
uint64_t tsf_at(unsigned dev, uint64_t ns) { return sim::chip::macs().at(dev).tsf_at_ns(ns); }
bool hear(unsigned dev, const Frame& f, int rssi_dbm) {
    return sim::chip::macs().at(dev).hear(f.mpdu, f.rate_code, rssi_dbm, f.first_bit_ns);
}
std::vector<std::pair<uint32_t, uint32_t>> writes_take(unsigned dev) { return sim::chip::macs().at(dev).writes_take(); }
bool inject(unsigned dev, const std::vector<uint8_t>& mpdu, uint8_t rate_code, int rssi_dbm) {
    return sim::chip::macs().at(dev).hear(mpdu, rate_code, rssi_dbm, sim::clock::now_ns());
}
void tx_status_next(unsigned dev, uint32_t status) { sim::chip::macs().at(dev).status_fault(status); }
void inject_error(unsigned dev, uint32_t code) { sim::chip::macs().at(dev).inject_error(code); }
void rx_list_drop(unsigned dev) { sim::chip::macs().at(dev).rx_list_drop(); }
uint32_t rx_lost(unsigned dev) { return sim::chip::macs().at(dev).rx_lost(); }
void unit_id_set(uint32_t unit) { sim::chip::g_unit = unit; }
uint32_t unit_id() { return sim::chip::g_unit.load(); }
void power_error_set(unsigned dev, int dbm8) { sim::chip::macs().at(dev).power_error(dbm8); }
int board_pa_table_dbm(int reading) {
    const double dbm = (double(kBoardTssiIntercept) + 4.0 * reading * kBoardTssiSlope) / 8000.0;
    // The nearest whole dB (a half up), within the -30..40 dBm a boot parameter's table may hold.
    return std::clamp(int(std::floor(dbm + 0.5)), -30, 40);
}
void tssi_feed_set(bool on, int slope, int intercept) {
    std::lock_guard<std::mutex> g(sim::chip::feed_mu);
    sim::chip::g_feed = {on, slope, intercept};
}
void radiated_watch(std::function<void(unsigned, const Frame&)> watch) { sim::chip::radiated_watcher() = std::move(watch); }

}  // namespace sim::mac
