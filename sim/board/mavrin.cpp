// The RF transceiver model: its register space and the I2C wire protocol of the register access.
// I2C frames: a write is [reg, data...] ending with a stop; registers 0..31 take one data byte
// (a second byte is sent and ignored), registers 32..255 two (high byte first). A one-byte write
// sets the register a following read transfer returns: two bytes, the 8-bit value and 0 for
// registers 0..31, high byte first above, but for the mask register 0x27, low byte first. The
// model logs every transfer's bytes for tests. Beyond storage it models the synthesiser (each
// preset's frequency decoded from its page), the capbank and VCO-bias status against targets that
// depend on the frequency, and the bandwidth tuner.

#include "sim_mavrin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "sim_chip.h"
#include "sim_i2c.h"

namespace sim::board {

namespace {

constexpr uint8_t kDefaultAddress = 0x48;
constexpr uint16_t kDefaultRevision = 0x00B0;
constexpr uint8_t kPageReg = 0x00, kAddressReg = 0x03, kRevisionReg = 0x20, kMaskReg = 0x27, kReadBackReg = 0x30;
constexpr uint8_t kFirstPaged = 64, kFirstWide = 32, kNoPage = 15;

// Synthesiser and tuner registers.
constexpr std::array<uint8_t, 2> kModeReg = {0x12, 0x1A}, kTuneStatusReg = {0x13, 0x1B}, kLockStatusReg = {0x21, 0x22};
constexpr std::array<std::array<uint8_t, 2>, 2> kSynthPage = {{{11, 12}, {13, 14}}};
constexpr std::array<uint8_t, 2> kRxBbPage = {7, 8}, kTxBbPage = {9, 10};
constexpr uint8_t kBwTunerReg = 0x33, kBwStart = 1u << 2, kBwDone = 1u << 3;
constexpr uint8_t kCapbankAbove = 1u << 6, kCapbankBelow = 1u << 7, kBiasLow = 1u << 4, kBiasHigh = 1u << 5;
// The tuner's channel codes in 0x33 bits 4..15 (two runs per channel).
constexpr std::array<std::array<uint16_t, 2>, 2> kBwTunerCodes = {{{0x743, 0x941}, {0x843, 0xA41}}};

// Default tuning targets at 5860 MHz; each moves by one step per 10 MHz (capbank up, bias down).
constexpr std::array<int, 2> kCapbankBase = {40, 52}, kBiasBase = {60, 74};
// DC-offset DACs: page by channel, register by gain (HIGH, MID, LOW) for preset 0 (+8 for
// preset 1); the residual DC sum moves by kDcSlope per DAC step away from the hidden optimum.
constexpr std::array<uint8_t, 2> kDcocPage = {0x10, 0x13};
constexpr std::array<uint8_t, 3> kDcocReg = {0x70, 0x74, 0x76};
constexpr int kDcSlope = 4000;
constexpr std::array<std::array<MavrinDac, 3>, 2> kDcOptima = {{{{{12, -7}, {-20, 33}, {5, -41}}},
                                                                 {{{-9, 18}, {27, -3}, {-36, 14}}}}};
// Auxiliary ADC (page 0): 0x35 bit 0 starts a conversion, 0x34 holds it (bit 0 busy, value in
// bits 4..15). With the loop-back set-up (0x35 = 0x02B6 and the PHY's tone on, PHY 211 = 192)
// the value is the detected power of the PHY's tone (PHY 262) through the channel's hidden TX IQ
// imbalance, plus the LO leakage left after the correction in the active LO bank; otherwise the
// temperature sensor's reading.
constexpr uint8_t kAdcCtrl = 0x35, kAdcData = 0x34, kTxPower0 = 0x11, kTxPower1 = 0x19;
constexpr uint16_t kLoopback = 0x02B6;
constexpr std::array<uint8_t, 2> kTxPage = {3, 4}, kLoPage = {0x12, 0x15};
constexpr uint16_t kTempReading25 = 16834;
constexpr std::array<MavrinTxIq, 2> kTxIq = {{{2.5, 1.03}, {-3.5, 0.96}}};
constexpr std::array<MavrinLo, 2> kLo = {{{13, -9}, {-22, 6}}};
constexpr double kLoCounts = 3.0, kPowerScale = 128.0;   // the largest power stays below 2047
constexpr std::array<std::array<MavrinBwCodes, 2>, 2> kBwCodes = {{{{{0x15, 0x0C}, {0x23, 0x19}}}, {{{0x17, 0x0D}, {0x26, 0x1B}}}}};

class Mavrin final : public sim::i2c::Slave {
public:
    Mavrin() { reset_locked(); }

