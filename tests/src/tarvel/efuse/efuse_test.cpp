// The fuse area's address follows the fuse control register.

#include <gtest/gtest.h>

#include "sim_chip.h"
#include "tarvel/efuse/efuse.h"

// Bit 12 is 0x1000 and moves the area by 0x80. The last case sets every bit except that one,
// proving the others have no effect.
TEST(Efuse, ControlBitTwelvePlacesTheArea) {
    sim::chip::install_models();
    struct {
        uint32_t control;
        uint32_t addr;
    } const cases[] = {{0, 0x411CF000}, {0x1000, 0x411CF080}, {0xFFFFEFFF, 0x411CF000}};
    for (const auto& c : cases) {
        sim::chip::efuse_set(c.control, nullptr, 0);
        EXPECT_EQ(efuse_addr_get(), c.addr) << std::hex << c.control;
    }
}
