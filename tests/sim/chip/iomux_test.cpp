// The IO-mux model's rules: five configuration registers at 0x41015100, zero at reset, each
// holding what is written on its own.

#include "tests/sim/chip/model_test.h"

namespace {

using sim_chip_test::ModelTest;

constexpr uint32_t kIomux = 0x41015100;
constexpr unsigned kRegisters = 5;

TEST_F(ModelTest, IomuxRegistersHoldWhatIsWrittenEachOnItsOwn) {
    for (unsigned i = 0; i < kRegisters; ++i) EXPECT_EQ(chip_read32(kIomux + 4 * i), 0u) << "register " << i;
    struct {
        const char* what;
        std::array<uint32_t, kRegisters> values;
    } const cases[] = {
        {"distinct values", {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555}},
        {"all bits in one register only", {0, 0, 0xFFFFFFFF, 0, 0}},
        {"back to zero", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned i = 0; i < kRegisters; ++i) chip_write32(kIomux + 4 * i, c.values[i]);
        for (unsigned i = 0; i < kRegisters; ++i) EXPECT_EQ(chip_read32(kIomux + 4 * i), c.values[i]) << "register " << i;
    }
}

}  // namespace