    bool i2c_start(bool read) override {
        std::lock_guard<std::mutex> g(mu_);
        if (logging_) log_.push_back({read, {}});
        write_bytes_.clear();
        read_index_ = 0;
        if (read) read_value_ = read_locked(MavrinPort::i2c, pointer_);
        return true;
    }

    bool i2c_write(uint8_t byte) override {
        uint8_t move_to = 0;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (!log_.empty()) log_.back().bytes.push_back(byte);
            write_bytes_.push_back(byte);
            const uint8_t reg = write_bytes_[0];
            if (write_bytes_.size() == 1) {
                pointer_ = reg;
                return true;
            }
            if (write_bytes_.size() == 2 && nack_ && (reg == kPageReg) == (*nack_ == MavrinNack::page_select)) {
                nack_.reset();
                return false;
            }
            // A frame takes effect with its last meaningful byte: the second for registers
            // 0..31 (the page register among them), the third above.
            const bool narrow = reg < kFirstWide;
            if (write_bytes_.size() == (narrow ? 2u : 3u)) {
                const uint16_t value = narrow ? uint16_t(reg == kPageReg ? write_bytes_[1] << 8 : write_bytes_[1])
                                              : uint16_t(write_bytes_[1] << 8 | write_bytes_[2]);
                write_locked(MavrinPort::i2c, reg, value);
                if (reg == kAddressReg && uint8_t(value >> 1) != address_) move_to = uint8_t(value >> 1);
            }
        }
        if (move_to) move(move_to);
        return true;
    }

    uint8_t i2c_read() override {
        std::lock_guard<std::mutex> g(mu_);
        uint8_t b;
        if (pointer_ < kFirstWide) b = read_index_ == 0 ? uint8_t(read_value_) : 0;
        else if (pointer_ == kMaskReg) b = read_index_ == 0 ? uint8_t(read_value_) : uint8_t(read_value_ >> 8);
        else b = read_index_ == 0 ? uint8_t(read_value_ >> 8) : uint8_t(read_value_);
        ++read_index_;
        if (!log_.empty()) log_.back().bytes.push_back(b);
        return b;
    }

    void reset() {
        uint8_t old;
        {
            std::lock_guard<std::mutex> g(mu_);
            old = address_;
            reset_locked();
            logging_ = true;
        }
        sim::i2c::attach(old, nullptr);
        sim::i2c::attach(kDefaultAddress, this);
    }

    void move(uint8_t to) {
        uint8_t from;
        {
            std::lock_guard<std::mutex> g(mu_);
            from = address_;
            address_ = to;
        }
        sim::i2c::attach(from, nullptr);
        sim::i2c::attach(to, this);
    }

