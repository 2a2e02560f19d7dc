// The ADC model's rules: the control register holds what is written, the result reads bit 31
// (no sample) at reset and from each start until a conversion delivers, a start converts only
// with bit 0 written and the converter on (control bit 1), and a sample keeps its ten bits.

#include "sim_adc.h"
#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kAdc = 0x41031800;
constexpr uint32_t kControl = kAdc + 0x04, kResult = kAdc + 0x18, kStart = kAdc + 0x1C;
constexpr uint32_t kNoSample = 1u << 31;

TEST_F(ModelTest, AdcConvertsOnlyWhenOnAndKeepsTenBits) {
    EXPECT_EQ(chip_read32(kControl), 0u);
    EXPECT_EQ(chip_read32(kResult), kNoSample) << "reset: no sample yet";
    struct {
        const char* what;
        uint32_t control, start;
        int sample;
        uint32_t result;
    } const cases[] = {
        {"on, started: the sample", 1u << 1, 1, 0x155, 0x155},
        {"a sample wider than ten bits keeps its low ten", 1u << 1, 1, 0x7FF, 0x3FF},
        {"the converter off: no sample", 0, 1, 0x155, kNoSample},
        {"other control bits do not turn it on", ~(1u << 1), 1, 0x155, kNoSample},
        {"a source that never delivers", 1u << 1, 1, -1, kNoSample},
        {"a start without bit 0 converts nothing", 1u << 1, 2, 0x2AA, kNoSample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::chip::adc_source_set([sample = c.sample] { return sample; });
        chip_write32(kControl, 0);
        chip_write32(kStart, 1);   // the result before: no sample
        chip_write32(kControl, c.control);
        EXPECT_EQ(chip_read32(kControl), c.control);
        chip_write32(kStart, c.start);
        EXPECT_EQ(chip_read32(kResult), c.result);
    }
    sim::chip::adc_source_set(nullptr);
    chip_write32(kControl, 1u << 1);
    chip_write32(kStart, 1);
    EXPECT_EQ(chip_read32(kResult), 0u) << "without a source the converter reads 0";
    chip_write32(kControl, 0);
}

}  // namespace
