// Model of the radios' PHY blocks (0x41005000 and 0x411CD000; register n at byte 4n). Storage,
// except:
// - the counter port: while bit 1 of register 275 is set, register 276 reads counter
//   (275 >> 4) & 0xF, which tests set; a reading is three accesses (select, read, deselect), and
//   the model counts readings of which another host thread touched the port in between;
// - the table ports 95/96/97 (AGC and adjacent-channel tables), 161/162 (DSSS filter) and 383
//   (PAPR table) keep every value loaded, in order, for tests;
// - the LAGC ports 278/279/280 read 0.
// - the RSSI registers 120/121 are the receiver's measurement, not storage (writes are logged
//   only): they read the last frame's input power in the backoff of its time, or before any
//   frame the noise floor in the backoff register 341 holds.
// - the statistics counters behind the counter port count what the receiver saw (phy_count).
// - the DC-offset estimator: a write of 348 makes 354 read 2 in bits 4..6 at once and rewinds
//   the table port; each read of 349 gives the next of 35 entries (imaginary << 16 | real sums;
//   HIGH gain at entry 15, MID at entry 34, the rest 0), 350 their count (32); 351 gives the
//   LOW gain's WFP sums the same way and 352 their count (32). The sums come from the DC source
//   the transceiver model installs (the residual DC of its DAC pair), or from a test's override.
// - the EVM model (sim_chip.h): each frame received latches 334/335 from the RX IQ correction
//   in 332/333 against the channel's hidden imbalance. Per step of the calibration's searches
//   off the hidden value (0.5 degrees, 0.1 dB) the EVM power doubles, phase and amplitude apart.
// Every write is also logged in order, so tests can check a programming sequence.

#include <algorithm>
#include <cmath>
#include <array>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "sim_bus.h"
#include "sim_chip.h"

namespace sim::chip {

namespace {

constexpr std::array<uint32_t, 2> kBase = {0x41005000, 0x411CD000};
constexpr uint32_t kSize = 0x1000;
constexpr uint32_t kSelect = 275, kData = 276;
constexpr std::array<uint32_t, 6> kTablePorts = {95, 96, 97, 161, 162, 383};
constexpr std::array<uint32_t, 3> kLagcPorts = {278, 279, 280};
constexpr uint32_t kDcTrigger = 348, kDcTable = 349, kDcTableCount = 350, kWfpSums = 351, kWfpCount = 352,
                   kDcStatus = 354;
constexpr uint32_t kBusyTime = 415, kRssiHigh = 120, kRssiLow = 121, kBackoff = 341, kBusyThreshold = 414;
constexpr int kNoiseFloorDbm = -98;   // thermal noise of a 10 MHz channel and the receiver's noise figure
constexpr uint32_t kDcEntries = 35, kHighEntry = 15, kMidEntry = 34, kDcCount = 32;
constexpr uint32_t kDcReady = 2u << 4;
constexpr uint32_t kRxIqAmp = 332, kRxIqPhase = 333, kEvmOut = 334, kEvmNbin = 335;
// EVM power with the correction on the hidden imbalance, the nbin fields, and the steps the
// EVM grows over.
constexpr double kEvmFloor = 1e-4, kPhaseStepDeg = 0.5, kAmpStepDb = 0.1, kEvmNoise = 0.03;
constexpr uint32_t kNbinCarriers = 52, kNbinSymbols = 751;
constexpr std::array<std::pair<double, double>, 2> kHiddenImbalance = {{{2.7, 0.34}, {-1.8, -0.22}}};

PhyDcSource& dc_source() {
    static PhyDcSource source;
    return source;
}

uint32_t pack_sums(std::pair<int, int> s) {
    const auto clamp16 = [](int v) { return uint16_t(int16_t(std::clamp(v, -32768, 32767))); };
    return uint32_t(clamp16(s.second)) << 16 | clamp16(s.first);
}

template <size_t N>
bool one_of(const std::array<uint32_t, N>& set, uint32_t reg) {
    for (uint32_t r : set)
        if (r == reg) return true;
    return false;
}

class Phy final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        const uint32_t reg = offset / 4;
        // The DC estimates ask the transceiver model, which may read PHY registers itself: the
        // source is called without the PHY's lock.
        if (reg == kDcTable || reg == kWfpSums) {
            std::optional<PhyWfp> fixed;
            int gain = -1;
            {
                std::lock_guard<std::mutex> g(mu_);
                fixed = wfp_override_;
                if (reg == kDcTable) {
                    const uint32_t entry = table_index_;
                    table_index_ = (table_index_ + 1) % kDcEntries;
                    gain = entry == kHighEntry ? 0 : entry == kMidEntry ? 1 : -1;
                } else {
                    gain = 2;
                }
            }
            if (reg == kWfpSums && fixed) return pack_sums({fixed->real, fixed->imaginary});
            return gain < 0 ? 0 : gain_sums(unsigned(gain));
        }
        std::lock_guard<std::mutex> g(mu_);
        port_access(reg);
        if (one_of(kLagcPorts, reg)) return 0;
        if (reg == kData && (regs_[kSelect] & 2)) return counters_[(regs_[kSelect] >> 4) & 0xF];
        if (reg == kDcTableCount) return kDcCount;
        if (reg == kWfpCount) return wfp_override_ ? wfp_override_->count : kDcCount;
        if (reg == kRssiHigh || reg == kRssiLow) {
            const int raw = rssi_raw_ ? *rssi_raw_ : (kNoiseFloorDbm + 6 * int(regs_[kBackoff] & 3)) * 8 + 2048;
            return reg == kRssiHigh ? uint32_t(raw) >> 3 : uint32_t(raw) & 7;
        }
        if (reg == kBusyTime) {
            const uint64_t units = busy_ns_ / 8000;
            busy_ns_ -= units * 8000;
            return uint32_t(units);
        }
        return regs_[reg];
    }