    void set_revision(uint16_t v) {
        std::lock_guard<std::mutex> g(mu_);
        unpaged_[kRevisionReg] = v;
    }
    void inject_nack(MavrinNack kind) {
        std::lock_guard<std::mutex> g(mu_);
        nack_ = kind;
    }
    std::vector<MavrinTransfer> log_take() {
        std::lock_guard<std::mutex> g(mu_);
        logging_ = true;
        return std::exchange(log_, {});
    }
    uint16_t reg(uint8_t page, uint8_t r) {
        std::lock_guard<std::mutex> g(mu_);
        return r < kFirstPaged ? unpaged_[r] : paged_[page][r - kFirstPaged];
    }
    void reg_set(uint8_t page, uint8_t r, uint16_t v) {
        std::lock_guard<std::mutex> g(mu_);
        (r < kFirstPaged ? unpaged_[r] : paged_[page][r - kFirstPaged]) = v;
    }
    uint8_t address() {
        std::lock_guard<std::mutex> g(mu_);
        return address_;
    }
    void port_write(MavrinPort port, uint8_t r, uint16_t value) {
        uint8_t move_to = 0;
        {
            std::lock_guard<std::mutex> g(mu_);
            write_locked(port, r, value);
            if (r == kAddressReg && uint8_t((value & 0xFF) >> 1) != address_) move_to = uint8_t((value & 0xFF) >> 1);
        }
        if (move_to) move(move_to);
    }
    uint16_t port_read(MavrinPort port, uint8_t r) {
        std::lock_guard<std::mutex> g(mu_);
        return read_locked(port, r);
    }

    double preset_frequency(int ch, int preset) {
        std::lock_guard<std::mutex> g(mu_);
        return frequency_locked(ch, preset);
    }
    int active_preset(int ch) {
        std::lock_guard<std::mutex> g(mu_);
        return active_preset_locked(ch);
    }
    void targets_set(int ch, int capbank, int bias) {
        std::lock_guard<std::mutex> g(mu_);
        capbank_base_[size_t(ch)] = capbank;
        bias_base_[size_t(ch)] = bias;
    }
    std::pair<int, int> targets(int ch, double mhz) {
        std::lock_guard<std::mutex> g(mu_);
        return {capbank_target(ch, mhz), bias_target(ch, mhz)};
    }
    void bw_codes_set(int ch, int bw, MavrinBwCodes codes) {
        std::lock_guard<std::mutex> g(mu_);
        bw_codes_[size_t(ch)][size_t(bw)] = codes;
    }
    MavrinBwCodes bw_codes(int ch, int bw) {
        std::lock_guard<std::mutex> g(mu_);
        return bw_codes_[size_t(ch)][size_t(bw)];
    }
    void dc_optimum_set(int ch, int gain, MavrinDac dac) {
        std::lock_guard<std::mutex> g(mu_);
        dc_optima_[size_t(ch)][size_t(gain)] = dac;
    }
    MavrinDac dc_optimum(int ch, int gain) {
        std::lock_guard<std::mutex> g(mu_);
        return dc_optima_[size_t(ch)][size_t(gain)];
    }
    // k x (DAC - optimum) of the active preset's pair, plus a noise of one either way (never 0).
    std::pair<int, int> dc_sums(int ch, int gain) {
        std::lock_guard<std::mutex> g(mu_);
        const uint8_t reg = uint8_t(kDcocReg[size_t(gain)] + (active_preset_locked(ch) ? 8 : 0));
        const uint16_t v = paged(kDcocPage[size_t(ch)], reg);
        const MavrinDac opt = dc_optima_[size_t(ch)][size_t(gain)];
        ++noise_;
        const int nr = (noise_ & 1) ? 1 : -1, ni = (noise_ & 2) ? 1 : -1;
        return {kDcSlope * (int8_t(v & 0xFF) - opt.real) + nr, kDcSlope * (int8_t(v >> 8) - opt.imaginary) + ni};
    }
    void tx_iq_set(int ch, MavrinTxIq v) {
        std::lock_guard<std::mutex> g(mu_);
        tx_iq_[size_t(ch)] = v;
    }
    MavrinTxIq tx_iq(int ch) {
        std::lock_guard<std::mutex> g(mu_);
        return tx_iq_[size_t(ch)];
    }
    void lo_set(int ch, MavrinLo v) {
        std::lock_guard<std::mutex> g(mu_);
        lo_[size_t(ch)] = v;
    }
    MavrinLo lo(int ch) {
        std::lock_guard<std::mutex> g(mu_);
        return lo_[size_t(ch)];
    }
    void temperature_reading_set(uint16_t v) {
        std::lock_guard<std::mutex> g(mu_);
        temperature_reading_ = v;
    }
    void fault_set(MavrinFault f, bool on) {
        std::lock_guard<std::mutex> g(mu_);
        faults_[size_t(f)] = on;
    }

private:
    void reset_locked() {
        unpaged_.fill(0);
        for (auto& p : paged_) p.fill(0);
        pages_.fill(0);
        unpaged_[kRevisionReg] = kDefaultRevision;
        address_ = kDefaultAddress;
        unpaged_[kAddressReg] = kDefaultAddress << 1;
        log_.clear();
        nack_.reset();
        pointer_ = 0;
        capbank_base_ = kCapbankBase;
        bias_base_ = kBiasBase;
        bw_codes_ = kBwCodes;
        dc_optima_ = kDcOptima;
        tx_iq_ = kTxIq;
        lo_ = kLo;
        temperature_reading_ = kTempReading25;
        faults_.fill(false);
    }

