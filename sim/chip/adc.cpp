// Model of the chip's ADC as the antenna-status device uses it: a control register (bit 1 turns
// the converter on), a start register and a result register whose bit 31 stays set until a
// conversion has delivered its sample. The radios' TSSI side: a sample FIFO per device at +0x10
// (device 0) and +0x14 (device 1) of 32 words that reads a word with bit 31 set when empty (never
// a zero word), fed by the TX engine per radiated frame (and by tests); a full FIFO keeps its
// words and drops new ones, so the 32 reads of the power loop's step empty it. +0x08 and the
// command word +0x20 hold what is written.

#include <array>
#include <deque>
#include <functional>
#include <mutex>

#include "sim_adc.h"
#include "sim_bus.h"

namespace {

constexpr uint32_t kBase = 0x41031800;
constexpr uint32_t kSize = 0x24;
constexpr uint32_t kControl = 0x04, kConfig = 0x08, kResult = 0x18, kStart = 0x1C, kCommand = 0x20;
constexpr std::array<uint32_t, 2> kTssiFifo = {0x10, 0x14};
constexpr uint32_t kFifoEmpty = 1u << 31;
constexpr size_t kFifoDepth = 32;
constexpr uint32_t kControlOn = 1u << 1;
constexpr uint32_t kNoResult = 1u << 31;
constexpr uint32_t kSampleMask = 0x3FF;

class Adc final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset == kControl) return control_;
        if (offset == kResult) return result_;
        if (offset == kConfig) return config_;
        if (offset == kCommand) return command_;
        for (size_t d = 0; d < kTssiFifo.size(); ++d) {
            if (offset != kTssiFifo[d]) continue;
            if (fifo_[d].empty()) return kFifoEmpty;
            const uint32_t w = fifo_[d].front();
            fifo_[d].pop_front();
            return w;
        }
        return 0;
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::function<int()> source;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (offset == kControl) control_ = value;
            if (offset == kConfig) config_ = value;
            if (offset == kCommand) command_ = value;
            if (offset != kStart || !(value & 1)) return;
            result_ = kNoResult;
            if (!(control_ & kControlOn)) return;
            source = source_;
        }
        int sample = source ? source() : 0;
        std::lock_guard<std::mutex> g(mu_);
        if (sample >= 0) result_ = uint32_t(sample) & kSampleMask;
    }
    // A full FIFO drops the new word, as the chip's does.
    void tssi_push(unsigned dev, uint32_t word) {
        std::lock_guard<std::mutex> g(mu_);
        std::deque<uint32_t>& f = fifo_.at(dev);
        if (f.size() < kFifoDepth) f.push_back(word & ~kFifoEmpty);
    }
    void tssi_clear() {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& f : fifo_) f.clear();
    }
    size_t tssi_level(unsigned dev) {
        std::lock_guard<std::mutex> g(mu_);
        return fifo_.at(dev).size();
    }
    void set_source(std::function<int()> s) {
        std::lock_guard<std::mutex> g(mu_);
        source_ = std::move(s);
    }

private:
    std::mutex mu_;
    uint32_t control_ = 0, result_ = kNoResult, config_ = 0, command_ = 0;
    std::array<std::deque<uint32_t>, 2> fifo_;
    std::function<int()> source_;
};

Adc& adc() {
    static Adc m;
    return m;
}

}  // namespace

namespace sim::chip {

void adc_install() { sim::bus::map(kBase, kSize, &adc(), "ADC"); }

void adc_source_set(std::function<int()> source) { adc().set_source(std::move(source)); }
void adc_tssi_push(unsigned dev, uint32_t word) { adc().tssi_push(dev, word); }
void adc_tssi_clear() { adc().tssi_clear(); }
size_t adc_tssi_level(unsigned dev) { return adc().tssi_level(dev); }

}  // namespace sim::chip