    void write32(uint32_t offset, uint32_t value) override {
        std::lock_guard<std::mutex> g(mu_);
        const uint32_t reg = offset / 4;
        port_access(reg);
        if (reg == kSelect) {
            reading_ = value & 2;
            if (reading_) reader_ = std::this_thread::get_id();
        }
        if (reg != kRssiHigh && reg != kRssiLow) regs_[reg] = value;
        if (reg == kDcTrigger) {
            regs_[kDcStatus] = (regs_[kDcStatus] & ~(7u << 4)) | kDcReady;
            table_index_ = 0;
        }
        if (logging_) {
            writes_.push_back({reg, value});
            if (one_of(kTablePorts, reg)) tables_[reg].push_back(value);
        }
    }

    void counter_set(unsigned n, uint32_t v) {
        std::lock_guard<std::mutex> g(mu_);
        counters_.at(n) = v;
    }
    void count(PhyCounter c) {
        std::lock_guard<std::mutex> g(mu_);
        ++counters_.at(size_t(c));
    }
    // The RSSI conversion reads ((120 << 3) | (121 & 7)) - 2048 in 1/8 dB, less 6 dB per backoff
    // step: the receiver latches a frame's power in the backoff of the time.
    void rssi_set(int dbm) {
        std::lock_guard<std::mutex> g(mu_);
        rssi_raw_ = (dbm + 6 * int(regs_[kBackoff] & 3)) * 8 + 2048;
    }
    void rssi_raw_set(uint32_t raw) {
        std::lock_guard<std::mutex> g(mu_);
        rssi_raw_ = int(raw);
    }
    unsigned interleaved() {
        std::lock_guard<std::mutex> g(mu_);
        return interleaved_;
    }
    std::vector<std::pair<uint32_t, uint32_t>> writes_take() {
        std::lock_guard<std::mutex> g(mu_);
        logging_ = true;
        tables_.clear();
        return std::exchange(writes_, {});
    }
    std::vector<uint32_t> table(uint32_t reg) {
        std::lock_guard<std::mutex> g(mu_);
        return tables_[reg];
    }
    void set_dev(unsigned dev) { dev_ = dev; }
    void set_reg(uint32_t n, uint32_t v) {
        std::lock_guard<std::mutex> g(mu_);
        regs_.at(n) = v;
    }
    void busy_add(uint64_t ns) {
        std::lock_guard<std::mutex> g(mu_);
        busy_ns_ += ns;
    }
    // The channel is above the threshold over [first, end): only the part no frame counted
    // before covers adds to the busy time (frames that overlap are one stretch of busy time,
    // in whatever order they are heard).
    void busy_over(uint64_t first_ns, uint64_t end_ns) {
        std::lock_guard<std::mutex> g(mu_);
        if (end_ns <= first_ns) return;
        // Stretches that end long before this frame can no longer overlap a frame heard late.
        while (!busy_stretches_.empty() && busy_stretches_.begin()->second + kBusyMemoryNs < first_ns)
            busy_stretches_.erase(busy_stretches_.begin());
        auto it = busy_stretches_.upper_bound(first_ns);
        if (it != busy_stretches_.begin() && std::prev(it)->second >= first_ns) --it;
        uint64_t start = first_ns, end = end_ns, uncovered = end_ns - first_ns;
        while (it != busy_stretches_.end() && it->first <= end_ns) {
            const uint64_t a = std::max(it->first, first_ns), b = std::min(it->second, end_ns);
            if (b > a) uncovered -= b - a;
            start = std::min(start, it->first);
            end = std::max(end, it->second);
            it = busy_stretches_.erase(it);
        }
        busy_stretches_.emplace(start, end);
        busy_ns_ += uncovered;
    }
    uint32_t reg(uint32_t n) {
        std::lock_guard<std::mutex> g(mu_);
        return regs_.at(n);
    }
    void wfp_override(std::optional<PhyWfp> w) {
        std::lock_guard<std::mutex> g(mu_);
        wfp_override_ = w;
    }
    void imbalance_set(std::pair<double, double> v) {
        std::lock_guard<std::mutex> g(mu_);
        imbalance_ = v;
    }
    std::pair<double, double> imbalance() {
        std::lock_guard<std::mutex> g(mu_);
        return imbalance_;
    }
    void nbin_zero(bool on) {
        std::lock_guard<std::mutex> g(mu_);
        nbin_zero_ = on;
    }
    void hold(int pass) {
        std::lock_guard<std::mutex> g(mu_);
        hold_pass_ = pass;
    }