    uint16_t& paged(uint8_t page, uint8_t r) { return paged_[page][r - kFirstPaged]; }
    bool b0() const { return (unpaged_[kRevisionReg] & 0xFF) != 0xA0; }
    int active_preset_locked(int ch) const { return unpaged_[kModeReg[size_t(ch)]] >> 2 & 1; }

    // F = N x 40 / k, N = integer (0x45 bits 8..14) + fraction (0x43 bits 0..5 over 0x44) / 2^22;
    // k = 2/3, or 0.8 on B0 channel B.
    double frequency_locked(int ch, int preset) {
        const uint8_t page = kSynthPage[size_t(ch)][size_t(preset)];
        const uint32_t integer = paged(page, 0x45) >> 8 & 0x7F;
        const uint32_t fraction = uint32_t(paged(page, 0x43) & 0x3F) << 16 | paged(page, 0x44);
        const double n = integer + fraction / double(1u << 22);
        const double k = ch == 1 && b0() ? 0.8 : 2.0 / 3.0;
        return n * 40.0 / k;
    }
    // Steps of 10 MHz from 5860, of the frequency rounded to whole MHz.
    static int steps_from_5860(double mhz) { return (int(std::lround(mhz)) - 5860) / 10; }
    int capbank_target(int ch, double mhz) const {
        return std::clamp(capbank_base_[size_t(ch)] + steps_from_5860(mhz), 0, 96);
    }
    int bias_target(int ch, double mhz) const { return std::clamp(bias_base_[size_t(ch)] - steps_from_5860(mhz), 0, 127); }

    // Status of the active preset's capbank and VCO bias against the targets of its frequency.
    uint16_t tune_status_locked(int ch) {
        const int preset = active_preset_locked(ch);
        const uint16_t synth = paged(kSynthPage[size_t(ch)][size_t(preset)], 0x42);
        const double mhz = frequency_locked(ch, preset);
        const int capbank = synth & 0x7F, bias = synth >> 9 & 0x7F;
        uint16_t s = 0;
        if (faults_[size_t(MavrinFault::capbank_unsettled)]) s |= kCapbankAbove;
        else if (capbank > capbank_target(ch, mhz)) s |= kCapbankAbove;
        else if (capbank < capbank_target(ch, mhz)) s |= kCapbankBelow;
        if (bias < bias_target(ch, mhz)) s |= kBiasLow;
        else if (bias > bias_target(ch, mhz)) s |= kBiasHigh;
        return s;
    }

    static int nibble(uint16_t v, unsigned shift) { return int8_t(uint8_t((v >> shift & 0xF) << 4)) >> 4; }

