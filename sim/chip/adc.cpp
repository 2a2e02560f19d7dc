// Model of the chip's ADC as the antenna-status device uses it: a control register (bit 1 turns
// the converter on), a start register and a result register whose bit 31 stays set until a
// conversion has delivered its sample.

#include <functional>
#include <mutex>

#include "sim_adc.h"
#include "sim_bus.h"

namespace {

constexpr uint32_t kBase = 0x41031800;
constexpr uint32_t kSize = 0x20;
constexpr uint32_t kControl = 0x04, kResult = 0x18, kStart = 0x1C;
constexpr uint32_t kControlOn = 1u << 1;
constexpr uint32_t kNoResult = 1u << 31;
constexpr uint32_t kSampleMask = 0x3FF;

class Adc final : public sim::bus::Device {
public:
    uint32_t read32(uint32_t offset) override {
        std::lock_guard<std::mutex> g(mu_);
        if (offset == kControl) return control_;
        if (offset == kResult) return result_;
        return 0;
    }
    void write32(uint32_t offset, uint32_t value) override {
        std::function<int()> source;
        {
            std::lock_guard<std::mutex> g(mu_);
            if (offset == kControl) control_ = value;
            if (offset != kStart || !(value & 1)) return;
            result_ = kNoResult;
            if (!(control_ & kControlOn)) return;
            source = source_;
        }
        int sample = source ? source() : 0;
        std::lock_guard<std::mutex> g(mu_);
        if (sample >= 0) result_ = uint32_t(sample) & kSampleMask;
    }
    void set_source(std::function<int()> s) {
        std::lock_guard<std::mutex> g(mu_);
        source_ = std::move(s);
    }

private:
    std::mutex mu_;
    uint32_t control_ = 0, result_ = kNoResult;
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

}  // namespace sim::chip