    bool receive() {
        std::lock_guard<std::mutex> g(mu_);
        if (hold_pass_ == 0) return false;
        if (hold_pass_ > 0) --hold_pass_;
        const auto [phase, amp] = correction();
        const double dp = (phase - imbalance_.first) / kPhaseStepDeg, da = (amp - imbalance_.second) / kAmpStepDb;
        std::uniform_real_distribution<double> noise(1 - kEvmNoise, 1 + kEvmNoise);
        const double evm = kEvmFloor * (1 + dp * dp) * (1 + da * da) * noise(rng_);
        const double scale = 256.0 * kNbinCarriers * kNbinSymbols;
        regs_[kEvmOut] = uint32_t(std::min(evm * scale, double(0x0FFFFFFF)));
        regs_[kEvmNbin] = nbin_zero_ ? kNbinSymbols : kNbinCarriers << 20 | kNbinSymbols;
        return true;
    }

private:
    // The correction 332/333 hold: {phase in degrees, amplitude in dB}. 332 is 256 x the gain
    // ratio; 333 is round(k) x 65536 plus s, with s in the low
    // half either summed in or beside round(k) (both decode alike), where s = -8192 x (332 / 256) x
    // tan(phase). Unset registers are no correction.
    std::pair<double, double> correction() const {
        const double ratio = regs_[kRxIqAmp] ? double(regs_[kRxIqAmp] & 0x3FF) / 256.0 : 1.0;
        const auto v = int64_t(int32_t(regs_[kRxIqPhase]));
        const int64_t k = std::llround(double(v) / 65536.0);
        const double s = double(v - k * 65536);
        const double phase = v ? std::atan(-s / (ratio * 8192.0)) * 180.0 / M_PI : 0.0;
        return {phase, 10.0 * std::log10(ratio)};
    }

    uint32_t gain_sums(unsigned gain) { return dc_source() ? pack_sums(dc_source()(dev_, gain)) : 0; }