    // One conversion: the register 0x34 value (bit 0 clear when done).
    uint16_t adc_convert_locked() {
        if (faults_[size_t(MavrinFault::adc_stuck)]) return 1;
        const bool loopback = (unpaged_[kAdcCtrl] & ~1u) == kLoopback;
        const int ch = paged(kTxPage[0], 0x42) >> 13 & 1 ? 0 : paged(kTxPage[1], 0x42) >> 13 & 1 ? 1 : -1;
        if (!loopback || ch < 0 || sim::chip::phy_register(unsigned(ch), 211) != 192)
            return uint16_t(temperature_reading_ & ~1u);
        const uint32_t tone = sim::chip::phy_register(unsigned(ch), 262);
        const double i = double(tone & 0x3FF) - 512, q = double(tone >> 10 & 0x3FF) - 512;
        const MavrinTxIq& iq = tx_iq_[size_t(ch)];
        const double phase = iq.phase_deg * M_PI / 180.0;
        const double out_i = i / iq.amplitude, out_q = (q + std::sin(phase) * out_i) / std::cos(phase);
        const uint8_t gain = uint8_t(unpaged_[ch == 0 ? kTxPower0 : kTxPower1] & 0xF);
        const uint16_t lo = paged(kLoPage[size_t(ch)], uint8_t((active_preset_locked(ch) ? 0x50 : 0x40) + gain));
        const double res_i = (lo_[size_t(ch)].i - (4 * nibble(lo, 12) + nibble(lo, 8))) * kLoCounts;
        const double res_q = (lo_[size_t(ch)].q - (4 * nibble(lo, 4) + nibble(lo, 0))) * kLoCounts;
        const double power = ((out_i + res_i) * (out_i + res_i) + (out_q + res_q) * (out_q + res_q)) / kPowerScale;
        const long v = std::clamp(std::lround(power), 0L, 2047L);
        return uint16_t(v << 4);
    }

    // A start of the bandwidth tuner: done at once, unless the fault holds it, with the codes
    // of the channel named in bits 4..15 for the width of that channel's filter select.
    uint16_t bw_tuner_write_locked(uint16_t value) {
        if (!(value & kBwStart)) return uint16_t(value & ~kBwDone);
        if (faults_[size_t(MavrinFault::bw_tuner_stuck)]) return uint16_t(value & ~kBwDone);
        for (size_t ch = 0; ch < 2; ++ch) {
            for (uint16_t code : kBwTunerCodes[ch]) {
                if ((value >> 4) != code) continue;
                const int bw = paged(kRxBbPage[ch], 0x42) >> 15 & 1;
                paged(kRxBbPage[ch], 0x43) = bw_codes_[ch][size_t(bw)].rx_bb;
                paged(kTxBbPage[ch], 0x41) = bw_codes_[ch][size_t(bw)].tx_bb;
            }
        }
        return uint16_t(value | kBwDone);
    }

    uint8_t& page_of(MavrinPort port) { return pages_[size_t(port)]; }

    void write_locked(MavrinPort port, uint8_t r, uint16_t value) {
        if (r == kPageReg) {
            page_of(port) = uint8_t(value >> 8);
            return;
        }
        if (r == kBwTunerReg) {
            unpaged_[r] = bw_tuner_write_locked(value);
        } else if (r == kAdcCtrl) {
            unpaged_[r] = value;
            if (value & 1) unpaged_[kAdcData] = adc_convert_locked();
        } else if (r < kFirstWide) {
            unpaged_[r] = value & 0xFF;
        } else if (r < kFirstPaged) {
            unpaged_[r] = value;
        } else if (page_of(port) != kNoPage) {
            paged_[page_of(port)][r - kFirstPaged] = value;
        }
    }

    uint16_t read_locked(MavrinPort port, uint8_t r) {
        if (r == kPageReg) return uint16_t(page_of(port) << 8);
        for (int ch = 0; ch < 2; ++ch) {
            if (r == kTuneStatusReg[size_t(ch)]) return tune_status_locked(ch);
            if (r == kLockStatusReg[size_t(ch)]) return 0;   // always locked
        }
        if (r < kFirstPaged) return unpaged_[r];
        const uint8_t page = page_of(port);
        if (page == kNoPage) return 0;
        const uint16_t v = paged_[page][r - kFirstPaged];
        const bool readable = !(page < 16 && (unpaged_[kMaskReg] >> page & 1));
        if (readable) unpaged_[kReadBackReg] = v;
        return page == 0 || page >= 16 ? v : 0;   // pages 1..14 read back through 0x30 only
    }

