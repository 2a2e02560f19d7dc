// Model of the radios' MAC register blocks (device 0 at 0x41000000, device 1 at 0x41180000).
// What the model gives behaviour:
// - 0x000, the MAC version (0x04020000; a test may set an older one);
// - 0x008, the status, computed on read: bit 6 (TX suspended) mirrors control bit 12 (TX
//   suspend request) of 0x004, and the queue lock bits 7..11 read 0;
// - 0x024, the 16-bit wrapping frame counts (sent in bits 15..0, received in 31..16), and the
//   counts 0x870 (good CRC) and 0x08C (FCS failures);
// - the TSF, a 64-bit microsecond counter on the unit's clock (all units on a host agree, as
//   GNSS-locked units do), which counts whatever the TSF control 0x200 holds. The words 0x204
//   (upper) and 0x208 (lower) read as a pair in either order: the first read of a pair latches
//   the counter, the other word then reads from the latch. A pair belongs to the host thread
//   (the kernel thread) that opened it, so a thread that loses the CPU between its two reads
//   still reads one value. Writing the upper word and then the lower loads the counter: at once,
//   or at the next PPS edge while bit 12 of 0x87C is set.
// Every other register is storage. The transmit and receive engines come with the MAC driver.

#include <array>
#include <map>
#include <mutex>
#include <thread>

#include "sim_bus.h"
#include "sim_chip.h"
#include "sim_clock.h"

namespace sim::chip {

namespace {

constexpr std::array<uint32_t, 2> kBase = {0x41000000, 0x41180000};
constexpr uint32_t kSize = 0x5000;

constexpr uint32_t kVersion = 0x000, kControl = 0x004, kStatus = 0x008, kFrameCounts = 0x024;
constexpr uint32_t kTsfHigh = 0x204, kTsfLow = 0x208, kCrcOk = 0x870, kFcsFail = 0x08C, kTsfConfig = 0x87C;
constexpr uint32_t kPpsMode = 1u << 12, kTxSuspendRequest = 1u << 12, kTxSuspended = 1u << 6;
constexpr uint32_t kQueueLocks = 0x1Fu << 7;
constexpr uint32_t kDefaultVersion = 0x04020000;
// A pair left open this long (one word read alone) no longer latches the other word.
constexpr uint64_t kPairLifetimeNs = 10'000'000'000ull;

uint64_t clock_us() { return sim::clock::now_ns() / 1000; }

struct Pair {
    uint32_t first_word;   // the offset read first
    uint64_t value;
    uint64_t opened_ns;
};

class Mac final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        switch (offset) {
            case kVersion: return version_;
            case kStatus: return (regs_[kStatus / 4] & ~(kQueueLocks | kTxSuspended)) |
                                 ((regs_[kControl / 4] & kTxSuspendRequest) ? kTxSuspended : 0);
            case kFrameCounts: return uint32_t(sent_) | uint32_t(received_) << 16;
            case kTsfHigh:
            case kTsfLow: return tsf_word(offset);
            default: return regs_[offset / 4];
        }
    }

    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        switch (offset) {
            case kVersion: return;
            case kFrameCounts:
                sent_ = uint16_t(value);
                received_ = uint16_t(value >> 16);
                return;
            case kTsfHigh: high_written_ = value; return;
            case kTsfLow: load((uint64_t(high_written_) << 32) | value); return;
            default: regs_[offset / 4] = value;
        }
    }

    void pps_edge() {
        std::lock_guard<std::mutex> g(mu_);
        if (!pps_pending_) return;
        set_tsf(pps_value_);
        pps_pending_ = false;
    }

    void set_version(uint32_t v) {
        std::lock_guard<std::mutex> g(mu_);
        version_ = v;
    }

    void count(MacCount what, uint32_t n) {
        std::lock_guard<std::mutex> g(mu_);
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

    uint32_t total(MacCount what) {
        std::lock_guard<std::mutex> g(mu_);
        return what == MacCount::sent ? sent_total_ : what == MacCount::ttl_discard ? ttl_discards_ : 0;
    }

private:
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

    uint32_t tsf_word(uint32_t offset) {
        const auto me = std::this_thread::get_id();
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
    std::array<uint32_t, kSize / 4> regs_{};
    uint32_t version_ = kDefaultVersion;
    uint16_t sent_ = 0, received_ = 0;
    uint32_t sent_total_ = 0, ttl_discards_ = 0;
    uint64_t offset_us_ = 0;   // TSF = clock microseconds + offset, modulo 2^64 as the counter wraps
    uint32_t high_written_ = 0;
    bool pps_pending_ = false;
    uint64_t pps_value_ = 0;
    std::map<std::thread::id, Pair> pairs_;
};

std::array<Mac, 2>& macs() {
    static std::array<Mac, 2> m;
    return m;
}

}  // namespace

void mac_install() {
    for (unsigned i = 0; i < kBase.size(); ++i) sim::bus::map(kBase[i], kSize, &macs()[i], "MAC " + std::to_string(i));
}

void tsf_pps_edge() {
    for (Mac& m : macs()) m.pps_edge();
}

void mac_version_set(uint32_t version) {
    for (Mac& m : macs()) m.set_version(version);
}

void mac_count(unsigned dev, MacCount what, uint32_t n) { macs().at(dev).count(what, n); }

uint32_t mac_count_total(unsigned dev, MacCount what) { return macs().at(dev).total(what); }

}  // namespace sim::chip