    // Another thread on the counter port in the middle of a reading.
    void port_access(uint32_t reg) {
        if ((reg == kSelect || reg == kData) && reading_ && reader_ != std::this_thread::get_id()) ++interleaved_;
    }

    std::mutex mu_;
    std::array<uint32_t, kSize / 4> regs_{};
    std::array<uint32_t, 16> counters_{};
    bool reading_ = false;
    std::thread::id reader_;
    unsigned interleaved_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> writes_;
    std::map<uint32_t, std::vector<uint32_t>> tables_;
    // The writes are logged from a test's first take on: a unit keeps none.
    bool logging_ = false;
    unsigned dev_ = 0;
    uint32_t table_index_ = 0;
    std::optional<PhyWfp> wfp_override_;
    std::optional<int> rssi_raw_;   // the last frame's reading; none: the noise floor
    uint64_t busy_ns_ = 0;   // time above the busy threshold not yet read from 415
    // The busy stretches counted lately, start to end (disjoint): a frame heard late adds only
    // what they do not cover.
    static constexpr uint64_t kBusyMemoryNs = 100'000'000;
    std::map<uint64_t, uint64_t> busy_stretches_;
    std::pair<double, double> imbalance_{};
    bool nbin_zero_ = false;
    int hold_pass_ = -1;
    std::mt19937 rng_{7};
};

std::array<Phy, 2>& phys() {
    static std::array<Phy, 2> p;
    static const bool numbered = [] {
        p[1].set_dev(1);
        for (unsigned i = 0; i < 2; ++i) p[i].imbalance_set(kHiddenImbalance[i]);
        return true;
    }();
    (void)numbered;
    return p;
}

}  // namespace

void phy_install() {
    for (unsigned i = 0; i < 2; ++i) sim::bus::map(kBase[i], kSize, &phys()[i], "PHY " + std::to_string(i));
}

void phy_counter_set(unsigned dev, unsigned n, uint32_t value) { phys().at(dev).counter_set(n, value); }
unsigned phy_counter_interleaved(unsigned dev) { return phys().at(dev).interleaved(); }
std::vector<std::pair<uint32_t, uint32_t>> phy_writes_take(unsigned dev) { return phys().at(dev).writes_take(); }
std::vector<uint32_t> phy_table(unsigned dev, uint32_t reg) { return phys().at(dev).table(reg); }
uint32_t phy_register(unsigned dev, uint32_t reg) { return phys().at(dev).reg(reg); }

void phy_rssi_set(unsigned dev, int rssi_dbm) { phys().at(dev).rssi_set(rssi_dbm); }
void phy_rssi_raw_set(unsigned dev, uint32_t raw) { phys().at(dev).rssi_raw_set(raw); }
void phy_count(unsigned dev, PhyCounter counter) { phys().at(dev).count(counter); }

int phy_busy_threshold_dbm(unsigned dev) {
    const int code = int(phys().at(dev).reg(kBackoff) & 3);
    return int(phys().at(dev).reg(kBusyThreshold)) / 8 - 256 - 6 * code;
}

void phy_busy_add(unsigned dev, uint64_t ns) { phys().at(dev).busy_add(ns); }
void phy_busy_over(unsigned dev, uint64_t first_ns, uint64_t end_ns) { phys().at(dev).busy_over(first_ns, end_ns); }
void phy_dc_source_set(PhyDcSource source) { dc_source() = std::move(source); }
void phy_wfp_override(unsigned dev, std::optional<PhyWfp> wfp) { phys().at(dev).wfp_override(wfp); }
void phy_iq_imbalance_set(unsigned dev, double phase_deg, double amplitude_db) {
    phys().at(dev).imbalance_set({phase_deg, amplitude_db});
}
std::pair<double, double> phy_iq_imbalance(unsigned dev) { return phys().at(dev).imbalance(); }
void phy_evm_nbin_zero(unsigned dev, bool on) { phys().at(dev).nbin_zero(on); }
void phy_evm_hold(unsigned dev, int pass) { phys().at(dev).hold(pass); }
bool phy_evm_receive(unsigned dev) { return phys().at(dev).receive(); }

}  // namespace sim::chip