    std::mutex mu_;
    std::array<uint16_t, kFirstPaged> unpaged_{};
    std::array<std::array<uint16_t, 256 - kFirstPaged>, 256> paged_{};
    std::array<uint8_t, 3> pages_{};
    uint8_t address_ = kDefaultAddress;
    std::vector<MavrinTransfer> log_;
    // The log records from the first test reset or take on: a unit that no test watches keeps
    // none (its calibrations make thousands of transfers).
    bool logging_ = false;
    std::optional<MavrinNack> nack_;
    std::vector<uint8_t> write_bytes_;
    uint8_t pointer_ = 0;
    uint16_t read_value_ = 0;
    unsigned read_index_ = 0;
    std::array<int, 2> capbank_base_ = kCapbankBase, bias_base_ = kBiasBase;
    std::array<std::array<MavrinBwCodes, 2>, 2> bw_codes_ = kBwCodes;
    std::array<bool, 3> faults_{};
    std::array<std::array<MavrinDac, 3>, 2> dc_optima_ = kDcOptima;
    std::array<MavrinTxIq, 2> tx_iq_ = kTxIq;
    std::array<MavrinLo, 2> lo_ = kLo;
    uint16_t temperature_reading_ = kTempReading25;
    unsigned noise_ = 0;
};

Mavrin& model() {
    static Mavrin m;
    return m;
}

}  // namespace

void mavrin_install() {
    sim::i2c::attach(model().address(), &model());
    // PHY 0 measures channel A, PHY 1 channel B.
    sim::chip::phy_dc_source_set([](unsigned dev, unsigned gain) { return model().dc_sums(int(dev & 1), int(gain)); });
}
void mavrin_tx_iq_set(int channel, MavrinTxIq iq) { model().tx_iq_set(channel, iq); }
MavrinTxIq mavrin_tx_iq(int channel) { return model().tx_iq(channel); }
void mavrin_lo_set(int channel, MavrinLo lo) { model().lo_set(channel, lo); }
MavrinLo mavrin_lo(int channel) { return model().lo(channel); }
void mavrin_temperature_reading_set(uint16_t value) { model().temperature_reading_set(value); }
void mavrin_dc_optimum_set(int channel, int gain, MavrinDac dac) { model().dc_optimum_set(channel, gain, dac); }
MavrinDac mavrin_dc_optimum(int channel, int gain) { return model().dc_optimum(channel, gain); }
void mavrin_reset() { model().reset(); }
void mavrin_set_revision(uint16_t value) { model().set_revision(value); }
void mavrin_inject_nack(MavrinNack kind) { model().inject_nack(kind); }
std::vector<MavrinTransfer> mavrin_log_take() { return model().log_take(); }
uint16_t mavrin_register(uint8_t page, uint8_t reg) { return model().reg(page, reg); }
void mavrin_register_set(uint8_t page, uint8_t reg, uint16_t value) { model().reg_set(page, reg, value); }
uint8_t mavrin_address() { return model().address(); }
void mavrin_port_write(MavrinPort port, uint8_t reg, uint16_t value) { model().port_write(port, reg, value); }
uint16_t mavrin_port_read(MavrinPort port, uint8_t reg) { return model().port_read(port, reg); }
double mavrin_frequency_mhz(int channel) { return model().preset_frequency(channel, model().active_preset(channel)); }
double mavrin_preset_frequency_mhz(int channel, int preset) { return model().preset_frequency(channel, preset); }
int mavrin_active_preset(int channel) { return model().active_preset(channel); }
void mavrin_tuning_targets_set(int channel, int capbank_at_5860, int bias_at_5860) {
    model().targets_set(channel, capbank_at_5860, bias_at_5860);
}
std::pair<int, int> mavrin_tuning_targets(int channel, double mhz) { return model().targets(channel, mhz); }
void mavrin_bw_codes_set(int channel, int bw_index, MavrinBwCodes codes) { model().bw_codes_set(channel, bw_index, codes); }
MavrinBwCodes mavrin_bw_codes(int channel, int bw_index) { return model().bw_codes(channel, bw_index); }
void mavrin_fault_set(MavrinFault fault, bool on) { model().fault_set(fault, on); }

}  // namespace sim::board
